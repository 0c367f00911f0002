// What flashhost's commands do to the blocks the driver described: the numbering of the valid
// blocks the user sees, the pieces of an image that one program request each writes, and the
// contents every touched block must have afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/debugger_host.h"
#include "srecord.h"

namespace flashhost {

/// Every valid block of every bank, in bank and block order, numbered from 0 in that order.
std::vector<BlockRef> valid_blocks(const DebuggerHost& host);

/// The block holding address, or null.
const BlockRef* block_at(std::span<const BlockRef> blocks, uint64_t address);

/// A piece of an image inside one block, written by one program request.
struct ProgramChunk {
  BlockRef block{};
  uint32_t address = 0;
  std::span<const std::uint8_t> bytes{};
};

struct ProgramPlan {
  std::vector<ProgramChunk> chunks{};
  /// The first image address outside every valid block, when there is one (no chunks then).
  std::optional<uint64_t> outside{};
};

/// Splits image into chunks of at most `limit` bytes that never cross a block or a multiple
/// of `limit` (so a word or a page is never programmed twice).
ProgramPlan plan_program(std::span<const BlockRef> blocks, const Image& image, uint32_t limit);

/// The blocks that chunks write, each once, in the chunks' order.
std::vector<BlockRef> touched_blocks(const std::vector<ProgramChunk>& chunks);

/// Puts the image's bytes inside block over contents (the block's bytes, from its address);
/// true when the image covers every byte of the block.
bool overlay(const BlockRef& block, const Image& image, std::vector<uint8_t>& contents);

/// The CRC-32 of an erased block of size bytes.
uint32_t erased_crc(uint32_t size);

}  // namespace flashhost
