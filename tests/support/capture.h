// Captures of standard error and of the message hook.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "shared/indgen.h"

namespace ktxtest {

/// Redirects descriptor 2 into a temporary file for the life of the object.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  /// Everything written to standard error so far.
  std::string text() const;

 private:
  int _saved_fd;
  int _capture_fd;
};

/// One message that reached the message hook, formatted with vsnprintf.
struct CapturedMessage {
  unsigned level;
  std::string text;
};

/// Replaces the message hook (and the assertion-message hook) for the life of the object.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  const std::vector<CapturedMessage>& messages() const { return _messages; }

 private:
  static void hook(unsigned level, const char* format, va_list args);
  static MessageCapture* current;
  gen_message_fn _saved_message;
  gen_message_fn _saved_assert;
  std::vector<CapturedMessage> _messages;
};

}  // namespace ktxtest
