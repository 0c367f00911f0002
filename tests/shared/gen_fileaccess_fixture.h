// Fixtures for the tests of files, directories and viewpaths: a temporary directory, a
// drive mapped onto it, and a viewpath of two temporary view directories.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/plat_path.h"
#include "shared/indgensys.h"
#include "shared/libvp.h"
#include "shared/libvp_testing.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace ktxtest {

/// The contents of a file, or "<missing>".
inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Maps a drive letter to a directory while it lives.
class DriveRootScope {
 public:
  DriveRootScope(char drive, const std::string& dir) : _drive(drive) {
    plat::set_drive_root(drive, dir.c_str());
  }
  ~DriveRootScope() { plat::set_drive_root(_drive, nullptr); }
  DriveRootScope(const DriveRootScope&) = delete;
  DriveRootScope& operator=(const DriveRootScope&) = delete;

 private:
  char _drive;
};

/// Keeps the current directory of the process and restores it.
class CwdScope {
 public:
  CwdScope() : _saved(std::filesystem::current_path()) {}
  ~CwdScope() {
    std::filesystem::current_path(_saved);
    gen_clearcwdcache();
  }
  CwdScope(const CwdScope&) = delete;
  CwdScope& operator=(const CwdScope&) = delete;

 private:
  std::filesystem::path _saved;
};

/// A temporary directory, with viewpathing off and its variables cleared around each test.
class FileTest : public ::testing::Test {
 protected:
  FileTest() {
    for (const char* name :
         {"NVPATH", "NVSRPATH", "KTX_VP_DEBUG", "KTX_VP_OFF", "KTX_VP_SLOW", "KTX_VP_XSW"}) {
      env.unset(name);
    }
    V_reset_for_testing();
  }
  ~FileTest() override { V_reset_for_testing(); }

  CwdScope cwd;
  EnvGuard env;
  TempDir dir;
};

/// Two views below the temporary directory: node 0 "w" (local) over node 1 "b".
class ViewpathTest : public FileTest {
 protected:
  ViewpathTest() : w(dir.file("w")), b(dir.file("b")) {
    std::filesystem::create_directory(w);
    std::filesystem::create_directory(b);
  }

  /// Turns viewpathing on in mode over the two views.
  void start(int mode) {
    env.set("NVPATH", w + ";" + b);
    gen_viewpathing(mode);
    ASSERT_EQ(gen_viewpathing_on(), 1);
  }

  std::string w;
  std::string b;
};

}  // namespace ktxtest
