// Reading and changing switch values, and the names of their sources.
#include <iterator>

#include "gen_switch.h"
#include "gen_switch_internal.h"
#include "genout.h"
#include "indgen.h"

namespace {

// Indexed by a record's source, so the order must follow the KSWITCH_SOURCE_ constants.
constexpr const char* source_names[] = {
    "Compiled In", "Environment Variable", "KSW File", "Command Line", "Command Line Arg",
    "Runtime",
};
// Fails to compile when a source is added after the last one without a name. It checks the number
// of names, not their order.
static_assert(std::size(source_names) == KSWITCH_SOURCE_RUNTIME + 1);

// Tested here rather than by a call, as it stands on every read.
void assert_carried(const KSwitch* ksw, int32_t line) {
  if (ksw->real_switch_ptr != nullptr) return;
  gen_assert(0, "ksw->real_switch_ptr != ((void *)0)", ksw_source_path, line, 0);
}

// Before initialisation completes any record may still be registered; after it, only the
// records registered by then count. 0 for a record that must be left alone.
bool ready_for_use(KSwitch* ksw, const char* unregistered_message) {
  // Registers the whole section on the first access. The KSwitch_Register call below then matters
  // for records outside it and returns at once for those already done.
  KSwitch_RegisterSection();
  if (!ksw_state.init_complete) {
    KSwitch_Register(ksw);
    return true;
  }
  if (ksw->registered) return true;
  gen_error(unregistered_message, ksw->name);
  return false;
}

void warn_change_after_use(const char* name) {
  gen_warning("Changing switch %s which has been used in the past.\n", name);
}

void set_runtime_value(KSwitch* carrier, unsigned char value) {
  carrier->value = value;
  carrier->source = KSWITCH_SOURCE_RUNTIME;
}

}  // namespace

// Reading also marks the carrier as used, which later makes a change give a warning. All aliases
// of a name share that mark, because it is kept on the carrier.
unsigned char KSwitch_GetValue(KSwitch* ksw) {
  const bool before_init = !ksw_state.init_complete;
  if (!ready_for_use(ksw,
                     "Unregistered switch %s is being used after switch initialization is "
                     "complete.\n")) {
    // An unregistered record reads as 1 after initialisation, whatever its own value field holds.
    return 1;
  }
  if (before_init) {
    assert_carried(ksw, 649);
    ksw->real_switch_ptr->used_before_init = 1;
  }
  assert_carried(ksw, 655);
  KSwitch* carrier = ksw->real_switch_ptr;
  carrier->used = 1;
  return carrier->value;
}

// The warnings do not stop the change. A switch read before initialisation carries both marks and
// so draws both warnings, even if the value stays the same. Any non-zero value is stored as 1, and
// an equal value keeps the old source.
void KSwitch_SetValue(KSwitch* ksw, unsigned char value) {
  if (!ready_for_use(ksw,
                     "Unregistered switch %s is being modified after switch initialization is "
                     "complete.\n")) {
    return;
  }
  assert_carried(ksw, 677);
  KSwitch* carrier = ksw->real_switch_ptr;
  if (carrier->used_before_init) {
    gen_warning("Attempting to modify switch %s that was used before being initialized.\n",
                ksw->name);
  }
  if (carrier->used) warn_change_after_use(ksw->name);
  const unsigned char normalised = value != 0 ? 1 : 0;
  if (normalised != carrier->value) set_runtime_value(carrier, normalised);
}

// Unlike KSwitch_SetValue, this warns about earlier use only when the value really changes. With
// force, a name missing from the table is still accepted.
int KSwitch_SetByName(const char* name, unsigned char value, unsigned char force) {
  if (!ksw_state.init_complete) {
    gen_error("Attempted to modify switch by name before initialization is done.\n");
    return 0;
  }
  if (name == nullptr || *name == '\0') return 0;
  const unsigned char normalised = value != 0 ? 1 : 0;
  KSwitch* ksw = KSwitch_Lookup(ksw_state.db, name);
  if (ksw != nullptr) {
    assert_carried(ksw, 725);
    KSwitch* carrier = ksw->real_switch_ptr;
    if (normalised != carrier->value) {
      if (carrier->used) warn_change_after_use(name);
      set_runtime_value(carrier, normalised);
    }
  } else if (!force) {
    gen_warning("Unknown switch name %s, ignoring.\n", name);
    return 0;
  }
  // Reached for an unchanged value and for a forced unknown name too, so both are recorded for
  // passing on.
  KSwitch_AddPassOn(name, normalised);
  return 1;
}

const char* KSwitch_SourceName(const KSwitch* ksw) {
  // An alias reports its carrier's source; a record not yet registered has no carrier and reports
  // its own.
  const KSwitch* carrier = ksw->real_switch_ptr != nullptr ? ksw->real_switch_ptr : ksw;
  if (carrier->source >= std::size(source_names)) return "Unknown";
  return source_names[carrier->source];
}
