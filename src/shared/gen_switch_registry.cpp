// The switch table, registration of records and of this module's switch section, and the
// queries over what is registered.
#include <cstring>

#include "gen_switch.h"
#include "gen_switch_internal.h"
#include "gen_switch_testing.h"
#include "indgen.h"
#include "indgensys.h"

// Bounds of this module's switch section, provided by the linker. Hidden, so that a
// module finds its own records and never those of another module.
extern "C" __attribute__((visibility("hidden"))) KSwitch __start_kswitch[];
// One past the last record. The linker supplies __start_ and __stop_ symbols for a section whose
// name is a valid C identifier, here kswitch.
extern "C" __attribute__((visibility("hidden"))) KSwitch __stop_kswitch[];

// The example definition; it also keeps the section, and with it the linker's bounds,
// present in every module that holds the registry.
KSWITCH_DEFINE(SampleKSwitch, 0);

// Constant-initialised, so the table is already empty and usable when a static initialiser
// elsewhere reads a switch before main.
constinit KSwitchState ksw_state = {};

namespace {

// The compiled-in values of the section's records, taken before the first registration
// could change them; only the test reset reads them back.
constinit unsigned char* compiled_values = nullptr;

// Folds ASCII letters only, whatever the locale: 'Q' (81) becomes 81 - 65 + 97 = 113, 'q'. The
// unsigned result keeps bytes above 127 positive when KSwitch_Hash adds them.
unsigned char ascii_lower(char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// Called when a name is already in the table. The same file and line means one definition seen
// through several records, which is accepted; any other pair is fatal.
void check_alias(const KSwitch* ksw, const KSwitch* found) {
  if (KSwitch_SameFile(ksw->file, found->file)) {
    if (ksw->line == found->line) return;
    gen_fatal(1, "Error: KSwitch %s is defined on multiple lines of the same file: %s#(%d,%d)\n",
              ksw->name, found->file, static_cast<int32_t>(ksw->line),
              static_cast<int32_t>(found->line));
    return;
  }
  gen_fatal(1, "Error: KSwitch %s is defined in multiple files (%s, %s)\n", ksw->name, ksw->file,
            found->file);
}

// Only a value of exactly "0" or "1" counts; anything else is ignored without a word.
void apply_environment(KSwitch* ksw) {
  char* variable = gen_strjoin2("KTX_KSW_", ksw->name);
  const char* text = gen_getenv(variable, nullptr);
  gen_free_hook(variable);
  // The order matters: an empty text fails the test of text[0], so text[1] is read only when a
  // first character exists. "10" and "true" are both rejected here.
  if (text == nullptr || (text[0] != '0' && text[0] != '1') || text[1] != '\0') return;
  unsigned char value = text[0] == '1' ? 1 : 0;
  // A variable that repeats the present value leaves the source alone, so the source names what
  // last changed the value, not what last confirmed it.
  if (value == ksw->value) return;
  ksw->value = value;
  ksw->source = KSWITCH_SOURCE_ENVIRONMENT;
}

// Must run before the section's first registration, since apply_environment and the switch file
// may overwrite values. Later calls keep the first snapshot, even after a test reset.
void remember_compiled_values(const KSwitch* start, const KSwitch* end) {
  if (compiled_values != nullptr || start == end) return;
  compiled_values = static_cast<unsigned char*>(gen_calloc_hook(end - start, 1));
  for (const KSwitch* k = start; k < end; ++k) compiled_values[k - start] = k->value;
}

}  // namespace

// Names that differ only in ASCII case get the same hash. For "ab" or "AB", h goes 0, 97, then 97
// * 37 + 98 = 3687. Long names wrap modulo 2^64.
uint64_t KSwitch_Hash(const char* name) {
  gen_assert(name != nullptr, "name != ((void *)0)", ksw_source_path, 54, 0);
  uint64_t h = 0;
  for (const char* p = name; *p != '\0'; ++p) h = h * 37 + ascii_lower(*p);
  return h;
}

KSwitch* KSwitch_Lookup(KSwitchDbEntry** db, const char* name) {
  gen_assert(db != nullptr, "db != ((void *)0)", ksw_source_path, 71, 0);
  gen_assert(name != nullptr, "name != ((void *)0)", ksw_source_path, 72, 0);
  const uint64_t h = KSwitch_Hash(name);
  for (KSwitchDbEntry* entry = db[h % ksw_db_size]; entry != nullptr; entry = entry->next) {
    // The full hash is compared first, so the text comparison runs only for entries whose 64-bit
    // keys agree.
    if (entry->key == h && gen_strequal(entry->ksw->name, name)) return entry->ksw;
  }
  return nullptr;
}

// The caller must have found the name absent with KSwitch_Lookup. The table keeps a pointer to the
// record, not a copy, so the record must outlive its entry.
void KSwitch_Insert(KSwitchDbEntry** db, KSwitch* ksw) {
  gen_assert(db != nullptr, "db != ((void *)0)", ksw_source_path, 95, 0);
  gen_assert(ksw != nullptr, "ksw != ((void *)0)", ksw_source_path, 96, 0);
  const uint64_t h = KSwitch_Hash(ksw->name);
  auto* fresh = static_cast<KSwitchDbEntry*>(gen_calloc_hook(1, sizeof(KSwitchDbEntry)));
  fresh->key = h;
  fresh->ksw = ksw;
  KSwitchDbEntry** link = &db[h % ksw_db_size];
  // Walking the links rather than the entries lets the final store serve both an empty bucket and
  // the end of a chain. The assertion demands that neither hash nor name repeats within the
  // bucket.
  for (; *link != nullptr; link = &(*link)->next) {
    const KSwitchDbEntry* entry = *link;
    gen_assert(h != entry->key && !gen_strequal(ksw->name, entry->ksw->name),
               "hash_val != entry->key && !gen_strequal(ksw->name, entry->ksw->name)",
               ksw_source_path, 114, 0);
  }
  *link = fresh;
}

bool KSwitch_SameFile(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_lower(*a) == ascii_lower(*b)) continue;
    if (gen_ispathsep(*a) && gen_ispathsep(*b)) continue;
    return false;
  }
  // Equal only when both texts end together: "a.h" against "a.hpp" stops with '\0' against 'p' and
  // gives false.
  return *a == *b;
}

