// The FlashDriver interface, written once: the 18 requests the driver serves and the 54 host
// functions it calls, each row with its fields in the order of its field specification.
//
// A row is a macro FD_REQUEST_FIELDS_<name>(X, BAR) or FD_HOST_FIELDS_<name>(X, BAR) that
// calls X(direction, field, kind) for every field and puts BAR where the field
// specification carries its bar. The direction (in: read from the request, out: written to
// the reply) is the one a field is really handled in; the bar does not say it (after the
// bar of blank_map stand inputs). The field specifications, the message tables, the handler
// and method declarations and the frames that carry the fields are all expanded from these
// rows.
#pragma once

#include <cstdint>
#include <iterator>

#include "services/flash/flashdriver_server_fields.h"
#include "services/flash/flashdriver_server_records.h"
#include "shared/zpx_transport/zpx_specclass.h"

// ---- Requests, in the order of their names ----

#define FD_REQUESTS(R)                                                                      \
  R(asynchronous_erase) R(blank_map) R(block_crc) R(block_erase_done) R(block_erased)        \
  R(copy_to_flash) R(detect) R(driver_valid) R(driver_version) R(find_chip_in_db)            \
  R(get_agent_size) R(get_detect_rank) R(get_flash_type) R(program_direct) R(read_array)     \
  R(reset) R(start_block_erase) R(verify)

#define FD_REQUEST_FIELDS_asynchronous_erase(X, BAR) X(in, bi, u64) BAR X(out, async, u8)
#define FD_REQUEST_FIELDS_blank_map(X, BAR)                                                 \
  X(in, bi, u64) X(in, block, i32) X(in, page_bytes, i32) BAR X(out, map, array8)           \
  X(in, map_bytes, i32) X(in, einfo_set, flag) X(out, einfo, einfo)
#define FD_REQUEST_FIELDS_block_crc(X, BAR) \
  X(in, bi, u64) X(in, block, i32) X(in, einfo_set, flag) BAR X(out, einfo, einfo) X(out, crc, u64)
#define FD_REQUEST_FIELDS_block_erase_done(X, BAR) \
  X(in, bi, u64) X(in, block, i32) X(in, einfo_set, flag) BAR X(out, einfo, einfo) X(out, done, u8)
#define FD_REQUEST_FIELDS_block_erased(X, BAR)                                   \
  X(in, bi, u64) X(in, block, i32) X(in, einfo_set, flag) BAR X(out, einfo, einfo) \
  X(out, erased, u8)
#define FD_REQUEST_FIELDS_copy_to_flash(X, BAR)                                         \
  X(in, bi, u64) X(in, block, i32) X(in, buf_start_addr, gadr) X(in, buf_end_addr, gadr) \
  X(in, flash_start_addr, gadr) X(in, einfo_set, flag) BAR X(out, einfo, einfo)
#define FD_REQUEST_FIELDS_detect(X, BAR)                                               \
  X(in, base, gadr) X(in, bi, u64) BAR X(out, detected, u8) X(out, algorithms_selected, u8) \
  X(out, geometry_selected, u8) X(in, option, text)
#define FD_REQUEST_FIELDS_driver_valid(X, BAR) \
  X(in, bi, u64) X(in, arch_info, array32) BAR X(out, valid, u8) X(out, err_msg, text)
#define FD_REQUEST_FIELDS_driver_version(X, BAR) \
  X(in, bi, u64) BAR X(out, str, text) X(in, size, i32) X(in, einfo_set, flag) X(out, einfo, einfo)
#define FD_REQUEST_FIELDS_find_chip_in_db(X, BAR)                                          \
  X(in, ti, u64) X(in, bank, i32) BAR X(out, device_detected, u8) X(in, algorithms_in, flag) \
  X(in, geometry_in, flag) X(out, algorithms_selected, u8) X(out, geometry_selected, u8)     \
  X(in, userdir, text) X(in, sitedir, text) X(in, sitedefaultdir, text)
#define FD_REQUEST_FIELDS_get_agent_size(X, BAR) X(in, bi, u64) BAR X(out, size, i32)
#define FD_REQUEST_FIELDS_get_detect_rank(X, BAR) BAR X(out, rank, i32)
#define FD_REQUEST_FIELDS_get_flash_type(X, BAR) X(in, bi, u64) BAR X(out, ftype, i32)
#define FD_REQUEST_FIELDS_program_direct(X, BAR)                                   \
  X(in, bi, u64) X(in, block, i32) X(in, buffer, array8) X(in, start_addr, gadr) \
  X(in, einfo_set, flag) BAR X(out, einfo, einfo)
