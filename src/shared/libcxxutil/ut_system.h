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
/// Creation flag of this platform's own: the child is handed to the system at once, so that
/// nothing of it is left for this process to wait for or collect; no handle is given (0).
inline constexpr uint32_t gen_disowned_process = 0x80000000;

/// Not 0: an argument containing '&' is quoted like one containing a blank (initially 1).
extern int32_t gen_quote_ampersand;

/// Not 0 when the child was started; its handle (0 after a failure) in *process. A failure
/// leaves the reason in errno (ENOENT for a program that is not there).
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
/// True when the command was started and waited for; the texts it printed (new, CR LF folded
/// to LF, with their lengths; null for a stream that printed nothing) and its exit status go
/// to the out-parameters given, nothing when it did not start.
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
  /// True after writing the length bytes, or on a non-blocking end as many as fit (count in
  /// *count); false, the end closed, on failure.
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
/// pipe and *std_err becomes null. Extra environment entries stand before the inherited ones
/// (an inherited entry of the same name is left out). flags are the creation flags.
bool ut_spawn_with_pipes(char** argv, int32_t count, const char* directory, int32_t* process,
                         UTPipeEnd** std_in, UTPipeEnd** std_out, UTPipeEnd** std_err, bool merge,
                         bool dash_prefixed, const StringList* env_names,
                         const StringList* env_values, uint32_t flags = gen_detached_process);
/// ut_spawn_with_pipes with the arguments it uses.
bool ut_spawn_argv(char** argv, int32_t count, int32_t* process, UTPipeEnd** std_in,
                   UTPipeEnd** std_out, UTPipeEnd** std_err, bool unused, bool merge,
                   const char* directory, bool unused2, bool dash_prefixed,
                   const StringList* env_names, const StringList* env_values,
                   uint32_t flags = gen_detached_process);
/// ut_spawn_argv of the elements of line (not decoded); false when it has none.
bool ut_spawn_command_line(const char* line, int32_t* process, UTPipeEnd** std_in,
                           UTPipeEnd** std_out, UTPipeEnd** std_err, bool merge,
                           const char* directory, bool unused, bool unused2);

// ---- Child processes ----
// A child is named by its process handle value, as process creation returns it. Collected
// output is held with CR LF folded to LF. Nothing runs behind the caller's back: output is
// read inside the caller's wait steps, which wait on the child and its pipes at once.

class ByteBuffer;

/// One child process: a program with its argument vector, working directory, extra
/// environment entries and pipes to its standard streams.
class UTCommand {
 public:
  /// A command of the elements of line (not decoded); none for null.
  explicit UTCommand(const char* line);
  /// A command of count strings of argv (-1: up to its null element).
  UTCommand(char** argv, int count);
  virtual ~UTCommand();
  UTCommand(const UTCommand&) = delete;
  UTCommand& operator=(const UTCommand&) = delete;

  /// Replaces the vector by the elements of text.
  void setCommandLine(const char* text);
  /// Replaces the vector by copies of count strings of argv.
  void setArgv(char** argv, int count);
  /// Appends a copy of text (null: nothing).
  void addArg(const char* text);
  /// Inserts a copy of text at index (0 to the count; otherwise nothing).
  void insertArg(const char* text, int index);
  /// Replaces the element at index (0 to count - 1) by a copy of text (null: nothing).
  void replaceArg(const char* text, int index);
  /// The child's working directory (null: the caller's).
  void setWorkingDirectory(const char* directory);
  /// Adds the entry name=value in front of the child's inherited environment.
  void setEnv(const char* name, const char* value);
  /// The destructor ends a child that still runs (initially on).
  void setKillOnDestroy(bool kill) { _kill_on_destroy = kill; }
  /// The destructor waits for the child without limit.
  void setWaitOnDestroy(bool wait) { _wait_on_destroy = wait; }
  /// Element 0 carries one leading character that is not part of the program name.
  void setDashPrefixed(bool dash) { _dash_prefixed = dash; }
  /// Gives the child a pipe to its standard input.
  void setStdinPipe(bool want) { _want_stdin = want; }
  /// Collects standard output (on) or drops what was collected (off).
  void setCollectStdout(bool collect);
  /// Collects standard error (on, merging off) or drops what was collected (off).
  void setCollectStderr(bool collect);
  /// Sends standard error into standard output's pipe (on: collecting standard error off).
  void setMergeStderr(bool merge);
  /// Puts the program's directory in front of the child's "LD_LIBRARY_PATH".
  void enableLibraryPath() { _add_library_path = true; }
  /// Arguments holding '&' are not quoted on the command line.
  void setNoQuoteAmpersand() { _no_quote_ampersand = true; }
  /// Recorded only; the exit status is always kept.
  void setWantExitStatus(bool want) { _want_exit_status = want; }
  /// The child is handed to the system at once: nothing waits for it or collects it, it gets
  /// no pipes, and the command does not count as executing after its start.
  void setDisowned(bool disowned) { _disowned = disowned; }

