/*
 * Redirects standard error into a memory file, and the message hooks into a list, and puts both
 * back on destruction.
 */
#include "support/capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace ktxtest {

StderrCapture::StderrCapture() {
  // Text buffered earlier must still go to the old target.
  std::fflush(stderr);
  // An anonymous file: it has no name that another process could open or replace, and it
  // goes away with its last descriptor.
  _capture_fd = memfd_create("ktxtest-stderr", MFD_CLOEXEC);
  if (_capture_fd < 0) throw std::runtime_error("memfd_create failed");
  // Keeps the old target open; the next call closes descriptor 2.
  _saved_fd = dup(2);
  dup2(_capture_fd, 2);
}

StderrCapture::~StderrCapture() {
  // Flushed first, so that captured text does not reach the restored target.
  std::fflush(stderr);
  dup2(_saved_fd, 2);
  close(_saved_fd);
  close(_capture_fd);
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  std::string out;
  char buffer[4096];
  off_t offset = 0;
  ssize_t n;
  // Reading by offset leaves the file position alone, which descriptor 2 shares for its writes.
  while ((n = pread(_capture_fd, buffer, sizeof buffer, offset)) > 0) {
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return out;
}

// The hook gets no context argument, so it finds its object here; one capture may live at a time.
MessageCapture* MessageCapture::current = nullptr;

MessageCapture::MessageCapture()
    : _saved_message(gen_message_hook), _saved_assert(gen_assert_message_hook) {
  current = this;
  gen_message_hook = hook;
  gen_assert_message_hook = hook;
}

MessageCapture::~MessageCapture() {
  gen_message_hook = _saved_message;
  gen_assert_message_hook = _saved_assert;
  current = nullptr;
}

void MessageCapture::hook(unsigned level, const char* format, va_list args) {
  char buffer[8192] = "";
  // Longer messages are cut to 8191 characters.
  if (format != nullptr) vsnprintf(buffer, sizeof buffer, format, args);
  current->_messages.push_back({level, buffer});
}

}  // namespace ktxtest
