// Waiting for child processes by their handles, and running a command line to completion
// with its output in a file.
#include <cerrno>
#include <cstddef>

#include "platform/plat_fs.h"
#include "platform/plat_handles.h"
#include "shared/libcxxutil/ut_system.h"

namespace {

constexpr int standard_output = 1;
constexpr int standard_error = 2;
constexpr int new_file_permission = 0666;

// The exit code of a child once it has ended, the handle closed with it; -1 when the wait
// or the code fails.
int32_t wait_and_close(int32_t process) {
  size_t index = 0;
  uint32_t code = 0;
  bool known = plat::wait_processes(&process, 1, false, plat::process_wait_forever, index) == 0 &&
               plat::process_exit_code(process, code) == 0;
  plat::close_process_handle(process);
  return known ? static_cast<int32_t>(code) : -1;
}

}  // namespace

int32_t gen_run_to_file(const char* line, const char* file) {
  int output = standard_output;
  int opened = -1;
  if (file != nullptr) {
    if (plat::open(file, plat::open_write_only | plat::open_create, new_file_permission, opened) !=
        0) {
      return -1;
    }
    output = opened;
  }
  // There is no console to probe: the child shares the caller's terminal, if any.
  int32_t process = plat::no_process;
  int32_t status = -1;
  if (gen_spawn_shell_command(line, &process, -1, output, standard_error, 0)) {
    status = wait_and_close(process);
  }
  if (opened >= 0) plat::close(opened);
  return status;
}

int32_t gen_wait_processes(uint32_t* exit_code, bool wait_all, uint32_t milliseconds,
                           const int32_t* handles, int32_t count) {
  if (count <= 0) return -1;
  size_t index = 0;
  int err =
      plat::wait_processes(handles, static_cast<size_t>(count), wait_all, milliseconds, index);
  if (err == ETIMEDOUT) return 0;
  if (err != 0) return -1;
  uint32_t code = 0;
  if (plat::process_exit_code(handles[index], code) != 0) return -1;
  if (exit_code != nullptr) *exit_code = code;
  return handles[index];
}
