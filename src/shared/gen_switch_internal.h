// State and internal operations that the registry's source files share.
#pragma once

#include <cstdint>

#include "gen_switch.h"

/// Chain heads of the switch table: a prime, so that similar names spread.
inline constexpr uint32_t ksw_db_size = 8419;

/// The source path that the registry's assertions report.
inline constexpr const char* ksw_source_path = "../src/shared/gen_switch";

/// One registered record in a chain of the table.
struct KSwitchDbEntry {
  uint64_t key;
  KSwitch* ksw;
  KSwitchDbEntry* next;
};

/// A switch-file setting not yet claimed by a registered switch.
struct KSwitchPending {
  char* name;
  int32_t value;
  KSwitchPending* next;
};

/// Longest module file name kept.
inline constexpr uint32_t ksw_max_module_name = 4096;

/// The registry's process-wide state; constant-initialised, as it is used while the
/// module loads.
struct KSwitchState {
  KSwitchDbEntry* db[ksw_db_size];
  KSwitchPending* pending_ksw_list;
  KSwitchPending* pending_tail;
  KSwitchPassOn* pass_on_list;
  KSwitchPassOn* pass_on_tail;
  char module_file_name[ksw_max_module_name + 1];
  unsigned char module_file_name_known;
  unsigned char section_registered;
  unsigned char ksw_file_read;
  unsigned char args_taken;
  unsigned char export_used;
  unsigned char init_complete;
};

extern KSwitchState ksw_state;

/// The name's hash: h * 37 + tolower(c) over its characters, wrapping in 64 bits.
uint64_t KSwitch_Hash(const char* name);
/// The first record of db registered under name (ASCII case folded), or null.
KSwitch* KSwitch_Lookup(KSwitchDbEntry** db, const char* name);
/// Appends the record at the end of its chain.
void KSwitch_Insert(KSwitchDbEntry** db, KSwitch* ksw);
/// Registers the record once: as an alias of an earlier one of its name, or in the table
/// with the environment and the switch file applied.
void KSwitch_Register(KSwitch* ksw);
/// Registers every record of this module's section, once per process.
void KSwitch_RegisterSection();
/// True with the bounds of this module's switch section.
bool KSwitch_FindSection(KSwitch** start, KSwitch** end);
/// Reads the module's switch file into the pending list, once per process.
void KSwitch_ReadKswFile();
/// Applies and removes the pending settings of the record's name.
void KSwitch_ApplyPending(KSwitch* ksw);
/// Warns about and removes every pending setting.
void KSwitch_DropPending();
/// Removes every pending setting without a word.
void KSwitch_ReleasePending();
/// The file name of the module that holds the registry, found once.
const char* KSwitch_GetModuleFileName();
/// True when a and b are equal ignoring case and the kind of path separator.
bool KSwitch_SameFile(const char* a, const char* b);
/// Appends the "-KTXArg" text for the setting and exports it to the environment.
void KSwitch_AddPassOn(const char* name, unsigned char value);
/// Releases every pass-on text.
void KSwitch_ClearPassOn();
