// Flash support shared by drivers of several processor families: the driver's error
// records, the CRC-32 and the block CRC, the processor classification and the generic agent
// runner. Everything reaches the target through the host-function layer.
#pragma once

#include <cstdint>

#include "services/flash/c90fl/fd_host.h"

// ---- Error records ----

/// True when einfo is given and holds an error.
inline bool flash_has_error(const fd_einfo* einfo) { return einfo != nullptr && einfo->id != 0; }
/// Fills a given einfo with id and the formatted text (cut to fit); nothing for null.
void flash_set_error(fd_einfo* einfo, int32_t id, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// ---- CRC-32 ----

/// The table of the standard CRC-32 (reflected 0xEDB88320); all zero until built.
extern uint32_t flash_crc32_table[256];
/// Builds the table when it is not built yet.
void flash_crc32_init();
/// crc advanced over the first length bytes of data (none for length <= 0), without the
/// inversions; expects the table to be built.
uint32_t flash_crc32_update(uint32_t crc, const uint8_t* data, int32_t length);
/// The standard CRC-32 of length bytes; expects the table to be built.
uint32_t flash_crc32(const uint8_t* data, int32_t length);
/// The CRC-32 of count copies of value, remembered for the next call with the same pair.
uint32_t flash_crc32_repeat(int32_t count, uint8_t value);
/// Builds the table and checks it and one known CRC.
bool flash_crc32_self_test();

/// Reads the block through the host in chunks of at most 8192 bytes into one buffer of the
/// smaller of the block size and 8192 bytes, each read with einfo (may be null), calling
/// chunk(address, data, length) after each; stops when chunk returns false.
template <class Chunk>
void flash_read_block_chunks(uint64_t bi, int32_t block, fd_einfo* einfo, Chunk&& chunk);

/// The block's CRC-32 computed on the host side; after a failed read the CRC of the chunks
/// before it, not inverted, with the host's error in einfo.
uint32_t flash_host_block_crc(uint64_t bi, int32_t block, fd_einfo* einfo);
/// The block's CRC-32, by the family's CRC agent (families 0, 7, 1, 3 and 4 have one) on the
/// target when the block is above 2048 bytes, the target RAM holds the agent and a breakpoint
/// can be set at its start; else computed on the host side. A failed table download or agent
/// run gives 0 with the error in einfo; without an einfo such a failure falls back to the
/// host side. The first use on a big-endian target turns the image into its big-endian
/// variant for the rest of the process.
uint32_t flash_block_crc(uint64_t bi, int32_t block, fd_einfo* einfo);

// ---- Processor classes and the generic agent runner ----

/// Processor families of flash_classify_cpu.
enum : int {
  FLASH_FAMILY_MIPS = 0,
  FLASH_FAMILY_PPC = 1,
  FLASH_FAMILY_PPC_VLE = 2,
  FLASH_FAMILY_COLDFIRE = 3,
  FLASH_FAMILY_ARM = 4,
  FLASH_FAMILY_BLACKFIN = 5,
  FLASH_FAMILY_GROUP17 = 6,
  FLASH_FAMILY_MIPS_GROUP10 = 7,
  FLASH_FAMILY_GROUP50 = 8,
  FLASH_FAMILY_UNKNOWN = 9,
};
/// The subtype callers start from.
inline constexpr int FLASH_SUBTYPE_DEFAULT = 13;

/// True for '0'..'9', 'a'..'f' and 'A'..'F'.
bool flash_is_hex_digit(int character);
/// Sets *family (and on most paths *subtype) from the processor's name or core id; callers
/// preset FLASH_FAMILY_UNKNOWN and FLASH_SUBTYPE_DEFAULT.
void flash_classify_cpu(uint64_t ti, int* family, int* subtype);

/// One register of run_agent's list; a list ends at the first empty name or after 32.
struct flash_agent_reg {
  char name[16];
  uint64_t value;
  bool is_addr;
};

/// Downloads image (record->agent_size bytes of instruction_bits-wide instructions), sets
/// the list's registers, runs it to a breakpoint on its last instruction and checks where it
/// stopped; fills the record's addresses unless given and a 0 time limit with 20000 ms.
void run_agent(uint64_t ti, const void* image, fd_agent_run* record, uint8_t instruction_bits,
               const flash_agent_reg* list, const char* stall_register, fd_einfo* einfo);
/// Reads the family's exception registers through the host, for the host's own log.
void run_agent_read_exception_regs(uint64_t ti);

// ---- Template bodies ----

template <class Chunk>
void flash_read_block_chunks(uint64_t bi, int32_t block, fd_einfo* einfo, Chunk&& chunk) {
  constexpr uint32_t kChunk = 8192;
  const uint64_t ti = fd_get_ti(bi);
  const uint32_t size = fd_f2_block_size(bi, block);
  const uint64_t address = fd_f2_block_address(bi, block);
  uint8_t* buffer = new uint8_t[size < kChunk ? size : kChunk]{};
  for (uint32_t offset = 0; offset < size; offset += kChunk) {
    const uint32_t length = size - offset < kChunk ? size - offset : kChunk;
    fd_target_readarray8(ti, address + offset, buffer, static_cast<int32_t>(length), einfo);
    if (!chunk(address + offset, static_cast<const uint8_t*>(buffer), length)) break;
  }
  delete[] buffer;
}
