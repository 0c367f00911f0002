// svc_router's command line: svc_router [-port n] [-sr_zone zone] [-budget_mb n] [-trace].
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "router.h"
#include "shared/indgen.h"

namespace {

// Turns the command line into a RouterOptions, or says on standard error why it cannot. The
// arguments are walked once from left to right: an option with a value consumes the argument after
// it, and numbers pass a strict range check before they are stored. The first fault ends the walk
// with false, on which main exits with 2 before a Router exists. Options not given keep the
// defaults of RouterOptions, and a repeated option keeps its last value.
constexpr const char* kUsage =
    "usage: svc_router [-port n] [-sr_zone zone] [-budget_mb n] [-trace]\n"
    "  -port n       the TCP port on 127.0.0.1, 0 to 65535 (0: one the system gives)\n"
    "  -sr_zone zone the zone of the rendezvous file (none: the file without a zone)\n"
    "  -budget_mb n  MiB of queued input and output for all plugins together (default 512)\n"
    "  -trace        trace every plugin's messages on standard error\n";
constexpr uint32_t kMaxPort = 0xFFFF;
constexpr uint32_t kMaxBudgetMiB = 1u << 20;

// A whole number in C notation (decimal, 0x hexadecimal, 0 octal) no larger than max: a sign,
// blanks or a trailing rest would otherwise turn into some other number quietly.
bool parse_number(const char* text, uint32_t max, uint32_t& out) {
  // Requiring a digit first refuses "-1", "+5", " 5" and the empty string before any conversion.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const uint32_t value = gen_strtoul(text, &end, 0);
  // "80x" stops the conversion at the x, so *end is not the terminator and the text is refused.
  // out is written only on success.
  if (errno != 0 || end == nullptr || *end != '\0' || value > max) return false;
  out = value;
  return true;
}

bool usage_error(const char* what, const char* value) {
  std::fprintf(stderr, "svc_router: invalid %s \"%s\"\n%s", what, value, kUsage);
  return false;
}

}  // namespace

bool router_parse_options(int argc, char** argv, RouterOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    uint32_t number = 0;
    // An option that takes a value but stands last fails this test and falls through to the usage
    // text.
    if (std::strcmp(argv[i], "-port") == 0 && has_value) {
      if (!parse_number(argv[++i], kMaxPort, number)) return usage_error("port", argv[i]);
      options.port = static_cast<int32_t>(number);
    } else if (std::strcmp(argv[i], "-budget_mb") == 0 && has_value) {
      if (!parse_number(argv[++i], kMaxBudgetMiB, number) || number == 0) {
        return usage_error("budget", argv[i]);
      }
      // The shift is done in 64 bits: 512 MiB becomes 536870912 bytes, and the largest budget,
      // 2^20 MiB, becomes 2^40.
      options.budget_bytes = int64_t{number} << 20;
    } else if (std::strcmp(argv[i], "-sr_zone") == 0 && has_value) {
      options.zone = argv[++i];
    } else if (std::strcmp(argv[i], "-trace") == 0) {
      options.trace = true;
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return false;
    }
  }
  return true;
}