void KSwitch_Register(KSwitch* ksw) {
  if (ksw->registered) return;
  if (ksw_state.init_complete) {
    gen_fatal(1, "Switch %s being registered after initialization is complete.\n", ksw->name);
    return;
  }
  // Set before the lookup so that a repeated call for this record returns at once.
  ksw->registered = 1;
  // A second record of a known name becomes an alias. It is never inserted, and reads and changes
  // go through real_switch_ptr to the first record, which carries the value.
  if (KSwitch* found = KSwitch_Lookup(ksw_state.db, ksw->name)) {
    check_alias(ksw, found);
    ksw->real_switch_ptr = found;
    return;
  }
  // The record must be in the table and point to itself before values are applied. The environment
  // is applied first, then the switch file is read and the pending settings for this record are
  // applied.
  KSwitch_Insert(ksw_state.db, ksw);
  ksw->real_switch_ptr = ksw;
  apply_environment(ksw);
  KSwitch_ReadKswFile();
  KSwitch_ApplyPending(ksw);
}

bool KSwitch_FindSection(KSwitch** start, KSwitch** end) {
  *start = __start_kswitch;
  *end = __stop_kswitch;
  return *start < *end;
}

void KSwitch_RegisterSection() {
  if (ksw_state.section_registered) return;
  // Set before the loop, so the section is walked once however many accesses ask for it. The walk
  // has to come before init_complete is set, because KSwitch_Register is fatal for new records
  // afterwards.
  ksw_state.section_registered = 1;
  KSwitch* start = nullptr;
  KSwitch* end = nullptr;
  if (!KSwitch_FindSection(&start, &end)) return;
  remember_compiled_values(start, end);
  for (KSwitch* k = start; k < end; ++k) KSwitch_Register(k);
}

KSwitch* KSwitch_Find(const char* name) { return KSwitch_Lookup(ksw_state.db, name); }

// The count is added to what the caller stored, so *num_switches must be 0 on entry. The first
// pass sizes the array and the second fills it in bucket order, not by name. Aliases do not
// appear, as they are not in the table.
void KSwitch_GetAll(uint32_t* num_switches, KSwitch*** ksw_array) {
  gen_assert(num_switches != nullptr, "num_switches != ((void *)0)", ksw_source_path, 829, 0);
  gen_assert(ksw_array != nullptr, "ksw_array != ((void *)0)", ksw_source_path, 830, 0);
  for (KSwitchDbEntry* head : ksw_state.db) {
    for (KSwitchDbEntry* entry = head; entry != nullptr; entry = entry->next) ++*num_switches;
  }
  *ksw_array = static_cast<KSwitch**>(gen_calloc_hook(*num_switches, sizeof(KSwitch*)));
  uint32_t found = 0;
  for (KSwitchDbEntry* head : ksw_state.db) {
    for (KSwitchDbEntry* entry = head; entry != nullptr; entry = entry->next) {
      gen_assert(found < *num_switches, "found < *num_switches", ksw_source_path, 844, 0);
      gen_assert(entry->ksw != nullptr, "entry->ksw != ((void *)0)", ksw_source_path, 845, 0);
      gen_assert(entry->ksw->real_switch_ptr != nullptr,
                 "entry->ksw->real_switch_ptr != ((void *)0)", ksw_source_path, 846, 0);
      (*ksw_array)[found++] = entry->ksw->real_switch_ptr;
    }
  }
  gen_assert(found == *num_switches, "found == *num_switches", ksw_source_path, 852, 0);
}

void KSwitch_ResetForTesting() {
  for (KSwitchDbEntry*& head : ksw_state.db) {
    while (KSwitchDbEntry* entry = head) {
      // The head moves on before the entry is freed, since the next pointer lives inside the
      // entry.
      head = entry->next;
      gen_free_hook(entry);
    }
  }
  KSwitch_ReleasePending();
  KSwitch_ClearPassOn();
  KSwitch* start = nullptr;
  KSwitch* end = nullptr;
  if (compiled_values != nullptr && KSwitch_FindSection(&start, &end)) {
    for (KSwitch* k = start; k < end; ++k) {
      *k = KSwitch{k->name, compiled_values[k - start], nullptr, 0, 0, 0,
                   KSWITCH_SOURCE_COMPILED_IN, k->file, k->line};
    }
  }
  // Comes last: the loops above need the old chains, and overwriting the state earlier would lose
  // the entries still to be freed.
  ksw_state = KSwitchState{};
}
