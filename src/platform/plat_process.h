// Processes: the calling process itself, starting and waiting for children, replacing the
// process, and its environment.
#pragma once

#include <cstdint>

namespace plat {

/// Ends the process at once: no exit handlers, no flushing.
[[noreturn]] void exit_immediately(int code);

/// The program that opens a file, document or URL with the desktop's chosen application.
inline constexpr const char* document_opener = "xdg-open";

/// A child's standard stream that is the parent's own.
inline constexpr int inherit_stream = -1;
/// A child's standard stream that is the null device.
inline constexpr int null_stream = -2;

/// What spawn starts. Paths are in the system's form and go through native_path.
struct SpawnRequest {
  /// The file to run; null takes the program name of the command line. A name without a
  /// directory part is searched along PATH only, never in the current directory.
  const char* program = nullptr;
  /// The Windows-style command line, kept byte-exact and parsed into the child's argv.
  const char* command_line = nullptr;
  /// The child's working directory; null keeps this process's.
  const char* directory = nullptr;
  /// A Windows-style environment block ("A=1\0B=2\0\0"); null passes this process's.
  const char* environment = nullptr;
  /// Standard input, output and error: a descriptor, inherit_stream or null_stream.
  int streams[3] = {inherit_stream, inherit_stream, inherit_stream};
  /// The program is started by a short-lived go-between, so that it is never this process's
  /// child: the system collects it when it ends, and nothing of it is left to wait for.
  bool disowned = false;
};

/// Starts a child without a shell; no descriptor above 2 reaches it. 0 with the child's id
/// in pid (0 for a disowned one), or an errno value with pid 0.
int spawn(const SpawnRequest& request, int& pid);

/// Waits for a child that spawn started; 0 with its exit code, or 128 + the signal number
/// when a signal ended it, in code; or an errno value.
int wait_child(int pid, int& code);

/// Replaces the process by program (found as spawn finds it) with the argv parsed from a
/// Windows-style command line and this process's environment; returns only on failure,
/// with an errno value.
int exec_command_line(const char* program, const char* command_line);

/// The calling process's id.
int32_t process_id();

/// True when the process exists, has not ended and this process may signal it.
bool process_alive(int32_t pid);

/// Sets the calling thread's scheduling priority to the lowest (idle) or the normal one;
/// 0, or an errno value (raising it needs a privilege).
int set_idle_priority(bool idle);

/// The process's CPU-time limit in seconds; unlimited_cpu_time when there is none.
struct CpuTimeLimit {
  uint64_t soft_seconds;
  uint64_t hard_seconds;
};
inline constexpr uint64_t unlimited_cpu_time = UINT64_MAX;

/// Reads the CPU-time limit; 0, or an errno value.
int get_cpu_time_limit(CpuTimeLimit& out);
/// Sets the CPU-time limit (the process gets SIGXCPU once the soft limit is used up); 0, or
/// an errno value.
int set_cpu_time_limit(const CpuTimeLimit& limit);

/// Sets an environment variable, replacing its value; 0, or an errno value.
int set_env(const char* name, const char* value);
/// Removes an environment variable; 0, or an errno value.
int unset_env(const char* name);

}  // namespace plat