#define FD_REQUEST_FIELDS_read_array(X, BAR)                                             \
  X(in, bi, u64) X(in, address, gadr) X(in, size, i32) BAR X(out, data, array8)            \
  X(in, einfo_set, flag) X(out, einfo, einfo)
#define FD_REQUEST_FIELDS_reset(X, BAR) \
  X(in, bi, u64) X(in, block, i32) X(in, einfo_set, flag) BAR X(out, einfo, einfo)
#define FD_REQUEST_FIELDS_start_block_erase(X, BAR) \
  X(in, bi, u64) X(in, block, i32) X(in, einfo_set, flag) BAR X(out, einfo, einfo)
#define FD_REQUEST_FIELDS_verify(X, BAR)                                             \
  X(in, bi, u64) X(in, block, i32) X(in, buffer, array8) X(in, einfo_set, flag) BAR \
  X(out, einfo, einfo) X(out, good, u8)

// ---- Host functions, in the order of their names ----

#define FD_HOST_FUNCTIONS(R)                                                                 \
  R(bank_clear) R(block_erase_elapsed_s) R(block_touched) R(f2_block_address)                 \
  R(f2_block_count) R(f2_block_offset) R(f2_block_size) R(f2_block_valid) R(f2_device_size)   \
  R(get_agent_start_addr) R(get_arch_info) R(get_base_address) R(get_bi) R(get_blank_map)     \
  R(get_block_alignment) R(get_block_buffer) R(get_block_erase_timeout_s) R(get_chip_bits)    \
  R(get_cpu_string) R(get_device_bits) R(get_page_bytes) R(get_target_ram_bytes) R(get_ti)    \
  R(get_timed_block) R(is_bank_setup) R(is_big_endian) R(is_shadow_bank) R(log_message)       \
  R(mark_bank_setup) R(print_string) R(set_arch_info) R(set_big_endian) R(set_block_buffer)   \
  R(set_block_erase_timeout_s) R(set_device_ports) R(set_ebr) R(set_erased_val)               \
  R(set_status_message) R(start_block_timer) R(svc_flash_version) R(target_clear_bp)          \
  R(target_pad_addr32) R(target_ptr_bits) R(target_read) R(target_readarray8)                 \
  R(target_regread) R(target_regwrite) R(target_run) R(target_set_bp) R(target_write)         \
  R(target_writearray16) R(target_writearray32) R(target_writearray8) R(unlock_blocks_enabled)

#define FD_HOST_FIELDS_bank_clear(X, BAR) X(in, bi, u64)
#define FD_HOST_FIELDS_block_erase_elapsed_s(X, BAR) \
  X(in, bi, u64) X(in, block, u32) BAR X(out, elapsed_s, u32)
#define FD_HOST_FIELDS_block_touched(X, BAR) \
  X(in, bi, u64) X(in, block, u32) BAR X(out, touched, boolean)
#define FD_HOST_FIELDS_f2_block_address(X, BAR) \
  X(in, bi, u64) X(in, block, u32) BAR X(out, address, gadr)
#define FD_HOST_FIELDS_f2_block_count(X, BAR) X(in, bi, u64) BAR X(out, count, u16)
#define FD_HOST_FIELDS_f2_block_offset(X, BAR) \
  X(in, bi, u64) X(in, block, u32) BAR X(out, offset, u32)
#define FD_HOST_FIELDS_f2_block_size(X, BAR) X(in, bi, u64) X(in, block, u32) BAR X(out, size, u32)
#define FD_HOST_FIELDS_f2_block_valid(X, BAR) \
  X(in, bi, u64) X(in, block, u32) BAR X(out, valid, boolean)
