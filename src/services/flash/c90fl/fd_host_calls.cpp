// The host-function layer over the FlashDriver host calls of the server being served.
#include <algorithm>
#include <cstring>

#include "services/flash/c90fl/fd_host.h"
#include "services/flash/flashdriver_server.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_transport.h"

// Carries each driver call to the debugger host as one message and hands the reply back as plain
// values. A function converts its arguments, sends through the server in fd_current_connection and
// converts what returns, using the small helpers for addresses, arrays and error records. Results
// start at a cleared value, which is what the caller sees if nothing arrives. Most functions pass
// no status pointer, so a transport failure goes unreported; fd_set_ebr and fd_svc_flash_version
// are the two that look at it. The connection has to be set before any function here is called.
FlashDriver_server_Impl* fd_current_connection = nullptr;

namespace {

// Callers use the result without a null check, so the functions below may run only while a request
// is being served, when a connection frame has set the pointer.
FlashDriver_server_Impl* endpoint() { return fd_current_connection; }

gadr address_of(uint64_t value) {
  gadr a;
  gadr_from_u64(&a, value);
  return a;
}

gadr no_address() {
  gadr a;
  gadr_set_none(&a);
  return a;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. For
// example, hi 0xFFFFFFFF and lo 0x40000000 give 0xFFFFFFFF40000000.
uint64_t value_of(const gadr& a) { return uint64_t{a.hi} << 32 | a.lo; }

// The host's error record into the caller's: its text cut to 255 characters, a null text
// empty. The host's record frees its text itself.
void copy_einfo(const FlashDriverEinfo& host, fd_einfo* einfo) {
  // A caller that passed no record asked for none, so there is nothing to fill.
  if (einfo == nullptr) return;
  einfo->id = host.id;
  const char* text = host.str != nullptr ? host.str : "";
  // One byte is kept back for the terminator: a text of 300 characters is cut to 255, and the
  // terminator goes into text[255], the last byte.
  const size_t length = std::min(std::strlen(text), sizeof einfo->text - 1);
  std::memcpy(einfo->text, text, length);
  einfo->text[length] = '\0';
}

// A record holding its own copy of the caller's elements, released with the record.
template <typename T>
class ArrayOf {
 public:
  // Works for a count of 0 too: the record is allocated with no elements and data is not read, so
  // it may then be null.
  ArrayOf(const T* data, int32_t count) {
    _array.allocate(count);
    if (count > 0) std::copy_n(data, count, _array.data);
  }
  // The reference is valid only as long as this object. The callers build the object inside the
  // call's argument list, where it lives until the whole call has returned.
  const FlashDriverArray<T>& record() const { return _array; }

 private:
  FlashDriverArray<T> _array;
};

// At most n of the reply's elements into out.
template <typename T>
void copy_out(const FlashDriverArray<T>& reply, T* out, int32_t n) {
  // The smaller of the two counts wins, so neither array is overrun. With room for 32 elements and
  // a reply of 20, the first 20 are written and the last 12 keep their contents; a count of 0 or
  // less copies nothing.
  const int32_t count = std::min(n, reply.count);
  if (count > 0) std::copy_n(reply.data, count, out);
}

}  // namespace

// ---- Banks ----

uint64_t fd_get_ti(uint64_t bi) {
  uint64_t ti = 0;
  endpoint()->send_get_ti(bi, &ti, nullptr, nullptr);
  return ti;
}

uint64_t fd_get_bi(uint64_t ti, int32_t bank) {
  uint64_t bi = 0;
  // Block and bank numbers are signed in the driver and unsigned in the messages. The cast keeps
  // the bit pattern, so -1 travels as 0xFFFFFFFF.
  endpoint()->send_get_bi(ti, static_cast<uint32_t>(bank), &bi, nullptr, nullptr);
  return bi;
}

void fd_get_arch_info(uint64_t bi, uint32_t* words, int32_t n) {
  // The reply's array belongs to this local record, so its words have to be copied out before the
  // function returns.
  FlashDriverArray32 reply;
  endpoint()->send_get_arch_info(bi, &reply, nullptr, nullptr);
  copy_out(reply, words, n);
}

void fd_set_arch_info(uint64_t bi, const uint32_t* words, int32_t n) {
  endpoint()->send_set_arch_info(bi, ArrayOf(words, n).record(), nullptr, nullptr);
}

void fd_set_device_ports(uint64_t bi, int32_t device_width, int32_t chip_width) {
  endpoint()->send_set_device_ports(bi, static_cast<uint32_t>(device_width),
                                    static_cast<uint32_t>(chip_width), nullptr, nullptr);
}

uint64_t fd_get_base_address(uint64_t bi) {
  // Starts as "no address" and not as 0, because 0 can be a real base address and a caller could
  // not tell it from a failed call.
  gadr base = no_address();
  endpoint()->send_get_base_address(bi, &base, nullptr, nullptr);
  return value_of(base);
}

int32_t fd_get_device_bits(uint64_t bi) {
  uint32_t bits = 0;
  endpoint()->send_get_device_bits(bi, &bits, nullptr, nullptr);
  return static_cast<int32_t>(bits);
}

int32_t fd_get_chip_bits(uint64_t bi) {
  uint32_t bits = 0;
  endpoint()->send_get_chip_bits(bi, &bits, nullptr, nullptr);
  return static_cast<int32_t>(bits);
}

void fd_mark_bank_setup(uint64_t bi) { endpoint()->send_mark_bank_setup(bi, nullptr, nullptr); }

bool fd_is_bank_setup(uint64_t bi) {
  // Starts false, so a bank whose state could not be learned counts as not set up.
  bool setup = false;
  endpoint()->send_is_bank_setup(bi, &setup, nullptr, nullptr);
  return setup;
}

int32_t fd_get_block_erase_timeout_s(uint64_t bi) {
  uint32_t seconds = 0;
  endpoint()->send_get_block_erase_timeout_s(bi, &seconds, nullptr, nullptr);
  return static_cast<int32_t>(seconds);
}

void fd_set_block_erase_timeout_s(uint64_t bi, int32_t seconds) {
  endpoint()->send_set_block_erase_timeout_s(bi, static_cast<uint32_t>(seconds), nullptr, nullptr);
}

int32_t fd_get_timed_block(uint64_t bi) {
  uint32_t block = 0;
  endpoint()->send_get_timed_block(bi, &block, nullptr, nullptr);
  // The cast back to signed undoes the one made for sending: 0xFFFFFFFF becomes -1 again.
  return static_cast<int32_t>(block);
}

void fd_start_block_timer(uint64_t bi, int32_t block) {
  endpoint()->send_start_block_timer(bi, static_cast<uint32_t>(block), nullptr, nullptr);
}

int32_t fd_block_erase_elapsed_s(uint64_t bi, int32_t block) {
  uint32_t seconds = 0;
  endpoint()->send_block_erase_elapsed_s(bi, static_cast<uint32_t>(block), &seconds, nullptr,
                                         nullptr);
  return static_cast<int32_t>(seconds);
}

// The one host call whose failure the driver must see although it has no error record: a
// region the host did not take would leave a hole in the bank's blocks.
bool fd_set_ebr(uint64_t bi, int32_t i, int32_t offset, int32_t first_block, int32_t block_count,
                int32_t block_size, bool valid, int32_t page_bytes) {
  // Passing a status object is what makes a failed send visible here; the other bank functions
  // pass null and return only the cleared value.
  ZPXError status;
  endpoint()->send_set_ebr(bi, static_cast<uint32_t>(i), static_cast<uint32_t>(offset),
                           static_cast<uint32_t>(first_block), static_cast<uint32_t>(block_count),
                           static_cast<uint32_t>(block_size), valid,
                           static_cast<uint32_t>(page_bytes), nullptr, &status);
  return status.code == ZPX_ERR_NONE;
}

bool fd_unlock_blocks_enabled(uint64_t bi) {
  // Starts false, so a failed call counts as no permission to unlock.
  bool unlock = false;
  endpoint()->send_unlock_blocks_enabled(bi, &unlock, nullptr, nullptr);
  return unlock;
}

void fd_bank_clear(uint64_t bi) { endpoint()->send_bank_clear(bi, nullptr, nullptr); }

bool fd_block_touched(uint64_t bi, int32_t block) {
  bool touched = false;
  endpoint()->send_block_touched(bi, static_cast<uint32_t>(block), &touched, nullptr, nullptr);
  return touched;
}

bool fd_is_shadow_bank(uint64_t bi) {
  bool shadow = false;
  endpoint()->send_is_shadow_bank(bi, &shadow, nullptr, nullptr);
  return shadow;
}

void fd_get_block_buffer(uint64_t bi, int32_t block, uint8_t* buffer, int32_t length,
                         uint32_t* bytes_copied) {
  FlashDriverArray8 reply;
  // The count goes straight from the reply into the caller's variable and is not limited by
  // length. If the host reports 64 bytes and length is 32, the buffer gets at most 32 while
  // *bytes_copied reads 64, so a caller must not use the count alone as the extent of valid data.
  endpoint()->send_get_block_buffer(bi, static_cast<uint32_t>(block), &reply, bytes_copied, nullptr,
                                    nullptr);
  copy_out(reply, buffer, length);
}

void fd_set_block_buffer(uint64_t bi, int32_t block, const uint8_t* data, int32_t length,
                         uint32_t* bytes_copied) {
  // The data is copied into a record for the message, so the caller's buffer is only read and may
  // be reused once the call returns.
  endpoint()->send_set_block_buffer(bi, static_cast<uint32_t>(block),
                                    ArrayOf(data, length).record(), bytes_copied, nullptr, nullptr);
}

void fd_get_blank_map(uint64_t bi, int32_t block, uint8_t* buffer, int32_t length,
                      uint32_t* bytes_copied) {
  FlashDriverArray8 reply;
  endpoint()->send_get_blank_map(bi, static_cast<uint32_t>(block), &reply, bytes_copied, nullptr,
                                 nullptr);
  // As with the block buffer, at most length bytes are written, and bytes behind a shorter reply
  // keep what the caller had there.
  copy_out(reply, buffer, length);
}

void fd_set_erased_val(uint64_t bi, uint8_t value) {
  endpoint()->send_set_erased_val(bi, value, nullptr, nullptr);
}

// ---- Blocks of a bank ----

uint32_t fd_f2_block_offset(uint64_t bi, int32_t block) {
  uint32_t offset = 0;
  endpoint()->send_f2_block_offset(bi, static_cast<uint32_t>(block), &offset, nullptr, nullptr);
  return offset;
}

uint64_t fd_f2_block_address(uint64_t bi, int32_t block) {
  // A block address starts as all ones, so that a failed call cannot be taken for a block at
  // address 0.
  gadr address = no_address();
  endpoint()->send_f2_block_address(bi, static_cast<uint32_t>(block), &address, nullptr, nullptr);
  return value_of(address);
}

uint32_t fd_f2_block_size(uint64_t bi, int32_t block) {
  uint32_t size = 0;
  endpoint()->send_f2_block_size(bi, static_cast<uint32_t>(block), &size, nullptr, nullptr);
  return size;
}

bool fd_f2_block_valid(uint64_t bi, int32_t block) {
  bool valid = false;
  endpoint()->send_f2_block_valid(bi, static_cast<uint32_t>(block), &valid, nullptr, nullptr);
  return valid;
}

uint16_t fd_f2_block_count(uint64_t bi) {
  uint16_t count = 0;
  endpoint()->send_f2_block_count(bi, &count, nullptr, nullptr);
  return count;
}

uint32_t fd_f2_device_size(uint64_t bi) {
  uint32_t size = 0;
  endpoint()->send_f2_device_size(bi, &size, nullptr, nullptr);
  return size;
}

uint16_t fd_get_page_bytes(uint64_t bi, int32_t block) {
  uint32_t bytes = 0;
  endpoint()->send_get_page_bytes(bi, static_cast<uint32_t>(block), &bytes, nullptr, nullptr);
  // Only the low half survives: 0x100 stays 256, while 0x10000 would come out as 0.
  return static_cast<uint16_t>(bytes);
}

// ---- Targets ----

int32_t fd_get_block_alignment(uint64_t ti) {
  uint32_t alignment = 0;
  endpoint()->send_get_block_alignment(ti, &alignment, nullptr, nullptr);
  return static_cast<int32_t>(alignment);
}

uint64_t fd_get_agent_start_addr(uint64_t ti) {
  gadr start = no_address();
  endpoint()->send_get_agent_start_addr(ti, &start, nullptr, nullptr);
  return value_of(start);
}

int32_t fd_get_target_ram_bytes(uint64_t ti) {
  uint32_t bytes = 0;
  endpoint()->send_get_target_ram_bytes(ti, &bytes, nullptr, nullptr);
  return static_cast<int32_t>(bytes);
}

void fd_get_cpu_string(uint64_t ti, char* buffer, int32_t length) {
  // The call hands over a heap text that this function has to release, on the early return as well
  // as at the end.
  char* name = nullptr;
  endpoint()->send_get_cpu_string(ti, &name, nullptr, nullptr);
  // Without room for even the terminator the buffer is left alone. The test must come before
  // length - 1 is made unsigned, where a length of 0 would turn into a huge size.
  if (length <= 0) {
    gen_free_hook(name);
    return;
  }
  const char* text = name != nullptr ? name : "";
  const auto room = static_cast<size_t>(length - 1);
  // With length 4 and the name "e200" the room is 3, so "e20" is copied and the terminator goes
  // into buffer[3].
  const size_t copied = std::min(std::strlen(text), room);
  std::memcpy(buffer, text, copied);
  buffer[copied] = '\0';
  // The last byte is set to zero as well. For a short name this is a second terminator, and the
  // bytes between the two are not written.
  buffer[room] = '\0';
  gen_free_hook(name);
}

void fd_set_big_endian(uint64_t ti, bool big_endian) {
  endpoint()->send_set_big_endian(ti, big_endian, nullptr, nullptr);
}

bool fd_is_big_endian(uint64_t ti) {
  bool big_endian = false;
  endpoint()->send_is_big_endian(ti, &big_endian, nullptr, nullptr);
  return big_endian;
}

int32_t fd_svc_flash_version() {
  uint32_t version = 0;
  // The status is needed to tell a host without this function, which counts as version 1, from
  // other failures, which return the version as the call left it.
  ZPXError status;
  endpoint()->send_svc_flash_version(&version, nullptr, &status);
  // A host that does not offer the function has the first version.
  if (status.code == ZPX_ERR_UNSUPPORTED) return 1;
  return static_cast<int32_t>(version);
}

// ---- Target access ----

uint64_t fd_target_read(uint64_t ti, uint64_t address, uint8_t bits, fd_einfo* einfo) {
  FlashDriverEinfo error;
  uint64_t value = 0;
  // Whether the caller gave a record doubles as the flag that asks the host for one. The local
  // record is passed in both cases, so the call has a place to write.
  endpoint()->send_target_read(ti, address_of(address), bits, einfo != nullptr, &error, &value,
                               nullptr, nullptr);
  // The text is copied now because the local record frees it when the function returns.
  copy_einfo(error, einfo);
  return value;
}

void fd_target_readarray8(uint64_t ti, uint64_t address, uint8_t* buffer, int32_t size,
                          fd_einfo* einfo) {
  FlashDriverArray8 data;
  FlashDriverEinfo error;
  endpoint()->send_target_readarray8(ti, address_of(address), static_cast<uint32_t>(size), &data,
                                     einfo != nullptr, &error, nullptr, nullptr);
  // The bytes are copied whether or not the host reported an error, and a short reply leaves the
  // rest of the buffer as it was. A caller should look at einfo before relying on the contents.
  copy_out(data, buffer, size);
  copy_einfo(error, einfo);
}

void fd_target_write(uint64_t ti, uint64_t address, uint8_t bits, uint64_t value, fd_einfo* einfo) {
  FlashDriverEinfo error;
  endpoint()->send_target_write(ti, address_of(address), bits, value, einfo != nullptr, &error,
                                nullptr, nullptr);
  copy_einfo(error, einfo);
}

void fd_target_writearray8(uint64_t ti, uint64_t address, const uint8_t* data, int32_t count,
                           bool instructions, bool blockwrite, fd_einfo* einfo) {
  FlashDriverEinfo error;
  // The count is in elements, not bytes; the three array writers differ only in element width, so
  // 4 elements are 4 bytes here and 16 in the 32-bit form.
  endpoint()->send_target_writearray8(ti, address_of(address), ArrayOf(data, count).record(),
                                      instructions, blockwrite, einfo != nullptr, &error, nullptr,
                                      nullptr);
  copy_einfo(error, einfo);
}

void fd_target_writearray16(uint64_t ti, uint64_t address, const uint16_t* data, int32_t count,
                            bool instructions, bool blockwrite, fd_einfo* einfo) {
  FlashDriverEinfo error;
  endpoint()->send_target_writearray16(ti, address_of(address), ArrayOf(data, count).record(),
                                       instructions, blockwrite, einfo != nullptr, &error, nullptr,
                                       nullptr);
  copy_einfo(error, einfo);
}

void fd_target_writearray32(uint64_t ti, uint64_t address, const uint32_t* data, int32_t count,
                            bool instructions, bool blockwrite, fd_einfo* einfo) {
  FlashDriverEinfo error;
  endpoint()->send_target_writearray32(ti, address_of(address), ArrayOf(data, count).record(),
                                       instructions, blockwrite, einfo != nullptr, &error, nullptr,
                                       nullptr);
  copy_einfo(error, einfo);
}

uint64_t fd_target_regread(uint64_t ti, const char* name, fd_einfo* einfo) {
  FlashDriverEinfo error;
  uint64_t value = 0;
  endpoint()->send_target_regread(ti, name, einfo != nullptr, &error, &value, nullptr, nullptr);
  copy_einfo(error, einfo);
  // A failed read gives 0, which a register may also hold, so only the record can tell the two
  // apart.
  return value;
}

void fd_target_regwrite(uint64_t ti, const char* name, uint64_t value, bool is_addr,
                        fd_einfo* einfo) {
  FlashDriverEinfo error;
  endpoint()->send_target_regwrite(ti, name, value, is_addr, einfo != nullptr, &error, nullptr,
                                   nullptr);
  copy_einfo(error, einfo);
}

uint32_t fd_target_set_bp(uint64_t ti, uint64_t address, uint8_t bits, fd_einfo* einfo) {
  FlashDriverEinfo error;
  uint32_t id = 0;
  endpoint()->send_target_set_bp(ti, address_of(address), bits, einfo != nullptr, &error, &id,
                                 nullptr, nullptr);
  copy_einfo(error, einfo);
  return id;
}

void fd_target_clear_bp(uint64_t ti, int32_t bpid) {
  // The id was returned unsigned by fd_target_set_bp and is taken signed here; the two casts
  // cancel out, so the host gets back the id it gave.
  endpoint()->send_target_clear_bp(ti, static_cast<uint32_t>(bpid), nullptr, nullptr);
}

uint64_t fd_target_pad_addr32(uint64_t ti, uint64_t address) {
  gadr padded = no_address();
  endpoint()->send_target_pad_addr32(ti, static_cast<uint32_t>(address), &padded, nullptr, nullptr);
  // A wider address is returned as it came. Only its low 32 bits were sent, so the host's answer
  // does not describe it.
  if (address >> 32 != 0) return address;
  const uint64_t answer = value_of(padded);
  // Only a sign-extended answer is accepted. For 0x80001000 an answer of 0xFFFFFFFF80001000 is
  // returned, while 0x0000000080001000 has a high half of 0 and the caller's address is kept.
  return answer >> 32 == 0xFFFFFFFFu ? answer : address;
}

void fd_target_run(uint64_t ti, const fd_agent_run* agent, fd_einfo* einfo) {
  // The description is rebuilt field by field in the message's form: addresses as two halves, and
  // sizes, offsets and the time limit as signed 32-bit numbers.
  FlashDriverAgent record;
  record.start_addr = address_of(agent->start_addr);
  record.finish_addr = address_of(agent->finish_addr);
  record.agent_size = static_cast<int32_t>(agent->agent_size);
  record.safe_begin = address_of(agent->safe_begin);
  record.safe_length = static_cast<int32_t>(agent->safe_length);
  record.wait_cycle_begin_off = static_cast<int32_t>(agent->wait_cycle_begin_off);
  record.wait_cycle_size = static_cast<int32_t>(agent->wait_cycle_size);
  record.timeout_ms = static_cast<int32_t>(agent->timeout_ms);
  FlashDriverEinfo error;
  endpoint()->send_target_run(ti, record, einfo != nullptr, &error, nullptr, nullptr);
  // The function returns no value, so a run that the host reports as failed shows only in einfo; a
  // caller that passes null learns nothing of it.
  copy_einfo(error, einfo);
}

int32_t fd_target_ptr_bits(uint64_t ti, fd_einfo* einfo) {
  FlashDriverEinfo error;
  uint32_t bits = 0;
  endpoint()->send_target_ptr_bits(ti, einfo != nullptr, &error, &bits, nullptr, nullptr);
  copy_einfo(error, einfo);
  return static_cast<int32_t>(bits);
}

// ---- Messages ----

void fd_print_string(uint64_t ti, int32_t bank, const char* text, bool error, bool verbose_only) {
  // A bank of -1 is sent as 0xFFFFFFFF, the form in which a message that concerns no bank reaches
  // the host.
  endpoint()->send_print_string(ti, static_cast<uint32_t>(bank), text, error, verbose_only, nullptr,
                                nullptr);
}

void fd_print_ti(uint64_t ti, bool error, const char* text, bool verbose_only) {
  fd_print_string(ti, -1, text, error, verbose_only);
}

void fd_print_plain(const char* text) { fd_print_string(0, -1, text, false, false); }

void fd_set_status_message(const char* text) {
  endpoint()->send_set_status_message(text, nullptr, nullptr);
}

void fd_log_message(uint64_t ti, const char* text) {
  endpoint()->send_log_message(ti, text, nullptr, nullptr);
}
