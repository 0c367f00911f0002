// The command line of flashhost: options, then commands run in order on one simulated chip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace flashhost {

enum class CommandKind { chips, detect, info, erase, program, verify, read, blank_check };

/// One command and its arguments.
struct Command {
  CommandKind kind = CommandKind::chips;
  bool erase_all = false;                    // erase all: the main arrays
  bool erase_shadow = false;                 // erase shadow: the shadow blocks
  std::vector<std::uint32_t> blocks;         // erase BLOCK...
  std::string file;                          // program, verify, read
  std::optional<std::uint32_t> address;      // program/verify --address, read ADDR
  std::uint32_t length = 0;                  // read LENGTH
};

/// Everything the command line says.
struct Options {
  std::string chip = "p5604";
  std::string db;                            // empty: the installed database
  std::string state;                         // empty: an erased chip per run
  std::vector<std::pair<std::string, std::string>> faults;
  bool trace = false;
  int verbosity = 0;                         // -1 quiet, 0 normal, 1 verbose
  bool help = false;
  bool version = false;
  std::vector<Command> commands;
};

/// The outcome of parsing: error is empty on success, else the one-line usage error.
struct ParsedCommandLine {
  Options options;
  std::string error;
};

/// Parses the arguments after the program name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

/// A number in decimal or with a 0x prefix in hexadecimal, no larger than 32 bits.
std::optional<std::uint32_t> parse_number(const std::string& text);

/// The text that --help prints.
const char* usage_text();

}  // namespace flashhost
