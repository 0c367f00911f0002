// Creating child processes: the command line built from an argument vector, the one turned
// from shell quoting into Windows quoting, and the process-wide switches of both.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/plat_fs.h"
#include "platform/plat_handles.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/libcxxutil/ut_system_testing.h"

constinit int32_t gen_quote_ampersand = 1;

namespace {

constinit int32_t hide_console_mode = 0;

constexpr const char* batch_extension = "bat";
constexpr const char* shell_switch = " /c ";

// The command shell that runs batch files, or null when none is named.
const char* command_shell() { return gen_getenv_nonempty("COMSPEC"); }

// The original platform's programs carry a suffix that a name without extension gets.
std::string with_executable_suffix(const char* name) {
  std::string result = name;
  if (gen_getext(name) == nullptr) result += plat::executable_suffix;
  return result;
}

bool is_batch_file(const char* name) { return gen_hasext(name, batch_extension) == 1; }

// Writes a command line, or only counts its bytes when it has no storage.
class LineWriter {
 public:
  explicit LineWriter(char* out) : _out(out) {}
  void put(char c) {
    if (_out != nullptr) _out[_size] = c;
    ++_size;
  }
  void put(const char* text) {
    while (*text != '\0') put(*text++);
  }
  void repeat(char c, size_t n) {
    while (n-- > 0) put(c);
  }
  size_t size() const { return _size; }

 private:
  char* _out;
  size_t _size = 0;
};

// An empty argument and one holding a tab are quoted too: bare, the parser of the child's
// command line would drop the one and split the other.
bool needs_quotes(const char* argument) {
  if (*argument == '\0') return true;
  for (const char* p = argument; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '"') return true;
    if (*p == '&' && gen_quote_ampersand != 0) return true;
  }
  return false;
}

// Backslashes count only before a double quote: those before an inner quote and before the
// closing one are doubled, so that the child reads back exactly the argument.
void put_quoted(LineWriter& line, const char* argument) {
  line.put('"');
  const char* p = argument;
  for (;;) {
    size_t backslashes = std::strspn(p, "\\");
    p += backslashes;
    if (*p == '\0') {
      line.repeat('\\', 2 * backslashes);
      break;
    }
    if (*p == '"') {
      line.repeat('\\', 2 * backslashes + 1);
    } else {
      line.repeat('\\', backslashes);
    }
    line.put(*p++);
  }
  line.put('"');
}

// The program between double quotes, then the arguments, after the shell when one runs it.
void put_command_line(LineWriter& line, const char* shell, const std::string& first_word,
                      const char* const* argv) {
  if (shell != nullptr) {
    line.put(shell);
    line.put(shell_switch);
  }
  line.put('"');
  line.put(first_word.c_str());
  line.put('"');
  for (const char* const* argument = argv + 1; *argument != nullptr; ++argument) {
    line.put(' ');
    if (needs_quotes(*argument)) {
      put_quoted(line, *argument);
    } else {
      line.put(*argument);
    }
  }
  line.put('\0');
}

// Null when the runtime's allocator has no room, which the caller reports as a failure.
char* build_command_line(const char* shell, const std::string& first_word,
                         const char* const* argv) {
  LineWriter counter(nullptr);
  put_command_line(counter, shell, first_word, argv);
  char* text = static_cast<char*>(std::malloc(counter.size()));
  if (text == nullptr) return nullptr;
  LineWriter writer(text);
  put_command_line(writer, shell, first_word, argv);
  return text;
}

// The standard handles of the child: with any of them given, a missing one is none at all.
void set_streams(plat::SpawnRequest& request, int std_in, int std_out, int std_err) {
  const int given[3] = {std_in, std_out, std_err};
  if (std_in == -1 && std_out == -1 && std_err == -1) return;
  for (int i = 0; i < 3; ++i) request.streams[i] = given[i] == -1 ? plat::null_stream : given[i];
}

// The command of a line and the directory it is started in.
struct ShellCommand {
  std::string directory;
  bool has_directory = false;
  std::string command;
};

const char* skip_blanks(const char* p) {
  while (gen_isblank(static_cast<unsigned char>(*p))) ++p;
  return p;
}

std::string unquoted(const std::string& text) {
  char* plain = gen_unquote(text.c_str());
  std::string result = plain;
  gen_free_hook(plain);
  return result;
}

// "cd directory; command": the command after the ';' is taken as it stands.
bool split_directory(const char* line, ShellCommand& out) {
  const char* start = skip_blanks(line + 3);
  const char* separator = std::strchr(start, ';');
  if (separator == nullptr) return false;
  const char* end = separator;
  while (end > start && gen_isblank(static_cast<unsigned char>(end[-1]))) --end;
  std::string directory(start, end);
  if (!directory.empty() && (directory[0] == '"' || directory[0] == '\'')) {
    directory = unquoted(directory);
  }
  const char* command = skip_blanks(separator + 1);
  if (*command == '\0') return false;
  out.directory = directory;
  out.has_directory = true;
  out.command = command;
  return true;
}

bool split_shell_line(const char* line, ShellCommand& out) {
  if (std::strncmp(line, "cd ", 3) == 0) return split_directory(line, out);
  char* converted = gen_unix_to_windows_quotes(line);
  out.command = converted;
  gen_free_hook(converted);
  return true;
}

