// The driver end to end: the service started through the library's entry points, its host
// calls answered by the debugger host from a simulated chip whose agents really run, for
// every chip and for every injected fault.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/debugger_host.h"
#include "host/host_endpoint.h"
#include "host/target/sim_target.h"
#include "services/flash/c90fl/agents/agent_images.h"
#include "services/flash/c90fl/c90fl_service.h"
#include "services/flash/c90fl/c90fl_testing.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/indgen.h"
#include "support/flashdriver_test_host.h"
#include "support/temp_dir.h"

namespace {

using flashhost::DebuggerHost;

// Data to be programmed is staged just past the agent area at the start of SRAM, so that writing
// it does not overwrite an agent placed there.
constexpr uint64_t kStaging = sim::sram_base + sim::agent_area_size;

gadr address(uint64_t a) {
  gadr g;
  gadr_from_u64(&g, a);
  return g;
}

/// An error record as the host saw it: the id and the text.
struct Outcome {
  int32_t id = 0;
  std::string text;
};

// Copies the text, so an outcome stays valid after the error record is gone. A null text becomes
// "", because a std::string must not be built from a null pointer.
Outcome outcome_of(const FlashDriverEinfo& einfo) {
  return {einfo.id, einfo.str != nullptr ? einfo.str : ""};
}

// One chip behind the debugger host, with the driver's service on the other side.
class Chain {
 public:
  Chain(const sim::ChipDesc& chip, const sim::SimFaults& faults = {},
        const sim::TargetOptions& options = {}, const flashhost::HostOptions& host_options = {})
      : target(chip, faults, options), host(target, host_options) {
    // Connects to entry points linked into this program, so no library is loaded. EXPECT is used
    // because the ASSERT macros return from the function and cannot stand in a constructor.
    EXPECT_TRUE(connection.connect(fdtest::linked_entry_points(), "linked", C90FL_SERVICE_NAME,
                                   endpoint));
  }
  // The endpoint is released, not deleted. This happens in the body, while the connection and the
  // host still exist.
  ~Chain() { endpoint->release(); }
  // A copy would hold the same endpoint pointer and release it a second time.
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  static uint64_t bi(uint32_t bank) { return DebuggerHost::bank_handle(bank); }

  /// Detection and the chip database's match for the bank; true when both found it.
  bool detect(uint32_t bank, const std::string& config_dir = KTX_CONFIG_DIR) {
    uint8_t detected = 0;
    uint8_t algorithms = 0;
    uint8_t geometry = 0;
    ZPXError status;
    endpoint->send_detect(address(host.banks()[bank].base), bi(bank), &detected, &algorithms,
                          &geometry, "", nullptr, &status);
    uint8_t device = 0;
    // The first two directories are empty, which means they are not read, so config_dir is the
    // only source. The two flags filled in by detection are passed on to the match.
    endpoint->send_find_chip_in_db(DebuggerHost::target_handle, static_cast<int32_t>(bank),
                                   &device, true, false, &algorithms, &geometry, "", "",
                                   config_dir.c_str(), nullptr, &status);
    // Geometry counts as well: a match that selected none makes this false, even where the chip
    // was recognised.
    return status.code == 0 && detected != 0 && geometry != 0;
  }

  // Success is id 0 with an empty text. The host is told which block is touched before the request
  // goes out.
  Outcome erase(uint32_t bank, uint32_t block) {
    host.set_touched(bank, {block});
    FlashDriverEinfo einfo;
    endpoint->send_start_block_erase(bi(bank), static_cast<int32_t>(block), true, &einfo, nullptr,
                                     nullptr);
    return outcome_of(einfo);
  }

