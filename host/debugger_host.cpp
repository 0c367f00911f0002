// One answer: the request's inputs read into the host function's frame, the injected
// host-call failure, the function's handler (or the refusal of one this host does not
// answer), the outputs written, and the host-call log. The handlers are in
// debugger_host_banks.cpp and debugger_host_target.cpp.
#include "host/debugger_host.h"
#include "host/debugger_host_internal.h"
#include "services/flash/flashdriver_server_calls.h"

#include <algorithm>
#include <type_traits>


namespace flashhost {

using detail::has_einfo;
using detail::report;

namespace {

// ---- The host-call log's text of a field ----

std::string text_of(uint64_t v) { return sim::format("0x%llx", static_cast<unsigned long long>(v)); }
std::string text_of(uint32_t v) { return sim::format("0x%x", v); }
// Signed values print in decimal, so -1 reads as -1 and not as 0xffffffff.
std::string text_of(int32_t v) { return sim::format("%d", v); }
// The widening picks the 32-bit overload; a plain text_of(v) would call itself without end.
std::string text_of(uint16_t v) { return text_of(uint32_t{v}); }
std::string text_of(uint8_t v) { return text_of(uint32_t{v}); }
std::string text_of(bool v) { return v ? "1" : "0"; }
// A null pointer and an empty string both log as "".
std::string text_of(const char* v) { return sim::format("\"%s\"", v == nullptr ? "" : v); }
std::string text_of(char* v) { return text_of(static_cast<const char*>(v)); }
std::string text_of(const gadr& v) { return text_of(gadr_to_u64(&v)); }
template <typename T>
std::string text_of(const FlashDriverArray<T>& v) {
  // Six words 1 to 6 log as "[6] 0x1 0x2 0x3 0x4 ...". With null data the count is printed without
  // values.
  std::string text = sim::format("[%d]", v.count);
  // The first words show which register or block an access meant; the rest is bulk.
  for (int32_t i = 0; i < v.count && i < 4 && v.data != nullptr; ++i) text += " " + text_of(uint32_t{v.data[i]});
  if (v.count > 4) text += " ...";
  return text;
}
std::string text_of(const FlashDriverEinfo& v) { return "{" + text_of(v.id) + " " + text_of(v.str) + "}"; }
std::string text_of(const FlashDriverAgent& v) {
  return sim::format("{start %s size %d timeout_ms %d}", text_of(v.start_addr).c_str(), v.agent_size, v.timeout_ms);
}

template <class Frame>
sim::HostCallRecord log_record(const char* name, Frame& frame) {
  sim::HostCallRecord record{name};
  frame.visit([&record](auto direction, const char* field, auto& slot) {
    // The visitor passes a direction tag with each field. Whatever is not tagged FdDir_in lands in
    // the outputs, so the frame must be logged after it is answered.
    std::string& side = std::is_same_v<decltype(direction), FdDir_in> ? record.inputs : record.outputs;
    if (!side.empty()) side += ", ";
    side += std::string(field) + "=" + text_of(slot.value());
  });
  return record;
}

}  // namespace

// ---- Banks ----

const EraseRegion* HostBank::region_of(uint32_t block) const {
  for (const std::optional<EraseRegion>& r : regions) {
    // The unsigned difference tests both ends at once. With first_block 8 and block_count 4, block
    // 10 gives 2 and matches, while block 5 wraps to 0xFFFFFFFD and does not. Regions not yet
    // filled in are skipped. The pointer leads into regions and is good only until they change.
    if (r && block - r->first_block < r->block_count) return &*r;
  }
  return nullptr;
}

// The highest block end, not a sum: regions with blocks 0-7 and 10-11 give 12, so a gap counts
// too. Without regions it is 0.
uint32_t HostBank::block_count() const {
  uint32_t count = 0;
  for (const std::optional<EraseRegion>& r : regions) {
    if (r && r->block_count != 0) count = std::max(count, r->first_block + r->block_count);
  }
  return count;
}

std::optional<uint64_t> HostBank::block_address(uint32_t block) const {
  const EraseRegion* r = region_of(block);
  if (r == nullptr) return std::nullopt;
  // With base 0, a region at offset 0x10000 starting at block 4 and blocks of 0x4000 bytes, block
  // 6 lies at 0x10000 + 2 * 0x4000 = 0x18000. The product is formed in 64 bits so that it cannot
  // wrap.
  return base + r->offset + uint64_t{block - r->first_block} * r->block_size;
}

// Drops what was learned about the bank but keeps its number, base, size, shadows and unlock
// setting, which the constructor takes from the chip and the options.
void HostBank::clear() {
  regions.clear();
  regions_dropped = false;
  arch_info.fill(0);
  // The driver reads word 15 as its agent set: none named yet.
  arch_info[15] = 0xFFFFFFFFu;
  setup = false;
  touched.clear();
}

DebuggerHost::DebuggerHost(sim::SimTarget& target, HostOptions options) : _target(target), _options(options) {
  const std::span<const sim::BankDesc> banks = target.chip().banks;
  for (uint32_t n = 0; n < banks.size(); ++n) {
    HostBank bank{.number = n,
                  .base = banks[n].base,
                  .size = banks[n].size,
                  .shadows = {banks[n].shadows.begin(), banks[n].shadows.end()},
                  .unlock = options.unlock};
    // Needed on a new bank as well, since word 15 of arch_info must start as all ones.
    bank.clear();
    _banks.push_back(std::move(bank));
  }
}

// Gives null for a handle that belongs to no bank, so callers must test the result.
HostBank* DebuggerHost::bank(uint64_t bi) {
  for (HostBank& b : _banks) {
    if (bank_handle(b.number) == bi) return &b;
  }
  return nullptr;
}

void DebuggerHost::set_touched(uint32_t bank, std::set<uint32_t> blocks) {
  // Clearing the other banks too leaves at most one bank with touched blocks. A bank number out of
  // range clears them all and sets none. Indexing by number works because the constructor adds the
  // banks in that order.
  for (HostBank& b : _banks) b.touched.clear();
  if (bank < _banks.size()) _banks[bank].touched = std::move(blocks);
}

void DebuggerHost::message(HostMessage m) {
  // Stored before the callback runs, so the message is kept even when nobody listens.
  _messages.push_back(m);
  if (on_message) on_message(_messages.back());
}

// ---- Dispatch ----

template <class Frame>
void DebuggerHost::handle(Frame& frame, const char* name) {
  // The target hears of the call before anything is decided, even for a function this host
  // refuses. In that case the refusal is reported and an injected failure is not.
  const sim::HostStatus injected = _target.host_call(name);
  if constexpr (!serves<Frame>()) {
    report(frame, {host_error::not_supported, sim::format("%s is not supported by this host", name)});
    // A frame without error information has no place for the text, so the refusal is also raised
    // as a message.
    if constexpr (!has_einfo<Frame>) {
      message({sim::format("warning: host function %s is not supported by this host\n", name), UINT32_MAX, true});
    }
  } else if (!injected.ok()) {
    // An injected failure replaces the handler entirely, so the call changes nothing that serve()
    // would have changed.
    report(frame, injected);
  } else {
    serve(frame);
  }
  // Logged last so that the record shows the outputs, or the reported failure, beside the inputs.
  if (_target.options().keep_logs) _target.log_host_call(log_record(name, frame));
}

void DebuggerHost::answer(FdHostFunction function, ZPXReceivedMessage* request, ZPXMessage* reply,
                          ZPXSpecClass* endpoint) {
// Each row becomes one case with two routes to the same handle(). With an endpoint, fd_serve runs
// it through the lambda. Without one, the fields are decoded, handled and encoded here, and a null
// reply just skips the encoding.
#define FLASHHOST_ANSWER(row)                                                                      \
  case FdHostFunction::row:                                                                        \
    if (endpoint != nullptr) {                                                                     \
      return fd_serve<fd_host::served::row>(endpoint, request, reply,                              \
                                            [this](fd_host::served::row& f) { handle(f, #row); }); \
    } else {                                                                                       \
      fd_host::served::row f;                                                                      \
      fd_decode_fields<FdDir_in>(f, request);                                                      \
      handle(f, #row);                                                                             \
      if (reply != nullptr) fd_encode_fields<FdDir_out>(f, reply);                                 \
      return;                                                                                      \
    }
  switch (function) { FD_HOST_FUNCTIONS(FLASHHOST_ANSWER) }
#undef FLASHHOST_ANSWER
}

bool DebuggerHost::supports(FdHostFunction function) {
#define FLASHHOST_SUPPORTS(row) \
  case FdHostFunction::row: return serves<fd_host::served::row>();
  switch (function) { FD_HOST_FUNCTIONS(FLASHHOST_SUPPORTS) }
#undef FLASHHOST_SUPPORTS
  // Reached for a value that matches no row.
  return false;
}

const std::vector<std::string>& DebuggerHost::served_function_names() {
  // Built once, on the first call, with the same serves test that handle() uses, so the list
  // cannot disagree with what is answered.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> served;
#define FLASHHOST_SERVED_NAME(row) \
  if (serves<fd_host::served::row>()) served.emplace_back(#row);
    FD_HOST_FUNCTIONS(FLASHHOST_SERVED_NAME)
#undef FLASHHOST_SERVED_NAME
    return served;
  }();
  return names;
}

}  // namespace flashhost
