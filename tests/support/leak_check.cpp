// Once a process ends through the library's exit hook, releases are off by design, so
// a leak report from that process would only list what the exit deliberately kept.
#include "shared/indgen.h"

extern "C" int __lsan_is_turned_off() { return gen_free_hook == gen_exit_free_noop; }
