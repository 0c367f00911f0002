// Defaults for the sanitizer runtimes of the test programs. The runtimes read these first
// and the user's ASAN_OPTIONS and UBSAN_OPTIONS after them, so a user's own options add to
// these or override them.

// Oversized requests must reach the library's own out-of-memory report, not the
// sanitizer's.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:print_stacktrace=1";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
