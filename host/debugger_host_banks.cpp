// The host functions the host answers from its own bookkeeping: banks and their regions, the
// driver's record words, the set-up mark, the current operation's blocks, and the texts the
// library gives for the user and the log.
#include <algorithm>

#include "host/debugger_host.h"

namespace flashhost {

namespace {

// More regions than any chip database describes; a larger index is a driver fault, not a
// reason to allocate.
constexpr uint32_t max_regions = 1024;

// With no address the output field is left as it was, so a block that no region holds, as in
// f2_block_address, needs no separate branch in the handler.
void set_address(gadr& out, std::optional<uint64_t> address) {
  if (address) gadr_from_u64(&out, *address);
}

}  // namespace

// An unknown handle answers false rather than failing, and the answer is assigned in either case.
void DebuggerHost::serve(fd_host::served::block_touched& f) {
  const HostBank* b = bank(f.bi.held);
  f.touched.held = b != nullptr && b->touched.count(f.block.held) != 0;
}

void DebuggerHost::serve(fd_host::served::f2_block_address& f) {
  if (const HostBank* b = bank(f.bi.held)) set_address(f.address.held, b->block_address(f.block.held));
}

void DebuggerHost::serve(fd_host::served::f2_block_count& f) {
  if (const HostBank* b = bank(f.bi.held)) f.count.held = static_cast<uint16_t>(b->block_count());
}

// All blocks of a region share one size, so finding the region is enough. An unknown bank and a
// block outside every region both leave the size untouched.
void DebuggerHost::serve(fd_host::served::f2_block_size& f) {
  const HostBank* b = bank(f.bi.held);
  const EraseRegion* r = b == nullptr ? nullptr : b->region_of(f.block.held);
  if (r != nullptr) f.size.held = r->block_size;
}

void DebuggerHost::serve(fd_host::served::f2_device_size& f) {
  if (const HostBank* b = bank(f.bi.held)) f.size.held = b->size;
}

void DebuggerHost::serve(fd_host::served::get_arch_info& f) {
  const HostBank* b = bank(f.bi.held);
  if (b == nullptr) return;
  // The storage must be allocated before the copy, which writes through data. All 32 words go out,
  // including those the driver has not stored yet.
  f.arch_info.held.allocate(static_cast<int32_t>(b->arch_info.size()));
  std::copy(b->arch_info.begin(), b->arch_info.end(), f.arch_info.held.data);
}

void DebuggerHost::serve(fd_host::served::get_base_address& f) {
  if (const HostBank* b = bank(f.bi.held)) set_address(f.base_address.held, b->base);
}

// The handle is 0xB000 plus the bank number, so bank 2 of a three-bank chip gets 0xB002, while
// bank 3 gets no handle.
void DebuggerHost::serve(fd_host::served::get_bi& f) {
  if (f.ti.held == target_handle && f.bank.held < _banks.size()) f.bi.held = bank_handle(f.bank.held);
}

void DebuggerHost::serve(fd_host::served::get_chip_bits& f) {
  if (const HostBank* b = bank(f.bi.held)) f.chip_bits.held = b->chip_bits;
}

void DebuggerHost::serve(fd_host::served::get_device_bits& f) {
  if (const HostBank* b = bank(f.bi.held)) f.device_bits.held = b->device_bits;
}

void DebuggerHost::serve(fd_host::served::get_ti& f) {
  if (bank(f.bi.held) != nullptr) f.ti.held = target_handle;
}

void DebuggerHost::serve(fd_host::served::is_bank_setup& f) {
  const HostBank* b = bank(f.bi.held);
  f.setup.held = b != nullptr && b->setup;
}

void DebuggerHost::serve(fd_host::served::mark_bank_setup& f) {
  if (HostBank* b = bank(f.bi.held)) b->setup = true;
}

// Only the words given are stored: a short record leaves the rest as it was.
void DebuggerHost::serve(fd_host::served::set_arch_info& f) {
  HostBank* b = bank(f.bi.held);
  const FlashDriverArray32& words = f.arch_info.held;
  if (b == nullptr || words.data == nullptr) return;
  // The count is raised to at least 0 before the cast, since a negative one would become a huge
  // size_t. It is then capped at the record: a count of 40 stores 32 words, 5 replaces words 0 to
  // 4, and -1 stores nothing.
  const auto n = std::min<size_t>(static_cast<size_t>(std::max(words.count, 0)), b->arch_info.size());
  std::copy_n(words.data, n, b->arch_info.begin());
}

void DebuggerHost::serve(fd_host::served::set_device_ports& f) {
  if (HostBank* b = bank(f.bi.held)) {
    b->device_bits = f.device_width.held;
    b->chip_bits = f.chip_width.held;
  }
}

void DebuggerHost::serve(fd_host::served::set_ebr& f) {
  HostBank* b = bank(f.bi.held);
  if (b == nullptr) return;
  // This test has to precede the resize, because the index comes from the driver and sets the size
  // of the vector. Index 1023 is the last one kept; a larger one only leaves the regions_dropped
  // mark.
  if (f.i.held >= max_regions) {
    b->regions_dropped = true;
    return;
  }
  // Regions may arrive in any order. Index 3 on an empty list makes four entries, with 0 to 2
  // empty until they are described; an index sent again replaces its earlier region.
  if (b->regions.size() <= f.i.held) b->regions.resize(f.i.held + 1);
  b->regions[f.i.held] = EraseRegion{f.offset.held, f.first_block.held, f.block_count.held,
                                     f.block_size.held, f.valid.held, f.page_bytes.held};
}

void DebuggerHost::serve(fd_host::served::unlock_blocks_enabled& f) {
  const HostBank* b = bank(f.bi.held);
  f.unlock.held = b != nullptr && b->unlock;
}

void DebuggerHost::serve(fd_host::served::print_string& f) {
  // The braces fill HostMessage in member order, so reordering that struct would break this call.
  // A null text becomes an empty one, as a std::string cannot be built from a null pointer.
  message({f.str.held == nullptr ? "" : f.str.held, f.bank.held, f.error.held, f.verbose_only.held});
}

// Log text goes only to the callback and is not kept among the messages; without a callback it is
// dropped.
void DebuggerHost::serve(fd_host::served::log_message& f) {
  if (on_log) on_log(f.str.held == nullptr ? "" : f.str.held);
}

}  // namespace flashhost
