// Child processes: the wait steps that watch the child and read its pipes, feeding its
// standard input, and the collected output taken whole or line by line.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/plat_handles.h"
#include "platform/plat_socketwait.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_bytebuffer.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/libcxxutil/ut_system_testing.h"

namespace {

constexpr const char* kSource = "ut_system";
// Reads take 8192 bytes; the block keeps room for the NUL a pipe end stores behind them.
constexpr int32_t read_block_size = 8193;
constexpr int longest_step_ms = 1000;
constexpr int32_t wait_timed_out = -1;
constexpr int32_t wait_failed = -2;
// What a stream holds at most: its buffer grows by doubling and must stay addressable by
// 32-bit offsets, so a child that prints without end cannot end this process. Output beyond
// it is read and dropped until lines taken out make room again.
constexpr int32_t default_output_limit = 512 * 1024 * 1024;
constinit int32_t output_limit = default_output_limit;

// The original platform's wait for any one of several objects: the index of the lowest one
// that is ready, wait_timed_out or wait_failed.
int32_t wait_any(plat::SocketWaitEntry* entries, size_t count, int ms) {
  int ready = 0;
  const int64_t timeout_us = ms < 0 ? -1 : int64_t{ms} * 1000;
  if (plat::wait_sockets(entries, count, timeout_us, ready) != 0) return wait_failed;
  for (size_t i = 0; i < count; ++i) {
    if ((entries[i].ready & plat::socket_invalid) != 0) return wait_failed;
  }
  for (size_t i = 0; i < count; ++i) {
    if (entries[i].ready != 0) return static_cast<int32_t>(i);
  }
  return wait_timed_out;
}

// The bytes appended to the buffer, as many as the limit leaves room for.
void collect(ByteBuffer& buffer, const char* bytes, int32_t count) {
  const int64_t held = buffer._end - buffer._begin;
  const int64_t room = std::max<int64_t>(output_limit - held, 0);
  const auto taken = static_cast<int32_t>(std::min<int64_t>(count, room));
  if (taken > 0) buffer.appendTextStripCR(bytes, taken);
}

// A new NUL-terminated copy of count bytes, their number in *length; null for no bytes.
char* copy_of(const char* bytes, int32_t count, int32_t* length) {
  if (length != nullptr) *length = bytes != nullptr ? count : 0;
  if (bytes == nullptr) return nullptr;
  char* text = static_cast<char*>(gen_calloc_hook(static_cast<uint64_t>(count) + 1, 1));
  std::memcpy(text, bytes, static_cast<size_t>(count));
  return text;
}

// Ticks wrap, so they are compared only as 32-bit differences.
int32_t ticks_from(int32_t earlier, int32_t later) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

// Each LF preceded by a CR, as the original platform's text streams write it.
std::string with_cr_before_lf(const char* bytes, int n) {
  std::string text;
  const auto lines = std::count(bytes, bytes + n, '\n');
  text.reserve(static_cast<size_t>(n + lines));
  for (int i = 0; i < n; ++i) {
    if (bytes[i] == '\n') text.push_back('\r');
    text.push_back(bytes[i]);
  }
  return text;
}

}  // namespace

void ut_command_set_output_limit_for_testing(int32_t bytes) {
  output_limit = bytes > 0 ? bytes : default_output_limit;
}

void UTCommand::readInto(Stream& stream) {
  if (stream.block == nullptr) {
    stream.block = static_cast<char*>(gen_calloc_hook(read_block_size, 1));
  }
  int32_t got = 0;
  if (!stream.end->read(&got, stream.block, read_block_size)) {
    _wait_flags &= ~stream.flag;
    stream.end->markClosed();
    return;
  }
  collect(*stream.buffer, stream.block, got);
}

// False when a read completed at once, which ends the step; listed tells whether the stream
// is to be waited for.
bool UTCommand::prepareRead(Stream& stream, bool& listed) {
  listed = false;
  if ((_wait_flags & stream.flag) == 0) return true;
  if (stream.pending || !stream.end->hasData()) {
    stream.pending = listed = true;
    return true;
  }
  readInto(stream);
  // A read that found the end lets the step go on with what is left to wait for.
  return (_wait_flags & stream.flag) == 0;
}

void UTCommand::takeExitCode() {
  uint32_t code = 0;
  _exit_known = plat::process_exit_code(_child_pid, code) == 0;
  _exit_status = _raw_exit_status = _exit_known ? static_cast<int32_t>(code) : -1;
  _wait_flags &= ~wait_process;
}

void UTCommand::reap() {
  if (_child_pid != -1 && _child_pid != plat::no_process) plat::close_process_handle(_child_pid);
  _is_executing = false;
  _child_pid = -1;
}

