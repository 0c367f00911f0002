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

// ---- Argument vectors and output capture ----
// An argument vector is a heap array of heap strings ended by a null element, with a separate
// int32 count; arrays and strings come from the allocation hooks and go with ut_free_argv.

#include <cstdio>  // NOLINT(build/include_order)

class SharedString;
class StringList;
class UTPipeEnd;

/// A new vector of copies of the first count strings of argv.
char** ut_copy_argv(const char* const* argv, int32_t count);
/// A new vector of the elements of line, count in *count; with dash the first element gets a
/// leading '-', with decode backslash escapes are decoded.
char** ut_split_command_line(const char* line, int32_t* count, bool dash, bool decode);
/// A new list of the elements of line (escapes decoded); null when the line has none.
StringList* ut_split_command_line_to_list(const char* line, bool dash);
/// Inserts a copy of text at index (0 to *count; otherwise, or for null text, nothing).
void ut_argv_insert(char*** argv, int32_t* count, int32_t index, const char* text);
/// Inserts copies of the null-terminated texts at index, in order.
void ut_argv_insert_all(char*** argv, int32_t* count, int32_t index, const char* const* texts);
/// Removes the element at index (0 to *count - 1) without releasing its string.
void ut_argv_remove(char*** argv, int32_t* count, int32_t index);
/// True when the first element equal to text was removed (and released, unless it is text).
bool ut_argv_remove_string(char*** argv, int32_t* count, const char* text);
/// A new copy of the element after the first option (among all but the last element), the
/// two removed and released; null when not found.
char* ut_argv_take_option(char*** argv, int32_t* count, const char* option);
/// Replaces a non-null *text by "-" followed by it, releasing the old one.
void ut_dash_prefixed(char** text);
/// Releases every string of argv and the array; nothing for null.
void ut_free_argv(char** argv);
/// True when the command was started and waited for; the texts it printed (new, with their
/// lengths) and its exit status go to the out-parameters given, nothing when it did not start.
bool ut_run_capture(const char* line, char** std_out, char** std_err, int32_t* out_length,
                    int32_t* err_length, int32_t* exit_status);
/// ut_run_capture's result; *text is all of the standard error wanted, then all of the
/// standard output wanted (the null string for neither), *had_stderr whether the first held any.
bool ut_run_capture_combined(SharedString* text, const char* line, bool want_stdout,
                             bool want_stderr, bool* had_stderr, int32_t* exit_status);
/// The system process id of the process handle, or 0.
int32_t ut_get_process_id(int32_t process);
/// True when the process was ended with exit code 0; false for handle 0.
bool ut_terminate_process(int32_t process);
/// True when the command line was started through the shell with its standard output and or
/// error going to stream and, when std_in is given, a new pipe end to its standard input.
bool ut_spawn_to_file(const char* line, int32_t* process, UTPipeEnd** std_in, bool to_stdout,
                      bool to_stderr, FILE* stream, bool unused, bool unbuffered,
                      const char* directory);
/// ut_spawn_to_file on the file name opened for appending ("at+"), or this process's standard
/// output for a null name.
bool ut_spawn_to_named_file(const char* line, int32_t* process, UTPipeEnd** std_in,
                            bool to_stdout, bool to_stderr, const char* name, bool unused,
                            bool unbuffered, const char* directory);

// ---- Pipes and pipe ends ----
// A pipe end's OS handle is its descriptor; pipes are one-way and never reach a child except
// as one of its standard streams.

#include "platform/plat_wait.h"  // NOLINT(build/include_order)

/// One end of a pipe that this process keeps.
class UTPipeEnd {
 public:
  UTPipeEnd(int fd, bool borrowed);
  UTPipeEnd(plat::Handle handle, bool borrowed);
  ~UTPipeEnd();
  UTPipeEnd(const UTPipeEnd&) = delete;
  UTPipeEnd& operator=(const UTPipeEnd&) = delete;

