// Shared fixture of the target-address tests: the mode starts and ends at its load value
// and every message is captured.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/flash/gadr.h"
#include "services/flash/gadr_testing.h"
#include "shared/genout.h"
#include "support/capture.h"

namespace gadrtest {

/// An address holding the 64-bit value v.
inline gadr addr(uint64_t v) {
  gadr a;
  gadr_from_u64(&a, v);
  return a;
}

/// An address of mode 1 with that segment and offset.
inline gadr seg_addr(uint32_t segment, uint32_t offset) {
  return gadr{(segment << 16) | offset, 0};
}

/// The 64-bit value of a.
inline uint64_t value(const gadr& a) { return gadr_to_u64(&a); }

class GadrTest : public testing::Test {
 protected:
  void SetUp() override { gadr_reset_for_testing(); }
  void TearDown() override { gadr_reset_for_testing(); }

  /// The messages reported since the last call, each prefixed "E:" (error) or "W:" (warning).
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    const std::vector<ktxtest::CapturedMessage>& all = _capture.messages();
    for (; _seen < all.size(); ++_seen) {
      const ktxtest::CapturedMessage& m = all[_seen];
      const char* prefix = m.level == GEN_LEVEL_ERROR     ? "E:"
                           : m.level == GEN_LEVEL_WARNING ? "W:"
                                                          : "?:";
      out.push_back(prefix + m.text);
    }
    return out;
  }

  /// True when nothing was reported since the last call of messages.
  bool quiet() const { return _capture.messages().size() == _seen; }

 private:
  ktxtest::MessageCapture _capture;
  size_t _seen = 0;
};

}  // namespace gadrtest
