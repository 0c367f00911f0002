/*
 * Lets a test start its own executable again as a child that acts out a role, and reads or changes
 * process state through /proc and system calls. The parent side puts the role and output path into
 * the environment, spawns the child, then closes its input, waits for it or reaps it. The child
 * side reads the role back, turns it into an exit code and writes NUL-ended texts, which the
 * parent splits again. The two sides meet only through the environment, the input pipe, the output
 * file and the exit status. run_program starts another program with files as its streams and
 * shares the same timed reaping.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ktxtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int input_limit_ms = 30000;

// A NUL ends a text rather than separating two, so a final NUL adds no empty text, while empty
// texts in between are kept: "a\0\0b" gives "a", "" and "b". A last text without a NUL is taken up
// to the end.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// After SIGKILL the blocking wait is short. It is repeated only when a signal interrupts it;
// another error, such as no such child, ends the loop.
void kill_and_reap(int pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Polls every 5 ms and checks at least once, even with a timeout of 0. On a timeout status is left
// untouched and the child still has to be reaped.
bool reap_child(int pid, int timeout_ms, ChildStatus& status) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      status.exited = WIFEXITED(raw);
      // The exit code is defined only for a normal exit, so a child ended by a signal gets code -1
      // and its signal number instead.
      status.code = status.exited ? WEXITSTATUS(raw) : -1;
      status.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (Clock::now() < deadline);
  return false;
}

// Each text gets its own NUL, so split_nul also gets empty ones back. The stream is closed on
// return, which matters because _Exit would not flush it later.
int write_output(const std::vector<std::string>& texts) {
  const char* path = std::getenv(child_output_variable);
  if (path == nullptr) return 97;
  std::ofstream out(path, std::ios::binary);
  for (const std::string& text : texts) out << text << '\0';
  return out ? 0 : 97;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// The error_code overload keeps a closed descriptor from throwing. The link of a pipe or socket is
// no path but a text such as "pipe:[1234]".
std::string descriptor_target(int fd) {
  std::error_code error;
  auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return error ? "closed" : target.string();
}

// The listing's own descriptor is gone once the listing is done, so every name is checked
// again afterwards.
std::vector<std::string> descriptors_above_2() {
  std::vector<int> listed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    if (fd > 2) listed.push_back(fd);
  }
  std::vector<std::string> open;
  for (int fd : listed) {
    if (fcntl(fd, F_GETFD) != -1) open.push_back(std::to_string(fd) + " " + descriptor_target(fd));
  }
  return open;
}

// The first three texts are bare targets; the later ones carry their descriptor number in front.
// The listing is finished before write_output opens its file, so that file does not show up in the
// report.
int report_streams() {
  if (write(1, "out", 3) != 3 || write(2, "err", 3) != 3) return 96;
  std::vector<std::string> report = {descriptor_target(0), descriptor_target(1),
                                     descriptor_target(2)};
  for (std::string& fd : descriptors_above_2()) report.push_back(std::move(fd));
  return write_output(report);
}

// Polls in slices of 100 ms so that the deadline is checked even when no input arrives. Input is
// thrown away; once the writing end is closed, poll wakes up and read returns 0, which is the
// success case.
int wait_input() {
  auto deadline = Clock::now() + std::chrono::milliseconds(input_limit_ms);
  char buffer[256];
  while (Clock::now() < deadline) {
    struct pollfd in = {.fd = 0, .events = POLLIN, .revents = 0};
    if (poll(&in, 1, 100) <= 0) continue;
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0 && errno != EINTR) return 95;
  }
  return 94;
}

// compare clamps the length to the text, so a text shorter than the prefix compares unequal
// instead of throwing.
bool has_prefix(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The result becomes the exit code, and 94 to 99 tell failures apart: 94 and 95 come from
// wait_input, 96 from report_streams, 97 from write_output, 98 means the raised signal did not end
// the process, 99 an unknown role. "exit:7" passes "7" to atoi and gives 7; a parent sees only the
// low eight bits, so "exit:256" reads as 0.
int act(const std::string& role) {
  if (role == "argv") return write_output(split_nul(read_file("/proc/self/cmdline")));
  if (role == "env") return write_output(own_environment());
  if (role == "cwd") return write_output({std::filesystem::current_path().string()});
  if (role == "streams") return report_streams();
  if (role == "wait-input") return wait_input();
  if (has_prefix(role, "exit:")) return std::atoi(role.c_str() + 5);
  if (has_prefix(role, "signal:")) {
    raise(std::atoi(role.c_str() + 7));
    return 98;
  }
  return 99;
}

void fail(const char* what) { throw std::runtime_error(std::string(what) + " failed"); }

}  // namespace

// Reads up to the end of the stream without asking for a size, since files under /proc report a
// size of 0.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* child_role() { return std::getenv(child_role_variable); }

void act_child_role() {
  const char* role = child_role();
  // _Exit skips exit handlers and static destructors, so nothing registered by the test framework
  // can change the code. A missing role becomes "" and ends with 99.
  std::_Exit(act(role != nullptr ? role : ""));
}

std::string self_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::vector<std::string> read_nul_separated(const std::string& path) {
  return split_nul(read_file(path));
}

ChildRoleEnv::ChildRoleEnv(const std::string& role, const std::string& output) {
  _env.set("GTEST_FILTER", child_test_name);
  _env.set("GTEST_BRIEF", "1");
  _env.set(child_role_variable, role);
  if (output.empty()) {
    // An output path inherited from an outer run must not reach this child, or it would write its
    // findings there.
    _env.unset(child_output_variable);
  } else {
    _env.set(child_output_variable, output);
  }
}

ChildProcess::ChildProcess(const std::string& role, const std::string& output) {
  int ends[2];
  // Close-on-exec keeps the child from inheriting the writing end. If it held a copy, its input
  // would not end when the parent closes its own.
  if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2");
  _input = ends[1];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 does not carry close-on-exec, so only descriptor 0 survives in the
  // child.
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  std::string program = self_executable();
  char* argv[] = {program.data(), nullptr};
  int err;
  {
    // The variables must be set while posix_spawn reads environ; the block restores the parent's
    // environment right after it.
    ChildRoleEnv env(role, output);
    err = posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  if (err != 0) {
    _pid = 0;
    fail("posix_spawn");
  }
}

ChildProcess::~ChildProcess() {
  close_input();
  // reap sets _pid to 0, so an id that the system may have given to another process is not killed
  // here.
  if (_pid > 0) kill_and_reap(_pid);
}

void ChildProcess::close_input() {
  if (_input >= 0) close(_input);
  _input = -1;
}

bool ChildProcess::wait_ended(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    siginfo_t info = {};
    // WNOWAIT leaves the child to be reaped later. With WNOHANG the call also returns 0 when
    // nothing has ended, so the zeroed si_pid has to be compared as well.
    if (waitid(P_PID, _pid, &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == _pid)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (Clock::now() < deadline);
  return false;
}

bool ChildProcess::reap(int timeout_ms, ChildStatus& status) {
  if (!reap_child(_pid, timeout_ms, status)) return false;
  _pid = 0;
  return true;
}

bool run_program(const std::vector<std::string>& args, const std::string& input,
                 const std::string& output, const std::string& errors, int timeout_ms,
                 ChildStatus& status) {
  // The pointers borrow the strings of args, which must hold at least the program's path;
  // posix_spawn does not search PATH for it. A stream file that cannot be opened throws instead of
  // giving false.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const ScopedFd in = open_for_reading(input);
  const ScopedFd out = open_inheritable(output);
  const ScopedFd err = open_inheritable(errors);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.get(), 2);
  int pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  if (reap_child(pid, timeout_ms, status)) return true;
  kill_and_reap(pid);
  return false;
}

ScopedFd::~ScopedFd() {
  if (_fd >= 0) close(_fd);
}

ScopedFd open_inheritable(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) fail("open");
  return ScopedFd(fd);
}

ScopedFd open_for_reading(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open");
  return ScopedFd(fd);
}

TestPipe make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2");
  return TestPipe{ScopedFd(ends[0]), ScopedFd(ends[1])};
}

size_t open_descriptor_count() {
  size_t n = 0;
  // The descriptor held by the iterator itself is counted too, so compare two counts rather than
  // rely on one.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// A process may end between the listing of /proc and the read of its stat, which then
// fails; it is no child any more, so it reads as empty.
static std::string read_stat_of(const std::filesystem::path& process) {
  try {
    return read_file(process.string() + "/stat");
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

std::vector<int> children_of_this_process() {
  std::vector<int> children;
  const std::string own = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only process directories have purely numeric names; entries such as "self" are passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The parent's id is the second field after the name, which ends at the last ')'.
    const std::string stat = read_stat_of(entry.path());
    // A process name may itself contain spaces and ')'. From "42 (a) b) S 7" the rest is " S 7",
    // so state reads "S" and parent "7". An empty stat has no ')' and is skipped.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state, parent;
    if (fields >> state >> parent && parent == own) children.push_back(std::stoi(name));
  }
  return children;
}

void duplicate_onto(int fd, int target) {
  if (dup2(fd, target) < 0) fail("dup2");
}

// Without privileges a hard limit cannot be raised again, and children inherit it, so call this
// only in a process meant to end with it.
void lower_cpu_hard_limit(unsigned seconds) {
  struct rlimit limit = {.rlim_cur = seconds, .rlim_max = seconds};
  if (setrlimit(RLIMIT_CPU, &limit) != 0) fail("setrlimit");
}

int own_nice_value() {
  // -1 is also a valid nice value, so only a changed errno tells a failure from it.
  errno = 0;
  int value = getpriority(PRIO_PROCESS, 0);
  if (value == -1 && errno != 0) fail("getpriority");
  return value;
}

bool running_as_root() { return geteuid() == 0; }

void become_unprivileged() {
  constexpr id_t nobody = 65534;
  // The group goes first: once the user id is given up, the process may no longer change its
  // group.
  if (setgid(nobody) != 0 || setuid(nobody) != 0) fail("setuid");
}

}  // namespace ktxtest
