// What flashhost's commands do to the blocks the driver described: the pieces of an image
// that one program request each writes, the CRC every touched block must have afterwards, and
// the blocks of the banks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/debugger_host.h"
#include "srecord.h"

namespace flashhost {

/// A piece of an image inside one block, written by one program request.
struct ProgramChunk {
  uint32_t bank = 0;
  uint32_t block = 0;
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
ProgramPlan plan_program(const DebuggerHost& host, const Image& image, uint32_t limit);

/// A block and the CRC-32 it must have.
struct BlockCrc {
  BlockRef block{};
  uint32_t crc = 0;
};

/// The blocks image touches, each with the CRC of its bytes after the image was programmed
/// into it when erased (bytes outside the image stay 0xFF); none when a part of the image lies
/// outside every valid block.
std::vector<BlockCrc> expected_crcs(const DebuggerHost& host, const Image& image);

/// The CRC-32 of an erased block of size bytes.
uint32_t erased_crc(uint32_t size);

/// Every valid block of every bank, in bank and block order.
std::vector<BlockRef> valid_blocks(const DebuggerHost& host);

}  // namespace flashhost
