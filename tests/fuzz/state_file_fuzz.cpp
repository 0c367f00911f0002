// The flash-state loader of the simulated target: the input is a state file for p5604. A
// load either takes the file whole (the state then reads back as the input, byte for byte)
// or changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/target/sim_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sim::SimTarget target(*sim::find_chip("p5604"));
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string before = target.state_text();
  const std::string error = target.load_state_text(input, "input.state");
  const std::string after = target.state_text();
  if (error.empty() ? after != input : after != before) __builtin_trap();
  if (!error.empty() && error.rfind("input.state: ", 0) != 0) __builtin_trap();
  return 0;
}
