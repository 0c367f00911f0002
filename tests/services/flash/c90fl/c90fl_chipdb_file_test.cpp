// Loading the chip database from the request's directories, and the shipped database
// against the simulated chips: detection, the match, the geometry and the bank setup.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_fd_host.h"
#include "host/target/c90fl_module.h"
#include "host/target/chips.h"
#include "services/flash/c90fl/c90fl_driver.h"
#include "services/flash/c90fl/c90fl_testing.h"
#include "shared/libcxxutil/ut_attr_file.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace c90fltest {
namespace {

// The handle under which the fake keeps the bank. The match calls take kTi and bank number 0
// instead, and their results are read back under this handle, so both must name the same bank.
constexpr uint64_t kBi = 100;

// Record name and cpu_name are the same text, so the "Detected" line tells which entry was taken.
// The midr goes in as decimal: 0x5604 is written as 22020.
std::string entry_text(const char* name, int midr, int page_size) {
  return "c90fl_chips {\n  " + std::string(name) + " {\n    cpu_name = \"" + name +
         "\"\n    midr = " + std::to_string(midr) + "\n    midr2_sf = 0\n    page_size = " +
         std::to_string(page_size) + "\n  }\n}\n";
}

// The loaded database lives in the global flash_chip_db and outlasts a single find, which the
// first test checks. It is therefore reset on both sides of each test, or entries of one test
// would be matched in the next.
class C90flChipDbLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    flash_chip_db_reset_for_testing();
    // With this at 0 the match turns down every entry before writing its settings, so no test here
    // would see a detection.
    host.regs["RAM_VLE"] = 1;
    c90fl_arch_info arch{};
    // The one identification value these tests vary: an entry with midr 0x5604 matches and one
    // with 0x5605 does not.
    arch.midr = 0x5604;
    host.set_arch(kBi, arch);
  }
  void TearDown() override { flash_chip_db_reset_for_testing(); }

  // Both flags are dropped on return. The tests judge a find by the host's prints, the bank's
  // record and the global database.
  void find(const std::string& user, const std::string& site, const std::string& fallback) {
    bool algorithms = false;
    bool geometry = false;
    c90fl_find_chip_in_db(kTi, 0, &algorithms, &geometry, user.c_str(), site.c_str(),
                          fallback.c_str());
  }

  FakeHost host;
  ktxtest::TempDir dirs;
  ktxtest::MessageCapture messages;
};

// The entry in the user directory has the wrong midr, so detecting site_chip proves that reading
// went on past the first directory that held the file. Finding user_chip in the database proves
// that the first file's entries were kept as well.
TEST_F(C90flChipDbLoadTest, every_directory_that_holds_the_file_is_read_once) {
  dirs.write("user/flash/flash_chips_c90fl.odb", entry_text("user_chip", 0x5605, 8));
  dirs.write("site/flash/flash_chips_c90fl.odb", entry_text("site_chip", 0x5604, 16));
  find(dirs.file("user"), dirs.file("site"), dirs.file("none"));
  EXPECT_EQ(find_print(host, "Detected"), "Detected site_chip C90FL Flash Module\n");
  // 16 is the page size of the site entry; the user entry would have left 8.
  EXPECT_EQ(host.arch(kBi).page_size, 16u);
  EXPECT_NE(flash_chip_db->findChild2("c90fl_chips", "user_chip"), nullptr);

  // A later request's directories are not consulted again.
  host.prints.clear();
  // With the site files deleted and another directory passed, the same line can only come from
  // entries kept in memory.
  std::filesystem::remove_all(dirs.file("site"));
  find(dirs.file("elsewhere"), "", "");
  EXPECT_EQ(find_print(host, "Detected"), "Detected site_chip C90FL Flash Module\n");
}

