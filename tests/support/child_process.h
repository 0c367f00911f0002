// Child processes for tests: the test program re-runs itself, selects one test with a
// filter and acts out a role named in its environment, writing what it finds to a file.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/env_guard.h"

namespace ktxtest {

/// The test that acts out a child's role; every program with child roles defines it as
/// `if (!child_role()) GTEST_SKIP(); act_child_role();`.
inline constexpr const char* child_test_name = "ProcessChild.Role";
/// Names the role of a child run.
inline constexpr const char* child_role_variable = "KTX_TEST_CHILD_ROLE";
/// Names the file a child writes its findings to.
inline constexpr const char* child_output_variable = "KTX_TEST_CHILD_OUT";

/// The role this process runs as, or null in an ordinary run.
const char* child_role();

/// Acts out the role and ends the process with its exit code. Roles: "argv", "env", "cwd"
/// (write the arguments, environment entries or working directory), "streams" (write
/// "out" to standard output and "err" to standard error, then where descriptors 0..2 lead
/// and every other open descriptor), "exit:N", "signal:N", and "wait-input" (read standard
/// input until it ends, at most 30 s).
[[noreturn]] void act_child_role();

/// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

/// Path of the running test program.
std::string self_executable();

/// The texts of a file separated by NUL characters; what the roles write.
std::vector<std::string> read_nul_separated(const std::string& path);

/// Sets the environment a child of this program needs to act out role, writing to output,
/// for the object's life; a child started meanwhile by any means inherits it.
class ChildRoleEnv {
 public:
  ChildRoleEnv(const std::string& role, const std::string& output);

 private:
  EnvGuard _env;
};

/// How a child ended.
struct ChildStatus {
  bool exited = false;
  int code = -1;
  int signal = 0;
};

/// This program started as a child acting out role, without the code under test; its
/// standard input is a pipe held by the object. The destructor kills and reaps a child
/// that is still there.
class ChildProcess {
 public:
  ChildProcess(const std::string& role, const std::string& output = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return _pid; }
  /// Ends the child's standard input.
  void close_input();
  /// Waits until the child has ended, leaving it unreaped; false after timeout_ms.
  bool wait_ended(int timeout_ms);
  /// Reaps the child; false after timeout_ms.
  bool reap(int timeout_ms, ChildStatus& status);

 private:
  int _pid = 0;
  int _input = -1;
};

/// Runs the program at args[0] with args, its standard input read from the file input and its
/// standard output and error written to the files output and errors; true with how it ended,
/// or false when it cannot start or has not ended after timeout_ms (it is killed then).
bool run_program(const std::vector<std::string>& args, const std::string& input,
                 const std::string& output, const std::string& errors, int timeout_ms,
                 ChildStatus& status);

/// An open descriptor, closed with the object.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : _fd(fd) {}
  ~ScopedFd();
  ScopedFd(ScopedFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
  ScopedFd& operator=(ScopedFd&&) = delete;
  ScopedFd(const ScopedFd&) = delete;
  int get() const { return _fd; }

 private:
  int _fd;
};

/// Opens path for writing (created, emptied) without close-on-exec.
ScopedFd open_inheritable(const std::string& path);
/// Opens path for reading.
ScopedFd open_for_reading(const std::string& path);

/// A pipe whose two ends are closed with it.
struct TestPipe {
  ScopedFd read_end;
  ScopedFd write_end;
};
TestPipe make_pipe();

/// The number of descriptors this process has open.
size_t open_descriptor_count();

/// The ids of the processes whose parent is this process, ended ones not yet collected
/// included.
std::vector<int> children_of_this_process();

/// Makes descriptor target a copy of fd.
void duplicate_onto(int fd, int target);
/// Lowers this process's hard CPU-time limit to seconds (the soft one with it).
void lower_cpu_hard_limit(unsigned seconds);
/// The scheduling nice value of the calling thread.
int own_nice_value();
/// True when this process runs with the superuser's rights.
bool running_as_root();
/// Gives up the superuser's rights for the rest of the process ("nobody").
void become_unprivileged();

}  // namespace ktxtest
