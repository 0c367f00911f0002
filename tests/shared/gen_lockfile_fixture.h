// Fixtures for the lock-file tests: a temporary directory, locks that are given back with
// the test, hand-made lock files and a capture of the warnings as the library formats them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gen_fileaccess_fixture.h"
#include "shared/gen_lockfile.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "support/child_process.h"

namespace ktxtest {

/// Gives a lock back when it goes.
struct UnlockFile {
  void operator()(gen_lock* lock) const { gen_unlockfile(lock); }
};
using HeldLock = std::unique_ptr<gen_lock, UnlockFile>;

/// The warnings of the message hook, formatted by the library's own engine, which reads
/// the "%I64d" of the lock warnings.
class WarningCapture {
 public:
  WarningCapture() : _saved(gen_message_hook) {
    current = this;
    gen_message_hook = hook;
  }
  ~WarningCapture() {
    gen_message_hook = _saved;
    current = nullptr;
  }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  const std::vector<std::string>& warnings() const { return _warnings; }

 private:
  static void hook(unsigned level, const char* format, va_list args) {
    char* text = gen_vmprintf(format, args);
    if (level == GEN_LEVEL_WARNING) current->_warnings.emplace_back(text);
    std::free(text);
  }
  static inline WarningCapture* current = nullptr;
  gen_message_fn _saved;
  std::vector<std::string> _warnings;
};

/// Writes bytes to path, replacing what it held.
inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

/// A lock record made by hand: pid, the identity's length with its NUL, the identity.
inline std::string lock_record(uint32_t pid, const std::string& identity) {
  std::string bytes(8, '\0');
  uint32_t length = static_cast<uint32_t>(identity.size() + 1);
  std::memcpy(bytes.data(), &pid, 4);
  std::memcpy(bytes.data() + 4, &length, 4);
  return bytes + identity + '\0';
}

/// The pid at the start of the lock file at path; 0 when there is none.
inline uint32_t recorded_pid(const std::string& path) {
  std::string bytes = read_text(path);
  uint32_t pid = 0;
  if (bytes.size() >= 4) std::memcpy(&pid, bytes.data(), 4);
  return pid;
}

/// Moves the file's modification time seconds into the past.
inline void make_old(const std::string& path, int seconds) {
  // Ages are judged from time(), whose seconds may lag a finer clock by a tick: back-dated
  // from those same seconds, no age comes out a second short.
  const auto then = std::chrono::system_clock::from_time_t(std::time(nullptr) - seconds);
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(then));
}

/// The id of a process that ran and was reaped.
inline uint32_t dead_pid() {
  ChildProcess child("exit:0");
  int pid = child.pid();
  ChildStatus status;
  EXPECT_TRUE(child.reap(10000, status));
  return static_cast<uint32_t>(pid);
}

/// Takes the lock on name; null when it was not taken.
inline HeldLock take_lock(const std::string& name, int32_t wait = 0, int32_t stale = -1,
                          unsigned char* hard = nullptr) {
  gen_lock* lock = nullptr;
  unsigned char ignored = 0;
  bool taken = gen_lockfile(name.c_str(), &lock, wait, stale, hard != nullptr ? hard : &ignored);
  EXPECT_EQ(taken, lock != nullptr);
  return HeldLock(lock);
}

/// A temporary directory with viewpathing off.
class LockfileTest : public FileTest {
 protected:
  /// The lock file that the lock on name (below the directory) uses.
  std::string lock_of(const std::string& name) const { return dir.file(name + ".lock"); }
  std::string name_of(const std::string& name) const { return dir.file(name); }

  /// Takes the lock on name below the directory; null when it was not taken.
  HeldLock take(const std::string& name, int32_t wait = 0, int32_t stale = -1,
                unsigned char* hard = nullptr) {
    return take_lock(name_of(name), wait, stale, hard);
  }

  /// The names in the directory.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

}  // namespace ktxtest