  /// False once a read or write has failed.
  bool isOpen() const { return _open; }
  /// The descriptor, -1 when there is none.
  int getFd() const { return _fd; }
  /// The OS handle.
  plat::Handle getHandle() const { return _handle; }
  /// Marks the end as closed for reads and writes.
  void markClosed() { _open = false; }
  /// Leaves the end open when the object goes.
  void setBorrowed() { _borrowed = true; }
  /// True when bytes wait to be read or the end can no longer be read (so a read finds out).
  bool hasData() const;
  /// True after reading at most size - 1 bytes (count in *count) and a NUL behind them;
  /// false, the end closed, once the writer has gone or the read failed.
  bool read(int32_t* count, char* buffer, int32_t size);
  /// True after writing the length bytes (count in *count); false, the end closed, on failure.
  bool write(int32_t* count, const char* bytes, int32_t length);

 private:
  int32_t _fd;
  bool _borrowed;
  bool _open;
  plat::Handle _handle;
};

/// Both ends of a new one-way pipe, neither inheritable; both -1 on failure.
void ut_make_pipe_pair(plat::Handle* write_end, plat::Handle* read_end);
/// True when the child was started with pipes for each stream whose out-parameter is given
/// (each receives a new UTPipeEnd); with merge its standard error shares standard output's
/// pipe and *std_err becomes null. Extra environment entries stand before the inherited ones.
bool ut_spawn_with_pipes(char** argv, int32_t count, const char* directory, int32_t* process,
                         UTPipeEnd** std_in, UTPipeEnd** std_out, UTPipeEnd** std_err, bool merge,
                         bool dash_prefixed, const StringList* env_names,
                         const StringList* env_values);
/// ut_spawn_with_pipes with the arguments it uses.
bool ut_spawn_argv(char** argv, int32_t count, int32_t* process, UTPipeEnd** std_in,
                   UTPipeEnd** std_out, UTPipeEnd** std_err, bool unused, bool merge,
                   const char* directory, bool unused2, bool dash_prefixed,
                   const StringList* env_names, const StringList* env_values);
/// ut_spawn_argv of the elements of line (not decoded); false when it has none.
bool ut_spawn_command_line(const char* line, int32_t* process, UTPipeEnd** std_in,
                           UTPipeEnd** std_out, UTPipeEnd** std_err, bool merge,
                           const char* directory, bool unused, bool unused2);


// ---- Waiting for child processes ----
// Every step is traced under "ut_waitpid". A wait result is the original platform's: 0 when
// the child has ended, 258 on a time-out, -1 when the wait failed.

#include "shared/zpx_transport/zpx_sharedstring.h"  // NOLINT(build/include_order)

/// Called before a child that outlived its time-out is terminated, with its handle and name.
using ut_wait_callback = void (*)(int32_t process, const char* name);

/// A child to wait for, its name a text (may be null).
struct ut_child {
  int32_t process;
  const char* name;
  bool done;
};

/// A child to wait for that owns its name; laid out as ut_child.
class ut_child_record {
 public:
  ut_child_record();
  ut_child_record(const SharedString& name, int process);
  ut_child_record(const char* name, int process);
  ~ut_child_record();

  int32_t process;
  SharedString name;
  bool done;
  int32_t reserved;
};

/// The program name recorded at start-up, or "QUILB" when there is none.
const char* ut_program_name();
/// True when the child is gone after the wait's result (ended, terminated, or the wait
/// failed); false when it still runs.
bool ut_wait_result(int32_t process, const char* name, int32_t wait_result, int32_t timeout_ms,
                    bool warn_if_no_exit, bool kill_if_no_exit, ut_wait_callback callback);
/// True when the child is gone within timeout_ms (-1: no limit), or was terminated after it
/// with kill_if_no_exit; false when it still runs.
bool ut_wait_for_child(int32_t process, const char* name, int32_t timeout_ms,
                       bool warn_if_no_exit, bool kill_if_no_exit, ut_wait_callback callback);
/// Nothing; waits for each child in turn, each with the whole time-out, and sets done in each
/// whose wait gives true.
void ut_wait_for_children(int32_t count, ut_child* children, int32_t timeout_ms,
                          bool warn_if_no_exit, bool kill_if_no_exit);
/// ut_wait_for_children for records that own their names.
void ut_wait_for_children(int32_t count, ut_child_record* children, int32_t timeout_ms,
                          bool warn_if_no_exit, bool kill_if_no_exit);
