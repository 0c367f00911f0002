// The module's switch file: its name from the module's own file name, its lines, and the
// settings that wait there for a switch to claim them.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "gen_switch.h"
#include "gen_switch_internal.h"
#include "gen_switch_testing.h"
#include "genout.h"
#include "indgen.h"
#include "libvp.h"
#include "platform/plat_module.h"

namespace {

constexpr const char* fallback_module_name = "UNABLE_TO_LOAD_MODULE_FILENAME";

constinit char* module_name_for_testing = nullptr;

// Printable and not blank, as the C locale's isgraph, whatever locale the host set.
bool is_graphic(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f;
}

const char* skip_space(const char* p) {
  while (gen_isspace(*p)) ++p;
  return p;
}

void append_pending(char* name, int32_t value) {
  auto* entry = static_cast<KSwitchPending*>(gen_calloc_hook(1, sizeof(KSwitchPending)));
  entry->name = name;
  entry->value = value;
  if (ksw_state.pending_tail != nullptr) {
    ksw_state.pending_tail->next = entry;
  } else {
    ksw_state.pending_ksw_list = entry;
  }
  ksw_state.pending_tail = entry;
}

int32_t saturated(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// A decimal number as a "%d" scan reads one: an optional sign and at least one digit.
bool scan_decimal(const char* text, int32_t& value, const char*& end) {
  const char* digits = text + (*text == '+' || *text == '-' ? 1 : 0);
  if (*digits < '0' || *digits > '9') return false;
  char* stop = nullptr;
  const int saved_errno = errno;
  value = saturated(gen_strtoll(text, &stop, 10));
  errno = saved_errno;
  end = stop;
  return true;
}

// The value part of a line whose name has been read; name is owned and handed on or freed.
void parse_value(const char* text, int32_t line_number, char* name) {
  int32_t value = 0;
  const char* end = nullptr;
  if (!scan_decimal(text, value, end)) {
    gen_warning("Invalid switch value format on line %d for switch %s\n", line_number, name);
  } else if (value != 0 && value != 1) {
    gen_warning("Invalid switch value %d on line %d for switch %s\n", value, line_number, name);
  } else if (*skip_space(end) != '\0') {
    gen_warning("Trailing garbage after switch on line %d for switch %s\n", line_number, name);
  } else {
    append_pending(name, value);
    return;
  }
  gen_free_hook(name);
}

// name, white space, 0 or 1, optional white space; blank lines and "#" lines are skipped.
void parse_line(const char* line, int32_t line_number) {
  const char* p = skip_space(line);
  if (*p == '\0' || *p == '#') return;
  const char* name_start = p;
  while (is_graphic(*p)) ++p;
  if (!gen_isspace(*p)) {
    gen_warning("Invalid switch format on line %d: %s\n", line_number, line);
    return;
  }
  parse_value(skip_space(p), line_number, gen_strndup(name_start, p - name_start));
}

void remove_pending(KSwitchPending* entry, KSwitchPending* previous) {
  if (previous == nullptr) {
    ksw_state.pending_ksw_list = entry->next;
  } else {
    previous->next = entry->next;
  }
  if (ksw_state.pending_tail == entry) ksw_state.pending_tail = previous;
  gen_free_hook(entry->name);
  gen_free_hook(entry);
}

}  // namespace

void KSwitch_ReadKswFile() {
  if (ksw_state.ksw_file_read) return;
  ksw_state.ksw_file_read = 1;
  char* path = gen_replaceext(KSwitch_GetModuleFileName(), "ksw");
  FILE* stream = V_fopen(path, "rt");
  gen_free_hook(path);
  if (stream == nullptr) return;
  char* buffer = nullptr;
  int32_t size = 0;
  int32_t line_number = 0;
  while (const char* line = gen_readline(stream, &buffer, &size)) parse_line(line, ++line_number);
  gen_free_hook(buffer);
  std::fclose(stream);
}

void KSwitch_ApplyPending(KSwitch* ksw) {
  KSwitchPending* previous = nullptr;
  KSwitchPending* entry = ksw_state.pending_ksw_list;
  while (entry != nullptr) {
    KSwitchPending* next = entry->next;
    if (!gen_strequal(entry->name, ksw->name)) {
      previous = entry;
      entry = next;
      continue;
    }
    const unsigned char value = entry->value != 0 ? 1 : 0;
    if (value != ksw->value) {
      ksw->value = value;
      ksw->source = KSWITCH_SOURCE_KSW_FILE;
    }
    remove_pending(entry, previous);
    entry = next;
  }
}

void KSwitch_DropPending() {
  for (const KSwitchPending* entry = ksw_state.pending_ksw_list; entry != nullptr;
       entry = entry->next) {
    gen_warning("Unknown switch specified in .ksw file: %s\n", entry->name);
  }
  KSwitch_ReleasePending();
}

void KSwitch_ReleasePending() {
  while (KSwitchPending* entry = ksw_state.pending_ksw_list) remove_pending(entry, nullptr);
  ksw_state.pending_tail = nullptr;
}

const char* KSwitch_GetModuleFileName() {
  if (module_name_for_testing != nullptr) return module_name_for_testing;
  char* name = ksw_state.module_file_name;
  if (ksw_state.module_file_name_known) return name;
  ksw_state.module_file_name_known = 1;
  // Any code of the registry lies in the module whose switch file is wanted.
  const void* own_code = reinterpret_cast<const void*>(&KSwitch_GetModuleFileName);
  int err = plat::module_file_name(own_code, name, sizeof ksw_state.module_file_name);
  if (err == 0) return name;
  if (err != ENOENT) gen_error("Unable to determine module filename.\n");
  std::snprintf(name, sizeof ksw_state.module_file_name, "%s", fallback_module_name);
  return name;
}

void KSwitch_SetModuleFileNameForTesting(const char* name) {
  gen_free_hook(module_name_for_testing);
  module_name_for_testing = gen_strdup(name);
}
