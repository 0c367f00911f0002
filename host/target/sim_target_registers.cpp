// The registers the host reaches by name, and what strict mode does to the ones it left alone.
#include <algorithm>
#include <charconv>

#include "host/target/sim_target.h"
#include "host/target/sim_text.h"

namespace sim {

namespace {

// Holds a member pointer instead of an address, so one constant table serves the registers of any
// core.
struct NamedRegister {
  std::string_view name;
  uint32_t Registers::*member;
  bool read_only = false;
};

// Names must be in upper case, because find_register compares them with the upper-cased request.
// Entries without a third value are writable.
constexpr NamedRegister named_registers[] = {
    {"PC", &Registers::pc},         {"LR", &Registers::lr},         {"CTR", &Registers::ctr},
    {"CR", &Registers::cr},         {"XER", &Registers::xer},       {"MSR", &Registers::msr},
    {"PVR", &Registers::pvr, true}, {"PIR", &Registers::pir, true}, {"SRR0", &Registers::srr0},
    {"SRR1", &Registers::srr1},     {"CSRR0", &Registers::csrr0},   {"CSRR1", &Registers::csrr1},
    {"DSRR0", &Registers::dsrr0},   {"DSRR1", &Registers::dsrr1},   {"MCSRR0", &Registers::mcsrr0},
    {"MCSRR1", &Registers::mcsrr1}, {"ESR", &Registers::esr},       {"MCSR", &Registers::mcsr},
    {"MCAR", &Registers::mcar},     {"DEAR", &Registers::dear},     {"DBSR", &Registers::dbsr},
    {"TSR", &Registers::tsr},       {"TCR", &Registers::tcr},       {"IVPR", &Registers::ivpr},
};

// The number n < count after prefix in name ("R7", "IVOR15"), written without leading zeros.
std::optional<unsigned> numbered(std::string_view name, std::string_view prefix, unsigned count) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  // Refusing leading zeros gives each register one spelling: "R7" is found, "R07" and a bare "R"
  // are not.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  unsigned n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The end check refuses trailing characters as in "R7X", the error check a number too large for
  // unsigned, and the count "R32".
  if (error != std::errc{} || end != digits.data() + digits.size() || n >= count) return std::nullopt;
  return n;
}

// Converts ASCII letters only, so the result does not depend on the locale and other bytes pass
// through unchanged.
std::string upper(std::string_view name) {
  std::string text(name);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return text;
}

// The quoted name in messages is printed as far as a NUL would end it.
std::string printable(std::string_view name) { return std::string(name.substr(0, name.find('\0'))); }

}  // namespace

// The slot points into the live core registers, so a store through it takes effect at once.
std::optional<SimTarget::RegisterSlot> SimTarget::find_register(std::string_view given) {
  Registers& r = _core.regs();
  const std::string name = upper(given);
  // Marked read-only because its pointer is null: write_register refuses it before it would
  // dereference the slot.
  if (name == "RAM_VLE") return RegisterSlot{nullptr, true};
  // The same storage as R1, so writing SP also marks R1 as written.
  if (name == "SP") return RegisterSlot{&r.gpr[1]};
  for (const NamedRegister& reg : named_registers) {
    if (reg.name == name) return RegisterSlot{&(r.*reg.member), reg.read_only};
  }
  if (auto n = numbered(name, "R", 32)) return RegisterSlot{&r.gpr[*n]};
  if (auto n = numbered(name, "IVOR", 16)) return RegisterSlot{&r.ivor[*n]};
  if (auto n = numbered(name, "SPRG", 4)) return RegisterSlot{&r.sprg[*n]};
  return std::nullopt;
}

HostStatus SimTarget::read_register(std::string_view name, uint64_t& value) {
  const std::optional<RegisterSlot> slot = find_register(name);
  if (!slot) return {host_error::bad_register, format("unknown register \"%s\"", printable(name).c_str())};
  value = slot->value == nullptr ? (_bus.ram_vle() ? 1 : 0) : *slot->value;
  return {};
}

HostStatus SimTarget::write_register(std::string_view name, uint64_t value) {
  const std::optional<RegisterSlot> slot = find_register(name);
  const std::string shown = printable(name);
  if (!slot) return {host_error::bad_register, format("unknown register \"%s\"", shown.c_str())};
  // Has to stay ahead of the store below, which relies on a non-null pointer.
  if (slot->read_only) return {host_error::bad_register, format("register %s is read-only", shown.c_str())};
  Registers& r = _core.regs();
  // Instructions sit at even addresses only.
  const bool odd_pc = slot->value == &r.pc && (value & 1u) != 0;
  // Tested on all 64 bits before narrowing. PC refuses 0x40000001, while other registers such as
  // LR accept odd values.
  if (value > UINT32_MAX || odd_pc) {
    return {host_error::bad_register,
            format("value 0x%llx does not fit register %s", static_cast<unsigned long long>(value), shown.c_str())};
  }
  *slot->value = static_cast<uint32_t>(value);
  // The slot may point at any register, so its position in the GPR array decides whether it is one
  // and which: R5 is at distance 5 and sets bit 5, 0x20.
  if (slot->value >= r.gpr.data() && slot->value < r.gpr.data() + r.gpr.size()) {
    _written_gprs |= 1u << (slot->value - r.gpr.data());
  }
  _written_ctr = _written_ctr || slot->value == &r.ctr;
  _written_cr = _written_cr || slot->value == &r.cr;
  _written_xer = _written_xer || slot->value == &r.xer;
  return {};
}

// An agent that reads a register nobody set then fails the same way on every run.
void SimTarget::poison_unwritten() {
  // Only the GPRs, CTR, CR and XER are tracked; others, such as LR, keep their value even in
  // strict mode.
  Registers& r = _core.regs();
  if (_options.strict) {
    for (unsigned n = 0; n < r.gpr.size(); ++n) {
      // With R1 and R3 written the mask is 0xA: shifted by 3 it ends in 1 and R3 stays, shifted by
      // 2 it ends in 0 and R2 is poisoned.
      if (!(_written_gprs >> n & 1u)) r.gpr[n] = poison_value;
    }
    if (!_written_ctr) r.ctr = poison_value;
    if (!_written_cr) r.cr = poison_value;
    if (!_written_xer) r.xer = poison_value;
  }
  // Cleared with strict mode off too, so a write counts for one run only and the host must set its
  // arguments again before the next.
  _written_gprs = 0;
  _written_ctr = _written_cr = _written_xer = false;
}

}  // namespace sim
