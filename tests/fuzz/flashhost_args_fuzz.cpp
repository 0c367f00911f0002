// The command line of flashhost with the values of its --fault options: the input is its
// arguments, separated by NUL bytes. A line that parses holds only well-formed commands, and
// its faults are applied or refused with a message naming them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "fault_options.h"
#include "fuzz_support.h"

namespace {

std::vector<std::string> arguments(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  return args;
}

bool well_formed(const flashhost::Command& c) {
  using flashhost::CommandKind;
  switch (c.kind) {
    case CommandKind::erase: return c.erase_all == c.blocks.empty();
    case CommandKind::read: return c.address.has_value();
    case CommandKind::program:
    case CommandKind::verify: return c.blocks.empty() && !c.erase_all;
    default: return !c.address && c.file.empty() && c.blocks.empty() && !c.erase_all;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const flashhost::ParsedCommandLine parsed = flashhost::parse_command_line(arguments(data, size));
  if (!parsed.error.empty()) return 0;
  const flashhost::Options& o = parsed.options;
  if (o.commands.empty() && !o.help && !o.version) __builtin_trap();
  for (const flashhost::Command& c : o.commands) {
    if (!well_formed(c)) __builtin_trap();
  }
  flashhost::TargetSetup setup;
  const std::string error = flashhost::apply_faults(o.faults, setup);
  if (!error.empty() && error.rfind("--fault ", 0) != 0 && error.rfind("unknown fault \"", 0) != 0) __builtin_trap();
  return 0;
}
