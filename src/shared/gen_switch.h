// KSwitch switch registry: named on/off switches compiled in with their defaults and
// overridden by the environment, the module's switch file, the command line or code.
#pragma once

#include <cstdint>

/// Where a switch's value came from.
enum : uint32_t {
  KSWITCH_SOURCE_COMPILED_IN = 0,
  KSWITCH_SOURCE_ENVIRONMENT = 1,
  KSWITCH_SOURCE_KSW_FILE = 2,
  KSWITCH_SOURCE_COMMAND_LINE = 3,
  KSWITCH_SOURCE_COMMAND_LINE_ARG = 4,
  KSWITCH_SOURCE_RUNTIME = 5,
};

/// One switch definition. The value, the source and the used flags change only on the
/// carrying record, real_switch_ptr.
struct KSwitch {
  const char* name;
  unsigned char value;
  KSwitch* real_switch_ptr;
  unsigned char used;
  unsigned char registered;
  unsigned char used_before_init;
  uint32_t source;
  const char* file;
  uint32_t line;
};

// The records of a module lie back to back in its section "kswitch", which the registry
// walks as an array.
static_assert(sizeof(KSwitch) % 8 == 0, "records must tile the section");

/// Places a definition in the module's switch section, kept even when nothing names it.
#define KSWITCH_SECTION __attribute__((section("kswitch"), used, retain, aligned(8)))

/// Defines the switch record `name` with its compiled-in value (0 or 1); a preceding
/// `static` or an anonymous namespace gives it internal linkage.
#define KSWITCH_DEFINE(name, default_value)                                               \
  constinit KSwitch name KSWITCH_SECTION = {#name, (default_value), nullptr, 0, 0, 0,     \
                                            KSWITCH_SOURCE_COMPILED_IN, __FILE__, __LINE__}

/// One argument text of the pass-on list ("-KTXArgX" or "-KTXArgZ" and a switch name).
struct KSwitchPassOn {
  char* text;
  KSwitchPassOn* next;
};

/// The switch's value; reading an unregistered record after initialisation is an error
/// that gives 1.
unsigned char KSwitch_GetValue(KSwitch* ksw);
/// Sets the switch at run time (source 5); nothing changes for an unregistered record
/// after initialisation.
void KSwitch_SetValue(KSwitch* ksw, unsigned char value);
/// 1 when the setting was recorded and passed on (a registered name, or force set), else 0.
int KSwitch_SetByName(const char* name, unsigned char value, unsigned char force);
/// Once per process: registers the section, applies the switch file and consumes the
/// switch options of argv (argc lowered); later calls leave the vector alone.
void KSwitch_InitFromArgs(int32_t* argc, char** argv);
/// Hands this module's pass-on settings to the just-loaded module's own registry when it
/// exports one.
void KSwitch_RegisterSharedLibrary(const char* library_name, void* module);
/// The number of texts inserted after (*argv)[0]: copies of the pass-on texts, in a new
/// vector that replaces *argv; the old array is released when release_old is set.
int32_t KSwitch_InsertPassOnArgs(int32_t* argc, char*** argv, unsigned char release_old);
/// The first node of the pass-on list, or null.
KSwitchPassOn* KSwitch_GetPassOnList();
/// The first record registered under name (ASCII case folded), or null.
KSwitch* KSwitch_Find(const char* name);
/// Adds the number of registered records to *num_switches (0 on entry) and stores a new
/// array of their carrying records in *ksw_array.
void KSwitch_GetAll(uint32_t* num_switches, KSwitch*** ksw_array);
/// "Compiled In", "Environment Variable", "KSW File", "Command Line", "Command Line Arg",
/// "Runtime", or "Unknown" for the carrying record's source.
const char* KSwitch_SourceName(const KSwitch* ksw);

/// The type of the export below, as a loader finds it in another module.
using KSwitchSORegistrationFn = void (*)(const char* library_name, int32_t argc, char** argv);

/// On its first call only: initialises the registry from a copy of the host's vector whose
/// first entry is the library name; no result.
extern "C" __attribute__((visibility("default"))) void KSwitch_SORegistrationCallback(
    const char* library_name, int32_t argc, char** argv);