  /// True when the child was created (errno tells why not).
  bool start();
  /// True from a successful start until the child and its collected streams have ended.
  bool isExecuting() const { return _is_executing; }
  /// The process handle value, or with system_id the system's process id (0 when unknown).
  int32_t getPid(bool system_id) const;
  /// True when a running child was told to end; a later wait step observes its end.
  bool kill();
  /// One wait step of at most ms milliseconds (-1: no limit).
  void waitStep(int ms);
  /// True after a wait step while the child runs; false, the output drained, otherwise.
  bool pump(int ms);
  /// Takes in the output of reads that were waiting.
  void drainOutput();
  /// True once the child has ended and been reaped within ms (negative: no limit).
  bool waitForExit(int ms);
  /// True when all n bytes went to the child's standard input, each LF written as CR LF.
  bool writeStdin(const char* bytes, int n);
  /// writeStdin of the characters of text.
  bool writeStdinText(const char* text);
  /// The next complete line (new, without its LF) within ms (0: no wait, -1: no limit), of
  /// standard output or standard error; null when there is none.
  char* readLine(int ms, bool from_stdout);
  char* readStdoutLine(int ms) { return readLine(ms, true); }
  char* readStderrLine(int ms) { return readLine(ms, false); }
  /// The next complete line, else, once the stream had ms to deliver, the unterminated rest;
  /// null when nothing is left.
  char* readStdoutRest(int ms) { return readRest(ms, true); }
  char* readStderrRest(int ms) { return readRest(ms, false); }
  /// The collected bytes, lines already read included (owned by the command), and their
  /// number; the stream must be collected.
  const char* getStdout(int32_t* length);
  const char* getStderr(int32_t* length);
  /// A new NUL-terminated copy of the collected bytes and their number; null while nothing
  /// was collected.
  char* copyStdout(int32_t* length);
  char* copyStderr(int32_t* length);
  /// Drops the lines already read from the collected output.
  void compactOutput();
  /// Later wait steps wait for the process alone.
  void stopStreams() { _wait_flags &= ~(wait_stdin | wait_stdout | wait_stderr); }
  /// The exit code once the child was reaped; 0 with a warning when it is not known.
  int32_t getExitStatus();
  /// The exit code once the child was reaped; -1 with a warning when it is not known.
  int32_t getRawExitStatus();
  /// Always 0.
  int32_t getAuxStatus() const { return _aux_status; }
  /// Element 0 of the vector, or null.
  const char* getProgram() const;
  /// The vector (owned by the command) and its count.
  char** getArgv(int32_t* count) const;
  UTPipeEnd* getStdinPipe() const { return _stdin_handle; }
  UTPipeEnd* getStdoutPipe() const { return _stdout.end; }
  UTPipeEnd* getStderrPipe() const { return _stderr.end; }

 private:
  // What a wait step waits for.
  static constexpr int32_t wait_stdin = 1;
  static constexpr int32_t wait_stdout = 2;
  static constexpr int32_t wait_stderr = 4;
  static constexpr int32_t wait_process = 8;

  // One collected stream. A pipe that has become readable stands for a completed read.
  struct Stream {
    ByteBuffer* buffer = nullptr;
    UTPipeEnd* end = nullptr;
    int fd = -1;
    char* block = nullptr;
    bool pending = false;
    int32_t flag = 0;
  };

  void releaseArgv();
  void ensureArgv();
  void addLibraryPath();
  void startStreams();
  bool waitOnce(int ms);
  bool prepareRead(Stream& stream, bool& listed);
  void readInto(Stream& stream);
  void takeExitCode();
  void reap();
  void checkEnded();
  char* readRest(int ms, bool from_stdout);

  char** _argv = nullptr;
  int32_t _argc = -1;
  bool _merge_stderr = false;
  char* _working_dir = nullptr;
  bool _kill_on_destroy = true;
  bool _wait_on_destroy = false;
  bool _dash_prefixed = false;
  bool _want_stdin = false;
  bool _collect_stdout = false;
  bool _collect_stderr = false;
  bool _add_library_path = false;
  bool _want_exit_status = false;
  bool _disowned = false;
  int32_t _child_pid = -1;
  bool _is_executing = false;
  UTPipeEnd* _stdin_handle = nullptr;
  int _stdin_os_handle = -1;
  Stream _stdout{.flag = wait_stdout};
  Stream _stderr{.flag = wait_stderr};
  StringList* _env_names = nullptr;
  StringList* _env_values = nullptr;
  int32_t _wait_flags = 0;
  bool _exit_known = false;
  int32_t _exit_status = -1;
  int32_t _aux_status = 0;
  int32_t _raw_exit_status = -1;
  int32_t _step_count = 0;
  bool _no_quote_ampersand = false;
};

// ---- Launching the IDE, a command shell and a browser ----
// Every program launched here is handed to the system and left running; nothing waits for it.

/// True when the IDE was started to attach to the process (program null: the installation's
/// IDE; options null: "-sr_private -nosplash -P"). For this process's own id it returns only
/// after a delay that lets the IDE attach.
bool ut_launch_ide_debugger(int32_t process_id, const char* program, const char* options);
/// ut_launch_ide_debugger for this process.
bool ut_launch_ide_debugger_self(const char* program, const char* options);
/// Does nothing; the unit of the IDE launch's busy delay.
void ut_spin_once();
/// True when text is not null and longer than 31999 characters.
bool ut_command_line_too_long(const char* text);
/// A new command line that runs command through the command shell.
char* ut_cmd_exe_command(const char* command);
/// The name (new) of a new temporary script holding text, made for this user alone, and in
/// *command the command line that runs it; null and a null *command on failure.
char* ut_script_command(const char* text, char** command);
/// The registered command (new) of the default HTML browser; null on failure, with *error
/// (when error is given) the static text that says so.
char* ut_default_browser_command(const void* unused, const char** error);
/// The browser's command (new) with the URL in place of its "%1", or after it; null without
/// a browser command.
char* ut_browser_url_command(const char* url, const char** error, const void* unused);
/// True when the browser was started with the URL as one argument of its command.
bool ut_open_in_browser(const char* url, const char** error, const void* unused);
/// True when the desktop's opener was started on the file, document or URL.
bool ut_shell_open(const char* name);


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
