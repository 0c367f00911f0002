// The host-function layer: one plain function per FlashDriver host function, through which
// the flash algorithms reach the debugger host. Each sends through the server whose request
// is being served (fd_current_connection) and turns the message records into plain values:
// addresses travel as 64-bit numbers ("no address" is all ones), arrays as the caller's
// buffers, the host's error record as the fixed-size fd_einfo.
//
// A call that fails for the transport's reasons gives cleared outputs (0, false, an empty
// text, no address) and, in a given fd_einfo, id 0 with an empty text; only errors that the
// host reports itself reach the caller's record. A given fd_einfo also tells the host that
// an error record is wanted; every call that is given one overwrites it with its outcome.
#pragma once

#include <cstdint>

class FlashDriver_server_Impl;

/// The driver's error record: id 0 means no error.
struct fd_einfo {
  int32_t id;
  char text[256];
};

/// One agent run as the driver describes it to target_run.
struct fd_agent_run {
  uint64_t start_addr;
  uint64_t finish_addr;
  uint32_t agent_size;
  uint64_t safe_begin;
  uint32_t safe_length;
  uint32_t wait_cycle_begin_off;
  uint32_t wait_cycle_size;
  uint32_t timeout_ms;
  bool addresses_given;  // read by the generic agent runner only, never sent
};

/// The endpoint whose request is being served; null while none is.
extern FlashDriver_server_Impl* fd_current_connection;

// ---- Banks ----

/// The target of bank bi.
uint64_t fd_get_ti(uint64_t bi);
/// Bank number bank of target ti.
uint64_t fd_get_bi(uint64_t ti, int32_t bank);
/// Copies at most n of the bank's record words into words; the others stay as they were.
void fd_get_arch_info(uint64_t bi, uint32_t* words, int32_t n);
/// Stores n words as the bank's record.
void fd_set_arch_info(uint64_t bi, const uint32_t* words, int32_t n);
void fd_set_device_ports(uint64_t bi, int32_t device_width, int32_t chip_width);
/// The bank's base address.
uint64_t fd_get_base_address(uint64_t bi);
int32_t fd_get_device_bits(uint64_t bi);
int32_t fd_get_chip_bits(uint64_t bi);
void fd_mark_bank_setup(uint64_t bi);
bool fd_is_bank_setup(uint64_t bi);
int32_t fd_get_block_erase_timeout_s(uint64_t bi);
void fd_set_block_erase_timeout_s(uint64_t bi, int32_t seconds);
int32_t fd_get_timed_block(uint64_t bi);
void fd_start_block_timer(uint64_t bi, int32_t block);
int32_t fd_block_erase_elapsed_s(uint64_t bi, int32_t block);
/// Erase-block region i of the bank: block_count blocks of block_size bytes from offset; false
/// when the call failed, so that the host may hold no such region.
bool fd_set_ebr(uint64_t bi, int32_t i, int32_t offset, int32_t first_block, int32_t block_count,
                int32_t block_size, bool valid, int32_t page_bytes);
/// Whether the user allows locked blocks to be unlocked.
bool fd_unlock_blocks_enabled(uint64_t bi);
void fd_bank_clear(uint64_t bi);
/// Whether the block belongs to the current operation.
bool fd_block_touched(uint64_t bi, int32_t block);
bool fd_is_shadow_bank(uint64_t bi);
/// Copies at most length bytes of the host's block buffer; *bytes_copied gets its count.
void fd_get_block_buffer(uint64_t bi, int32_t block, uint8_t* buffer, int32_t length,
                         uint32_t* bytes_copied);
void fd_set_block_buffer(uint64_t bi, int32_t block, const uint8_t* data, int32_t length,
                         uint32_t* bytes_copied);
/// Copies at most length bytes of the block's blank map; *bytes_copied gets the host's count.
void fd_get_blank_map(uint64_t bi, int32_t block, uint8_t* buffer, int32_t length,
                      uint32_t* bytes_copied);