TEST_F(C90flChipDbLoadTest, no_file_anywhere_and_no_directory_given) {
  // A relative path would name this file in the working directory: no directory, no read.
  const std::filesystem::path saved = std::filesystem::current_path();
  // This entry would match the bank, so reading the file through a relative path would print a
  // detection in place of the warning.
  dirs.write("flash/flash_chips_c90fl.odb", entry_text("cwd_chip", 0x5604, 8));
  std::filesystem::current_path(dirs.path());
  find("", "", "");
  // The working directory belongs to the whole process. It is put back before the ASSERT below,
  // which leaves the test at once when it fails.
  std::filesystem::current_path(saved);
  ASSERT_EQ(host.prints.size(), 1u);
  EXPECT_EQ(host.prints[0].text, "Warning: No chip definitions found for C90FL flash\n");
}

// The driver's record of a simulated bank after detection, the match against the shipped
// database and the bank setup, FlashInit answering from the model's geometry codes.
class C90flChipDbFileTest : public testing::Test {
 protected:
  // The shipped file is parsed once and shared by the tests of the suite, so they must leave db as
  // they found it.
  static void SetUpTestSuite() {
    {
      // The reader's directory macros ask for the program's directory, which a test
      // program does not set.
      ktxtest::MessageCapture setup;
      // Messages from the constructor are captured in this inner scope and dropped, while those
      // from reading the file are turned into failures below.
      db = new attr_file("flash chips", nullptr, false);
    }
    ktxtest::MessageCapture reading;
    ASSERT_TRUE(db->read(KTX_CONFIG_DIR "/flash/flash_chips_c90fl.odb"));
    EXPECT_FALSE(db->hadErrors());
    for (const ktxtest::CapturedMessage& message : reading.messages()) {
      ADD_FAILURE() << message.text;
    }
  }
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
  }

  // Makes the fake look like one bank of a simulated chip: the processor registers, the two
  // identification words at their offsets from the chip's SIU base, and the bank's place and size.
  // It has to run before c90fl_detect, which reads these.
  static void present(FakeHost& host, const sim::ChipDesc& chip, const sim::BankDesc& bank) {
    host.cpu_string = std::string(chip.cpu);
    host.regs["PVR"] = chip.pvr;
    host.regs["RAM_VLE"] = 1;
    host.memory[chip.siu_base + sim::midr_offset] = chip.midr;
    host.memory[chip.siu_base + chip.midr2_offset] = chip.midr2;
    host.bank(kBi).base = bank.base;
    host.bank(kBi).device_size = bank.size;
    // The bank's three codes are packed into register bits and decoded again, so the agent reports
    // what the model derives from them.
    const sim::Geometry geometry = sim::decode_geometry(
        sim::geometry_bits(bank.size_code, bank.las_code, bank.mas_code));
    // Stands in for the agent run: it stores the geometry in the configuration block and returns 0
    // for success. The geometry is captured by value because the host calls this after present has
    // returned.
    host.agent = [geometry](FakeHost& h, FakeRun& run) {
      h.memory[run.config_address + 8] = geometry.main_bytes;
      h.memory[run.config_address + 0x14] = geometry.low_blocks;
      h.memory[run.config_address + 0x18] = geometry.mid_blocks;
      h.memory[run.config_address + 0x1C] = geometry.high_blocks;
      return 0u;
    };
  }

  // The host's blocks as the regions the driver sent make them.
  static std::vector<sim::Block> blocks_of(const FakeHost& host, uint32_t base) {
    std::vector<sim::Block> blocks;
    for (const FakeRegion& region : host.regions) {
      for (int32_t i = 0; i < region.block_count; ++i) {
        sim::Block block;
        // Region offsets count from the bank's base. A region at offset 0x8000 with two blocks of
        // 0x4000 gives blocks at base + 0x8000 and base + 0xC000.
        block.address = base + static_cast<uint32_t>(region.offset + i * region.block_size);
        block.size = static_cast<uint32_t>(region.block_size);
        // A region marked not valid covers a gap between flash areas, and the model calls such
        // blocks fillers.
        block.filler = !region.valid;
        blocks.push_back(block);
      }
    }
    return blocks;
  }

  // Static because the suite's set-up and tear-down, which own it, run without a fixture object.
  static attr_file* db;
};

attr_file* C90flChipDbFileTest::db = nullptr;

