// The lock-file record reader: the input is a lock file found in place when a lock is taken.
// The first byte chooses the stale limit (bit 0: none) and whether the record claims this
// machine's identity (bit 1: the pid from the next four bytes, then that identity, then the
// rest), so that the judgement of an ended holder on this machine is reached too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "shared/gen_lockfile.h"
#include "shared/gen_lockfile_internal.h"

namespace {

std::vector<uint8_t> lock_file_bytes(const uint8_t* data, size_t size) {
  if ((data[0] & 2) == 0 || size < 5) return std::vector<uint8_t>(data + 1, data + size);
  uint32_t pid = 0;
  std::memcpy(&pid, data + 1, 4);
  std::vector<uint8_t> record(1024);
  const char* identity = gen_lockfile_detail::lock_identity();
  const size_t head = gen_lockfile_detail::encode_record(
      pid, identity, reinterpret_cast<char*>(record.data()), record.size());
  record.resize(head);
  record.insert(record.end(), data + 5, data + size);
  return record;
}

}  // namespace

// Taking a lock installs the library's exit handler, which makes every release a no-op for
// the rest of the process, as a process that ends needs nothing back; the leak check at exit
// would then count all that the fuzzer itself still holds. Leaks of one input are still
// found, by the fuzzer's own check after each run.
extern "C" const char* __asan_default_options() { return "leak_check_at_exit=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> bytes = lock_file_bytes(data, size);
  const std::string lock_file = ktxfuzz::write_scratch("guarded.lock", bytes.data(), bytes.size());
  const std::string guarded = ktxfuzz::scratch_dir() + "/guarded";
  const int32_t stale_seconds = (data[0] & 1) != 0 ? -1 : 0;
  gen_lock* lock = nullptr;
  unsigned char hard_failure = 0;
  if (gen_lockfile(guarded.c_str(), &lock, 0, stale_seconds, &hard_failure)) {
    if (!gen_unlockfile(lock)) __builtin_trap();
  }
  std::remove(lock_file.c_str());
  return 0;
}
