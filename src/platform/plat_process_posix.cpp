// POSIX back end of processes: posix_spawn and execve, waitpid on our own children only,
// signals as a liveness probe, priorities, resource limits and the environment.
#include "platform/plat_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "platform/plat_cmdline.h"
#include "platform/plat_path.h"

namespace plat {
namespace {

// The nice values that stand for the idle and the normal priority class.
constexpr int idle_nice = 19;
constexpr int normal_nice = 0;

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string search_list() {
  if (const char* path = ::getenv("PATH")) return path;
  std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
  if (!fallback.empty()) ::confstr(_CS_PATH, fallback.data(), fallback.size());
  return fallback.c_str();
}

// Only absolute entries count: an empty or relative entry would search the current
// directory, which a bare program name must never reach.
int search_path(const std::string& name, std::string& out) {
  std::string list = search_list();
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) {
      out = std::move(candidate);
      return 0;
    }
  }
  return ENOENT;
}

// A relative name is taken from this process's directory, as the original platform does,
// not from the directory the child changes to before it runs the file.
int make_absolute(std::string& path) {
  if (path[0] == '/') return 0;
  std::string cwd(PATH_MAX, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return errno;
  path = cwd.c_str() + std::string("/") + path;
  return 0;
}

int resolve_program(const char* program, std::string& out) {
  if (program == nullptr || *program == '\0') return ENOENT;
  std::string native;
  if (int err = native_path(program, native)) return err;
  if (native.find('/') == std::string::npos) return search_path(native, out);
  out = std::move(native);
  return make_absolute(out);
}

// A vector of C strings that points into texts it does not own; null-terminated.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class FileActions {
 public:
  FileActions() { _err = ::posix_spawn_file_actions_init(&_actions); }
  ~FileActions() {
    if (_err == 0) ::posix_spawn_file_actions_destroy(&_actions);
    for (int fd : _temporaries) ::close(fd);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  // Streams first, then the directory, then every other descriptor closed: the host's
  // descriptors never reach the child, whatever their close-on-exec flag says.
  int plan(const int (&streams)[3], const std::string& directory) {
    for (int target = 0; target < 3 && _err == 0; ++target) add_stream(target, streams[target]);
    if (_err == 0 && !directory.empty())
      _err = ::posix_spawn_file_actions_addchdir_np(&_actions, directory.c_str());
    if (_err == 0) _err = ::posix_spawn_file_actions_addclosefrom_np(&_actions, 3);
    return _err;
  }

  const posix_spawn_file_actions_t* get() const { return &_actions; }

 private:
  void add_stream(int target, int source) {
    if (source == inherit_stream) return;
    if (source == null_stream) {
      _err = ::posix_spawn_file_actions_addopen(&_actions, target, "/dev/null", O_RDWR, 0);
      return;
    }
    if (source < 0) {
      _err = EINVAL;
      return;
    }
    // A source among 0..2 may be overwritten by an earlier stream before it is copied, so
    // the child copies it from a private duplicate above 2.
    if (source < 3 && source != target) {
      source = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
      if (source < 0) {
        _err = errno;
        return;
      }
      _temporaries.push_back(source);
    }
    _err = ::posix_spawn_file_actions_adddup2(&_actions, source, target);
  }

  posix_spawn_file_actions_t _actions;
  std::vector<int> _temporaries;
  int _err;
};

// The child starts with no blocked signals and default dispositions, whatever the host has
// set for itself.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    _err = ::posix_spawnattr_init(&_attr);
    _initialized = _err == 0;
    if (!_initialized) return;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    _err = ::posix_spawnattr_setsigmask(&_attr, &none);
    if (_err == 0) _err = ::posix_spawnattr_setsigdefault(&_attr, &all);
    if (_err == 0)
      _err = ::posix_spawnattr_setflags(&_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() {
    if (_initialized) ::posix_spawnattr_destroy(&_attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  int error() const { return _err; }
  const posix_spawnattr_t* get() const { return &_attr; }

 private:
  posix_spawnattr_t _attr;
  bool _initialized;
  int _err;
};

int exit_code_of(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// A zombie still answers kill(pid, 0), yet it has ended.
bool has_ended(int32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return false;
  char state = line[name_end + 2];
  return state == 'Z' || state == 'X';
}

// The go-between only starts the program and ends, passing on the start's result as its exit
// code; the program is then handed to the system's reaper. It is made without the fork
// handlers of the host and calls nothing between its creation and its end that could wait
// for a lock another thread of the host held at that moment.
int spawn_disowned(const char* file, const posix_spawn_file_actions_t* actions,
                   const posix_spawnattr_t* attributes, char* const* argv, char* const* envp) {
  pid_t middle = ::_Fork();
  if (middle < 0) return errno;
  if (middle == 0) {
    pid_t program = 0;
    ::_exit(::posix_spawn(&program, file, actions, attributes, argv, envp));
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0) {
    // A host that ignores SIGCHLD lets the system collect the go-between at once; the
    // program was started all the same unless the start failed, which is then unknown.
    if (errno == ECHILD) return 0;
    if (errno != EINTR) return errno;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD;
}

}  // namespace

void exit_immediately(int code) { _exit(code); }

int spawn(const SpawnRequest& request, int& pid) {
  pid = 0;
  std::vector<std::string> args = parse_command_line(request.command_line);
  if (args.empty()) return EINVAL;
  std::string file;
  if (int err = resolve_program(request.program ? request.program : args[0].c_str(), file))
    return err;
  std::string directory;
  if (request.directory != nullptr) {
    if (int err = native_path(request.directory, directory)) return err;
  }
  FileActions actions;
  if (int err = actions.plan(request.streams, directory)) return err;
  SpawnAttributes attributes;
  if (attributes.error() != 0) return attributes.error();
  std::vector<char*> argv = pointers_to(args);
  std::vector<std::string> entries = environment_block_entries(request.environment);
  std::vector<char*> envp = pointers_to(entries);
  char** environment = request.environment ? envp.data() : environ;
  if (request.disowned) {
    return spawn_disowned(file.c_str(), actions.get(), attributes.get(), argv.data(),
                          environment);
  }
  pid_t child = 0;
  int err = ::posix_spawn(&child, file.c_str(), actions.get(), attributes.get(), argv.data(),
                          environment);
  if (err == 0) pid = child;
  return err;
}

int wait_child(int pid, int& code) {
  // Never a wildcard wait: the host's own children are not ours to reap.
  if (pid <= 0) return EINVAL;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  code = exit_code_of(status);
  return 0;
}

int exec_command_line(const char* program, const char* command_line) {
  std::vector<std::string> args = parse_command_line(command_line);
  if (args.empty()) return EINVAL;
  std::string file;
  if (int err = resolve_program(program ? program : args[0].c_str(), file)) return err;
  std::vector<char*> argv = pointers_to(args);
  ::execve(file.c_str(), argv.data(), environ);
  return errno;
}

int32_t process_id() { return ::getpid(); }

bool process_alive(int32_t pid) {
  // kill() with 0 or a negative id addresses process groups, not one process.
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0) return false;
  return !has_ended(pid);
}

int set_idle_priority(bool idle) {
  if (::setpriority(PRIO_PROCESS, 0, idle ? idle_nice : normal_nice) != 0) return errno;
  return 0;
}

int get_cpu_time_limit(CpuTimeLimit& out) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_CPU, &limit) != 0) return errno;
  out.soft_seconds = limit.rlim_cur == RLIM_INFINITY ? unlimited_cpu_time : limit.rlim_cur;
  out.hard_seconds = limit.rlim_max == RLIM_INFINITY ? unlimited_cpu_time : limit.rlim_max;
  return 0;
}

int set_cpu_time_limit(const CpuTimeLimit& in) {
  struct rlimit limit;
  limit.rlim_cur = in.soft_seconds == unlimited_cpu_time ? RLIM_INFINITY : in.soft_seconds;
  limit.rlim_max = in.hard_seconds == unlimited_cpu_time ? RLIM_INFINITY : in.hard_seconds;
  if (::setrlimit(RLIMIT_CPU, &limit) != 0) return errno;
  return 0;
}

int set_env(const char* name, const char* value) {
  if (::setenv(name, value, 1) != 0) return errno;
  return 0;
}

int unset_env(const char* name) {
  if (::unsetenv(name) != 0) return errno;
  return 0;
}

}  // namespace plat
