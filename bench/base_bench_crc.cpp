// CRC-32 throughput: gen_crc32 and gen_crc32_update beside zlib's crc32.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "base_bench.h"
#include "bench_timing.h"
#include "shared/indgen.h"

namespace bench {
namespace {

// One block is 1,048,576 bytes, which is also the scale print_rate uses, so changing it changes
// the work and the GB/s figure together.
constexpr size_t kBlockSize = size_t{1} << 20;
// One timed call checksums 64 blocks, 64 MiB in all; compare divides by this count, so its figures
// are nanoseconds per block.
constexpr int kBlocksPerRound = 64;
// Pieces of the size a file is read in, for the incremental form.
constexpr size_t kPieceSize = 4096;

std::vector<unsigned char> random_block() {
  std::vector<unsigned char> block(kBlockSize);
  // The fixed seed gives the same bytes on each run, so runs can be compared with one another.
  std::mt19937 generator(8);
  for (auto& byte : block) byte = static_cast<unsigned char>(generator());
  return block;
}

uLong zlib_crc(const unsigned char* data, size_t length) {
  return crc32(crc32(0, nullptr, 0), data, static_cast<uInt>(length));
}

// gen_crc32_update works on the raw register, so the all-ones start and the final complement are
// done here. A 1 MiB block makes 256 pieces; std::min shortens the last piece when the length is
// no multiple of 4096.
uint32_t crc_in_pieces(const unsigned char* data, size_t length) {
  uint32_t state = 0xFFFFFFFFu;
  for (size_t at = 0; at < length; at += kPieceSize)
    state = gen_crc32_update(data + at, std::min(kPieceSize, length - at), state);
  return ~state;
}

uLong zlib_crc_in_pieces(const unsigned char* data, size_t length) {
  // zlib does the inversions inside crc32, so its result passes from call to call as it is.
  uLong state = crc32(0, nullptr, 0);
  for (size_t at = 0; at < length; at += kPieceSize)
    state = crc32(state, data + at, static_cast<uInt>(std::min(kPieceSize, length - at)));
  return state;
}

template <typename Crc>
auto repeated(const std::vector<unsigned char>& block, Crc crc) {
  // The block is captured by reference and must outlive the returned callable.
  return [&block, crc] {
    for (int i = 0; i < kBlocksPerRound; ++i) keep(crc(block.data(), block.size()));
  };
}

// Nanoseconds per block become GB/s of 10^9 bytes.
void print_rate(const char* name, const Comparison& result) {
  // Bytes per nanosecond equal GB/s: a block taking 100000 ns prints as 10.49.
  print_row(name, result, static_cast<double>(kBlockSize), true);
}

}  // namespace

bool run_crc_cases() {
  const std::vector<unsigned char> block = random_block();
  // The checksums are compared once, outside the timing, and the table is printed even when they
  // differ.
  const bool whole_agrees = gen_crc32(block.data(), block.size()) ==
                            zlib_crc(block.data(), block.size());
  const bool pieces_agree = crc_in_pieces(block.data(), block.size()) ==
                            zlib_crc_in_pieces(block.data(), block.size());
  print_header("CRC-32 of 1 MiB of random bytes", "GB/s", "zlib's crc32");
  print_rate("gen_crc32", compare(repeated(block, gen_crc32), repeated(block, zlib_crc),
                                  kBlocksPerRound));
  print_rate("gen_crc32_update, 4 KiB", compare(repeated(block, crc_in_pieces),
                                                repeated(block, zlib_crc_in_pieces),
                                                kBlocksPerRound));
  if (!whole_agrees || !pieces_agree) std::printf("  the checksums differ from zlib's\n");
  return whole_agrees && pieces_agree;
}

}  // namespace bench
