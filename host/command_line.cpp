/*
 * Turns the argument words into Options holding a list of commands, or into a one-line error.
 * Parser goes over the words twice: the first pass applies each option where it stands and sets
 * the other words aside, the second reads those words as commands with their arguments. The
 * --address values are handed out last, because they need the position of the command words. The
 * steps share _error, and the first one to set it ends the parse, so a caller must look at the
 * error before using the options.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace flashhost {

namespace {

// One table serves both directions: is_command and command() go from word to kind, command_word
// goes back. Each kind stands here once, so the way back has one answer.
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

std::string command_word(CommandKind kind) {
  for (const auto& [name, k] : command_names())
    if (k == kind) return name;
  return {};
}

// Options may stand anywhere and take their value as the next word or after '='; what is
// left are the commands with their arguments. --address belongs to the program or verify
// command before it.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : _args(args) {}

  ParsedCommandLine run() {
    while (_error.empty() && _at < _args.size()) {
      // _at is already past this word when option() runs, so an option that wants a value takes
      // _args[_at] and the loop resumes after it.
      const std::string& word = _args[_at++];
      // A lone "-" is kept as an ordinary word, while "-5" is looked up as an option.
      if (word.size() > 1 && word[0] == '-') {
        option(word);
      } else {
        _words.push_back(word);
      }
    }
    while (_error.empty() && _next < _words.size()) command();
    for (const auto& [position, address] : _addresses) attach_address(position, address);
    const Options& o = _result.options;
    // --help and --version are complete without a command. An error found earlier is kept rather
    // than replaced by this one.
    if (_error.empty() && o.commands.empty() && !o.help && !o.version) _error = "no command given (try --help)";
    _result.error = _error;
    return _result;
  }

 private:
  struct OptionSpec {
    const char* name;
    const char* short_name;
    // The value's description when the option takes one.
    const char* value;
    // Flags are applied with an empty string, which their setters ignore. Options with a value
    // come through give_value, so their setters see text that is not empty.
    void (Parser::*apply)(const std::string& value);
  };

  static const std::vector<OptionSpec>& option_table() {
    static const std::vector<OptionSpec> table = {
        {"--chip", nullptr, "the chip name", &Parser::set_chip},
        {"--db", nullptr, "the file", &Parser::set_db},
        {"--state", nullptr, "the file", &Parser::set_state},
        {"--fault", nullptr, "the NAME=VALUE", &Parser::fault},
        {"--address", nullptr, "the address", &Parser::address},
        {"--trace", nullptr, nullptr, &Parser::set_trace},
        {"--verbose", "-v", nullptr, &Parser::set_verbose},
        {"--quiet", "-q", nullptr, &Parser::set_quiet},
        {"--help", "-h", nullptr, &Parser::set_help},
        {"--version", nullptr, nullptr, &Parser::set_version},
    };
    return table;
  }

  // The cut is at the first '=', so "--fault=a=b" gives the name --fault and the value "a=b".
  // Without '=' the whole word is the name, and the value is the next argument, even one that
  // starts with '-'.
  void option(const std::string& word) {
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    for (const OptionSpec& spec : option_table()) {
      if (name != spec.name && (spec.short_name == nullptr || name != spec.short_name)) continue;
      if (spec.value == nullptr && equals != std::string::npos) {
        _error = name + " takes no value";
      } else if (spec.value == nullptr) {
        (this->*spec.apply)({});
      } else if (equals == std::string::npos && _at == _args.size()) {
        _error = std::string(spec.value) + " of " + name + " is missing";
      } else {
        give_value(spec, equals == std::string::npos ? _args[_at++] : word.substr(equals + 1));
      }
      return;
    }
    _error = "unknown option \"" + word + "\"";
  }

  // An empty value would silently stand for the default.
  void give_value(const OptionSpec& spec, const std::string& text) {
    if (text.empty()) {
      _error = std::string(spec.value) + " of " + spec.name + " is empty";
      return;
    }
    (this->*spec.apply)(text);
  }

  void set_chip(const std::string& v) { _result.options.chip = v; }
  void set_db(const std::string& v) { _result.options.db = v; }
  void set_state(const std::string& v) { _result.options.state = v; }
  void set_trace(const std::string&) { _result.options.trace = true; }
  // -v and -q write the same field, so the later of the two wins.
  void set_verbose(const std::string&) { _result.options.verbosity = 1; }
  void set_quiet(const std::string&) { _result.options.verbosity = -1; }
  void set_help(const std::string&) { _result.options.help = true; }
  void set_version(const std::string&) { _result.options.version = true; }

  // The first '=' ends the name: "a=b=c" becomes "a" with the value "b=c". "a=" passes with an
  // empty value, "=b" is refused for want of a name. Repeated faults are kept in the order given.
  void fault(const std::string& text) {
    std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
      _error = "--fault wants NAME=VALUE, not \"" + text + "\"";
      return;
    }
    _result.options.faults.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }

  void address(const std::string& text) {
    const std::optional<std::uint32_t> value = parse_number(text);
    if (!value) {
      _error = "the address of --address \"" + text + "\" is not a number";
      return;
    }
    // The count of words so far is the index the next word will get, so the command words already
    // seen have smaller positions. The owner cannot be set yet, as no command is parsed until the
    // options are done.
    _addresses.emplace_back(_words.size(), *value);
  }

  // The --address given after the command word at position in _words goes to the last
  // program or verify command before it.
  void attach_address(std::size_t position, std::uint32_t value) {
    if (!_error.empty()) return;
    Command* owner = nullptr;
    // Command i has its word at _command_positions[i]. In "program a.bin --address 0x1000 verify
    // b.bin" the option's position is 2: program at 0 lies before it, verify at 2 does not, so
    // program gets the address. The search runs on past a match to find the last one, and passes
    // over an erase or read in between.
    for (std::size_t i = 0; i < _result.options.commands.size() && _command_positions[i] < position; ++i) {
      Command& c = _result.options.commands[i];
      if (c.kind == CommandKind::program || c.kind == CommandKind::verify) owner = &c;
    }
    if (owner == nullptr) {
      _error = "--address belongs after a program or verify command";
    } else if (owner->address) {
      _error = "--address is given twice for " + command_word(owner->kind) + " " + owner->file;
    } else {
      owner->address = value;
    }
  }

  bool more() const { return _next < _words.size(); }

  // The next argument word; empty with an error when there is none.
  std::string take(const std::string& what) {
    if (!more()) {
      _error = what + " is missing";
      return {};
    }
    return _words[_next++];
  }

  std::optional<std::uint32_t> take_number(const std::string& what) {
    std::string text = take(what);
    // take() has reported the missing word. Parsing its empty result would replace that error with
    // "is not a number".
    if (!_error.empty()) return std::nullopt;
    std::optional<std::uint32_t> value = parse_number(text);
    if (!value) _error = what + " \"" + text + "\" is not a number";
    return value;
  }

  void command() {
    const std::string& word = _words[_next];
    if (!is_command(word)) {
      _error = "\"" + word + "\" is not a command (try --help)";
      return;
    }
    // Recorded while _next still names the command word. If the arguments then fail, this position
    // has no command to match it, but attach_address returns on the error before using it.
    _command_positions.push_back(_next++);
    Command c;
    c.kind = command_names().at(word);
    switch (c.kind) {
      case CommandKind::erase: erase_arguments(c); break;
      case CommandKind::program:
      // The word is taken without asking is_command, so "program erase" means a file named erase.
      case CommandKind::verify: c.file = take("the FILE of " + command_word(c.kind)); break;
      case CommandKind::read: read_arguments(c); break;
      default: break;
    }
    if (_error.empty()) _result.options.commands.push_back(std::move(c));
  }

  // The list ends at the next command word or the last word: "erase 3 4 shadow verify f" gives
  // blocks 3 and 4 and the shadow flag, and leaves verify to command(). Whether a block exists or
  // is named twice is not checked here.
  void erase_arguments(Command& c) {
    while (_error.empty() && more() && !is_command(_words[_next])) {
      if (_words[_next] == "all" || _words[_next] == "shadow") {
        (_words[_next++] == "all" ? c.erase_all : c.erase_shadow) = true;
      } else if (c.erase_all) {
        return;  // block numbers after "all" are a slip: the next command() names the word
      } else if (std::optional<std::uint32_t> block = take_number("block")) {
        c.blocks.push_back(*block);
      }
    }
    if (_error.empty() && c.blocks.empty() && !c.erase_all && !c.erase_shadow)
      _error = "erase wants \"all\", \"shadow\" or block numbers";
  }

  void read_arguments(Command& c) {
    // The order is fixed, and a failed argument keeps the later ones from being read. The 0 from
    // value_or stands in for a failed length only until command() drops the command; a length of 0
    // that was typed is accepted.
    c.address = take_number("the ADDR of read");
    if (_error.empty()) c.length = take_number("the LENGTH of read").value_or(0);
    if (_error.empty()) c.file = take("the FILE of read");
  }

  // Held by reference, so the vector must outlive the parser.
  const std::vector<std::string>& _args;
  std::size_t _at = 0;
  // The words that are no options, and the next of them to parse.
  std::vector<std::string> _words;
  std::size_t _next = 0;
  // Where in _words each command's word stands.
  std::vector<std::size_t> _command_positions;
  std::vector<std::pair<std::size_t, std::uint32_t>> _addresses;
  ParsedCommandLine _result;
  std::string _error;
};

}  // namespace

std::optional<std::uint32_t> parse_number(const std::string& text) {
  // strtoull skips leading white space and takes a sign, turning "-1" into a huge value, so these
  // openings are refused before it runs.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  // A bare "0x" is too short to count as hexadecimal and fails below, where decimal parsing stops
  // at the x. Without the prefix the base is 10, so "010" is ten, not eight.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // strtoull leaves errno alone on success, so a value left from an earlier call would look like
  // an overflow.
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  // This refuses overflow, trailing characters as in "12k", text without digits and values over 32
  // bits: 4294967295 passes, 4294967296 does not.
  if (errno != 0 || *end != '\0' || end == text.c_str() + (hex ? 2 : 0) || value > 0xFFFFFFFFull)
    return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  return Parser(args).run();
}

// Written by hand, not built from command_names() or option_table(): a new command, option or
// default chip must be entered here too.
const char* usage_text() {
  return "usage: flashhost [options] COMMAND [ARGS] [COMMAND [ARGS] ...]\n"
         "Options may stand anywhere, as --name VALUE or --name=VALUE; --address belongs to\n"
         "the program or verify command before it.\n"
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
         "  --help              this text\n"
         "  --version           the version of flashhost\n";
}

}  // namespace flashhost
