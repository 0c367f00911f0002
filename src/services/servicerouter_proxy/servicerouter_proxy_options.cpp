// The service-router options of a process's command line: recognising them, taking them
// out of the argument vector into the proxy, checking the debugging options and starting a
// debugger on this process when asked.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "shared/gen_fileaccess.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_system.h"

namespace {

// Options are found by an exact string search of one table, and the Opt value in the row decides
// which proxy field changes. parseOptions walks the vector once, offers each match to
// applyLoggingOption first, then to applyValueOption or applyFlagOption, and closes the gap in
// argv. Options act in the order given, so a later one can overwrite what an earlier one set.
// checkOptions runs after the last option and only warns, so debugStartup tests its own conditions
// again. hasConnectOption and isServiceRouterOption inspect a vector without changing it or the
// proxy.
enum class Opt {
  ConnectPort,
  ConnectHost,
  Log,
  LogRouter,
  LogAll,
  LogFullMessage,
  LogRouterInternal,
  Zone,
  ClientStartCookie,
  Shared,
  Private,
  Reuse,
  New,
  Debug,
  StopDebug,
  Debugger,
  DebuggerOpts,
  DebugStartup,
  DebugDebugger,
  DebugDebuggerOpts,
  Dir,
  DebugFormat,
};

struct OptionRow {
  const char* name;
  bool takesValue;
  Opt opt;
};

constexpr OptionRow kOptions[] = {
    {"-connect_servicerouter", true, Opt::ConnectPort},
    {"-sr_connect_servicerouter_host", true, Opt::ConnectHost},
    {"-sr_connect_servicerouter_port", true, Opt::ConnectPort},
    {"-sr_log", true, Opt::Log},
    {"-sr_log_router", true, Opt::LogRouter},
    {"-sr_log_all", true, Opt::LogAll},
    {"-sr_log_full_message", false, Opt::LogFullMessage},
    {"-sr_log_router_internal", true, Opt::LogRouterInternal},
    {"-sr_zone", true, Opt::Zone},
    {"-sr_client_start_cookie", true, Opt::ClientStartCookie},
    {"-sr_shared", false, Opt::Shared},
    {"-sr_private", false, Opt::Private},
    {"-sr_reuse", false, Opt::Reuse},
    {"-sr_new", false, Opt::New},
    {"-sr_debug", true, Opt::Debug},
    {"-sr_stop_debug", true, Opt::StopDebug},
    {"-sr_debugger", true, Opt::Debugger},
    {"-sr_debugger_opts", true, Opt::DebuggerOpts},
    {"-sr_debug_startup", false, Opt::DebugStartup},
    {"-sr_debug_debugger", true, Opt::DebugDebugger},
    {"-sr_debug_debugger_opts", true, Opt::DebugDebuggerOpts},
    {"-sr_dir", true, Opt::Dir},
    {"-sr_debug_format", true, Opt::DebugFormat},
};
// 23 rows serve 22 Opt values, because -connect_servicerouter and -sr_connect_servicerouter_port
// are two spellings of ConnectPort. Adding or removing a row means changing this count.
static_assert(sizeof(kOptions) / sizeof(kOptions[0]) == 23);

// Must hold the same spellings that kOptions maps to ConnectPort and ConnectHost, since
// hasConnectOption searches this list and not the table.
constexpr const char* kConnectOptions[] = {"-connect_servicerouter",
                                           "-sr_connect_servicerouter_host",
                                           "-sr_connect_servicerouter_port"};

const OptionRow* find_option(const char* text) {
  if (text == nullptr) return nullptr;
  for (const OptionRow& row : kOptions) {
    if (std::strcmp(row.name, text) == 0) return &row;
  }
  return nullptr;
}

char* absolute_path(const char* value) {
  if (gen_isabspath(value)) return gen_fullpath(value);
  return gen_joinpath_unless_abs(gen_getcwd(), value);
}

// Frees the old string before reading value, so value must not point into *field. When an option
// is repeated, the last path stays.
void set_path(char** field, const char* value) {
  gen_free_hook(*field);
  *field = absolute_path(value);
}

// The words of value: cut at every white-space character, so consecutive ones give empty
// words and an empty value one empty word.
char** split_words(const char* value, int32_t* count) {
  // Starts at one because n separators delimit n + 1 words: "a  b" with two spaces gives 3, namely
  // "a", an empty word and "b".
  int32_t n = 1;
  for (const char* p = value; *p != '\0'; ++p) n += gen_isspace(static_cast<unsigned char>(*p)) ? 1 : 0;
  auto** words = static_cast<char**>(gen_calloc_hook(static_cast<uint64_t>(n), sizeof(char*)));
  const char* start = value;
  int32_t k = 0;
  for (const char* p = value;; ++p) {
    if (*p != '\0' && !gen_isspace(static_cast<unsigned char>(*p))) continue;
    words[k++] = gen_strndup(start, p - start);
    // The end of the string closes the last word before the loop stops, so k equals n here. No
    // null entry follows the words, so the count must travel with the array.
    if (*p == '\0') break;
    start = p + 1;
  }
  *count = n;
  return words;
}

}  // namespace

