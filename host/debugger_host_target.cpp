// The host functions the host answers from the simulated target: identification, memory,
// registers, breakpoints and runs. A failure becomes the reply's error record when the
// caller asked for one; the outputs then stay cleared.
#include "host/debugger_host.h"
#include "host/debugger_host_internal.h"

namespace flashhost {

using detail::report;

namespace {

uint64_t address_of(const gadr& a) { return gadr_to_u64(&a); }

// Gives a view of the frame's array without copying, so it must not outlive the frame. A null
// pointer or a count of zero or less gives an empty span, which keeps a negative count away from
// the cast.
template <typename T>
std::span<const T> elements(const FlashDriverArray<T>& array) {
  if (array.data == nullptr || array.count <= 0) return {};
  return {array.data, static_cast<size_t>(array.count)};
}

}  // namespace

// A foreign handle leaves the address as it was and reports no error, unlike the memory and
// register functions below, which go through known_target.
void DebuggerHost::serve(fd_host::served::get_agent_start_addr& f) {
  if (f.ti.held == target_handle) gadr_from_u64(&f.addr.held, sim::sram_base);
}

void DebuggerHost::serve(fd_host::served::get_cpu_string& f) {
  if (f.ti.held == target_handle) f.cpu_string.held = gen_strdup(_target.cpu_string().c_str());
}

// The figure comes from the host's options and is not asked of the simulated target, so the two
// can be made to differ.
void DebuggerHost::serve(fd_host::served::get_target_ram_bytes& f) {
  if (f.ti.held == target_handle) f.bytes.held = _options.ram_bytes;
}

// A foreign handle reads as false, the same answer as a little-endian target would give.
void DebuggerHost::serve(fd_host::served::is_big_endian& f) { f.big_endian.held = f.ti.held == target_handle; }

void DebuggerHost::serve(fd_host::served::target_clear_bp& f) {
  if (f.ti.held == target_handle) _target.clear_breakpoint(f.bpid.held);
}

void DebuggerHost::serve(fd_host::served::target_read& f) {
  if (!detail::known_target(f)) return;
  // The target writes into a local, so that whatever it leaves there on failure does not reach the
  // reply. report does nothing when the status is ok and can therefore be called in both cases.
  uint64_t value = 0;
  const sim::HostStatus s = _target.read(address_of(f.address.held), f.bits.held, value);
  if (s.ok()) f.val.held = value;
  report(f, s);
}

void DebuggerHost::serve(fd_host::served::target_readarray8& f) {
  if (!detail::known_target(f)) return;
  std::vector<uint8_t> bytes;
  const sim::HostStatus s = _target.read_bytes(address_of(f.address.held), f.size.held, bytes);
  report(f, s);
  // The error is already in the reply at this point, and returning here leaves the data array
  // unallocated. On success the array is sized by the bytes that came back, not by the size
  // requested.
  if (!s.ok()) return;
  f.data.held.allocate(static_cast<int32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), f.data.held.data);
}

void DebuggerHost::serve(fd_host::served::target_regread& f) {
  if (!detail::known_target(f)) return;
  uint64_t value = 0;
  // A null register name is passed on as an empty one, so the target decides how to answer it.
  const sim::HostStatus s = _target.read_register(f.regname.held == nullptr ? "" : f.regname.held, value);
  if (s.ok()) f.val.held = value;
  report(f, s);
}

void DebuggerHost::serve(fd_host::served::target_regwrite& f) {
  if (!detail::known_target(f)) return;
  report(f, _target.write_register(f.regname.held == nullptr ? "" : f.regname.held, f.data.held));
}

void DebuggerHost::serve(fd_host::served::target_run& f) {
  if (!detail::known_target(f)) return;
  const FlashDriverAgent& a = f.agent.held;
  // The agent's record is translated into the simulator's own type, with addresses widened to 64
  // bits. The casts are spelled out because brace initialization rejects narrowing. Only the
  // status of the run goes into the reply; register contents are fetched by separate
  // target_regread requests.
  const sim::AgentRun run{.start_addr = address_of(a.start_addr),
                          .finish_addr = address_of(a.finish_addr),
                          .agent_size = static_cast<uint32_t>(a.agent_size),
                          .safe_begin = address_of(a.safe_begin),
                          .safe_length = static_cast<uint32_t>(a.safe_length),
                          .timeout_ms = static_cast<uint32_t>(a.timeout_ms)};
  report(f, _target.run(run));
}

void DebuggerHost::serve(fd_host::served::target_set_bp& f) {
  if (!detail::known_target(f)) return;
  uint32_t id = 0;
  const sim::HostStatus s = _target.set_breakpoint(address_of(f.address.held), f.bits.held, id);
  // The id is handed out only for a breakpoint that was set; target_clear_bp takes an id back as
  // bpid.
  if (s.ok()) f.id.held = id;
  report(f, s);
}

void DebuggerHost::serve(fd_host::served::target_write& f) {
  if (!detail::known_target(f)) return;
  report(f, _target.write(address_of(f.address.held), f.bits.held, f.data.held));
}

void DebuggerHost::serve(fd_host::served::target_writearray16& f) {
  if (!detail::known_target(f)) return;
  // An empty array still reaches the target, as a write of no elements, and its status is reported
  // like any other.
  report(f, _target.write_halfwords(address_of(f.address.held), elements(f.data.held), f.instructions.held));
}

void DebuggerHost::serve(fd_host::served::target_writearray32& f) {
  if (!detail::known_target(f)) return;
  report(f, _target.write_words(address_of(f.address.held), elements(f.data.held), f.instructions.held));
}

}  // namespace flashhost
