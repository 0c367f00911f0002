/*
 * Turns raw fuzz input into call scripts, framed packets and scratch files. The scratch directory
 * is made on the first request for its path, and write_scratch places its files below it.
 * Splitting copies nothing, so a script's pointers are good only while the input lives.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "shared/zpx_transport/zpx_packet.h"

namespace ktxfuzz {
namespace {

class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/ktxfuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return _path; }

 private:
  std::string _path;
};

}  // namespace

Script split_script(const uint8_t* data, size_t size, size_t width) {
  // The input needs at least one byte. With width 4 and size 11, a first byte of 0x45 asks for 5
  // calls; 20 exceeds the 10 bytes left, so count becomes 2, and rest holds the last 2 bytes.
  size_t count = data[0] & 0x3f;
  if (width * count > size - 1) count = (size - 1) / width;
  const uint8_t* rest = data + 1 + width * count;
  return {data + 1, count, (data[0] & 0x40) != 0, rest, size - 1 - width * count};
}

std::vector<uint8_t> packet_around(const uint8_t* body, size_t size, int32_t type,
                                   int32_t flags) {
  const int32_t words[ZPX_HEADER_WORDS] = {
      ZPX_HEADER_LENGTH, static_cast<int32_t>(size), 2, 1, 2, 0, type, 1, flags, 0, 0};
  std::vector<uint8_t> packet(ZPX_HEADER_LENGTH);
  for (int32_t i = 0; i < ZPX_HEADER_WORDS; ++i) {
    for (int32_t b = 0; b < 4; ++b) {
      // Low byte first whatever the host's order: a word of 300 becomes 2c 01 00 00.
      packet[4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(words[i]) >> (8 * b));
    }
  }
  packet.insert(packet.end(), body, body + size);
  return packet;
}

const std::string& scratch_dir() {
  static ScratchDir dir;
  return dir.path();
}

std::string write_scratch(const char* name, const uint8_t* data, size_t size) {
  std::string path = scratch_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Flushing here brings out a failed write; the destructor's own flush would lose the error.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace ktxfuzz

// Every harness starts with the quiet message hook.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gen_message_hook = ktxfuzz::quiet_message;
  return 0;
}