bool ServiceRouter_Proxy::hasConnectOption(int argc, char** argv) {
  if (argv == nullptr) return false;
  // Stops one short of the last entry, as each of these options needs a value after it: with argc
  // 2, a connect option at index 1 is not reported.
  for (int i = 0; i < argc - 1; ++i) {
    for (const char* option : kConnectOptions) {
      if (argv[i] != nullptr && std::strcmp(argv[i], option) == 0) return true;
    }
  }
  return false;
}

bool ServiceRouter_Proxy::isServiceRouterOption(int argc, char** argv, int index, int* entries) {
  if (argc == 0 || argv == nullptr || index < 0 || index > argc - 1) return false;
  const OptionRow* row = find_option(argv[index]);
  // A value option in the last position is refused, while a flag there is accepted. *entries is
  // written only on success.
  if (row == nullptr || (row->takesValue && index + 1 >= argc)) return false;
  *entries = row->takesValue ? 2 : 1;
  return true;
}

void ServiceRouter_Proxy::parseOptions(int* argc, char** argv) {
  if (argc == nullptr || argv == nullptr) return;
  bool logging_seen = false;
  int i = 1;
  while (i < *argc) {
    const OptionRow* row = find_option(argv[i]);
    if (row == nullptr || (row->takesValue && i + 1 >= *argc)) {
      ++i;
      continue;
    }
    const char* value = row->takesValue ? argv[i + 1] : nullptr;
    if (!applyLoggingOption(row->name, value, &logging_seen)) {
      if (row->takesValue) {
        applyValueOption(row->name, value);
      } else {
        applyFlagOption(row->name);
      }
    }
    const int removed = row->takesValue ? 2 : 1;
    // Only pointers move. With {prog, -sr_zone, z, a, b} and i at 1, a and b slide to 1 and 2,
    // *argc drops from 5 to 3 and argv[3] becomes null. i is not advanced, since an unexamined
    // entry now stands there.
    for (int k = i; k + removed < *argc; ++k) argv[k] = argv[k + removed];
    *argc -= removed;
    argv[*argc] = nullptr;
  }
  checkOptions();
}

// Returns true for the whole logging group, even when the option is ignored, so that parseOptions
// does not offer it to the other two methods. option must be a name from the table, because the
// lookup result is used without a null test.
bool ServiceRouter_Proxy::applyLoggingOption(const char* option, const char* value,
                                             bool* logging_seen) {
  const Opt opt = find_option(option)->opt;
  if (opt != Opt::Log && opt != Opt::LogRouter && opt != Opt::LogAll) return false;
  if (opt != Opt::Log) _private = true;
  if (*logging_seen) {
    gen_warning("Not legal to specify multiple types of servicerouter logging. Ignoring %s\n", option);
    return true;
  }
  *logging_seen = true;
  if (opt != Opt::Log) {
    set_path(&_router_log_path, value);
    return true;
  }
  if (std::strcmp(value, "-") == 0) {
    setLog(new TimestampedZPXStdErrLog());
    return true;
  }
  char* path = gen_abspath(value);
  _log_file = gen_fopen(path != nullptr ? path : value, "wt");
  gen_free_hook(path);
  // If the file cannot be opened, no log is installed, yet the option still counts as the one
  // logging choice.
  if (_log_file != nullptr) setLog(new TimestampedZPXFileLog(_log_file, false));
  return true;
}