// Tries each entry alone against each bank and counts the hits, which shows a second matching
// entry that the order of the file would otherwise hide.
TEST_F(C90flChipDbFileTest, every_bank_of_every_chip_matches_one_entry) {
  attr_record* section = db->findChild("c90fl_chips");
  ASSERT_NE(section, nullptr);
  for (const sim::ChipDesc& chip : sim::chips()) {
    for (const sim::BankDesc& bank : chip.banks) {
      SCOPED_TRACE(testing::Message() << chip.name << " bank at 0x" << std::hex << bank.base);
      int matches = 0;
      for (attr_record* entry = section->firstChild(false); entry != nullptr;
           entry = entry->nextSibling(false)) {
        // A rejected entry can leave settings in the bank's record, so every try starts with a
        // fresh host and a new detection.
        FakeHost host;
        present(host, chip, bank);
        bool algorithms = false;
        bool geometry = false;
        ASSERT_TRUE(c90fl_detect(bank.base, kBi, &algorithms, &geometry, nullptr));
        attr_record one("one");
        // A deep copy goes into the one-entry database, so the shared one keeps its records.
        one.createChild("c90fl_chips")->copyChild(entry, true, nullptr);
        c90fl_match_chip_db(&one, kTi, 0, &geometry);
        if (!find_print(host, "Detected").empty()) ++matches;
      }
      // Zero would mean a bank the database does not know, and two or more would let the order of
      // the entries decide.
      EXPECT_EQ(matches, 1);
    }
  }
}

// Follows a bank through the whole path: detection, the match that sends the regions, then the
// setup that works out spaces and shadows. The results are compared with the model block by block.
TEST_F(C90flChipDbFileTest, records_regions_and_spaces_agree_with_the_model) {
  for (const sim::ChipDesc& chip : sim::chips()) {
    for (const sim::BankDesc& bank : chip.banks) {
      SCOPED_TRACE(testing::Message() << chip.name << " bank at 0x" << std::hex << bank.base);
      FakeHost host;
      present(host, chip, bank);
      bool algorithms = false;
      bool geometry = false;
      ASSERT_TRUE(c90fl_detect(bank.base, kBi, &algorithms, &geometry, nullptr));
      c90fl_match_chip_db(db, kTi, 0, &geometry);
      EXPECT_TRUE(geometry);
      const std::vector<sim::Block> model = sim::bank_blocks(bank);
      const std::vector<sim::Block> sent = blocks_of(host, bank.base);
      // The loop below indexes both lists with the model's count, so unequal sizes must end the
      // test here.
      ASSERT_EQ(sent.size(), model.size());
      for (size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ(sent[i].address, model[i].address) << i;
        EXPECT_EQ(sent[i].size, model[i].size) << i;
        EXPECT_EQ(sent[i].filler, model[i].filler) << i;
      }

      for (const sim::Block& block : model) {
        // Filled in the model's order before the setup runs, so a block number in the bank's
        // record is also an index into model.
        host.bank(kBi).blocks.push_back({block.address, block.size});
      }
      c90fl_setup_bank(kBi, nullptr);
      const c90fl_arch_info arch = host.arch(kBi);
      EXPECT_EQ(arch.reg_base, bank.reg_base);
      EXPECT_EQ(arch.page_size, chip.page_size);
      // Both sides are truth values: the record has a named agent set exactly when the bank's
      // description carries a driver version.
      EXPECT_EQ(c90fl_agent_set_name(arch.agent_set) != nullptr, !bank.driver_ver.empty());
      EXPECT_EQ(arch.shadow_base, bank.shadows.empty() ? 0x1000000u : bank.shadows[0].address);
      // Indexed below with the numeric value of block.space, so low, mid and high must stay in
      // this order here and in starts.
      const uint32_t spaces[] = {arch.low_block_count, arch.mid_block_count,
                                 arch.high_block_count};
      const uint32_t starts[] = {arch.low_block_start, arch.mid_block_start,
                                 arch.high_block_start};
      int shadows = 0;
      for (size_t i = 0; i < model.size(); ++i) {
        const sim::Block& block = model[i];
        // A filler takes up a block number but belongs to no address space.
        if (block.filler) continue;
        if (block.space == sim::Space::shadow) {
          // The counter is read before it grows: the first shadow block is compared with shadow0
          // and the next with shadow1. A third would be held against shadow1 too and fail.
          const int32_t named = shadows++ == 0 ? arch.shadow0 : arch.shadow1;
          EXPECT_EQ(named, static_cast<int32_t>(i));
          continue;
        }
        const int s = static_cast<int>(block.space);
        EXPECT_LT(block.index, spaces[s]) << i;
        // A block's number is its space's start plus its index there. If mid starts at block 6,
        // its block 1 must be number 7.
        EXPECT_EQ(starts[s] + block.index, i) << i;
      }
      EXPECT_EQ(arch.shadow0_valid, shadows > 0 ? 1 : 0);
      EXPECT_EQ(arch.shadow1_valid, shadows > 1 ? 1 : 0);
      EXPECT_EQ(arch.shadow_size, bank.shadows.empty() ? 0u : bank.shadows[0].size);
    }
  }
}

