// A fake debugger host behind the host-function layer, for tests of the driver's logic: one
// target with word memory, registers, breakpoints and agent runs, and its banks with their
// records and blocks. The agents themselves are played by a handler per test.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "services/flash/c90fl/agents/agent_images.h"
#include "services/flash/c90fl/c90fl_internal.h"
#include "services/flash/c90fl/fd_host.h"

namespace c90fltest {

inline constexpr uint64_t kTi = 7;
inline constexpr uint64_t kAgentStart = 0x40000000;
/// The register block of the banks the tests describe.
inline constexpr uint32_t kRegBase = 0xC3F88000;

struct FakeBlock {
  uint64_t address;
  uint32_t size;
};

struct FakeBank {
  uint32_t words[C90FL_ARCH_WORDS]{};
  int32_t words_returned = C90FL_ARCH_WORDS;
  bool setup = false;
  int32_t setup_marks = 0;
  uint64_t base = 0;
  uint32_t device_size = 0;
  int32_t device_bits = 0;
  int32_t chip_bits = 0;
  bool unlock_enabled = true;
  std::vector<FakeBlock> blocks;
  std::set<int32_t> touched;
};

/// One erase-block region the driver sent.
struct FakeRegion {
  int32_t i, offset, first_block, block_count, block_size;
  bool valid;
  int32_t page_bytes;
  bool operator==(const FakeRegion&) const = default;
};

/// One agent run as the host saw it.
struct FakeRun {
  const uint16_t* image;  // the halfwords downloaded at the agent start
  int32_t halfwords;
  uint32_t config[10];  // the configuration block at the start of the run
  uint64_t config_address;
  std::map<std::string, uint64_t> regs;  // the registers written since the previous run
  fd_agent_run record;
  uint32_t breakpoint;  // the address of the breakpoint set for the run (0: none)
};

/// One register write, in the order the host received them.
struct FakeRegWrite {
  std::string name;
  uint64_t value;
  bool is_addr;
  bool operator==(const FakeRegWrite&) const = default;
};

/// One target_writearray16 or target_writearray32 call, its units widened to 32 bits.
struct FakeArrayWrite {
  uint64_t address;
  uint8_t bits;
  std::vector<uint32_t> units;
  bool instructions;
  bool blockwrite;
};

struct FakePrint {
  uint64_t ti;
  int32_t bank;
  std::string text;
  bool error;
  bool verbose_only;
};

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  /// The host in use; tests hold one at a time.
  static FakeHost& current();

  /// The bank with handle bi (made on first use); bank number n of the target is bi 100 + n.
  FakeBank& bank(uint64_t bi) { return banks[bi]; }
  /// The bank's record as the driver reads it.
  c90fl_arch_info arch(uint64_t bi);
  /// Stores a record as the host's words of the bank.
  void set_arch(uint64_t bi, const c90fl_arch_info& arch);
  /// Changes the bank's stored record.
  void change_arch(uint64_t bi, const std::function<void(c90fl_arch_info&)>& change);
  /// A record of part 0x5604 with that agent set and register block, nothing else known.
  static c90fl_arch_info part_5604(int32_t agent_set, uint32_t reg_base = kRegBase);

  /// The next nth call of function (by its host-function name) fails with id 0x19 when it
  /// is given an error record.
  void fail(const std::string& function, int nth = 1) { failures[function] = nth; }
  /// True (and the error record filled) when this call of function is to fail.
  bool fails(const std::string& function, fd_einfo* einfo);

  /// The value the agent leaves in R3 and where it stops; by default 0 at its return point.
  std::function<uint64_t(FakeHost&, FakeRun&)> agent = [](FakeHost&, FakeRun&) { return 0u; };
  /// Where the last run stopped, set before the agent handler runs: the breakpoint.
  uint64_t stop_pc = 0;

  /// The images of the runs, in order.
  std::vector<const c90fl_agent_image*> run_images() const;

  std::map<uint64_t, FakeBank> banks;
  std::map<uint64_t, uint32_t> memory;                          // 32-bit words
  std::vector<std::pair<uint64_t, uint32_t>> writes;           // target_write calls
  std::map<std::string, uint64_t> regs;                         // register values
  std::map<std::string, uint64_t> written_regs;                 // since the last run
  std::vector<FakeRegWrite> reg_writes;                         // every write, in order
  std::vector<FakeArrayWrite> array_writes;                     // writearray16 and 32 calls
  std::vector<std::pair<uint64_t, uint8_t>> breakpoints_set;    // address, bits
  std::vector<int32_t> breakpoints_cleared;
  std::vector<FakeRun> runs;
  std::vector<FakePrint> prints;
  std::vector<std::string> log_lines;
  std::vector<std::pair<uint64_t, int32_t>> array_reads;        // readarray8: address, size
  std::vector<std::pair<uint64_t, uint64_t>> unreadable;        // [from, to) that fail to read
  std::function<uint8_t(uint64_t)> flash_byte = [](uint64_t a) {
    return static_cast<uint8_t>(a * 31 + 7);
  };
  std::vector<FakeRegion> regions;
  std::map<std::string, int> failures;
  std::map<std::string, int> calls;
  std::string cpu_string = "PowerPC";
  int32_t ram_bytes = 0x1000;
  bool big_endian = false;
  uint64_t downloaded_address = 0;
  const uint16_t* downloaded = nullptr;
  int32_t downloaded_count = 0;
  uint32_t next_bp = 1;
};

/// The text of the first print whose text contains part; "" when none does.
std::string find_print(const FakeHost& host, const std::string& part);

}  // namespace c90fltest