#define FD_HOST_FIELDS_f2_device_size(X, BAR) X(in, bi, u64) BAR X(out, size, u32)
#define FD_HOST_FIELDS_get_agent_start_addr(X, BAR) X(in, ti, u64) BAR X(out, addr, gadr)
#define FD_HOST_FIELDS_get_arch_info(X, BAR) X(in, bi, u64) BAR X(out, arch_info, array32)
#define FD_HOST_FIELDS_get_base_address(X, BAR) X(in, bi, u64) BAR X(out, base_address, gadr)
#define FD_HOST_FIELDS_get_bi(X, BAR) X(in, ti, u64) X(in, bank, u32) BAR X(out, bi, u64)
#define FD_HOST_FIELDS_get_blank_map(X, BAR) \
  X(in, bi, u64) X(in, block, u32) BAR X(out, buffer, array8) X(out, bytes_copied, u32)
#define FD_HOST_FIELDS_get_block_alignment(X, BAR) X(in, ti, u64) BAR X(out, block_alignment, u32)
#define FD_HOST_FIELDS_get_block_buffer(X, BAR) \
  X(in, bi, u64) X(in, block, u32) BAR X(out, buffer, array8) X(out, bytes_copied, u32)
#define FD_HOST_FIELDS_get_block_erase_timeout_s(X, BAR) X(in, bi, u64) BAR X(out, timeout_s, u32)
#define FD_HOST_FIELDS_get_chip_bits(X, BAR) X(in, bi, u64) BAR X(out, chip_bits, u32)
#define FD_HOST_FIELDS_get_cpu_string(X, BAR) X(in, ti, u64) BAR X(out, cpu_string, text)
#define FD_HOST_FIELDS_get_device_bits(X, BAR) X(in, bi, u64) BAR X(out, device_bits, u32)
#define FD_HOST_FIELDS_get_page_bytes(X, BAR) \
  X(in, bi, u64) X(in, block, u32) BAR X(out, page_bytes, u32)
#define FD_HOST_FIELDS_get_target_ram_bytes(X, BAR) X(in, ti, u64) BAR X(out, bytes, u32)
#define FD_HOST_FIELDS_get_ti(X, BAR) X(in, bi, u64) BAR X(out, ti, u64)
#define FD_HOST_FIELDS_get_timed_block(X, BAR) X(in, bi, u64) BAR X(out, block, u32)
#define FD_HOST_FIELDS_is_bank_setup(X, BAR) X(in, bi, u64) BAR X(out, setup, boolean)
#define FD_HOST_FIELDS_is_big_endian(X, BAR) X(in, ti, u64) BAR X(out, big_endian, boolean)
#define FD_HOST_FIELDS_is_shadow_bank(X, BAR) X(in, bi, u64) BAR X(out, shadow, boolean)
#define FD_HOST_FIELDS_log_message(X, BAR) X(in, ti, u64) X(in, str, text)
#define FD_HOST_FIELDS_mark_bank_setup(X, BAR) X(in, bi, u64)
#define FD_HOST_FIELDS_print_string(X, BAR)                                                  \
  X(in, ti, u64) X(in, bank, u32) X(in, str, text) X(in, error, boolean)                    \
  X(in, verbose_only, boolean)
#define FD_HOST_FIELDS_set_arch_info(X, BAR) X(in, bi, u64) X(in, arch_info, array32)
#define FD_HOST_FIELDS_set_big_endian(X, BAR) X(in, ti, u64) X(in, big_endian, boolean)
#define FD_HOST_FIELDS_set_block_buffer(X, BAR) \
  X(in, bi, u64) X(in, block, u32) X(in, buffer, array8) BAR X(out, bytes_copied, u32)
#define FD_HOST_FIELDS_set_block_erase_timeout_s(X, BAR) X(in, bi, u64) X(in, timeout_s, u32)
#define FD_HOST_FIELDS_set_device_ports(X, BAR) \
  X(in, bi, u64) X(in, device_width, u32) X(in, chip_width, u32)
#define FD_HOST_FIELDS_set_ebr(X, BAR)                                                       \
  X(in, bi, u64) X(in, i, u32) X(in, offset, u32) X(in, first_block, u32)                   \
  X(in, block_count, u32) X(in, block_size, u32) X(in, valid, boolean) X(in, page_bytes, u32)