  /// Stages bytes in target RAM and programs them at flash_address, unlocking block first.
  Outcome program(uint32_t bank, uint32_t block, uint64_t flash_address,
                  const std::vector<uint8_t>& bytes) {
    // Written straight into the simulated target without the driver, and before the request, since
    // the driver takes its source from there.
    EXPECT_TRUE(target.write_bytes(kStaging, bytes, false).ok());
    host.set_touched(bank, {block});
    FlashDriverEinfo einfo;
    // The source is given by its start and the address one past its end: 40 bytes run from
    // kStaging to kStaging + 40.
    endpoint->send_copy_to_flash(bi(bank), static_cast<int32_t>(block), address(kStaging),
                                 address(kStaging + bytes.size()), address(flash_address), true,
                                 &einfo, nullptr, nullptr);
    return outcome_of(einfo);
  }

  // The returned number alone does not tell whether the check succeeded; a caller who needs to
  // know passes result.
  uint32_t crc(uint32_t bank, uint32_t block, Outcome* result = nullptr) {
    FlashDriverEinfo einfo;
    uint64_t value = 0;
    endpoint->send_block_crc(bi(bank), static_cast<int32_t>(block), true, &einfo, &value,
                             nullptr, nullptr);
    if (result != nullptr) *result = outcome_of(einfo);
    // The service reports the checksum in a 64-bit slot, and only the low 32 bits are kept.
    return static_cast<uint32_t>(value);
  }

  /// The block's address and size in the host's regions.
  std::pair<uint64_t, uint32_t> block(uint32_t bank, uint32_t number) const {
    const flashhost::HostBank& b = host.banks()[bank];
    // Neither lookup is checked, so the number must belong to a block of the bank.
    return {*b.block_address(number), b.region_of(number)->block_size};
  }

  /// The block's bytes as the simulated array holds them.
  std::vector<uint8_t> contents(uint32_t bank, uint32_t number) {
    // Reads the simulated array directly, which makes the comparison independent of the driver's
    // own reads.
    const auto [at, size] = block(bank, number);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(target.read_bytes(at, size, bytes).ok());
    return bytes;
  }

  /// How often the driver printed "fail" and then "." for a failed program step.
  int fail_pairs() const {
    const std::vector<flashhost::HostMessage>& m = host.messages();
    int pairs = 0;
    // Written as i + 1 < size so that an empty list ends at once; size - 1 would wrap around to a
    // huge number.
    for (size_t i = 0; i + 1 < m.size(); ++i) {
      // The two messages must be neighbours, "fail" as an error and "." as ordinary output. Four
      // failed attempts give four pairs.
      if (m[i].text == "fail" && m[i].error && m[i + 1].text == "." && !m[i + 1].error) ++pairs;
    }
    return pairs;
  }

  /// The first error text the driver printed for the user, or "".
  std::string printed_error() const {
    for (const flashhost::HostMessage& m : host.messages()) {
      if (m.error) return m.text;
    }
    return "";
  }

