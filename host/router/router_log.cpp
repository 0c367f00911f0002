// svc_router's log of the requests it does not answer: one line per request, kept to a
// steady rate with a count of what was left out, and a plugin's own log text cut short, so
// that a plugin sending without pause cannot grow the log without bound.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "router.h"
#include "platform/plat_clock.h"
#include "shared/genout.h"

namespace {

constexpr double kBurstLines = 200;
constexpr double kLinesPerSecond = 20;
constexpr size_t kMaxMessageChars = 1000;

}  // namespace

bool RouterLogLimit::admit(uint64_t now_ms) {
  if (_tokens < 0) _tokens = kBurstLines;
  const double refill = static_cast<double>(now_ms - _last_ms) * kLinesPerSecond / 1000;
  _tokens = std::min(kBurstLines, _tokens + refill);
  _last_ms = now_ms;
  if (_tokens < 1) {
    ++_suppressed;
    return false;
  }
  _tokens -= 1;
  return true;
}

uint64_t RouterLogLimit::takeSuppressed() {
  const uint64_t suppressed = _suppressed;
  _suppressed = 0;
  return suppressed;
}

void Router::logRequest(const RouterPlugin& plugin, int32_t id, const SRReceived& v) {
  if (!_log_limit.admit(plat::monotonic_ms())) return;
  if (const uint64_t left_out = _log_limit.takeSuppressed(); left_out > 0) {
    gen_rawmsg("svc_router: %llu requests not logged\n",
                 static_cast<unsigned long long>(left_out));
  }
  if (id == SR_RQ_LogMessageEvent) {
    const char* text = v.text(0) != nullptr ? v.text(0) : "";
    int length = static_cast<int>(std::min<size_t>(std::strlen(text), kMaxMessageChars));
    if (length > 0 && text[length - 1] == '\n') --length;
    gen_rawmsg("svc_router: plugin %d: %.*s\n", plugin.id, length, text);
    return;
  }
  // The value of an environment variable stays out of the log.
  const bool secret = id == SR_RQ_SetEnvironmentVariable;
  gen_rawmsg("svc_router: plugin %d: %s%s\n", plugin.id,
               kServiceRouterRequestTable[id].name, secret ? " (value not shown)" : "");
}