void ServiceRouter_Proxy::applyValueOption(const char* option, const char* value) {
  switch (find_option(option)->opt) {
    case Opt::ConnectPort:
      _launched_by_router = true;
      _router_port = static_cast<int32_t>(gen_strtoul(value, nullptr, 0));
      return;
    case Opt::ConnectHost:
      _launched_by_router = true;
      return gen_strset(&_router_host, value);
    case Opt::LogRouterInternal:
      _private = true;
      return set_path(&_router_internal_log_path, value);
    case Opt::Zone:
      return gen_strset(&_zone, value);
    case Opt::ClientStartCookie:
      _client_start_cookie = static_cast<int32_t>(gen_strtoul(value, nullptr, 0));
      _client_start_cookie_given = true;
      return;
    case Opt::Debug:
      _private = true;
      return gen_strset(&_debug_plugin, value);
    case Opt::StopDebug:
      _stop_debug = true;
      return gen_strset(&_debug_plugin, value);
    case Opt::Debugger:
      return gen_strset(&_debugger, value);
    case Opt::DebuggerOpts:
      return gen_strset(&_debugger_opts, value);
    case Opt::DebugDebugger:
      return gen_strset(&_debug_debugger, value);
    case Opt::DebugDebuggerOpts:
      return gen_strset(&_debug_debugger_opts, value);
    case Opt::Dir:
      gen_free_hook(_router_dir);
      _router_dir = gen_fullpath(value);
      return;
    case Opt::DebugFormat:
      // The words go before the array that holds them, and _debug_format_count must describe the
      // old array until split_words replaces both.
      for (int32_t k = 0; k < _debug_format_count; ++k) gen_free_hook(_debug_format[k]);
      gen_free_hook(_debug_format);
      _debug_format = split_words(value, &_debug_format_count);
      return;
    default:
      return;
  }
}

bool ServiceRouter_Proxy::applyFlagOption(const char* option) {
  switch (find_option(option)->opt) {
    case Opt::LogFullMessage:
      _log_full_message = true;
      return true;
    case Opt::Shared:
      // Clears what an earlier -sr_debug or router log option set; if one of those follows, it
      // sets _private again.
      _private = false;
      return true;
    case Opt::Private:
      _private = true;
      return true;
    case Opt::Reuse:
      _new_router = false;
      return true;
    case Opt::New:
      _new_router = true;
      return true;
    case Opt::DebugStartup:
      _debug_startup = true;
      return true;
    default:
      return false;
  }
}

bool ServiceRouter_Proxy::checkOptions() {
  bool consistent = true;
  // Does not stop at the first problem: -sr_debugger and -sr_debugger_opts without a plugin name
  // give two warnings.
  const auto check = [&consistent](bool failed, const char* text) {
    if (!failed) return;
    gen_warning("%s", text);
    consistent = false;
  };
  check(_debugger != nullptr && _debug_plugin == nullptr,
        "Must specify -sr_debug for -sr_debugger to have meaning.");
  check(_debugger_opts != nullptr && _debug_plugin == nullptr,
        "Must specify -sr_debug for -sr_debugger_opts to have meaning.");
  check(_debug_startup && (_debug_debugger == nullptr || _debug_debugger_opts == nullptr),
        "Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when -sr_debug_startup "
        "is passed.");
  check(!_debug_startup && (_debug_debugger != nullptr || _debug_debugger_opts != nullptr),
        "Must specify -sr_debug_startup with -sr_debug_debugger and -sr_debug_debugger_opts.");
  return consistent;
}

void ServiceRouter_Proxy::debugStartup() {
  // parseOptions ignores the result of checkOptions, so an incomplete set of options can get this
  // far and must be stopped here.
  if (!_debug_startup || _debug_debugger == nullptr || _debug_debugger_opts == nullptr) return;
  ut_launch_ide_debugger_self(_debug_debugger, _debug_debugger_opts);
}
