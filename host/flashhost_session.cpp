// A run's set-up and the commands that need no flash contents: the chip and its faults, the
// state file, the library's service, detection and the chip database, the listing of chips
// and banks, and what the user sees. Erase, program, verify, read and blank-check are in
// flashhost_commands.cpp.
#include "host/flashhost_session.h"

#include <algorithm>
#include <filesystem>

#include "host/flash_plan.h"
#include "host/host_files.h"
#include "host/target/sim_text.h"
#include "platform/plat_io.h"
#include "shared/indgen.h"

namespace flashhost {

namespace fs = std::filesystem;

// Only stores its arguments. The target and the host are made in prepare(), and the service starts
// when a command first needs detection.
Session::Session(Options options, Installation installation)
    : _options(std::move(options)), _installation(std::move(installation)) {}

Session::~Session() {
  // The service goes first: it may still call the host while it ends.
  _connection.reset();
  // The endpoint is a raw pointer made with new in start_service(), so it is still null when no
  // command needed the service.
  if (_endpoint != nullptr) _endpoint->release();
  // Comes last because the service, which is given the copy's directory, has to be gone before the
  // files are. Without a copy this does nothing.
  remove_database_copy();
}

namespace {

// Strips every newline at the end but keeps those inside: "a\nb\n\n" becomes "a\nb". Callers add
// their own line end, and detect_bank() relies on both texts it compares being stripped this way.
std::string without_newlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

// The plural is made by adding an "s", so the noun must allow that: 1 gives "1 block", 0 gives "0
// blocks".
std::string count_of(uint64_t n, const char* noun) {
  return sim::format("%llu %s%s", static_cast<unsigned long long>(n), noun, n == 1 ? "" : "s");
}

// stdout is flushed before anything goes to stderr, so the two keep their order in one log.
bool Session::fail(const std::string& message) {
  end_line();
  std::fflush(stdout);
  std::fprintf(stderr, "flashhost: %s\n", message.c_str());
  // Always false, so a caller can report and give up in one statement, or note the failure and go
  // on, as verify() does with each differing block.
  return false;
}

void Session::say(const std::string& text) {
  // A negative verbosity silences this, the progress and the summary, but not fail(). The text
  // must bring its own newline.
  if (_options.verbosity < 0) return;
  end_line();
  std::fputs(text.c_str(), stdout);
}

// A text written while a progress line is open would land on its end.
void Session::end_line() {
  if (!_line_open) return;
  // Goes to stderr because the open progress line was written there.
  std::fputc('\n', stderr);
  _line_open = false;
}

// Texts of the library: errors on stderr, the rest on stdout; verbose ones with -v only.
void Session::library_message(const HostMessage& m) {
  const std::string text = without_newlines(m.text);
  // Recorded before the verbosity tests below, so that detect_bank() can look up an error text
  // even when it was not printed.
  if (m.error) _library_errors.push_back(text);
  if (m.verbose_only && _options.verbosity <= 0) return;
  if (!m.error && _options.verbosity < 0) return;
  end_line();
  if (m.error) std::fflush(stdout);
  std::fprintf(m.error ? stderr : stdout, "%s\n", text.c_str());
}

void Session::Progress::add(uint64_t bytes) {
  _done += bytes;
  if (_session._options.verbosity < 0) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
  // The average since the start, not the current speed: 2048 bytes after 0.5 s give 4.0 KiB/s. The
  // test avoids a division by zero when no time has passed yet.
  const double rate = seconds > 0 ? static_cast<double>(_done) / 1024 / seconds : 0;
  std::fflush(stdout);
  // A terminal shows one line that each step rewrites; a log gets a line per step.
  static const bool terminal = plat::is_terminal(2);
  // The line stays open only on a terminal and while bytes remain; the step that reaches the total
  // ends it with a newline. If a command fails halfway, end_line() closes it before the error is
  // printed.
  _session._line_open = terminal && _done < _total;
  std::fprintf(stderr, "%s%s: %llu of %llu bytes, %.1f KiB/s%s", terminal ? "\r" : "", _what,
               static_cast<unsigned long long>(_done), static_cast<unsigned long long>(_total), rate,
               _session._line_open ? "" : "\n");
}

void Session::summary(bool ok) {
  if (_options.verbosity < 0 || _target == nullptr) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
  // _programmed grows only after a program request succeeded, so after a failure the figure shows
  // how far the run got.
  say(sim::format("summary: chip %s, %s, %llu bytes programmed, %.3f s, %s\n",
                  std::string(_target->chip().name).c_str(), count_of(_target->chip().banks.size(), "bank").c_str(),
                  static_cast<unsigned long long>(_programmed), seconds, ok ? "success" : "failed"));
}

// ---- Set-up ----------------------------------------------------------------------------

bool Session::prepare(int& code) {
  // Set ahead of the checks, so that an unknown chip or a bad fault option returns the usage code;
  // failures after these two return exit_failed.
  code = exit_usage;
  const sim::ChipDesc* chip = sim::find_chip(_options.chip);
  if (chip == nullptr) return fail(sim::format("unknown chip \"%s\" (see flashhost chips)", _options.chip.c_str()));
  if (std::string error = apply_faults(_options.faults, _setup); !error.empty()) return fail(error);
  code = exit_failed;
  // Assigned after apply_faults() has had _setup, so these two values hold whatever the options
  // put there.
  _setup.target.strict = false;
  _setup.target.keep_logs = false;
  _target = std::make_unique<sim::SimTarget>(*chip, _setup.faults, _setup.target);
  _target->set_ram_vle(_setup.ram_vle);
  if (!load_state()) return false;
  _host = std::make_unique<DebuggerHost>(*_target, _setup.host);
  // The handler captures this, so the session must stay where it is for as long as the host can
  // send messages.
  _host->on_message = [this](const HostMessage& m) { library_message(m); };
  code = exit_ok;
  return true;
}

// A state file that does not exist yet stands for an erased chip.
bool Session::load_state() {
  std::error_code error;
  // Only a file known to be absent counts as a new chip. If the existence test itself fails, the
  // read below goes ahead and reports the problem, instead of the run starting erased and later
  // writing over the user's state.
  if (_options.state.empty() || (!fs::exists(_options.state, error) && !error)) return true;
  std::string text;
  const std::string limit_for = sim::format("the flash state of %s", _options.chip.c_str());
  // The size of the new target's own state text serves as the limit for the read, which is why the
  // target must be built first.
  if (std::string e = read_regular_file(_options.state, _target->state_text().size(), limit_for.c_str(), text);
      !e.empty()) {
    return fail(e);
  }
  if (std::string e = _target->load_state_text(text, _options.state); !e.empty()) return fail(e);
  return true;
}

int Session::run() {
  if (_options.help) {
    std::fputs(usage_text(), stdout);
    std::fputs(fault_help_text(), stdout);
    return exit_ok;
  }
  if (_options.version) {
    std::printf("flashhost %s\n", FLASHHOST_VERSION);
    return exit_ok;
  }
  int code = exit_ok;
  if (!prepare(code)) return code;
  bool ok = true;
  bool changes = false;
  for (const Command& c : _options.commands) {
    // Set before the command runs, so that an erase or program that fails partway still has its
    // effect on the flash saved below.
    changes = changes || c.kind == CommandKind::erase || c.kind == CommandKind::program;
    if (before_command) before_command(c);
    ok = command(c);
    // The first failure ends the run: in "erase, program, verify", a failed erase means nothing is
    // programmed.
    if (!ok) break;
  }
  // Does not depend on ok, because the flash may have changed before the failure. If the state
  // cannot be written, a run that went well so far counts as failed.
  if (!_options.state.empty() && changes) {
    if (std::string error = write_file_atomically(_options.state, _target->state_text()); !error.empty()) {
      ok = fail(error);
    }
  }
  if (changes) summary(ok);
  return ok ? exit_ok : exit_failed;
}

bool Session::command(const Command& c) {
  switch (c.kind) {
    case CommandKind::chips: return chips();
    case CommandKind::detect: return detect();
    case CommandKind::info: return info();
    case CommandKind::erase: return erase(c);
    case CommandKind::program: return program(c);
    case CommandKind::verify: return verify(c);
    case CommandKind::read: return read(c);
    case CommandKind::blank_check: return blank_check();
  }
  // Reached only by a kind without a case above; the switch has no default.
  return false;
}

// ---- The library's service ---------------------------------------------------------------

bool Session::start_service() {
  if (_connection != nullptr) return true;
  // A missing library is reported here and not at start-up, so chips, which needs no service,
  // works without it.
  if (!_installation.missing.empty()) return fail(_installation.missing);
  _endpoint = new HostEndpoint(*_host);
  if (_options.trace) {
    _trace = std::make_unique<TimestampedZPXStdErrLog>();
    // The endpoint gets a raw pointer while _trace keeps the ownership, so the log must live as
    // long as the endpoint uses it.
    _endpoint->setLog(_trace.get());
  }
  _connection = std::make_unique<SharedObjectConnection>();
  if (_connection->connect(_installation.library.c_str(), _installation.service.c_str(), _endpoint)) return true;
  return fail(sim::format("cannot start the FlashDriver service %s of %s", _installation.service.c_str(),
                          _installation.library.c_str()));
}

bool Session::request_ok(const char* what, const ZPXError& status, const FlashDriverEinfo* einfo) {
  // A request can fail at two levels: the status tells whether the request itself went through,
  // and einfo carries the driver's own error. einfo is looked at only when the status is good, and
  // is null for requests that have none. Either text may be null.
  if (status.code != 0) return fail(sim::format("%s: %s", what, status.message == nullptr ? "" : status.message));
  if (einfo != nullptr && einfo->id != 0) {
    return fail(sim::format("%s: %s", what, without_newlines(einfo->str == nullptr ? "" : einfo->str).c_str()));
  }
  return true;
}

bool Session::detect_bank(HostBank& bank) {
  const uint64_t bi = DebuggerHost::bank_handle(bank.number);
  // Marks where this bank's errors begin, so that the search further down ignores texts reported
  // for earlier banks.
  const size_t told_before = _library_errors.size();
  uint8_t detected = 0;
  uint8_t algorithms = 0;
  uint8_t geometry = 0;
  ZPXError status;
  _endpoint->send_detect(to_gadr(bank.base), bi, &detected, &algorithms, &geometry, "", nullptr, &status);
  if (!request_ok("detect", status, nullptr)) return false;
  if (!detected) return fail(sim::format("bank %u at 0x%08llx: no C90FL flash module detected", bank.number,
                                         static_cast<unsigned long long>(bank.base)));
  std::string dir;
  // Asked for only after the module was detected, so a bank without one causes no database copy.
  // Later banks get the directory of the first copy.
  if (!database_dir(dir)) return false;
  uint8_t device = 0;
  _endpoint->send_find_chip_in_db(DebuggerHost::target_handle, static_cast<int32_t>(bank.number), &device, true,
                                  false, &algorithms, &geometry, "", "", dir.c_str(), nullptr, &status);
  if (!request_ok("find_chip_in_db", status, nullptr)) return false;
  FlashDriverArray32 words;
  words.allocate(static_cast<int32_t>(bank.arch_info.size()));
  std::copy(bank.arch_info.begin(), bank.arch_info.end(), words.data);
  uint8_t valid = 0;
  char* reason = nullptr;
  _endpoint->send_driver_valid(bi, words, &valid, &reason, nullptr, &status);
  // Takes a copy of the reason, which is then freed before request_ok() can lead to an early
  // return.
  const std::string why = without_newlines(reason == nullptr ? "" : reason);
  gen_free_hook(reason);
  if (!request_ok("driver_valid", status, nullptr)) return false;
  const std::string where = sim::format("bank %u at 0x%08llx", bank.number, static_cast<unsigned long long>(bank.base));
  if (!valid) {
    // The driver printed its reason already when it rejected the entry.
    const auto told_now = _library_errors.begin() + static_cast<std::ptrdiff_t>(told_before);
    // When the library has already reported exactly this text, the message below says only that
    // the driver cannot program the bank, instead of giving the reason twice.
    const bool told = std::find(told_now, _library_errors.end(), why) != _library_errors.end();
    return fail(where + ": " + (why.empty() ? "the chip database has no entry for it"
                                : told     ? "the driver cannot program it"
                                           : why));
  }
  if (!geometry) return fail(where + ": the chip database gives no usable geometry for it");
  if (std::string error = bank.geometry_error(); !error.empty()) return fail(where + ": " + error);
  return true;
}

bool Session::ensure_detected() {
  // Detection runs once per session. Commands that use _blocks call this first, as the list is
  // empty until then. One failing bank fails the whole detection, and _detected is set last, after
  // the list is filled.
  if (_detected) return true;
  if (!start_service()) return false;
  for (HostBank& bank : _host->banks()) {
    if (!detect_bank(bank)) return false;
  }
  _blocks = valid_blocks(*_host);
  _detected = true;
  return true;
}

// ---- Listing commands --------------------------------------------------------------------

bool Session::chips() {
  // Printed directly and not through say(), so the table appears even with a negative verbosity.
  std::printf("%-8s %-10s %-10s  %s\n", "chip", "cpu", "MIDR", "flash banks");
  for (const sim::ChipDesc& chip : sim::chips()) {
    std::string banks;
    for (const sim::BankDesc& bank : chip.banks) {
      banks += sim::format("%s0x%06x %u KiB", banks.empty() ? "" : ", ", bank.base, bank.size / 1024);
    }
    std::printf("%-8s %-10s 0x%08x  %s\n", std::string(chip.name).c_str(), std::string(chip.cpu).c_str(), chip.midr,
                banks.c_str());
  }
  return true;
}

namespace {

// "#3" or "#3-#7": the numbers of the blocks of one bank and kind, empty when there are none.
std::string number_range(const std::vector<BlockRef>& blocks, uint32_t bank, bool shadow) {
  std::vector<uint32_t> numbers;
  for (const BlockRef& b : blocks) {
    if (b.bank == bank && b.shadow == shadow) numbers.push_back(b.number);
  }
  if (numbers.empty()) return {};
  // Names only the first and last number, relying on the blocks being numbered in bank and block
  // order: #3 to #7 give "5 blocks (#3-#7)", a single one gives "1 block (#3)".
  const std::string range = numbers.size() == 1 ? sim::format("#%u", numbers[0])
                                                : sim::format("#%u-#%u", numbers.front(), numbers.back());
  return count_of(numbers.size(), shadow ? "shadow block" : "block") + " (" + range + ")";
}

}  // namespace

bool Session::detect() {
  if (!ensure_detected()) return false;
  for (const HostBank& bank : _host->banks()) {
    const std::string main = number_range(_blocks, bank.number, false);
    const std::string shadows = number_range(_blocks, bank.number, true);
    say(sim::format("bank %u: 0x%08llx, %u bytes, %s%s\n", bank.number, static_cast<unsigned long long>(bank.base),
                    bank.size, main.empty() ? "no valid blocks" : main.c_str(),
                    shadows.empty() ? "" : (", " + shadows).c_str()));
  }
  return true;
}

bool Session::info() {
  // Besides printing the bank lines, this fills _blocks for the loop below.
  if (!detect()) return false;
  for (const BlockRef& b : _blocks) {
    say(sim::format("  #%-3u bank %u 0x%08llx %7u bytes  %s%s\n", b.number, b.bank,
                    static_cast<unsigned long long>(b.address), b.size,
                    lock_state(static_cast<uint32_t>(b.address)), b.shadow ? ", shadow" : ""));
  }
  return true;
}

// The host owns the target, so it reads the lock state off the simulated modules.
const char* Session::lock_state(uint32_t address) const {
  for (const std::unique_ptr<sim::Module>& module : _target->bus().modules()) {
    // A module that does not cover the address gives an empty optional and the search goes on; the
    // first one that answers decides. If none does, the listing shows no lock state.
    if (std::optional<bool> locked = module->locked_at(address)) return *locked ? "locked" : "unlocked";
  }
  return "";
}

}  // namespace flashhost
