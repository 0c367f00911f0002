// Helpers of the FlashDriver tests: text bodies written by the codec and readers over them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shared/zpx_transport/zpx_packet.h"

namespace fdtest {

/// A message whose body the codec's writers fill.
inline std::unique_ptr<ZPXMessage> new_body() {
  return std::make_unique<ZPXMessage>(2, 1, ZPX_TYPE_TEXT, 0, 0, 0, 1, 1);
}

/// The body text written so far.
inline std::string body_of(ZPXMessage& message) {
  const char* begin = message.getBody();
  return std::string(begin, reinterpret_cast<const char*>(message.buffer()._end) - begin);
}

/// A reader over a body text.
inline std::unique_ptr<ZPXReceivedMessage> reader(const std::string& body) {
  return std::make_unique<ZPXReceivedMessage>(body.c_str());
}

/// A reader over what message's body holds.
inline std::unique_ptr<ZPXReceivedMessage> reader(ZPXMessage& message) {
  return reader(body_of(message));
}

}  // namespace fdtest
