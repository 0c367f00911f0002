// Running a command to completion while collecting what it prints, starting one whose output
// goes to a file stream, and the process-handle primitives beside them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/plat_fs.h"
#include "platform/plat_handles.h"
#include "platform/plat_pipe.h"
#include "platform/plat_socketwait.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_asprintf.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/libvp.h"
#include "shared/zpx_transport/zpx_sharedstring.h"

namespace {

constexpr int32_t read_chunk = 8192;
// The lengths handed out are int32 and keep room for the NUL; what a child prints beyond
// that is read and dropped, so a chatty child cannot exhaust this process's memory.
constexpr int64_t longest_capture = INT32_MAX - 1;

// The output of one stream, kept whole in one growing block.
class Capture {
 public:
  Capture() = default;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() {
    delete _end;
    gen_free_hook(_text);
  }

  void attach(UTPipeEnd* end) { _end = end; }
  bool reading() const { return _end != nullptr && _end->isOpen(); }
  int fd() const { return _end->getFd(); }

  // One read into the block, or into scratch to be dropped once the block is full; the end
  // closes at end of file.
  void readOnce() {
    int32_t got = 0;
    char* room = spareRoom();
    if (room == nullptr) {
      char scratch[read_chunk];
      _end->read(&got, scratch, read_chunk);
      return;
    }
    const int64_t size = std::min<int64_t>(_capacity - _length, read_chunk + 1);
    if (_end->read(&got, room, static_cast<int32_t>(size))) _length += got;
  }
  // A new NUL-terminated copy of the text.
  char* copy() const {
    char* text = static_cast<char*>(gen_calloc_hook(static_cast<uint64_t>(_length) + 1, 1));
    if (_length > 0) std::memcpy(text, _text, static_cast<size_t>(_length));
    return text;
  }
  int32_t length() const { return static_cast<int32_t>(_length); }

 private:
  // Where the next read goes, with room for a chunk and its NUL while the limit allows;
  // null when not even one byte and the NUL fit.
  char* spareRoom() {
    if (_capacity - _length < read_chunk + 1) {
      const int64_t wanted =
          std::min(std::max(_capacity * 2, _length + read_chunk + 1), longest_capture + 1);
      if (wanted > _capacity) {
        _text = static_cast<char*>(gen_realloc_hook(_text, wanted));
        _capacity = wanted;
      }
    }
    return _capacity - _length > 1 ? _text + _length : nullptr;
  }

  UTPipeEnd* _end = nullptr;
  char* _text = nullptr;
  int64_t _length = 0;
  int64_t _capacity = 0;
};

// Reads both streams as they fill until each has ended, so a child blocked on one full
// pipe never waits for this process to drain the other.
void drain(Capture* captures, size_t count) {
  for (;;) {
    plat::SocketWaitEntry entries[2];
    Capture* owners[2];
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!captures[i].reading()) continue;
      entries[n] = {.fd = captures[i].fd(), .wanted = plat::socket_readable, .ready = 0};
      owners[n++] = &captures[i];
    }
    if (n == 0) return;
    int ready = 0;
    if (plat::wait_sockets(entries, n, -1, ready) != 0) return;
    for (size_t i = 0; i < n; ++i) {
      if (entries[i].ready != 0) owners[i]->readOnce();
    }
  }
}

// The exit code once the process has ended; the handle is closed.
uint32_t collect_exit(int32_t process) {
  size_t index = 0;
  uint32_t code = 0;
  plat::wait_processes(&process, 1, false, plat::process_wait_forever, index);
  plat::process_exit_code(process, code);
  plat::close_process_handle(process);
  return code;
}

void hand_out(const Capture& capture, char** text, int32_t* length) {
  if (text != nullptr) *text = capture.copy();
  if (length != nullptr) *length = capture.length();
}

}  // namespace

bool ut_run_capture(const char* line, char** std_out, char** std_err, int32_t* out_length,
                    int32_t* err_length, int32_t* exit_status) {
  int32_t process = 0;
  UTPipeEnd* out_end = nullptr;
  UTPipeEnd* err_end = nullptr;
  if (!ut_spawn_command_line(line, &process, nullptr, std_out != nullptr ? &out_end : nullptr,
                             std_err != nullptr ? &err_end : nullptr, false, nullptr, false,
                             false)) {
    return false;
  }
  Capture captures[2];
  captures[0].attach(out_end);
  captures[1].attach(err_end);
  drain(captures, 2);
  const uint32_t code = collect_exit(process);
  if (exit_status != nullptr) *exit_status = static_cast<int32_t>(code);
  if (std_out != nullptr) hand_out(captures[0], std_out, out_length);
  if (std_err != nullptr) hand_out(captures[1], std_err, err_length);
  return true;
}

bool ut_run_capture_combined(SharedString* text, const char* line, bool want_stdout,
                             bool want_stderr, bool* had_stderr, int32_t* exit_status) {
  char* out = nullptr;
  char* err = nullptr;
  const bool ran = ut_run_capture(line, want_stdout ? &out : nullptr,
                                  want_stderr ? &err : nullptr, nullptr, nullptr, exit_status);
  const bool has_err = err != nullptr && err[0] != '\0';
  const bool has_out = out != nullptr && out[0] != '\0';
  if (had_stderr != nullptr) *had_stderr = has_err;
  if (has_err || has_out) {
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
  int in_read = -1;
  int in_write = -1;
  if (std_in != nullptr && plat::make_pipe(in_read, in_write) != 0) return false;
  const int stream_fd = plat::stream_descriptor(stream);
  const int32_t previous_mode = gen_set_hide_console(1);
  char* command = nullptr;
  if (directory != nullptr && directory[0] != '\0') {
    char* quoted = gen_quote_if_needed(directory, 0);
    command = gen_asprintf("cd %s ; %s", quoted, line);
    gen_free_hook(quoted);
  }
  const int started = gen_spawn_shell_command(command != nullptr ? command : line, process,
                                              in_read, to_stdout ? stream_fd : -1,
                                              to_stderr ? stream_fd : -1, gen_detached_process);
  gen_set_hide_console(previous_mode);
  gen_free_hook(command);
  if (in_read >= 0) plat::close(in_read);
  if (started == 0) {
    if (in_write >= 0) plat::close(in_write);
    return false;
  }
  if (std_in != nullptr) *std_in = new UTPipeEnd(in_write, false);
  return true;
}

bool ut_spawn_to_named_file(const char* line, int32_t* process, UTPipeEnd** std_in,
                            bool to_stdout, bool to_stderr, const char* name, bool unused,
                            bool unbuffered, const char* directory) {
  FILE* file = stdout;
  if (name != nullptr) {
    file = V_fopen(name, "at+");
    if (file == nullptr) return false;
  }
  const bool started = ut_spawn_to_file(line, process, std_in, to_stdout, to_stderr, file, unused,
                                        unbuffered, directory);
  if (file != stdout) std::fclose(file);
  return started;
}