#define FD_HOST_FIELDS_set_erased_val(X, BAR) X(in, bi, u64) X(in, e_val, u32)
#define FD_HOST_FIELDS_set_status_message(X, BAR) X(in, status, text)
#define FD_HOST_FIELDS_start_block_timer(X, BAR) X(in, bi, u64) X(in, block, u32)
#define FD_HOST_FIELDS_svc_flash_version(X, BAR) BAR X(out, version, u32)
#define FD_HOST_FIELDS_target_clear_bp(X, BAR) X(in, ti, u64) X(in, bpid, u32)
#define FD_HOST_FIELDS_target_pad_addr32(X, BAR) \
  X(in, ti, u64) X(in, addr32, u32) BAR X(out, address, gadr)
#define FD_HOST_FIELDS_target_ptr_bits(X, BAR) \
  X(in, ti, u64) X(in, einfo_set, boolean) BAR X(out, einfo, einfo) X(out, bits, u32)
#define FD_HOST_FIELDS_target_read(X, BAR)                                                \
  X(in, ti, u64) X(in, address, gadr) X(in, bits, u8) X(in, einfo_set, boolean) BAR      \
  X(out, einfo, einfo) X(out, val, u64)
#define FD_HOST_FIELDS_target_readarray8(X, BAR)                                          \
  X(in, ti, u64) X(in, address, gadr) X(in, size, u32) BAR X(out, data, array8)           \
  X(in, einfo_set, boolean) X(out, einfo, einfo)
#define FD_HOST_FIELDS_target_regread(X, BAR)                                             \
  X(in, ti, u64) X(in, regname, text) X(in, einfo_set, boolean) BAR X(out, einfo, einfo) \
  X(out, val, u64)
#define FD_HOST_FIELDS_target_regwrite(X, BAR)                                            \
  X(in, ti, u64) X(in, regname, text) X(in, data, u64) X(in, is_addr, boolean)           \
  X(in, einfo_set, boolean) BAR X(out, einfo, einfo)
#define FD_HOST_FIELDS_target_run(X, BAR) \
  X(in, ti, u64) X(in, agent, agent) X(in, einfo_set, boolean) BAR X(out, einfo, einfo)
#define FD_HOST_FIELDS_target_set_bp(X, BAR)                                               \
  X(in, ti, u64) X(in, address, gadr) X(in, bits, u32) X(in, einfo_set, boolean) BAR      \
  X(out, einfo, einfo) X(out, id, u32)
#define FD_HOST_FIELDS_target_write(X, BAR)                                                \
  X(in, ti, u64) X(in, address, gadr) X(in, bits, u8) X(in, data, u64)                    \
  X(in, einfo_set, boolean) BAR X(out, einfo, einfo)
#define FD_HOST_FIELDS_target_writearray16(X, BAR)                                         \
  X(in, ti, u64) X(in, address, gadr) X(in, data, array16) X(in, instructions, boolean)   \
  X(in, blockwrite, boolean) X(in, einfo_set, boolean) BAR X(out, einfo, einfo)
#define FD_HOST_FIELDS_target_writearray32(X, BAR)                                         \
  X(in, ti, u64) X(in, address, gadr) X(in, data, array32) X(in, instructions, boolean)   \
  X(in, blockwrite, boolean) X(in, einfo_set, boolean) BAR X(out, einfo, einfo)
#define FD_HOST_FIELDS_target_writearray8(X, BAR)                                          \
  X(in, ti, u64) X(in, address, gadr) X(in, data, array8) X(in, instructions, boolean)    \
  X(in, blockwrite, boolean) X(in, einfo_set, boolean) BAR X(out, einfo, einfo)
#define FD_HOST_FIELDS_unlock_blocks_enabled(X, BAR) X(in, bi, u64) BAR X(out, unlock, boolean)

// ---- What the rows expand to ----

/// The field specification of a row: every field's text, "| " at the bar.
#define FD_SPEC_OF_FIELD(direction, name, kind) FD_SPEC_FIELD(name, kind)
#define FD_REQUEST_SPEC(row) FD_REQUEST_FIELDS_##row(FD_SPEC_OF_FIELD, "| ")
#define FD_HOST_SPEC(row) FD_HOST_FIELDS_##row(FD_SPEC_OF_FIELD, "| ")

/// Drops the first of its arguments; turns a list that every field led with a comma into a
/// parameter or argument list.
#define FD_DROP_FIRST(...) FD_DROP_FIRST_I(__VA_ARGS__)
#define FD_DROP_FIRST_I(first, ...) __VA_ARGS__

