// Running a command to completion while collecting what it prints, starting one whose output
// goes to a file stream, and the process-handle primitives beside them.
#include <cstdint>
#include <cstdio>

#include "platform/plat_fs.h"
#include "platform/plat_handles.h"
#include "platform/plat_pipe.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_asprintf.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/libvp.h"
#include "shared/zpx_transport/zpx_sharedstring.h"

// Runs commands in two ways. One collects output through a UTCommand: what to collect is set
// before the start, and results are read after a successful wait; if the start or the wait fails,
// the caller's outputs stay as they were. The other starts a shell command whose output goes to a
// stdio stream, and can hand the caller the write end of a pipe to the child's input. Small
// helpers look up or terminate a process by its handle.
bool ut_run_capture(const char* line, char** std_out, char** std_err, int32_t* out_length,
                    int32_t* err_length, int32_t* exit_status) {
  UTCommand command(line);
  if (std_out != nullptr) command.setCollectStdout(true);
  if (std_err != nullptr) command.setCollectStderr(true);
  if (exit_status != nullptr) command.setWantExitStatus(true);
  if (!command.start() || !command.waitForExit(-1)) return false;
  if (exit_status != nullptr) *exit_status = command.getExitStatus();
  if (std_out != nullptr) *std_out = command.copyStdout(out_length);
  if (std_err != nullptr) *std_err = command.copyStderr(err_length);
  return true;
}

bool ut_run_capture_combined(SharedString* text, const char* line, bool want_stdout,
                             bool want_stderr, bool* had_stderr, int32_t* exit_status) {
  char* out = nullptr;
  char* err = nullptr;
  // A stream that is not wanted is passed as null, so it is not collected and its local pointer
  // stays null.
  const bool ran = ut_run_capture(line, want_stdout ? &out : nullptr,
                                  want_stderr ? &err : nullptr, nullptr, nullptr, exit_status);
  const bool has_err = err != nullptr && err[0] != '\0';
  const bool has_out = out != nullptr && out[0] != '\0';
  if (had_stderr != nullptr) *had_stderr = has_err;
  if (has_err || has_out) {
    // Error text comes first, whatever order the child wrote in; an empty stream is passed as
    // null.
    text->assignConcat(has_err ? err : nullptr, has_out ? out : nullptr);
  } else {
    text->clear();
  }
  gen_free_hook(out);
  gen_free_hook(err);
  return ran;
}

int32_t ut_get_process_id(int32_t process) {
  int32_t id = 0;
  // Zero stands for a failed lookup, so callers must not take it for an id.
  if (plat::process_id_of(process, id) != 0) return 0;
  return id;
}

bool ut_terminate_process(int32_t process) {
  if (process == 0) return false;
  return plat::terminate_process(process, 0) == 0;
}

bool ut_spawn_to_file(const char* line, int32_t* process, UTPipeEnd** std_in, bool to_stdout,
                      bool to_stderr, FILE* stream, bool, bool unbuffered,
                      const char* directory) {
  if (stream == nullptr || line == nullptr || line[0] == '\0') return false;
  if (unbuffered) std::setvbuf(stream, nullptr, _IONBF, 0);
  // The value -1 marks an end that does not exist, both for the spawn call and for the closing
  // steps below.
  int in_read = -1;
  int in_write = -1;
  if (std_in != nullptr && plat::make_pipe(in_read, in_write) != 0) return false;
  const int stream_fd = plat::stream_descriptor(stream);
  // The setting outlives this call, so the earlier mode is kept and put back after the spawn,
  // whether or not it succeeded.
  const int32_t previous_mode = gen_set_hide_console(1);
  char* command = nullptr;
  if (directory != nullptr && directory[0] != '\0') {
    // Quoting keeps a directory with blanks as one word for the shell.
    char* quoted = gen_quote_if_needed(directory, 0);
    command = gen_asprintf("cd %s ; %s", quoted, line);
    gen_free_hook(quoted);
  }
  const int started = gen_spawn_shell_command(command != nullptr ? command : line, process,
                                              in_read, to_stdout ? stream_fd : -1,
                                              to_stderr ? stream_fd : -1, gen_detached_process);
  gen_set_hide_console(previous_mode);
  gen_free_hook(command);
  // The read end is the child's; this process drops its copy on success and on failure alike.
  if (in_read >= 0) plat::close(in_read);
  if (started == 0) {
    if (in_write >= 0) plat::close(in_write);
    return false;
  }
  // The write end passes to the caller through the new object; after a failed start it was closed
  // above and *std_in is left untouched.
  if (std_in != nullptr) *std_in = new UTPipeEnd(in_write, false);
  return true;
}

bool ut_spawn_to_named_file(const char* line, int32_t* process, UTPipeEnd** std_in,
                            bool to_stdout, bool to_stderr, const char* name, bool unused,
                            bool unbuffered, const char* directory) {
  // Without a name the output goes to this program's own stdout.
  FILE* file = stdout;
  if (name != nullptr) {
    file = V_fopen(name, "at+");
    if (file == nullptr) return false;
  }
  const bool started = ut_spawn_to_file(line, process, std_in, to_stdout, to_stderr, file, unused,
                                        unbuffered, directory);
  // Closes only a file opened here, on failure too; stdout must stay open for the rest of the
  // program.
  if (file != stdout) std::fclose(file);
  return started;
}
