// Launching programs that run on apart from this process: the IDE attached to a process,
// the default browser on a URL and the desktop's opener on a document; and the command lines
// that run a command or a script through the command shell.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/plat_fs.h"
#include "platform/plat_process.h"
#include "platform/plat_registry.h"
#include "shared/gen_fileaccess.h"
#include "shared/indconfig.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_asprintf.h"
#include "shared/libcxxutil/ut_system.h"

namespace {

constexpr const char* default_ide = "../win64-ide/quilb.exe";
constexpr const char* default_ide_options = "-sr_private -nosplash -P";
constexpr int32_t ide_install_type = 4;
// The busy delay after the IDE was started on this process, so that it can attach.
constexpr uint32_t ide_attach_spins = 0x8fffffff;
constexpr int64_t longest_command_line = 31999;
constexpr const char* shell_switch = " /c ";
constexpr const char* system32_shell = "\\system32\\cmd.exe";
constexpr const char* fallback_shell = "C:\\windows\\system32\\cmd.exe";
constexpr const char* script_suffix = "cmd";
constexpr int script_permission = 0700;
// Names are taken again when someone else created the file in the meantime.
constexpr int script_name_attempts = 100;
constexpr const char* browser_error =
    "Error: Could not read Windows registry to find the default HTML browser.";
constexpr const char* html_class = ".html";
constexpr const char* open_command_key = "\\shell\\open\\command";
// What the registry reader's buffer of 4097 bytes holds.
constexpr size_t longest_registry_text = 4096;
constexpr const char* url_mark = "%1";

// Starts the command apart from this process and lets it go; true when it started.
bool launch(UTCommand& command) {
  command.setKillOnDestroy(false);
  command.setDisowned(true);
  return command.start();
}

void add_words(UTCommand& command, const char* line) {
  int32_t count = 0;
  char** words = ut_split_command_line(line, &count, false, false);
  for (int32_t i = 0; i < count; ++i) command.addArg(words[i]);
  ut_free_argv(words);
}

char* new_string(const std::string& text) { return gen_strdup(text.c_str()); }

std::string command_shell() {
  if (const char* comspec = gen_getenv_nonempty("COMSPEC")) return comspec;
  if (const char* root = gen_getenv_nonempty("SYSTEMROOT")) return std::string(root) + system32_shell;
  if (const char* windows = gen_getenv_nonempty("WINDIR")) return std::string(windows) + system32_shell;
  return fallback_shell;
}

// A descriptor of a new script file that no one else can have made or opened, its name in
// name; -1 when none could be made.
int create_script(char*& name) {
  for (int attempt = 0; attempt < script_name_attempts; ++attempt) {
    name = gen_tempname_beside(nullptr, script_suffix);
    if (name == nullptr) return -1;
    const int fd =
        gen_open_novp(name, GEN_O_WRONLY | GEN_O_CREAT | GEN_O_EXCL, script_permission);
    if (fd >= 0) return fd;
    const int err = errno;
    gen_free_hook(name);
    name = nullptr;
    if (err != EEXIST) return -1;
  }
  return -1;
}

bool write_all(int fd, const char* text, size_t n) {
  while (n > 0) {
    const int64_t put = gen_write(fd, text, n);
    if (put <= 0) return false;
    text += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// The default value of a registry key as the original platform's reader returns it.
bool read_registry_text(const char* key, bool must_be_text, std::string& value) {
  bool is_text = false;
  if (plat::read_class_default(key, value, is_text) != 0) return false;
  if (must_be_text && !is_text) return false;
  return value.size() <= longest_registry_text;
}

// True when the first "%1" of text was replaced by the URL.
bool put_url_at_mark(std::string& text, const char* url) {
  const size_t mark = text.find(url_mark);
  if (mark == std::string::npos) return false;
  text.replace(mark, std::strlen(url_mark), url);
  return true;
}

// The URL goes into the element holding the first "%1", or after the last element; it
// stays one argument whatever blanks or quotes it holds.
void put_url(UTCommand& command, const char* url) {
  int32_t count = 0;
  char** argv = command.getArgv(&count);
  for (int32_t i = 0; i < count; ++i) {
    std::string element = argv[i];
    if (!put_url_at_mark(element, url)) continue;
    command.replaceArg(element.c_str(), i);
    return;
  }
  if (*url != '\0') command.addArg(url);
}

}  // namespace

void ut_spin_once() {}

bool ut_launch_ide_debugger(int32_t process_id, const char* program, const char* options) {
  char* ide = program != nullptr
                  ? gen_strdup(program)
                  : gen_joinpath_unless_abs(gen_getinstalldir(ide_install_type), default_ide);
  if (gen_isexecutable(ide) == 0) {
    gen_free_hook(ide);
    return false;
  }
  // The vector is built directly, so a program path or an option holding blanks or quotes
  // stays what it is instead of being split again out of one line.
  UTCommand command(nullptr);
  command.addArg(ide);
  add_words(command, options != nullptr ? options : default_ide_options);
  char* id = gen_asprintf("%d", process_id);
  command.addArg(id);
  gen_free_hook(id);
  gen_free_hook(ide);
  if (!launch(command)) return false;
  if (process_id != gen_getpid()) return true;
  gen_sleep(1);
  // The counter is volatile so that the optimiser keeps the delay of the empty calls.
  volatile uint32_t spins = 0;
  while (spins < ide_attach_spins) {
    ut_spin_once();
    spins = spins + 1;
  }
  return true;
}

bool ut_launch_ide_debugger_self(const char* program, const char* options) {
  return ut_launch_ide_debugger(gen_getpid(), program, options);
}

bool ut_command_line_too_long(const char* text) {
  return text != nullptr && static_cast<int64_t>(std::strlen(text)) > longest_command_line;
}

char* ut_cmd_exe_command(const char* command) {
  std::string copy = command != nullptr ? command : "";
  for (char& c : copy) {
    if (gen_isspace(static_cast<unsigned char>(c))) break;
    if (c == '/') c = '\\';
  }
  // Apostrophes keep the command one element when the line is split again.
  if (copy.find('"') == std::string::npos) {
    char* quoted = gen_quote_sq(copy.c_str());
    copy = quoted;
    gen_free_hook(quoted);
  }
  return new_string(command_shell() + shell_switch + copy);
}

char* ut_script_command(const char* text, char** command) {
  *command = nullptr;
  char* name = nullptr;
  const int fd = create_script(name);
  if (fd < 0) return nullptr;
  const char* body = text != nullptr ? text : "";
  const bool written = write_all(fd, body, std::strlen(body));
  if (plat::close(fd) != 0 || !written) {
    gen_unlink_novp(name);
    gen_free_hook(name);
    return nullptr;
  }
  *command = ut_cmd_exe_command(name);
  return name;
}

char* ut_default_browser_command(const void*, const char** error) {
  std::string document_class;
  std::string command;
  if (!read_registry_text(html_class, true, document_class) ||
      !read_registry_text((document_class + open_command_key).c_str(), false, command)) {
    if (error != nullptr) *error = browser_error;
    return nullptr;
  }
  return new_string(command);
}

char* ut_browser_url_command(const char* url, const char** error, const void*) {
  char* command = ut_default_browser_command(nullptr, error);
  if (command == nullptr) return nullptr;
  const char* link = url != nullptr ? url : "";
  std::string result = command;
  gen_free_hook(command);
  if (!put_url_at_mark(result, link) && *link != '\0') result.append(" ").append(link);
  return new_string(result);
}

bool ut_open_in_browser(const char* url, const char** error, const void*) {
  char* line = ut_default_browser_command(nullptr, error);
  if (line == nullptr) return false;
  // The URL is put into the split command, never spliced into the line before it is split,
  // so it cannot add arguments of its own.
  UTCommand browser(line);
  gen_free_hook(line);
  put_url(browser, url != nullptr ? url : "");
  return launch(browser);
}

bool ut_shell_open(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  UTCommand opener(nullptr);
  opener.addArg(plat::document_opener);
  opener.addArg(name);
  return launch(opener);
}