// The program part of a command, with its suffix, through the command shell for a batch
// file, followed by the rest of the command; false for a quoted name without its end.
bool resolve_program_part(const std::string& command, std::string& line) {
  constexpr const char* blanks = " \t";
  bool quoted = !command.empty() && command[0] == '"';
  size_t name_start = quoted ? 1 : 0;
  size_t name_end = quoted ? command.find('"', 1) : command.find_first_of(blanks);
  if (quoted && name_end == std::string::npos) return false;
  std::string name = command.substr(name_start, name_end - name_start);
  // Anything between the closing quote and the next blank is dropped.
  size_t rest = quoted ? command.find_first_of(blanks, name_end) : name_end;
  std::string program = with_executable_suffix(name.c_str());
  if (quoted) program = "\"" + program + "\"";
  const char* shell = command_shell();
  if (shell != nullptr && is_batch_file(name.c_str())) program = shell + (shell_switch + program);
  line = program + (rest == std::string::npos ? "" : command.substr(rest));
  return true;
}

}  // namespace

int gen_create_process(const char* application, const char* command_line, const char* directory,
                       int32_t* process, int std_in, int std_out, int std_err, uint32_t flags,
                       const char* environment) {
  // Console flags and the hidden-console mode have no counterpart: a child here shares the
  // caller's terminal or has none with it. A bare application name is searched along PATH
  // only (never in the current directory), which the spawn does itself.
  plat::SpawnRequest request;
  request.program = application;
  request.command_line = command_line != nullptr ? command_line : application;
  request.directory = directory;
  request.environment = environment;
  request.disowned = (flags & gen_disowned_process) != 0;
  set_streams(request, std_in, std_out, std_err);
  int32_t handle = plat::no_process;
  const int err = plat::spawn_process(request, handle);
  if (process != nullptr) *process = handle;
  if (err != 0) errno = err;
  return err == 0 ? 1 : 0;
}

int gen_spawn_argv(const char* program, const char* const* argv, const char* directory,
                   int32_t* process, int std_in, int std_out, int std_err, uint32_t flags,
                   const char* environment) {
  if (process != nullptr) *process = plat::no_process;
  if (argv == nullptr || argv[0] == nullptr) return 0;
  std::string first_word = with_executable_suffix(argv[0]);
  std::string file = program != nullptr ? with_executable_suffix(program) : "";
  const char* shell = command_shell();
  bool through_shell = program != nullptr && shell != nullptr && is_batch_file(file.c_str()) &&
                       is_batch_file(first_word.c_str());
  if (through_shell) file = shell;
  char* line = build_command_line(through_shell ? shell : nullptr, first_word, argv);
  if (line == nullptr) return 0;
  // Without a program the spawn takes the one the command line names.
  const char* application = program != nullptr ? file.c_str() : nullptr;
  int started = gen_create_process(application, line, directory, process, std_in, std_out, std_err,
                                   flags, environment);
  std::free(line);
  return started;
}

int gen_spawnv_dir(const char* program, const char* const* argv, const char* directory,
                   int32_t* process, int std_in, int std_out, int std_err, uint32_t flags) {
  return gen_spawn_argv(program, argv, directory, process, std_in, std_out, std_err, flags,
                        nullptr);
}

int gen_spawnv(const char* program, const char* const* argv, int32_t* process, int std_in,
               int std_out, int std_err, uint32_t flags) {
  return gen_spawnv_dir(program, argv, nullptr, process, std_in, std_out, std_err, flags);
}

int gen_spawn_program(const char* program, int32_t* process, int std_in, int std_out, int std_err,
                      uint32_t flags) {
  const char* argv[] = {program, nullptr};
  return gen_spawnv(program, argv, process, std_in, std_out, std_err, flags);
}

int32_t gen_count_quotes(const char* text) {
  int32_t count = 0;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) count += *p == '"' ? 1 : 0;
  return count;
}

char* gen_unix_to_windows_quotes(const char* text) {
  if (text == nullptr) text = "";
  std::string out;
  bool in_double = false;
  bool in_single = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\\' && p[1] != '\0') {
      out += *p++;
      out += *p;
    } else if (*p == '"') {
      if (in_single) {
        out += "\\\"";
      } else {
        in_double = !in_double;
        out += '"';
      }
    } else if (*p == '\'' && !in_double) {
      in_single = !in_single;
      out += '"';
    } else {
      out += *p;
    }
  }
  return gen_strdup(out.c_str());
}

int gen_spawn_shell_command(const char* line, int32_t* process, int std_in, int std_out,
                            int std_err, uint32_t flags) {
  if (process != nullptr) *process = plat::no_process;
  if (line == nullptr || *line == '\0') return 0;
  ShellCommand command;
  if (!split_shell_line(skip_blanks(line), command)) return 0;
  std::string command_line;
  if (!resolve_program_part(command.command, command_line)) return 0;
  const char* directory = command.has_directory ? command.directory.c_str() : nullptr;
  return gen_create_process(nullptr, command_line.c_str(), directory, process, std_in, std_out,
                            std_err, flags, nullptr);
}

int32_t gen_set_hide_console(int32_t mode) {
  int32_t previous = hide_console_mode;
  hide_console_mode = mode;
  return previous;
}

int32_t gen_get_hide_console() { return hide_console_mode; }

std::string ut_spawn_command_line_for_testing(const char* const* argv) {
  char* line = build_command_line(nullptr, with_executable_suffix(argv[0]), argv);
  std::string text = line;
  std::free(line);
  return text;
}
