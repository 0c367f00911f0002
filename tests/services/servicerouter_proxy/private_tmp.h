// TMP set to a temporary directory of its own for the object's life: the rendezvous files go
// there, so a proxy that looks for a router finds none that this test did not make.
#pragma once

#include "shared/indgen_testing.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace srtest {

class PrivateTmp {
 public:
  PrivateTmp() {
    _env.set("TMP", _dir.path());
    gen_tmpdir_reset_for_testing();
  }
  ~PrivateTmp() { gen_tmpdir_reset_for_testing(); }
  PrivateTmp(const PrivateTmp&) = delete;
  PrivateTmp& operator=(const PrivateTmp&) = delete;

  const ktxtest::TempDir& dir() const { return _dir; }

 private:
  ktxtest::TempDir _dir;
  ktxtest::EnvGuard _env;
};

}  // namespace srtest
