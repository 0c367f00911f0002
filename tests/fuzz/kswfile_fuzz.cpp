// The switch-file parser: the input is the switch file beside the module, read when the
// registry starts. One switch of the harness's own is registered first, so that settings
// of its name are claimed and the others are dropped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "shared/gen_switch.h"
#include "shared/gen_switch_internal.h"
#include "shared/gen_switch_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KSwitch_ResetForTesting();
  KSwitch_SetModuleFileNameForTesting((ktxfuzz::scratch_dir() + "/module.so").c_str());
  ktxfuzz::write_scratch("module.ksw", data, size);
  KSwitch own{"FuzzSwitch", 0, nullptr, 0, 0, 0, KSWITCH_SOURCE_COMPILED_IN, __FILE__, __LINE__};
  KSwitch_Register(&own);
  std::string program = "program";
  char* argv[] = {program.data(), nullptr};
  int32_t argc = 1;
  KSwitch_InitFromArgs(&argc, argv);
  if (KSwitch_GetValue(&own) > 1) __builtin_trap();
  KSwitch_ResetForTesting();
  return 0;
}
