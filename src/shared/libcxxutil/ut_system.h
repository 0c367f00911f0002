// Child processes and the process's surroundings: creating processes from argument vectors
// and command lines, and changing the working directory for a scope.
#pragma once

#include <cstdint>

// ---- Process creation and command-line quoting ----
// Standard handles are descriptors; -1 gives none. While any of the three is given, a stream
// given as -1 is the null device; with none given the child shares this process's streams.
// Process handles are the values of the platform's process handles, narrowed to int32; 0
// names no process. A handle stays open, with the child's exit code, until the caller closes
// it with plat::close_process_handle.

/// Creation flag: the child starts without the caller's console.
inline constexpr uint32_t gen_detached_process = 0x8;

/// Not 0: an argument containing '&' is quoted like one containing a blank (initially 1).
extern int32_t gen_quote_ampersand;

/// Not 0 when the child was started; its handle (0 after a failure) in *process.
int gen_create_process(const char* application, const char* command_line, const char* directory,
                       int32_t* process, int std_in, int std_out, int std_err, uint32_t flags,
                       const char* environment);
/// Not 0 when the program was started with the vector as its command line.
int gen_spawn_argv(const char* program, const char* const* argv, const char* directory,
                   int32_t* process, int std_in, int std_out, int std_err, uint32_t flags,
                   const char* environment);
/// gen_spawn_argv without an environment block.
int gen_spawnv_dir(const char* program, const char* const* argv, const char* directory,
                   int32_t* process, int std_in, int std_out, int std_err, uint32_t flags);
/// gen_spawnv_dir in the current directory.
int gen_spawnv(const char* program, const char* const* argv, int32_t* process, int std_in,
               int std_out, int std_err, uint32_t flags);
/// gen_spawnv with the program as the whole vector.
int gen_spawn_program(const char* program, int32_t* process, int std_in, int std_out, int std_err,
                      uint32_t flags);

/// The number of double quotes in text (0 for null).
int32_t gen_count_quotes(const char* text);
/// A new string: text with shell quoting (apostrophes) turned into double quotes.
char* gen_unix_to_windows_quotes(const char* text);
/// Not 0 when the command of a line ("cd dir; command" or "command") was started.
int gen_spawn_shell_command(const char* line, int32_t* process, int std_in, int std_out,
                            int std_err, uint32_t flags);
/// The exit status of the command line, its output written to file (from the start, not
/// truncated) or this process's standard output when file is null; -1 when it failed.
int32_t gen_run_to_file(const char* line, const char* file);
/// The handle of a process that ended (the first of all with wait_all), its exit code in
/// *exit_code; 0 after milliseconds (0xFFFFFFFF: no limit); -1 on failure.
int32_t gen_wait_processes(uint32_t* exit_code, bool wait_all, uint32_t milliseconds,
                           const int32_t* handles, int32_t count);
/// The previous hide-console mode; mode becomes the new one.
int32_t gen_set_hide_console(int32_t mode);
/// The hide-console mode.
int32_t gen_get_hide_console();

// ---- Scoped working directory ----

/// The process's current directory changed for the life of the object and restored after.
class UTScopedChdir {
 public:
  UTScopedChdir();
  UTScopedChdir(const char* directory, bool create);
  ~UTScopedChdir();
  UTScopedChdir(const UTScopedChdir&) = delete;
  UTScopedChdir& operator=(const UTScopedChdir&) = delete;

  /// Changes into directory (created first with create); null changes nothing.
  void changeTo(const char* directory, bool create);
  /// True when the last change of directory failed.
  bool failed() const { return _failed; }

 private:
  char* _saved_dir;
  bool _failed;
};
