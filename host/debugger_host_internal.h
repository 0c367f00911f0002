// What the answers of the debugger host share: putting a host error into a reply.
#pragma once

#include "host/debugger_host.h"
#include "host/target/sim_text.h"
#include "shared/indgen.h"

namespace flashhost::detail {

template <class Frame>
constexpr bool has_einfo = requires(Frame& f) { f.einfo; };

/// Puts a failed status into the reply's error record, when the function has one and the
/// caller asked for it; the outputs stay cleared either way.
template <class Frame>
void report(Frame& f, const sim::HostStatus& status) {
  if constexpr (has_einfo<Frame>) {
    if (status.ok() || !f.einfo_set.held) return;
    f.einfo.held.reset();
    f.einfo.held.id = static_cast<int32_t>(status.id);
    f.einfo.held.str = gen_strdup(status.text.c_str());
  }
}

/// Whether the request names this host's target; otherwise the error of an unknown handle.
template <class Frame>
bool known_target(Frame& f) {
  if (f.ti.held == DebuggerHost::target_handle) return true;
  report(f, {host_error::no_target,
             sim::format("no target with handle 0x%llx", static_cast<unsigned long long>(f.ti.held))});
  return false;
}

}  // namespace flashhost::detail