/// A handler's parameter for a field: an input as its kind's In type, an output as a
/// pointer to its kind's Value.
#define FD_PARAM(direction, name, kind) , FD_PARAM_##direction(name, kind)
#define FD_PARAM_in(name, kind) FdKind_##kind::In name
#define FD_PARAM_out(name, kind) FdKind_##kind::Value* name
#define FD_REQUEST_PARAMS(row) FD_DROP_FIRST(FD_REQUEST_FIELDS_##row(FD_PARAM, ))
#define FD_HOST_PARAMS(row) FD_DROP_FIRST(FD_HOST_FIELDS_##row(FD_PARAM, ))

/// A sending method's parameters: the fields as handler parameters, then the retry handler
/// rt to wait with (null: the endpoint's) and the status record zpx_status (null: none).
#define FD_PARAM_THEN(direction, name, kind) FD_PARAM_##direction(name, kind),
#define FD_REQUEST_SEND_PARAMS(row) \
  FD_REQUEST_FIELDS_##row(FD_PARAM_THEN, ) RetryHandler* rt, ZPXError* zpx_status
#define FD_HOST_SEND_PARAMS(row) \
  FD_HOST_FIELDS_##row(FD_PARAM_THEN, ) RetryHandler* rt, ZPXError* zpx_status

/// The row indexes, which are also the message ids of the static tables.
#define FD_ENUMERATOR(row) row,
enum class FdRequest : int32_t { FD_REQUESTS(FD_ENUMERATOR) };
enum class FdHostFunction : int32_t { FD_HOST_FUNCTIONS(FD_ENUMERATOR) };

// ---- Message tables ----

/// Every FlashDriver message is a call: a reply is expected.
inline constexpr int32_t FD_MESSAGE_FLAGS = ZPX_MSG_CALL;

#define FD_REQUEST_ENTRY(row) \
  {#row, FD_REQUEST_SPEC(row), static_cast<int32_t>(FdRequest::row), FD_MESSAGE_FLAGS},
#define FD_HOST_ENTRY(row) \
  {#row, FD_HOST_SPEC(row), static_cast<int32_t>(FdHostFunction::row), FD_MESSAGE_FLAGS},

/// The requests the driver receives.
inline constexpr ZPXMessageEntry kFlashDriverRequests[] = {FD_REQUESTS(FD_REQUEST_ENTRY)};
/// The host functions the driver sends.
inline constexpr ZPXMessageEntry kFlashDriverHostFunctions[] = {
    FD_HOST_FUNCTIONS(FD_HOST_ENTRY)};

inline constexpr int32_t FD_REQUEST_COUNT = static_cast<int32_t>(std::size(kFlashDriverRequests));
inline constexpr int32_t FD_HOST_FUNCTION_COUNT =
    static_cast<int32_t>(std::size(kFlashDriverHostFunctions));

/// The interface as one side sees it, with that side's role word: the driver receives the
/// requests and sends the host functions, a host does the reverse.
constexpr ZPXInterface fd_interface(const char* roleWord, bool driver) {
  return {
      .groupName = "FlashDriver",
      .roleWord = roleWord,
      .versionStamp = "1",
      .flags = 0,
      .receiveTable = driver ? kFlashDriverRequests : kFlashDriverHostFunctions,
      .receiveCount = driver ? FD_REQUEST_COUNT : FD_HOST_FUNCTION_COUNT,
      .sendTable = driver ? kFlashDriverHostFunctions : kFlashDriverRequests,
      .sendCount = driver ? FD_HOST_FUNCTION_COUNT : FD_REQUEST_COUNT,
      .tagNames = nullptr,
      .tagCount = 0,
  };
}

namespace fd_table_detail {

constexpr bool name_less(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

// The ids are the rows' positions in the byte order of their names; a row out of that order
// would move the id of every row after it.
template <int32_t N>
constexpr bool sorted(const ZPXMessageEntry (&table)[N]) {
  for (int32_t i = 1; i < N; ++i) {
    if (!name_less(table[i - 1].name, table[i].name)) return false;
  }
  return true;
}

}  // namespace fd_table_detail

static_assert(FD_REQUEST_COUNT == 18);
static_assert(FD_HOST_FUNCTION_COUNT == 54);
static_assert(fd_table_detail::sorted(kFlashDriverRequests));
static_assert(fd_table_detail::sorted(kFlashDriverHostFunctions));