void fd_set_erased_val(uint64_t bi, uint8_t value);

// ---- Blocks of a bank ----

uint32_t fd_f2_block_offset(uint64_t bi, int32_t block);
uint64_t fd_f2_block_address(uint64_t bi, int32_t block);
uint32_t fd_f2_block_size(uint64_t bi, int32_t block);
bool fd_f2_block_valid(uint64_t bi, int32_t block);
/// The number of blocks (the low 16 bits of the host's count).
uint16_t fd_f2_block_count(uint64_t bi);
uint32_t fd_f2_device_size(uint64_t bi);
/// The low 16 bits of the host's page size.
uint16_t fd_get_page_bytes(uint64_t bi, int32_t block);

// ---- Targets ----

int32_t fd_get_block_alignment(uint64_t ti);
/// Where agents are placed in target RAM.
uint64_t fd_get_agent_start_addr(uint64_t ti);
int32_t fd_get_target_ram_bytes(uint64_t ti);
/// The processor's name in buffer: at most length - 1 characters, always terminated.
void fd_get_cpu_string(uint64_t ti, char* buffer, int32_t length);
void fd_set_big_endian(uint64_t ti, bool big_endian);
bool fd_is_big_endian(uint64_t ti);
/// The host's flash-service version; 1 from a host that does not offer the function.
int32_t fd_svc_flash_version();

// ---- Target access ----

/// One access of bits width at address.
uint64_t fd_target_read(uint64_t ti, uint64_t address, uint8_t bits, fd_einfo* einfo);
/// Copies at most size bytes read from address into buffer.
void fd_target_readarray8(uint64_t ti, uint64_t address, uint8_t* buffer, int32_t size,
                          fd_einfo* einfo);
void fd_target_write(uint64_t ti, uint64_t address, uint8_t bits, uint64_t value, fd_einfo* einfo);
void fd_target_writearray8(uint64_t ti, uint64_t address, const uint8_t* data, int32_t count,
                           bool instructions, bool blockwrite, fd_einfo* einfo);
void fd_target_writearray16(uint64_t ti, uint64_t address, const uint16_t* data, int32_t count,
                            bool instructions, bool blockwrite, fd_einfo* einfo);
void fd_target_writearray32(uint64_t ti, uint64_t address, const uint32_t* data, int32_t count,
                            bool instructions, bool blockwrite, fd_einfo* einfo);
uint64_t fd_target_regread(uint64_t ti, const char* name, fd_einfo* einfo);
void fd_target_regwrite(uint64_t ti, const char* name, uint64_t value, bool is_addr,
                        fd_einfo* einfo);
/// The id of a new breakpoint of bits width at address.
uint32_t fd_target_set_bp(uint64_t ti, uint64_t address, uint8_t bits, fd_einfo* einfo);
void fd_target_clear_bp(uint64_t ti, int32_t bpid);
/// A 32-bit address padded by the host: its answer when that has all ones in the high
/// word, else address; an address of 2^32 or more unchanged.
uint64_t fd_target_pad_addr32(uint64_t ti, uint64_t address);
/// Runs an agent until its breakpoint or its time limit.
void fd_target_run(uint64_t ti, const fd_agent_run* agent, fd_einfo* einfo);
int32_t fd_target_ptr_bits(uint64_t ti, fd_einfo* einfo);

// ---- Messages ----

/// A text for the user; bank -1 concerns no bank, ti 0 no target.
void fd_print_string(uint64_t ti, int32_t bank, const char* text, bool error, bool verbose_only);
/// fd_print_string(ti, -1, text, error, verbose_only).
void fd_print_ti(uint64_t ti, bool error, const char* text, bool verbose_only);
/// fd_print_string(0, -1, text, false, false).
void fd_print_plain(const char* text);
void fd_set_status_message(const char* text);
/// A text for the host's log.
void fd_log_message(uint64_t ti, const char* text);
