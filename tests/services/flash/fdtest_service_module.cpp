// The service library of the loader's tests: the fake service, offered from load on as a
// real service library offers its own, and probes of what the library saw.
#include "shared/indgeninit.h"
#include "support/fake_flash_service.h"

namespace {

fdtest::FakeFlashService service;

}  // namespace

/// The program path the library's start-up recorded, or null before it ran.
extern "C" __attribute__((visibility("default"))) const char* fdtest_program_path() {
  return gen_getprogpath();
}

/// The number of fake drivers the library created.
extern "C" __attribute__((visibility("default"))) int fdtest_created() { return service.created; }