  // Members are built in this order and destroyed in reverse. The host takes the target and the
  // endpoint takes the host, so neither may be moved up.
  sim::SimTarget target;
  DebuggerHost host;
  flashhost::HostEndpoint* endpoint = new flashhost::HostEndpoint(host);
  SharedObjectConnection connection;
};

// The seed fixes the bytes, so a failing run can be repeated with the same data.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The blocks a chip test programs: the first of the bank, its last main-array block and every
// shadow block.
std::vector<uint32_t> blocks_to_program(const flashhost::HostBank& bank) {
  std::vector<uint32_t> chosen;
  uint32_t last_main = 0;
  for (uint32_t n = 0; n < bank.block_count(); ++n) {
    const flashhost::EraseRegion* region = bank.region_of(n);
    // Block numbers in gaps have no flash behind them and are passed over.
    if (region == nullptr || !region->valid) continue;
    const uint64_t at = *bank.block_address(n);
    // Shadow blocks are recognised by lying outside the bank's own address range.
    if (at >= bank.base && at < bank.base + bank.size) {
      last_main = n;
    } else {
      chosen.push_back(n);
    }
  }
  // With main blocks 0 to 7 and a shadow block 9 the result is 0, 7, 9. Block 0 would appear twice
  // in a bank with a single main block.
  chosen.insert(chosen.begin(), {0, last_main});
  return chosen;
}

// Runs once per simulated chip. The global database is reset around each run, so every chip is
// matched against a freshly loaded one.
class C90flEndToEndTest : public testing::TestWithParam<const sim::ChipDesc*> {
 protected:
  void SetUp() override { flash_chip_db_reset_for_testing(); }
  void TearDown() override { flash_chip_db_reset_for_testing(); }
};

// Erases, programs and checks chosen blocks of each bank in turn on a single chain, so later banks
// are handled by a service that has already worked on earlier ones.
TEST_P(C90flEndToEndTest, detect_erase_program_and_check_every_bank) {
  Chain chain(*GetParam());
  for (uint32_t bank = 0; bank < chain.host.banks().size(); ++bank) {
    SCOPED_TRACE(testing::Message() << "bank " << bank);
    ASSERT_TRUE(chain.detect(bank));
    EXPECT_EQ(chain.printed_error(), "");
    // The shipped database describes the flash each chip has.
    EXPECT_EQ(chain.host.banks()[bank].geometry_error(), "");
    for (uint32_t n : blocks_to_program(chain.host.banks()[bank])) {
      SCOPED_TRACE(testing::Message() << "block " << n);
      const Outcome erased = chain.erase(bank, n);
      ASSERT_EQ(erased.id, 0) << erased.text;
      const auto [at, size] = chain.block(bank, n);
      // Neither end on a word: the agent merges the partial words with the erased bytes.
      const uint32_t offset = size / 2 + 3;
      // The length keeps the data inside the block: size / 2 + 3 plus at most size / 2 - 8 ends 5
      // bytes short of it. In a 16 KB block, 301 bytes run from 8195 to 8496. The seed differs by
      // block, so data landing in the wrong one is noticed.
      const std::vector<uint8_t> data = pattern(std::min<uint32_t>(size / 2 - 8, 301), n + 1);
      const Outcome programmed = chain.program(bank, n, at + offset, data);
      ASSERT_EQ(programmed.id, 0) << programmed.text;

      // Erased flash reads as 0xFF, so everything around the data must still hold that. The
      // comparison covers the whole block and catches stray writes.
      std::vector<uint8_t> expected(size, 0xFF);
      std::copy(data.begin(), data.end(), expected.begin() + offset);
      const std::vector<uint8_t> flash = chain.contents(bank, n);
      EXPECT_EQ(flash, expected);
      Outcome checked;
      // The checksum from the target is compared with one computed here over the bytes read
      // directly.
      EXPECT_EQ(chain.crc(bank, n, &checked), gen_crc32(flash.data(), flash.size()));
      EXPECT_EQ(checked.id, 0) << checked.text;
    }
  }
}

// Used as the suffix of the test name, which GoogleTest limits to letters, digits and underscores.
std::string chip_name(const testing::TestParamInfo<const sim::ChipDesc*>& info) {
  return std::string(info.param->name);
}

std::vector<const sim::ChipDesc*> all_chips() {
  std::vector<const sim::ChipDesc*> out;
  // The parameters point into the list behind sim::chips(), so the loop must take each chip by
  // reference; a pointer to a loop copy would dangle.
  for (const sim::ChipDesc& chip : sim::chips()) out.push_back(&chip);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Chips, C90flEndToEndTest, testing::ValuesIn(all_chips()), chip_name);

// ---- Faults: every injection gives its driver text, and no failure reads as success ----

enum class Step { erase, program, crc };

// One injected fault, the step that should run into it and the outcome expected from that step.
struct FaultRow {
  const char* name;
  const char* chip;
  // Receives all three option sets by reference and changes what it needs before the chain is
  // built.
  std::function<void(sim::SimFaults&, sim::TargetOptions&, flashhost::HostOptions&)> inject;
  Step step;
  uint32_t block;
  int32_t id;
  const char* text;  // the whole text, or its start for texts that carry values
  int fail_pairs = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

const std::vector<FaultRow>& fault_rows() {
  using F = sim::SimFaults;
  using T = sim::TargetOptions;
  using H = flashhost::HostOptions;
  // Ten failed attempts are where programming gives up: hv_fail_4 recovers and reports id 0 with
  // four pairs, hv_fail_10 reports failure with ten. Injected host-call failures come back as id
  // 0x19 with the host's own text.
  static const std::vector<FaultRow> rows = {
      {"busy", "p5604", [](F& f, T&, H&) { f.busy_at_reset = sim::mcr::ers | sim::mcr::esus; },
       Step::erase, 0, -1, "Flash module busy"},
      {"low_voltage_erase", "p5604", [](F& f, T&, H&) { f.low_voltage = true; }, Step::erase, 0,
       -1, "Flash module unavailable or low voltage"},
      {"low_voltage_program", "p5604", [](F& f, T&, H&) { f.low_voltage = true; }, Step::program,
       1, -1, "High-voltage program sequence failed", 10},
      {"hv_fail_4", "p5604", [](F& f, T&, H&) { f.hv_fail_count = 4; }, Step::program, 1, 0, "",
       4},
      {"hv_fail_10", "p5604", [](F& f, T&, H&) { f.hv_fail_count = 10; }, Step::program, 1, -1,
       "High-voltage program sequence failed", 10},
      {"hv_stuck_erase", "p5604", [](F& f, T&, H&) { f.hv_stuck = true; }, Step::erase, 0, -1,
       "Flash module unavailable or low voltage"},
      {"hv_stuck_program", "p5604", [](F& f, T&, H&) { f.hv_stuck = true; }, Step::program, 1, -1,
       "High-voltage program sequence failed", 10},
      {"stopped", "p5604", [](F& f, T&, H&) { f.stopped_at_reset = true; }, Step::erase, 0, 0,
       ""},
      {"events", "p5604",
       [](F& f, T&, H&) { f.events_at_reset = sim::mcr::eer | sim::mcr::rwe; }, Step::program, 1,
       0, ""},
      {"lock_password", "p5604", [](F& f, T&, H&) { f.password[0] = 0x12345678; }, Step::erase, 2,
       -1, "Incorrect unlock password"},
      {"high_lock_password", "p5633", [](F& f, T&, H&) { f.password[1] = 0x12345678; },
       Step::erase, 8, -1, "Incorrect unlock password"},
      {"stuck_lock", "p5604",
       [](F& f, T&, H&) { f.stuck_lock.push_back({0xC3F88000, sim::LockReg::slmlr, 3}); },
       Step::erase, 3, -1, "Unknown error unlocking block 3"},
      {"unlock_refused", "p5604", [](F&, T&, H& h) { h.unlock = false; }, Step::erase, 0, 2,
       "Block 0 locked"},
      {"ecc", "p5604", [](F& f, T&, H&) { f.ecc_words.push_back(0x9100); }, Step::crc, 1, -1,
       "Block read failure in 0x00008000-0x00009fff, possibly\ndue to corrupted data in "
       "flash.\nTry an erase-only operation on the affected area."},
      {"exception", "p5604", [](F& f, T&, H&) { f.exception_at = 5; }, Step::erase, 0, -1,
       "The target agent encountered a hardware exception"},
      {"result_0c00", "p5604", [](F& f, T&, H&) { f.result_override = 0x0C00; }, Step::erase, 0,
       -1, "The target agent returned an invalid error code"},
      {"result_0040", "p5604", [](F& f, T&, H&) { f.result_override = 0x0040; }, Step::program,
       1, -1, "The target agent returned an invalid error code"},
      {"download", "p5604",
       [](F& f, T&, H&) { f.host_call_fail = sim::HostCallFailure{"target_writearray16", 1}; },
       Step::erase, 0, 0x19, "injected failure of target_writearray16"},
      {"config_block", "p5604",
       [](F& f, T&, H&) { f.host_call_fail = sim::HostCallFailure{"target_writearray32", 2}; },
       Step::erase, 0, 0x19, "injected failure of target_writearray32"},
      {"register", "p5604",
       [](F& f, T&, H&) { f.host_call_fail = sim::HostCallFailure{"target_regwrite", 12}; },
       Step::program, 1, 0x19, "injected failure of target_regwrite"},
      {"breakpoint", "p5604",
       [](F& f, T&, H&) { f.host_call_fail = sim::HostCallFailure{"target_set_bp", 1}; },
       Step::erase, 0, 0x19, "injected failure of target_set_bp"},
      {"run", "p5604",
       [](F& f, T&, H&) { f.host_call_fail = sim::HostCallFailure{"target_run", 2}; },
       Step::erase, 0, 0x19, "injected failure of target_run"},
      {"spin", "p5604",
       [](F& f, T& t, H&) {
         f.spin = true;
         // The agent never finishes, so the run has to reach its limit of 20000 ms. At 10
         // instructions per millisecond that takes only 200000 simulated instructions.
         t.instructions_per_ms = 10;
       },
       Step::erase, 0, 0x17, "target run timed out after 20000 ms (pc 0x"},
      {"outside_flash", "p5604", [](F&, T&, H&) {}, Step::program, 0, -1,
       "Area to be programmed is not in flash memory"},
  };
  return rows;
}

// Each row gets a newly loaded database, so a fault in one case cannot leave entries for the next.
class C90flFaultTest : public testing::TestWithParam<FaultRow> {
 protected:
  void SetUp() override { flash_chip_db_reset_for_testing(); }
  void TearDown() override { flash_chip_db_reset_for_testing(); }
};

// Builds a chip with the row's fault, detects it, performs one step and compares id, text and
// failed attempts. For programming it also looks at the array itself.
TEST_P(C90flFaultTest, gives_its_driver_text) {
  const FaultRow& row = GetParam();
  sim::SimFaults faults;
  sim::TargetOptions options;
  flashhost::HostOptions host_options;
  // Must come before the chain, whose constructor is handed the three objects.
  row.inject(faults, options, host_options);
  // The chip name is not checked before use, so a row must name a chip the simulation knows.
  Chain chain(*sim::find_chip(row.chip), faults, options, host_options);
  // Each fault has to let detection through, so that it is met in the step under test.
  ASSERT_TRUE(chain.detect(0));
  const auto [at, size] = chain.block(0, row.block);
  const std::vector<uint8_t> data = pattern(40, 7);
  Outcome result;
  switch (row.step) {
    case Step::erase:
      result = chain.erase(0, row.block);
      break;
    case Step::program: {
      // This row is told apart by its name. The address lies outside the flash, while the block
      // number still names a real block.
      const uint64_t destination = std::string(row.name) == "outside_flash" ? 0x300000 : at;
      result = chain.program(0, row.block, destination, data);
      break;
    }
    case Step::crc:
      chain.crc(0, row.block, &result);
      break;
  }
  EXPECT_EQ(result.id, row.id) << result.text;
  // Only as many characters as the row gives are compared, which allows for texts that end in
  // addresses or counters. An empty expected text would match anything, hence the separate check
  // for rows that succeed.
  EXPECT_EQ(result.text.substr(0, std::string(row.text).size()), row.text);
  if (row.id == 0) {
    EXPECT_EQ(result.text, "");
  }
  EXPECT_EQ(chain.fail_pairs(), row.fail_pairs);
  // A program reported done has put the data there; one reported failed has not.
  if (row.step == Step::program && std::string(row.name) != "outside_flash") {
    const std::vector<uint8_t> flash = chain.contents(0, row.block);
    // Looks at the first 40 bytes of the block, where the data was sent. After hv_fail_4 they must
    // be there, after hv_fail_10 they must not.
    const bool written = std::equal(data.begin(), data.end(), flash.begin());
    EXPECT_EQ(written, row.id == 0);
  }
}

// Row names become parts of test names, so they must be unique and hold only letters, digits and
// underscores.
std::string row_name(const testing::TestParamInfo<FaultRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(B9, C90flFaultTest, testing::ValuesIn(fault_rows()), row_name);

// ---- The driver check and the chip database ----

class C90flDriverCheckTest : public testing::Test {
 protected:
  void SetUp() override { flash_chip_db_reset_for_testing(); }
  void TearDown() override { flash_chip_db_reset_for_testing(); }
};

// Detection itself does not report RAM that is too small or a processor without VLE. The match
// refuses the entry, so detect() gives false and the reason is the first error printed.
TEST_F(C90flDriverCheckTest, unfit_banks_are_reported_by_the_match) {
  struct Case {
    uint32_t ram_bytes;
    bool ram_vle;
    const char* text;
  };
  // The first case is one byte short of the largest frame an agent needs; the loop further down
  // uses exactly that size.
  const Case cases[] = {
      {c90fl_agent_frame_max - 1, true, "Insufficient RAM to run the programming agent\n"},
      {0x1000, false, "$RAM_VLE must be set to program this chip\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    flashhost::HostOptions host_options;
    host_options.ram_bytes = c.ram_bytes;
    Chain chain(*sim::find_chip("p5604"), {}, {}, host_options);
    // Set before detect(), because the match reads it.
    chain.target.set_ram_vle(c.ram_vle);
    EXPECT_FALSE(chain.detect(0));
    EXPECT_EQ(chain.printed_error(), c.text);
  }
  // The smallest RAM the agents fit in is enough, and so is the largest a host can report.
  for (const uint32_t ram_bytes : {c90fl_agent_frame_max, 0xFFFFFFFFu}) {
    SCOPED_TRACE(ram_bytes);
    flashhost::HostOptions host_options;
    // 0xFFFFFFFF is the top of the range: read as a signed number it would be -1 and look like too
    // little.
    host_options.ram_bytes = ram_bytes;
    Chain chain(*sim::find_chip("p5604"), {}, {}, host_options);
    ASSERT_TRUE(chain.detect(0));
    // The erase really runs an agent in that RAM, which shows more than the size check passing.
    EXPECT_EQ(chain.erase(0, 5).id, 0);
  }
}

TEST_F(C90flDriverCheckTest, test_databases) {
  ktxtest::TempDir dir;
  // Named set unknown, then counts that leave blocks 6 and 7 outside every space.
  dir.write("flash/flash_chips_c90fl.odb", R"(c90fl_chips {
    bad_set { midr = 0x5604 midr2_sf = 0 page_size = 8 driver_ver = "c90lc:9.9:none" }
    short_spaces {
        midr = 0x5604 midr2_sf = 0 reg_base = 0xC3F88000 shadow_base = 0x1000000 page_size = 8
        low_block_count = 6
        geometry { b0 { count = 1 size = "32KB" } b1 { count = 2 size = "16KB" }
                   b3 { count = 2 size = "32KB" } b5 { count = 3 size = "128KB" } }
    }
})");
  Chain chain(*sim::find_chip("p5604"));
  // The temporary directory replaces the shipped one. bad_set matches but is rejected for its
  // unknown agent set, and short_spaces is then taken and supplies the geometry.
  ASSERT_TRUE(chain.detect(0, dir.path()));
  EXPECT_EQ(chain.printed_error(), "Invalid driver version specified\n\n");
  // The geometry has 1 + 2 + 2 + 3 = 8 blocks, but low_block_count covers only 0 to 5. Block 5 is
  // the last one that has a lock.
  EXPECT_EQ(chain.erase(0, 5).id, 0);
  const Outcome outside = chain.erase(0, 6);
  // Block 6 exists in the geometry but falls in no space, so the driver reports an error instead
  // of erasing it.
  EXPECT_EQ(outside.id, 4);
  EXPECT_EQ(outside.text, "Unhandled lock indicator");
}

}  // namespace