// Checks which agent images the driver picks for each bank, first by the choice function and then
// by running the lock agent and looking at what the host received.
TEST_F(C90flChipDbFileTest, agents_and_lock_layout_agree_with_the_model) {
  using sim::Layout;
  struct Expected {
    Layout layout;
    uint32_t lock_base;
    const c90fl_agent_image* set_lock;
  };
  // The set-lock image depends on layout and lock base together, so the lookup below compares
  // both.
  const Expected images[] = {
      {Layout::standard, 2, &c90fl_agent_set_lock_std_b2},
      {Layout::standard, 4, &c90fl_agent_set_lock_std_b4},
      {Layout::wide, 2, &c90fl_agent_set_lock_wide_b2},
      {Layout::wide, 4, &c90fl_agent_set_lock_wide_b4},
      {Layout::dual, 4, &c90fl_agent_set_lock_dual_b4},
  };
  // Indexed with the numeric value of chip.layout, so the order here has to follow sim::Layout.
  const c90fl_lock_layout layouts[] = {c90fl_lock_layout::standard, c90fl_lock_layout::wide,
                                       c90fl_lock_layout::dual};
  for (const sim::ChipDesc& chip : sim::chips()) {
    for (const sim::BankDesc& bank : chip.banks) {
      SCOPED_TRACE(testing::Message() << chip.name << " bank at 0x" << std::hex << bank.base);
      FakeHost host;
      present(host, chip, bank);
      bool algorithms = false;
      bool geometry = false;
      ASSERT_TRUE(c90fl_detect(bank.base, kBi, &algorithms, &geometry, nullptr));
      c90fl_match_chip_db(db, kTi, 0, &geometry);
      const c90fl_arch_info arch = host.arch(kBi);
      EXPECT_EQ(c90fl_lock_layout_of(arch), layouts[static_cast<int>(chip.layout)]);
      // The bank's number is an index into c90fl_agent_sets except for one special value, whose
      // set is a separate object and must not be used as an index.
      const c90fl_agent_set* expected = bank.agent_set == sim::part_5633_images
                                            ? &c90fl_agent_set_5633
                                            : &c90fl_agent_sets[bank.agent_set];
      EXPECT_EQ(c90fl_choose_agent_set(arch, bank.size).set, expected);

      c90fl_config config{};
      c90fl_make_config(kBi, &arch, &config);
      c90fl_set_lock(kBi, &config, sizeof config, 0, 0, c90fl_lock_enable[0], nullptr);
      // This test does not call c90fl_setup_bank, so the lock call's run is the only one recorded.
      // The checks of index 0 below depend on that.
      ASSERT_EQ(host.runs.size(), 1u);
      EXPECT_EQ(host.runs[0].regs["R4"], chip.lock_base);
      const c90fl_agent_image* set_lock = nullptr;
      for (const Expected& e : images) {
        if (e.layout == chip.layout && e.lock_base == chip.lock_base) set_lock = e.set_lock;
      }
      EXPECT_EQ(host.run_images()[0], set_lock);
    }
  }
}

}  // namespace
}  // namespace c90fltest
