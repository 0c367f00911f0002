// The check that a bank's erase-block regions, as the driver gave them from the chip
// database, describe the flash the target really has. Everything the host does with blocks
// (counting, listing, erasing, programming) trusts this table, so a table with a hole, an
// overlap or blocks beyond the flash is refused before any of it runs.
#include <algorithm>

#include "host/debugger_host.h"
#include "host/target/sim_text.h"

namespace flashhost {

namespace {

// f2_block_count answers 16 bits: the driver cannot number more blocks.
constexpr uint64_t max_blocks = 0xFFFF;

std::string range_text(uint64_t from, uint64_t bytes) {
  return sim::format("0x%08llx-0x%08llx", static_cast<unsigned long long>(from),
                     static_cast<unsigned long long>(from + bytes - 1));
}

}  // namespace

std::string HostBank::geometry_error() const {
  if (regions_dropped) return "the chip database gives it more erase-block regions than the host keeps";
  if (regions.empty()) return "the chip database gives it no blocks";
  // Offsets from the base the bank's flash may reach: the main array, then the shadow blocks.
  uint64_t limit = size;
  for (const sim::AddressRange& s : shadows) limit = std::max(limit, uint64_t{s.address} + s.size - base);
  // Adjacent shadow blocks may form one region.
  const auto on_shadow = [this](uint64_t from, uint64_t bytes) {
    for (uint64_t at = from; at < from + bytes;) {
      const auto s = std::find_if(shadows.begin(), shadows.end(), [at](const sim::AddressRange& r) {
        return at >= r.address && at - r.address < r.size;
      });
      if (s == shadows.end()) return false;
      at = uint64_t{s->address} + s->size;
    }
    return true;
  };
  uint64_t offset = 0;
  uint64_t block = 0;
  for (size_t i = 0; i < regions.size(); ++i) {
    if (!regions[i]) return sim::format("erase-block region %zu is missing", i);
    const EraseRegion& r = *regions[i];
    if (r.offset != offset || r.first_block != block) {
      return sim::format("erase-block region %zu starts at offset 0x%x, block %u, not at 0x%llx, block %llu",
                         i, r.offset, r.first_block, static_cast<unsigned long long>(offset),
                         static_cast<unsigned long long>(block));
    }
    if (r.block_size == 0 && (r.valid || r.block_count > 1)) {
      return sim::format("erase-block region %zu has blocks of 0 bytes", i);
    }
    const uint64_t bytes = uint64_t{r.block_count} * r.block_size;
    block += r.block_count;
    if (block > max_blocks) return sim::format("more than %llu blocks", static_cast<unsigned long long>(max_blocks));
    if (offset + bytes > limit || (offset < size && offset + bytes > size) ||
        (offset >= size && r.valid && !on_shadow(base + offset, bytes))) {
      return sim::format("erase-block region %zu (%s) lies beyond the bank's flash", i,
                         range_text(base + offset, bytes).c_str());
    }
    offset += bytes;
  }
  if (offset < size) {
    return sim::format("its blocks cover 0x%llx of its 0x%x bytes", static_cast<unsigned long long>(offset), size);
  }
  return {};
}

}  // namespace flashhost
