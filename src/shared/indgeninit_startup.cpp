// Library start-up: program name and path, sockets, file mode, switches, the thread's
// trace record and viewpathing.
#include <cstring>

#include "gen_switch.h"
#include "indgen.h"
#include "indgeninit.h"
#include "indgeninit_internal.h"
#include "indgeninit_testing.h"
#include "indgensys.h"
#include "libvp.h"
#include "platform/plat_system.h"
#include "skeld_log.h"

KSWITCH_DEFINE(SkeldLogArgsOnStartup, 1);

constinit unsigned char gen_init_thread_log_done = 0;

namespace {

constexpr uint32_t normal_priority_class = 0x20;
constexpr uint16_t sockets_version = 0x0101;
constexpr size_t module_name_size = 261;

constinit unsigned char switches_initialised = 0;

// The module's file name when the given path is relative; the buffer comes from the
// allocation hook and stays empty when the name cannot be found.
char* module_path_buffer() {
  auto* buffer = static_cast<char*>(gen_calloc_hook(module_name_size, 1));
  plat::executable_file_name(buffer, module_name_size);
  return buffer;
}

// The last component, without its extension only when that is ".exe".
char* program_name_of(const char* base) {
  if (gen_hasext(base, ".exe")) return gen_replaceext(base, nullptr);
  return gen_strdup(base);
}

void record_program(const char* path) {
  char* name = program_name_of(gen_basename(path));
  gen_setprogname(name);
  gen_free_hook(name);
  gen_setprogpath(path);
}

bool has_blank(const char* text) { return std::strchr(text, ' ') != nullptr; }

// Blank-separated arguments, those with a blank in double quotation marks.
char* joined_arguments(int32_t argc, char** argv) {
  int64_t capacity = argc;
  int64_t used = 0;
  auto* text = static_cast<char*>(gen_calloc_hook(static_cast<uint64_t>(capacity), 1));
  for (int32_t i = 0; i < argc; ++i) {
    const char* argument = argv[i] != nullptr ? argv[i] : "";
    const auto length = static_cast<int64_t>(std::strlen(argument));
    // Room for the separator, both quotation marks and the terminator.
    while (used + length + 4 > capacity) capacity *= 2;
    text = static_cast<char*>(gen_realloc_hook(text, capacity));
    if (i > 0) text[used++] = ' ';
    const bool quoted = has_blank(argument);
    if (quoted) text[used++] = '"';
    std::memcpy(text + used, argument, static_cast<size_t>(length));
    used += length;
    if (quoted) text[used++] = '"';
  }
  text[used] = '\0';
  return text;
}

void log_arguments(int32_t argc, char** argv) {
  if (argc <= 0 || argv[0] == nullptr || argv[0][0] == '\0') return;
  char* text = joined_arguments(argc, argv);
  SKELD_LogText("PROGRAM_ARGS", text);
  gen_free_hook(text);
}

}  // namespace

void gen_init(int32_t* argc, char** argv, int32_t reserved, int32_t viewpath_mode) {
  gen_init_core(argc, argv, reserved, viewpath_mode);
  if (KSwitch_GetValue(&SkeldLogArgsOnStartup)) log_arguments(*argc, argv);
}

void gen_init_from_path(const char* program_path, int32_t reserved, int32_t viewpath_mode) {
  char* argv[] = {const_cast<char*>(program_path), nullptr};
  int32_t argc = 1;
  gen_init_core(&argc, argv, reserved, viewpath_mode);
}

void gen_init_core(int32_t* argc, char** argv, int32_t reserved, int32_t viewpath_mode) {
  gen_set_memory_priority();
  indgeninit_sockets_result = plat::sockets_startup(sockets_version);
  const char* path = argv[0];
  char* module_path = nullptr;
  if (!gen_isabspath(path)) {
    module_path = module_path_buffer();
    path = module_path;
  }
  plat::set_binary_file_mode();
  record_program(path);
  if (!switches_initialised) {
    KSwitch_InitFromArgs(argc, argv);
    switches_initialised = 1;
  }
  if (!gen_init_thread_log_done) {
    gen_init_thread_log();
    gen_init_thread_log_done = 1;
  }
  gen_viewpathing(viewpath_mode);
  gen_crash_init(gen_getprogpath(), reserved);
  if (module_path != nullptr) gen_free_hook(module_path);
}

int32_t gen_set_memory_priority() {
  const uint32_t priority_class = plat::process_priority_class();
  if (priority_class != normal_priority_class) return static_cast<int32_t>(priority_class);
  // Neither memory-priority call of the original platform exists here, which it answers
  // with 0.
  return 0;
}

void gen_crash_init(const char* /*program_path*/, int32_t /*reserved*/) { gen_crash_start(); }

void gen_crash_start() {}

void gen_crash_noop1() {}

void gen_crash_noop2() {}

int32_t gen_stub_zero() { return 0; }

void gen_init_reset_for_testing() {
  switches_initialised = 0;
  gen_init_thread_log_done = 0;
  indgeninit_destructed = 0;
  indgeninit_sockets_result = -1;
}
