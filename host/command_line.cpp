#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace flashhost {

namespace {

const std::map<std::string, CommandKind>& command_names() {
  static const std::map<std::string, CommandKind> names = {
      {"chips", CommandKind::chips},     {"detect", CommandKind::detect},
      {"info", CommandKind::info},       {"erase", CommandKind::erase},
      {"program", CommandKind::program}, {"verify", CommandKind::verify},
      {"read", CommandKind::read},       {"blank-check", CommandKind::blank_check},
  };
  return names;
}

bool is_command(const std::string& word) { return command_names().count(word) != 0; }

// Walks the arguments; each reader takes what it needs and reports a usage error.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : _args(args) {}

  ParsedCommandLine run() {
    while (_error.empty() && _at < _args.size() && !is_command(_args[_at])) option();
    while (_error.empty() && _at < _args.size()) command();
    if (_error.empty() && _result.options.commands.empty() && !_result.options.help)
      _error = "no command given (try --help)";
    _result.error = _error;
    return _result;
  }

 private:
  bool more() const { return _at < _args.size(); }

  // The value of an option or argument; empty with an error when there is none.
  std::string take(const std::string& what) {
    if (!more()) {
      _error = what + " is missing";
      return {};
    }
    return _args[_at++];
  }

  std::optional<std::uint32_t> take_number(const std::string& what) {
    std::string text = take(what);
    if (!_error.empty()) return std::nullopt;
    std::optional<std::uint32_t> value = parse_number(text);
    if (!value) _error = what + " \"" + text + "\" is not a number";
    return value;
  }

  void option() {
    Options& o = _result.options;
    const std::string word = _args[_at++];
    if (word == "--chip") {
      o.chip = take("the chip name of --chip");
    } else if (word == "--db") {
      o.db = take("the file of --db");
    } else if (word == "--state") {
      o.state = take("the file of --state");
    } else if (word == "--fault") {
      fault(take("the NAME=VALUE of --fault"));
    } else if (word == "--trace") {
      o.trace = true;
    } else if (word == "-v" || word == "--verbose") {
      o.verbosity = 1;
    } else if (word == "-q" || word == "--quiet") {
      o.verbosity = -1;
    } else if (word == "--help" || word == "-h") {
      o.help = true;
    } else {
      _error = "unknown option \"" + word + "\"";
    }
  }

  void fault(const std::string& text) {
    if (!_error.empty()) return;
    std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
      _error = "--fault wants NAME=VALUE, not \"" + text + "\"";
      return;
    }
    _result.options.faults.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }

  void command() {
    Command c;
    c.kind = command_names().at(_args[_at++]);
    switch (c.kind) {
      case CommandKind::erase: erase_arguments(c); break;
      case CommandKind::program:
      case CommandKind::verify: image_arguments(c); break;
      case CommandKind::read: read_arguments(c); break;
      default: break;
    }
    if (_error.empty()) _result.options.commands.push_back(std::move(c));
  }

  void erase_arguments(Command& c) {
    while (_error.empty() && more() && !is_command(_args[_at])) {
      if (_args[_at] == "all" || _args[_at] == "shadow") {
        (_args[_at++] == "all" ? c.erase_all : c.erase_shadow) = true;
      } else if (std::optional<std::uint32_t> block = take_number("block")) {
        c.blocks.push_back(*block);
      }
    }
    if (_error.empty() && c.blocks.empty() && !c.erase_all && !c.erase_shadow)
      _error = "erase wants \"all\", \"shadow\" or block numbers";
  }

  void image_arguments(Command& c) {
    c.file = take("the FILE of " + command_word(c.kind));
    if (_error.empty() && more() && _args[_at] == "--address") {
      ++_at;
      c.address = take_number("the address of --address");
    }
  }

  void read_arguments(Command& c) {
    c.address = take_number("the ADDR of read");
    if (_error.empty()) c.length = take_number("the LENGTH of read").value_or(0);
    if (_error.empty()) c.file = take("the FILE of read");
  }

  static std::string command_word(CommandKind kind) {
    for (const auto& [name, k] : command_names())
      if (k == kind) return name;
    return {};
  }

  const std::vector<std::string>& _args;
  std::size_t _at = 0;
  ParsedCommandLine _result;
  std::string _error;
};

}  // namespace

std::optional<std::uint32_t> parse_number(const std::string& text) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || end == text.c_str() + (hex ? 2 : 0) || value > 0xFFFFFFFFull)
    return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  return Parser(args).run();
}

const char* usage_text() {
  return "usage: flashhost [options] COMMAND [ARGS] [COMMAND [ARGS] ...]\n"
         "\n"
         "Commands, run in order on one simulated chip:\n"
         "  chips                        list the simulated chips\n"
         "  detect                       detect the chip's flash banks\n"
         "  info                         banks, blocks and their lock state\n"
         "  erase all|shadow|BLOCK...    erase the main arrays, the shadow blocks (the\n"
         "                               device's configuration), or blocks #BLOCK of info\n"
         "  program FILE [--address A]   program an S-record file, or a raw binary at A\n"
         "  verify FILE [--address A]    compare block CRCs with those of the file\n"
         "  read ADDR LENGTH FILE        read flash into a raw binary file\n"
         "  blank-check                  check that every block is erased\n"
         "\n"
         "Options:\n"
         "  --chip NAME         the simulated chip (default p5604)\n"
         "  --db FILE           the chip database (default: the installed one)\n"
         "  --state FILE        load the flash arrays before and save them after\n"
         "  --fault NAME=VALUE  inject a fault into the simulated target\n"
         "  --trace             trace the messages exchanged with the library\n"
         "  -v, -q              more or less output\n"
         "  --help              this text\n";
}

}  // namespace flashhost
