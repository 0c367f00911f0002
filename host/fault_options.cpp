/*
 * Turns NAME=VALUE pairs into fields of a TargetSetup, which is filled before the target is built
 * from it. One table joins each name to its help text and a setter; apply_faults looks names up
 * there and fault_help_text prints the same rows, so a new row is accepted and documented at once.
 * A setter parses its value and returns an empty string for success or the message for the user,
 * and it changes nothing in the setup when the value is bad.
 */
#include "host/fault_options.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "command_line.h"
#include "host/target/sim_text.h"

namespace flashhost {

namespace {

using Setter = std::function<std::string(const std::string& value, TargetSetup& setup)>;

// A number value, or the message that it is none.
std::string number(const std::string& name, const std::string& value, uint32_t& out) {
  const std::optional<uint32_t> n = parse_number(value);
  // The empty string means success throughout these helpers. On a message out is not written, so
  // callers must test the error before they use the number.
  if (!n) return sim::format("--fault %s wants a number, not \"%s\"", name.c_str(), value.c_str());
  out = *n;
  return {};
}

// Builds a setter for a number inside one of the setup's parts: part picks the struct and member
// the field in it. The ram_bytes row thus writes setup.host.ram_bytes, and hv_stuck's numeric
// neighbours write into setup.faults. member is auto because its class differs from part to part.
template <typename T>
Setter number_into(const char* name, T TargetSetup::*part, auto member) {
  // The name is captured as a bare pointer, so it has to outlive the setter; the table passes
  // string literals.
  return [name, part, member](const std::string& value, TargetSetup& setup) {
    uint32_t n = 0;
    std::string error = number(name, value, n);
    if (error.empty()) (setup.*part).*member = n;
    return error;
  };
}

Setter flag_into(const char* name, bool sim::SimFaults::*member) {
  return [name, member](const std::string& value, TargetSetup& setup) {
    uint32_t n = 0;
    std::string error = number(name, value, n);
    // Any number but 0 turns the flag on. A later 0 for the same name turns it off again.
    if (error.empty()) setup.faults.*member = n != 0;
    return error;
  };
}

// VALUE:VALUE[:VALUE], split at the colons.
std::vector<std::string> fields(const std::string& value) {
  std::vector<std::string> parts;
  size_t from = 0;
  // Each round takes the text up to the next colon and resumes one past it, so "a:b:c" yields "a"
  // and "b" here and leaves "c" for the line after the loop. Two colons in a row give an empty
  // part.
  for (size_t colon; (colon = value.find(':', from)) != std::string::npos; from = colon + 1) {
    parts.push_back(value.substr(from, colon - from));
  }
  // The last part has no colon behind it. Because it is added unconditionally, the result holds at
  // least one part, even for an empty value.
  parts.push_back(value.substr(from));
  return parts;
}

std::optional<sim::LockReg> lock_register(const std::string& name) {
  const std::pair<const char*, sim::LockReg> names[] = {
      {"lmlr", sim::LockReg::lmlr}, {"hlr", sim::LockReg::hlr}, {"slmlr", sim::LockReg::slmlr},
      {"lmsr", sim::LockReg::lmsr}, {"hsr", sim::LockReg::hsr}};
  for (const auto& [text, reg] : names) {
    // name is a std::string, so this compares characters and not pointers. The match is exact,
    // which makes "LMLR" an unknown register.
    if (name == text) return reg;
  }
  return std::nullopt;
}

std::string password(sim::LockReg reg, const char* name, const std::string& value, TargetSetup& setup) {
  uint32_t n = 0;
  std::string error = number(name, value, n);
  // The enumerator's value is the index into the password array, so the order of LockReg and the
  // layout of that array belong together.
  if (error.empty()) setup.faults.password[static_cast<int>(reg)] = n;
  return error;
}

std::string stuck_lock(const std::string& value, TargetSetup& setup) {
  const std::vector<std::string> parts = fields(value);
  // The part count is tested before any part is read, so a value with too few or too many colons
  // leaves all three results empty and ends in the one message below.
  const std::optional<uint32_t> block = parts.size() == 3 ? parse_number(parts[0]) : std::nullopt;
  const std::optional<sim::LockReg> reg = parts.size() == 3 ? lock_register(parts[1]) : std::nullopt;
  const std::optional<uint32_t> bit = parts.size() == 3 ? parse_number(parts[2]) : std::nullopt;
  // The bit must be 0 to 31, which also means that the cast to uint8_t below loses nothing.
  if (!block || !reg || !bit || *bit > 31) {
    return sim::format("--fault stuck_lock wants ADDRESS:lmlr|hlr|slmlr|lmsr|hsr:BIT, not \"%s\"", value.c_str());
  }
  setup.faults.stuck_lock.push_back({*block, *reg, static_cast<uint8_t>(*bit)});
  return {};
}

std::string ecc_word(const std::string& value, TargetSetup& setup) {
  uint32_t address = 0;
  std::string error = number("ecc_words", value, address);
  // Words are appended, so giving ecc_words twice makes two failing words. stuck_lock collects in
  // the same way, whereas a repeated host_call_fail replaces the earlier one.
  if (error.empty()) setup.faults.ecc_words.push_back(address);
  return error;
}

std::string host_call_fail(const std::string& value, TargetSetup& setup) {
  const std::vector<std::string> parts = fields(value);
  const std::optional<uint32_t> nth = parts.size() == 2 ? parse_number(parts[1]) : std::nullopt;
  // Calls are counted from 1: "target_read:2" names the second call, and 0 is refused because it
  // names none.
  if (!nth || *nth == 0 || parts[0].empty()) {
    return sim::format("--fault host_call_fail wants FUNCTION:N, not \"%s\"", value.c_str());
  }
  const std::vector<std::string>& served = DebuggerHost::served_function_names();
  // The name is checked against the functions this host answers, so a misspelt one is refused here
  // instead of waiting for a call that cannot come.
  if (std::find(served.begin(), served.end(), parts[0]) == served.end()) {
    std::string names;
    // The separator is put before every name but the first.
    for (const std::string& name : served) names += (names.empty() ? "" : ", ") + name;
    return sim::format("--fault host_call_fail: the host answers no function \"%s\"; it answers %s",
                       parts[0].c_str(), names.c_str());
  }
  setup.faults.host_call_fail = sim::HostCallFailure{parts[0], *nth};
  return {};
}

std::string result_override(const std::string& value, TargetSetup& setup) {
  uint32_t n = 0;
  std::string error = number("result_override", value, n);
  if (error.empty()) setup.faults.result_override = n;
  return error;
}

std::string exception_at(const std::string& value, TargetSetup& setup) {
  uint32_t n = 0;
  std::string error = number("exception_at", value, n);
  if (error.empty()) setup.faults.exception_at = n;
  return error;
}

// Serves the flags that flag_into cannot reach, since that one takes only members of SimFaults:
// ram_vle sits in the setup itself and unlock in the host options.
std::string flag_setting(const char* name, const std::string& value, bool& out) {
  uint32_t n = 0;
  std::string error = number(name, value, n);
  if (error.empty()) out = n != 0;
  return error;
}

// One row of the table. The name is matched exactly against the part before the equals sign, and
// set returns an empty string or the user's message.
struct Fault {
  const char* name;
  const char* help;
  Setter set;
};

const std::vector<Fault>& fault_table() {
  // Built on the first call and kept until the program ends, so references to it stay valid. The
  // name is repeated in most setters only for their error messages; when renaming a row, change
  // both, or the message will cite the old name.
  static const std::vector<Fault> table = {
      {"busy_at_reset", "MCR control bits set at reset (e.g. 6: an erase suspended)",
       number_into("busy_at_reset", &TargetSetup::faults, &sim::SimFaults::busy_at_reset)},
      {"low_voltage", "1: every high-voltage step fails", flag_into("low_voltage", &sim::SimFaults::low_voltage)},
      {"hv_fail_count", "N: the next N high-voltage steps fail",
       number_into("hv_fail_count", &TargetSetup::faults, &sim::SimFaults::hv_fail_count)},
      {"hv_no_effect", "N: the Nth high-voltage step passes but leaves the flash as it was",
       number_into("hv_no_effect", &TargetSetup::faults, &sim::SimFaults::hv_no_effect_at)},
      {"hv_stuck", "1: high-voltage steps never end", flag_into("hv_stuck", &sim::SimFaults::hv_stuck)},
      {"stopped_at_reset", "1: MCR[STOP] set at reset",
       flag_into("stopped_at_reset", &sim::SimFaults::stopped_at_reset)},
      {"events_at_reset", "MCR event bits set at reset (0x8000 EER, 0x4000 RWE)",
       number_into("events_at_reset", &TargetSetup::faults, &sim::SimFaults::events_at_reset)},
      {"password.lmlr", "the password LMLR takes",
       [](const std::string& v, TargetSetup& s) { return password(sim::LockReg::lmlr, "password.lmlr", v, s); }},
      {"password.hlr", "the password HLR takes",
       [](const std::string& v, TargetSetup& s) { return password(sim::LockReg::hlr, "password.hlr", v, s); }},
      {"password.slmlr", "the password SLMLR takes",
       [](const std::string& v, TargetSetup& s) { return password(sim::LockReg::slmlr, "password.slmlr", v, s); }},
      {"stuck_lock", "ADDRESS:REG:BIT: a lock bit that ignores clearing; ADDRESS is that of the register block",
       stuck_lock},
      {"ecc_words", "ADDRESS: a word whose reads fail as uncorrectable (repeatable)", ecc_word},
      {"exception_at", "N: a machine check before the Nth instruction of the next run", exception_at},
      {"result_override", "V: R3 replaced by V at the next breakpoint stop", result_override},
      {"host_call_fail", "FUNCTION:N: the Nth call of a host function fails", host_call_fail},
      {"spin", "1: the core never reaches the breakpoint", flag_into("spin", &sim::SimFaults::spin)},
      {"instructions_per_ms", "N: a run's instruction budget per millisecond of its timeout",
       number_into("instructions_per_ms", &TargetSetup::target, &sim::TargetOptions::instructions_per_ms)},
      {"ram_bytes", "N: the target RAM the host reports",
       number_into("ram_bytes", &TargetSetup::host, &HostOptions::ram_bytes)},
      {"ram_vle", "0: the agent RAM is no VLE page",
       [](const std::string& v, TargetSetup& s) { return flag_setting("ram_vle", v, s.ram_vle); }},
      {"unlock", "0: the host does not let the driver unlock blocks",
       [](const std::string& v, TargetSetup& s) { return flag_setting("unlock", v, s.host.unlock); }},
  };
  return table;
}

}  // namespace

// Stops at the first bad fault, but those before it stay applied: low_voltage=1 followed by an
// unknown name returns the message with low_voltage already set. A setup that came with a message
// is therefore only partly filled. For a name that holds a single value, the last one given wins.
std::string apply_faults(const std::vector<std::pair<std::string, std::string>>& faults, TargetSetup& setup) {
  for (const std::pair<std::string, std::string>& given : faults) {
    const std::vector<Fault>& table = fault_table();
    const auto fault =
        std::find_if(table.begin(), table.end(), [&given](const Fault& f) { return given.first == f.name; });
    if (fault == table.end()) return sim::format("unknown fault \"%s\" (see --help)", given.first.c_str());
    if (std::string error = fault->set(given.second, setup); !error.empty()) return error;
  }
  return {};
}

const char* fault_help_text() {
  static const std::string text = [] {
    std::string t = "Faults (--fault NAME=VALUE):\n";
    // Names are padded to 20 columns to align the help texts. The longest, instructions_per_ms,
    // has 19 characters; one of more than 20 would push its text out of line.
    for (const Fault& f : fault_table()) t += sim::format("  %-20s %s\n", f.name, f.help);
    return t;
  }();
  // The pointer leads into the static string, so it stays valid until the program ends and the
  // caller must not free it.
  return text.c_str();
}

}  // namespace flashhost
