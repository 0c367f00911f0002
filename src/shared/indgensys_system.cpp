// Sleeping and yielding, the process priority, the bounded socket wait, the host's memory
// and processors, the cached Windows version tests and the entry points without effect.
#include <chrono>
#include <climits>
#include <cstdlib>

#include "gen_switch.h"
#include "indgensys.h"
#include "indgensys_testing.h"
#include "platform/plat_process.h"
#include "platform/plat_system.h"

namespace {

// The socket set of the original wait holds no more than this.
constexpr int32_t max_wait_sockets = 64;

constexpr const char* host_processors_variable = "KTX_NUM_HOST_PROCESSORS";

// Off leaves the processor count to the system alone.
KSWITCH_DEFINE(HostProcessorsEnvVariable, 1);

bool host_processors_env_variable() { return KSwitch_GetValue(&HostProcessorsEnvVariable) != 0; }

// A count read as the original platform's 32-bit strtol reads it: saturated at its range.
int32_t processors_from_environment() {
  const char* text = gen_getenv(host_processors_variable, nullptr);
  if (text == nullptr) return 0;
  // Base 0 lets the text choose its radix: "16" and "0x10" both give 16, while "010" gives 8.
  long value = std::strtol(text, nullptr, 0);
  // Zero stands for no usable setting, which sends gen_num_processors on to the platform's count;
  // text without a leading number ends here too.
  if (value <= 0) return 0;
  // Where long has 64 bits, a bare cast would cut 4294967297 down to 1.
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

constinit GenVersionSource version_source = plat::windows_version;

// version_test_count sizes the answer cache. A new test needs its own -1 there, since an element
// without an initializer starts as 0, which reads as an answer of false.
enum VersionTest { win98, xp_or_later, vista_or_later, win8_or_later, version_test_count };

// One answer per test, -1 until asked.
constinit signed char version_answers[version_test_count] = {-1, -1, -1, -1};

bool newer_than(const plat::WindowsVersion& v, uint32_t major, uint32_t minor) {
  return v.major > major || (v.major == major && v.minor > minor);
}

bool holds(VersionTest test, const plat::WindowsVersion& v) {
  constexpr uint32_t windows_9x = 1, windows_nt = 2;
  if (test == win98) return v.platform_id == windows_9x && v.major == 4 && v.minor != 0;
  // Platform ids above 2 pass each test except win98, whatever their version numbers; ids below 2
  // fail them on the next line.
  if (v.platform_id > windows_nt) return true;
  if (v.platform_id != windows_nt) return false;
  if (test == xp_or_later) return newer_than(v, 5, 0);
  if (test == vista_or_later) return v.major > 5;
  // newer_than is strict, so the pair names the last version that fails: 6.1 gives false, 6.2 and
  // 10.0 give true.
  return newer_than(v, 6, 1);
}

bool version_answer(VersionTest test) {
  signed char& answer = version_answers[test];
  if (answer < 0) {
    plat::WindowsVersion version;
    // A source that fails is cached as 0 like a plain no, so it is not asked again for this test
    // until a reset.
    answer = version_source(version) && holds(test, version) ? 1 : 0;
  }
  return answer == 1;
}

}  // namespace

int32_t gen_sleep(uint32_t seconds) {
  uint64_t left = static_cast<uint64_t>(seconds) * 1000;
  while (left > 0) {
    // The product can exceed what one 32-bit sleep takes: 5000000 seconds are 5000000000 ms, slept
    // as 4294967295 and then 705032705.
    uint32_t step = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
    plat::sleep_ms(step);
    left -= step;
  }
  return 0;
}

void gen_sleep_ms(uint32_t milliseconds) { plat::sleep_ms(milliseconds); }

int32_t gen_yield() {
  plat::yield_processor();
  return 0;
}

bool gen_set_low_priority(int32_t level) { return plat::set_idle_priority(level > 0) == 0; }

uint32_t gen_wait_sockets(uint32_t milliseconds, int32_t count, const int32_t* sockets) {
  int fds[max_wait_sockets];
  size_t used = 0;
  for (int32_t i = 0; i < count && used < max_wait_sockets; ++i) {
    // Entries of -1 are skipped without using up a slot, so the limit applies to the sockets kept.
    if (sockets[i] != -1) fds[used++] = sockets[i];
  }
  if (used == 0) {
    gen_sleep_ms(milliseconds);
    return milliseconds;
  }
  auto start = std::chrono::steady_clock::now();
  int ready = 0;
  int err = plat::wait_readable(fds, used, milliseconds, ready);
  // Only a clean timeout reports the full wait; an error goes on to the measured time, just as a
  // ready socket does.
  if (err == 0 && ready == 0) return milliseconds;
  auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  // A wait that ends within the first millisecond counts as 1, and the cap below keeps the result
  // within the requested time, so a request of 0 still returns 0.
  uint64_t elapsed = passed < 1 ? 1 : static_cast<uint64_t>(passed);
  return elapsed > milliseconds ? milliseconds : static_cast<uint32_t>(elapsed);
}

uint64_t gen_physical_memory() { return plat::physical_memory(); }

int32_t gen_num_processors() {
  if (host_processors_env_variable()) {
    if (int32_t count = processors_from_environment()) return count;
  }
  return plat::processor_count();
}

bool gen_is_win98() { return version_answer(win98); }
bool gen_is_xp_or_later() { return version_answer(xp_or_later); }
bool gen_is_vista_or_later() { return version_answer(vista_or_later); }
bool gen_is_win8_or_later() { return version_answer(win8_or_later); }

void gen_version_reset_for_testing(GenVersionSource source) {
  version_source = source != nullptr ? source : plat::windows_version;
  // Answers cached from the previous source would otherwise hide the new one.
  for (signed char& answer : version_answers) answer = -1;
}

void* gen_stub_passptr(void* pointer) { return pointer; }
int32_t gen_stub_noop_zero() { return 0; }
uint32_t gen_stub_pass32(uint32_t value) { return value; }
