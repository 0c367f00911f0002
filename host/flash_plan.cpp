#include "host/flash_plan.h"

#include <algorithm>
#include <map>

#include "shared/indgen.h"

namespace flashhost {

namespace {

constexpr uint8_t erased = 0xFF;

// The bytes of block that image holds, over an erased block.
std::vector<uint8_t> block_contents(const BlockRef& block, const Image& image) {
  std::vector<uint8_t> bytes(block.size, erased);
  const uint64_t end = block.address + block.size;
  for (const ImageSegment& s : image.segments) {
    const uint64_t from = std::max<uint64_t>(s.address, block.address);
    const uint64_t to = std::min<uint64_t>(s.address + s.bytes.size(), end);
    if (from >= to) continue;
    std::copy_n(s.bytes.begin() + static_cast<std::ptrdiff_t>(from - s.address), to - from,
                bytes.begin() + static_cast<std::ptrdiff_t>(from - block.address));
  }
  return bytes;
}

}  // namespace

ProgramPlan plan_program(const DebuggerHost& host, const Image& image, uint32_t limit) {
  ProgramPlan plan;
  for (const ImageSegment& s : image.segments) {
    uint64_t at = s.address;
    const uint64_t end = s.address + s.bytes.size();
    while (at < end) {
      const std::optional<BlockRef> block = host.block_at(at);
      if (!block) {
        plan.chunks.clear();
        plan.outside = at;
        return plan;
      }
      const uint64_t next_limit = (at / limit + 1) * limit;
      const uint64_t stop = std::min({end, block->address + block->size, next_limit});
      plan.chunks.push_back({block->bank, block->block, static_cast<uint32_t>(at),
                             std::span(s.bytes).subspan(at - s.address, stop - at)});
      at = stop;
    }
  }
  return plan;
}

std::vector<BlockCrc> expected_crcs(const DebuggerHost& host, const Image& image) {
  std::map<std::pair<uint32_t, uint32_t>, BlockRef> touched;
  for (const ProgramChunk& chunk : plan_program(host, image, UINT32_MAX).chunks) {
    touched.emplace(std::pair{chunk.bank, chunk.block}, *host.block_at(chunk.address));
  }
  std::vector<BlockCrc> crcs;
  for (const auto& [key, block] : touched) {
    const std::vector<uint8_t> bytes = block_contents(block, image);
    crcs.push_back({block, gen_crc32(bytes.data(), bytes.size())});
  }
  return crcs;
}

uint32_t erased_crc(uint32_t size) {
  const std::vector<uint8_t> bytes(size, erased);
  return gen_crc32(bytes.data(), bytes.size());
}

std::vector<BlockRef> valid_blocks(const DebuggerHost& host) {
  std::vector<BlockRef> blocks;
  for (const HostBank& bank : host.banks()) {
    for (uint32_t b = 0; b < bank.block_count(); ++b) {
      const EraseRegion* r = bank.region_of(b);
      if (r == nullptr || !r->valid) continue;
      blocks.push_back({bank.number, b, *bank.block_address(b), r->block_size});
    }
  }
  return blocks;
}

}  // namespace flashhost
