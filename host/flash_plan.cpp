/*
 * Works out which flash blocks an image falls into and in which pieces it is programmed. The block
 * list from valid_blocks is the basis: plan_program looks up addresses in it and cuts the image
 * into chunks, from which touched_blocks draws the distinct blocks. overlay merges image bytes
 * into a block's contents, and erased_crc gives the checksum of blank flash.
 */
#include "host/flash_plan.h"

#include <algorithm>

#include "shared/indgen.h"

namespace flashhost {

namespace {

constexpr uint8_t erased = 0xFF;

}  // namespace

std::vector<BlockRef> valid_blocks(const DebuggerHost& host) {
  std::vector<BlockRef> blocks;
  for (const HostBank& bank : host.banks()) {
    for (uint32_t b = 0; b < bank.block_count(); ++b) {
      const EraseRegion* r = bank.region_of(b);
      if (r == nullptr || !r->valid) continue;
      const uint64_t address = *bank.block_address(b);
      // The first test guards the subtraction, which would wrap for an address below the base.
      const bool shadow = address < bank.base || address - bank.base >= bank.size;
      // The list's size before the insertion is the user's number, so skipped blocks use up none.
      blocks.push_back({bank.number, b, address, r->block_size, static_cast<uint32_t>(blocks.size()), shadow});
    }
  }
  return blocks;
}

const BlockRef* block_at(std::span<const BlockRef> blocks, uint64_t address) {
  const auto found = std::find_if(blocks.begin(), blocks.end(), [address](const BlockRef& b) {
    // Subtracting instead of adding address and size avoids an overflow at the top of the range.
    return address >= b.address && address - b.address < b.size;
  });
  return found == blocks.end() ? nullptr : &*found;
}

ProgramPlan plan_program(std::span<const BlockRef> blocks, const Image& image, uint32_t limit) {
  ProgramPlan plan;
  for (const ImageSegment& s : image.segments) {
    uint64_t at = s.address;
    const uint64_t end = s.address + s.bytes.size();
    while (at < end) {
      const BlockRef* block = block_at(blocks, at);
      if (block == nullptr) {
        // The plan is all or nothing: one uncovered address drops the chunks already made.
        plan.chunks.clear();
        plan.outside = at;
        return plan;
      }
      // The next multiple of limit strictly above at, so the loop always advances: with limit
      // 0x1000, 0x1800 and 0x1000 both give 0x2000. limit must not be 0.
      const uint64_t next_limit = (at / limit + 1) * limit;
      const uint64_t stop = std::min({end, block->address + block->size, next_limit});
      plan.chunks.push_back({*block, static_cast<uint32_t>(at), std::span(s.bytes).subspan(at - s.address, stop - at)});
      at = stop;
    }
  }
  return plan;
}

std::vector<BlockRef> touched_blocks(const std::vector<ProgramChunk>& chunks) {
  std::vector<BlockRef> blocks;
  for (const ProgramChunk& chunk : chunks) {
    const bool seen = std::any_of(blocks.begin(), blocks.end(),
                                  [&chunk](const BlockRef& b) { return b.number == chunk.block.number; });
    if (!seen) blocks.push_back(chunk.block);
  }
  return blocks;
}

// contents must already hold block.size bytes; those outside the image keep their values. The
// result is true when the image fills the whole block, which assumes segments that do not overlap.
bool overlay(const BlockRef& block, const Image& image, std::vector<uint8_t>& contents) {
  const uint64_t end = block.address + block.size;
  uint64_t covered = 0;
  for (const ImageSegment& s : image.segments) {
    const uint64_t from = std::max<uint64_t>(s.address, block.address);
    const uint64_t to = std::min<uint64_t>(s.address + s.bytes.size(), end);
    if (from >= to) continue;
    std::copy_n(s.bytes.begin() + static_cast<std::ptrdiff_t>(from - s.address), to - from,
                contents.begin() + static_cast<std::ptrdiff_t>(from - block.address));
    covered += to - from;
  }
  return covered == block.size;
}

uint32_t erased_crc(uint32_t size) {
  const std::vector<uint8_t> bytes(size, erased);
  return gen_crc32(bytes.data(), bytes.size());
}

}  // namespace flashhost