// False when the step ended without waiting.
bool UTCommand::waitOnce(int ms) {
  ++_step_count;
  plat::SocketWaitEntry entries[4];
  int32_t watched[4];
  size_t count = 0;
  auto watch = [&](int fd, uint8_t condition, int32_t what) {
    entries[count] = {.fd = fd, .wanted = condition, .ready = 0};
    watched[count++] = what;
  };
  for (Stream* stream : {&_stdout, &_stderr}) {
    bool listed = false;
    if (!prepareRead(*stream, listed)) return false;
    if (listed) watch(stream->fd, plat::socket_readable, stream->flag);
  }
  // The wait reports the lowest ready entry, so the two streams take turns in front.
  if (count == 2 && (_step_count & 1) != 0) {
    std::swap(entries[0], entries[1]);
    std::swap(watched[0], watched[1]);
  }
  if ((_wait_flags & wait_process) != 0) watch(_child_pid, plat::socket_readable, wait_process);
  if ((_wait_flags & wait_stdin) != 0) watch(_stdin_os_handle, plat::socket_writable, wait_stdin);
  if (count == 0) return true;
  const int32_t result = wait_any(entries, count, ms);
  if (result == wait_timed_out) return true;
  if (result == wait_failed) {
    _wait_flags = 0;
    return true;
  }
  const int32_t what = watched[result];
  if (what == wait_process) {
    takeExitCode();
  } else if (what != wait_stdin) {
    Stream& stream = what == wait_stdout ? _stdout : _stderr;
    stream.pending = false;
    readInto(stream);
  }
  return true;
}

void UTCommand::waitStep(int ms) {
  if (_wait_flags != 0 && !waitOnce(ms)) return;
  if (_wait_flags == 0) reap();
}

bool UTCommand::pump(int ms) {
  if (_is_executing && _child_pid != -1) {
    waitStep(ms);
    return true;
  }
  drainOutput();
  return false;
}

void UTCommand::drainOutput() {
  for (Stream* stream : {&_stdout, &_stderr}) {
    if (!stream->pending) continue;
    stream->pending = false;
    if (stream->end->hasData()) readInto(*stream);
  }
}

bool UTCommand::waitForExit(int ms) {
  if (!_is_executing || _child_pid == -1) return false;
  if (ms < 0) {
    while (pump(longest_step_ms)) {
    }
    return true;
  }
  const int32_t start = ut_get_tick_count();
  int step = std::min(ms, longest_step_ms);
  while (pump(step)) {
    const int32_t elapsed = ticks_from(start, ut_get_tick_count());
    if (elapsed >= ms) break;
    step = std::clamp(ms - elapsed, 0, longest_step_ms);
  }
  pump(0);
  if (_is_executing && _child_pid != -1) return false;
  drainOutput();
  return true;
}

bool UTCommand::writeStdin(const char* bytes, int n) {
  if (_stdin_handle == nullptr) return false;
  const std::string text = with_cr_before_lf(bytes, std::max(n, 0));
  _wait_flags |= wait_stdin;
  const char* next = text.data();
  int64_t left = static_cast<int64_t>(text.size());
  while (left > 0) {
    int32_t put = 0;
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
    if (!_stdin_handle->write(&put, next, chunk)) break;
    next += put;
    left -= put;
    if (left > 0 && !pump(longest_step_ms)) break;
  }
  _wait_flags &= ~wait_stdin;
  return left == 0;
}

bool UTCommand::writeStdinText(const char* text) {
  return writeStdin(text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
}

char* UTCommand::readLine(int ms, bool from_stdout) {
  ByteBuffer* buffer = from_stdout ? _stdout.buffer : _stderr.buffer;
  if (buffer == nullptr) return nullptr;
  char* line = buffer->getLine(false);
  if (line != nullptr) return line;
  const bool limited = ms != 0 && ms != -1;
  const int32_t start = ut_get_tick_count();
  const int total = ms;
  while (line == nullptr && pump(ms)) {
    if (limited) ms = std::max(total - ticks_from(start, ut_get_tick_count()), 0);
    if (ms == 0) break;
    line = buffer->getLine(false);
  }
  return line != nullptr ? line : buffer->getLine(false);
}

char* UTCommand::readRest(int ms, bool from_stdout) {
  ByteBuffer* buffer = from_stdout ? _stdout.buffer : _stderr.buffer;
  if (buffer == nullptr) return nullptr;
  char* line = buffer->getLine(false);
  if (line != nullptr) return line;
  pump(ms);
  pump(0);
  line = buffer->getLine(false);
  return line != nullptr ? line : buffer->getLine(true);
}

const char* UTCommand::getStdout(int32_t* length) {
  gen_assert(_collect_stdout, "_collect_stdout", kSource, __LINE__, 0);
  *length = static_cast<int32_t>(_stdout.buffer->_end - _stdout.buffer->_begin);
  return reinterpret_cast<const char*>(_stdout.buffer->_begin);
}

const char* UTCommand::getStderr(int32_t* length) {
  gen_assert(_collect_stderr, "_collect_stderr", kSource, __LINE__, 0);
  *length = static_cast<int32_t>(_stderr.buffer->_end - _stderr.buffer->_begin);
  return reinterpret_cast<const char*>(_stderr.buffer->_begin);
}

char* UTCommand::copyStdout(int32_t* length) {
  int32_t count = 0;
  const char* bytes = getStdout(&count);
  return copy_of(bytes, count, length);
}

char* UTCommand::copyStderr(int32_t* length) {
  int32_t count = 0;
  const char* bytes = getStderr(&count);
  return copy_of(bytes, count, length);
}

void UTCommand::compactOutput() {
  if (_stdout.buffer != nullptr) _stdout.buffer->compact();
  if (_stderr.buffer != nullptr) _stderr.buffer->compact();
}
