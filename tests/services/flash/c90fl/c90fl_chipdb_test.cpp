// Matching a bank against chip-database entries and the geometry's erase-block regions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_fd_host.h"
#include "services/flash/c90fl/c90fl_driver.h"
#include "shared/libcxxutil/ut_attr_record.h"
#include "support/capture.h"

namespace c90fltest {
namespace {

constexpr uint64_t kBi = 100;  // bank 0 of the fake target

// One geometry row as add_rows writes it. The address is 64 bits wide so that -1 stays apart from
// every 32-bit address, including those with the top bit set.
struct Row {
  const char* name;
  int32_t count;
  const char* size_text;  // null: the integer size
  int32_t size;
  int64_t address;  // -1: none
};

// Starts from a record filled by hand, as if detection had run. Tests then go through match() for
// whole entries or apply() for the geometry alone.
class C90flChipDbTest : public testing::Test {
 protected:
  void SetUp() override {
    host.regs["RAM_VLE"] = 1;
    c90fl_arch_info arch{};
    arch.midr = 0x5604;
    // match_keys compares its entries with this part number and with the flash size 3 below.
    arch.midr2_partnum = 0x42;
    arch.flash_size_1 = 3;
    // No agent set is chosen yet. An entry without driver_ver has to leave this value alone.
    arch.agent_set = -1;
    arch.reg_base = 0xC3F88000;
    host.set_arch(kBi, arch);
  }

  // Creates the section when it is absent, so a test can remove it and simply call entry() again.
  attr_record* chips() { return db.findOrCreateChild("c90fl_chips"); }

  // Adds an entry with the keys a match asks for. midr2_sf and page_size are always given because
  // a missing one produces a message, as the last test shows.
  attr_record* entry(const char* name, int32_t midr = 0x5604) {
    attr_record* e = chips()->createChild(name);
    e->addInt32("midr", midr);
    e->addInt32("midr2_sf", 0);
    e->addInt32("page_size", 8);
    return e;
  }

  static void add_rows(attr_record* e, const std::vector<Row>& rows) {
    attr_record* geometry = e->findOrCreateChild("geometry");
    for (const Row& row : rows) {
      attr_record* r = geometry->createChild(row.name);
      // A negative address leaves the key out, and the row then follows directly on the one before
      // it.
      if (row.address >= 0) r->addInt32("address", static_cast<int32_t>(row.address));
      r->addInt32("count", row.count);
      if (row.size_text != nullptr) {
        r->addString("size", row.size_text);
      } else {
        r->addInt32("size", row.size);
      }
    }
  }

  // Tells whether geometry was selected, not whether an entry matched: a taken entry without
  // geometry also gives false.
  bool match() {
    bool geometry_selected = false;
    c90fl_match_chip_db(&db, kTi, 0, &geometry_selected);
    return geometry_selected;
  }

  // Skips the matching, so the entry's identification keys play no part here.
  bool apply(attr_record* e) {
    bool geometry_selected = false;
    flash_apply_geometry(e, kBi, &geometry_selected, 0);
    return geometry_selected;
  }

  FakeHost host;
  // The name given here is the first part of the record paths in the error texts, as in "flash
  // chips.c90fl_chips.p".
  attr_record db{"flash chips"};
  ktxtest::MessageCapture messages;
};

// A running offset places the rows. b0 ends at 0x8000 and b1, with two blocks of 0x4000, at
// 0x10000. The shadow row's address 0x200000 then leaves a gap of 0x1F0000, which is sent as a
// region that is not valid.
TEST_F(C90flChipDbTest, geometry_rows_become_regions_with_fillers_for_addresses) {
  attr_record* e = entry("p5604");
  add_rows(e, {{"b0", 1, "32KB", 0, -1},
               {"b1", 2, "16KB", 0, -1},
               {"shadow", 1, "16KB", 0, 0x200000},
               {"after", 1, nullptr, 64, 0x204000}});
  EXPECT_TRUE(apply(e));
  // The third value is the region's first block number: b1 takes blocks 1 and 2, so the filler
  // after it gets 3.
  const std::vector<FakeRegion> expected = {
      {0, 0, 0, 1, 0x8000, true, 0},
      {1, 0x8000, 1, 2, 0x4000, true, 0},
      {2, 0x10000, 3, 1, 0x1F0000, false, 0},
      {3, 0x200000, 4, 1, 0x4000, true, 0},
      // An address equal to the running offset still makes a filler, of no bytes, and it
      // takes a block number.
      {4, 0x204000, 5, 1, 0, false, 0},
      {5, 0x204000, 6, 1, 64, true, 0},
  };
  EXPECT_EQ(host.regions, expected);
}

TEST_F(C90flChipDbTest, size_texts_and_interleave) {
  struct Case {
    const char* text;
    int32_t integer;
    int32_t chip_bits;
    int32_t device_bits;
    int32_t block_size;
  };
  // Numbers follow C prefixes, so "020KB" is octal 16 times 1024. Units count in capitals only,
  // and KB wins where both appear. With chip_bits set, the size is multiplied by the whole-number
  // ratio of device to chip bits: 32 / 16 doubles 16384 to 32768, while 8 / 16 gives 0.
  const Case cases[] = {
      {"16KB", 0, 0, 0, 16384},          {"0x10 MB", 0, 0, 0, 16 * 1048576},
      {"16kb", 0, 0, 0, 16},             {nullptr, 16, 0, 0, 16},
      {"020KB", 0, 0, 0, 16 * 1024},     {"2MBKB", 0, 0, 0, 2048},
      {"16KB", 0, 16, 32, 32768},        {"16KB", 0, 16, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "integer");
    host.regions.clear();
    host.bank(kBi).chip_bits = c.chip_bits;
    host.bank(kBi).device_bits = c.device_bits;
    attr_record e("entry");
    // The second row has no address, so its offset shows how far the first row's two blocks moved
    // the running offset.
    add_rows(&e, {{"b0", 2, c.text, c.integer, -1}, {"b2", 1, nullptr, 4, -1}});
    EXPECT_TRUE(apply(&e));
    ASSERT_EQ(host.regions.size(), 2u);
    EXPECT_EQ(host.regions[0].block_size, c.block_size);
    EXPECT_EQ(host.regions[1].offset, 2 * c.block_size);
  }
}

// Row addresses are absolute while region offsets count from the base. b0 ends at offset 0x40000,
// but 0x110000 less the base is 0x10000, which lies behind it.
TEST_F(C90flChipDbTest, rows_going_backwards_stop_the_geometry) {
  host.bank(kBi).base = 0x100000;
  attr_record* e = entry("p");
  add_rows(e, {{"b0", 4, "64KB", 0, -1}, {"low", 1, "16KB", 0, 0x110000}, {"x", 1, "1KB", 0, -1}});
  EXPECT_FALSE(apply(e));
  // The first row's region stays with the host.
  ASSERT_EQ(host.regions.size(), 1u);
  // Regions sent before the bad row are not taken back; the row after it is not reached.
  EXPECT_EQ(host.regions[0], (FakeRegion{0, 0, 0, 4, 0x10000, true, 0}));
  ASSERT_FALSE(messages.messages().empty());
  EXPECT_EQ(messages.messages().back().text,
            "\"flash chips.c90fl_chips.p.geometry.low\": cannot process geometry entries out of "
            "order");
}

// Lets the first, second or third region call fail. The geometry must stop there and name the
// database row it was working on.
TEST_F(C90flChipDbTest, a_region_the_host_did_not_take_stops_the_geometry) {
  struct Case {
    int nth;  // the set_ebr call that fails
    size_t regions_kept;
    const char* row;
  };
  // The second call sends the filler before the shadow row: its row is named.
  for (const Case c : {Case{1, 0, "b0"}, Case{2, 1, "shadow"}, Case{3, 2, "shadow"}}) {
    SCOPED_TRACE(c.nth);
    host.regions.clear();
    host.prints.clear();
    host.fail("set_ebr", c.nth);
    // Entries pile up in the database over the loop, so each case needs its own name, which also
    // appears in the expected text.
    attr_record* e = entry(("p" + std::to_string(c.nth)).c_str());
    add_rows(e, {{"b0", 2, "16KB", 0, -1}, {"shadow", 1, "16KB", 0, 0x200000}, {"x", 1, "1KB", 0, -1}});
    EXPECT_FALSE(apply(e));
    EXPECT_EQ(host.regions.size(), c.regions_kept);
    ASSERT_EQ(host.prints.size(), 1u);
    EXPECT_TRUE(host.prints[0].error);
    // The text counts regions from 0: when the third call fails it speaks of region 2.
    EXPECT_EQ(host.prints[0].text, "\"flash chips.c90fl_chips.p" + std::to_string(c.nth) +
                                       ".geometry." + c.row +
                                       "\": the host did not take erase-block region " +
                                       std::to_string(c.nth - 1) + "\n");
  }
}

// The flag starts true and the function is called directly, because apply() starts with false and
// could not tell an untouched flag from a cleared one.
TEST_F(C90flChipDbTest, entry_without_geometry_leaves_the_flag) {
  attr_record e("entry");
  bool geometry_selected = true;
  flash_apply_geometry(&e, kBi, &geometry_selected, 0);
  EXPECT_TRUE(geometry_selected);
  EXPECT_TRUE(host.regions.empty());
}

TEST_F(C90flChipDbTest, no_chip_definitions) {
  // An unrelated section keeps the database from being empty; what counts is that c90fl_chips is
  // absent.
  db.createChild("other_chips");
  EXPECT_FALSE(match());
  ASSERT_EQ(host.prints.size(), 1u);
  EXPECT_EQ(host.prints[0].text, "Warning: No chip definitions found for C90FL flash\n");
  EXPECT_TRUE(host.prints[0].error);
  EXPECT_EQ(host.prints[0].bank, 0);
}

TEST_F(C90flChipDbTest, match_keys) {
  struct Case {
    const char* key;
    int32_t value;
    bool matches;
  };
  // A 0 for midr2_partnum matches although the record holds 0x42, so it sets no condition. For
  // flash_size_1 the upper bits do not count: 0x103 matches 3. A 1 for midr2_sf or dflash fails
  // against the record's 0.
  const Case cases[] = {
      {"midr2_partnum", 0, true},  {"midr2_partnum", 0x42, true}, {"midr2_partnum", 0x43, false},
      {"flash_size_1", 3, true},   {"flash_size_1", 0x103, true}, {"flash_size_1", 4, false},
      {"dflash", 1, false},        {"bank_num", 0, true},         {"bank_num", 1, false},
      {"bank_base", 0, true},      {"bank_base", 0x80000, false}, {"midr2_sf", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.value);
    // Without this the entry of an earlier case could match and print the line looked for.
    db.removeChildByName("c90fl_chips", true);
    host.prints.clear();
    attr_record* e = entry("p");
    // Set rather than added, because entry() has already stored a value for midr2_sf.
    e->setInt32(c.key, c.value);
    e->addString("cpu_name", "chip");
    // The result says nothing here, since the entry has no geometry; the "Detected" line is the
    // evidence.
    match();
    EXPECT_EQ(!find_print(host, "Detected chip").empty(), c.matches);
  }
}

// Settings are written to the record as an entry is worked through, and a rejection does not undo
// them. The counts and shadow0 checked below come from the first entry, the agent set and
// shadow_base from the second.
TEST_F(C90flChipDbTest, rejected_entry_leaves_its_settings_to_the_next) {
  attr_record* first = entry("first");
  first->addString("driver_ver", "c90lc:9.9:none");
  first->addInt32("low_block_count", 6);
  first->addInt32("mid_block_count", 2);
  first->addInt32("shadow0", 9);
  first->addString("cpu_name", "first");
  add_rows(first, {{"b0", 8, "64KB", 0, -1}});
  // This entry has no cpu_name, so taking it prints nothing and the two prints both belong to the
  // first.
  attr_record* second = entry("second");
  second->addString("driver_ver", "C90LC:0.9.5B:SM");
  second->addInt32("shadow_base", 0x200000);

  EXPECT_FALSE(match());  // the taken entry has no geometry; the rejection cleared the flag
  const c90fl_arch_info arch = host.arch(kBi);
  EXPECT_EQ(arch.agent_set, 10);
  EXPECT_EQ(arch.low_block_count, 6u);
  EXPECT_EQ(arch.mid_block_count, 2u);
  EXPECT_EQ(arch.counts_from_db, 1);
  EXPECT_EQ(arch.shadow0_valid, 1);
  EXPECT_EQ(arch.shadow0, 9);
  EXPECT_EQ(arch.shadow_base, 0x200000u);
  EXPECT_EQ(arch.page_size, 8u);
  ASSERT_EQ(host.prints.size(), 2u);
  EXPECT_EQ(host.prints[0].text, "Detected first C90FL Flash Module\n");
  EXPECT_TRUE(host.prints[0].verbose_only);
  EXPECT_EQ(host.prints[1].text, "Invalid driver version specified\n\n");
  EXPECT_TRUE(host.prints[1].error);
  // The rejected entry's region was sent before the rejection and remains with the host.
  EXPECT_EQ(host.regions.size(), 1u);
}

TEST_F(C90flChipDbTest, taken_entry_is_stored) {
  attr_record* e = entry("p");
  // The value does not fit a signed 32-bit integer, so it is stored as a negative number and read
  // back unsigned as 0xC3F8C000.
  e->addInt32("reg_base", static_cast<int32_t>(0xC3F8C000));
  // Stored as 2: the record keeps only the low bits of 0x102.
  e->addInt32("bank_count", 0x102);
  e->addInt32("high_block_start", 8);
  e->addString("cpu_name", "5604");
  add_rows(e, {{"b0", 1, "16KB", 0, -1}});
  EXPECT_TRUE(match());
  const c90fl_arch_info arch = host.arch(kBi);
  EXPECT_EQ(arch.agent_set, -1);
  EXPECT_EQ(arch.reg_base, 0xC3F8C000u);
  EXPECT_EQ(arch.bank_count, 2);
  // One start key is enough to mark the starts as given by the database. The ones not named, such
  // as low_block_start, are then 0.
  EXPECT_EQ(arch.starts_from_db, 1);
  EXPECT_EQ(arch.low_block_start, 0u);
  EXPECT_EQ(arch.high_block_start, 8u);
  EXPECT_EQ(arch.counts_from_db, 0);
  EXPECT_EQ(arch.shadow_base, 0u);
  ASSERT_EQ(host.prints.size(), 1u);
  EXPECT_EQ(host.prints[0].text, "Detected 5604 C90FL Flash Module\n");
  EXPECT_FALSE(host.prints[0].verbose_only);
}

// Two entries and two identical prints show that a refusal ends only the entry at hand, not the
// walk through the database.
TEST_F(C90flChipDbTest, classic_powerpc_fails_every_entry) {
  host.regs["RAM_VLE"] = 0;
  const c90fl_arch_info before = host.arch(kBi);
  add_rows(entry("a"), {{"b0", 1, "16KB", 0, -1}});
  add_rows(entry("b"), {{"b0", 1, "16KB", 0, -1}});
  EXPECT_FALSE(match());
  ASSERT_EQ(host.prints.size(), 2u);
  for (const FakePrint& print : host.prints) {
    EXPECT_EQ(print.text, "$RAM_VLE must be set to program this chip\n");
    EXPECT_TRUE(print.error);
  }
  // The record starts with page size 0 and both entries carry 8, so a write would show.
  EXPECT_EQ(host.arch(kBi).page_size, before.page_size);  // not written
}

// Only the name is shortened and the words after it are kept: 9 characters before it, 226 of the
// 300 and 20 after it make 255.
TEST_F(C90flChipDbTest, long_cpu_name_is_cut_to_fit_the_line) {
  const std::string name(300, 'n');
  entry("p")->addString("cpu_name", name.c_str());
  match();
  ASSERT_EQ(host.prints.size(), 1u);
  const std::string& text = host.prints[0].text;
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text, "Detected " + std::string(226, 'n') + " C90FL Flash Module\n");
}

TEST_F(C90flChipDbTest, missing_required_keys_take_their_defaults) {
  // Built without entry(), which would add the keys this test leaves out.
  attr_record* e = chips()->createChild("bare");
  e->addInt32("midr", 0x5604);
  match();
  const c90fl_arch_info arch = host.arch(kBi);
  // A missing page_size reads as -1, which is 0xFFFFFFFF in the unsigned field. The entry is taken
  // all the same, with one message for each missing key.
  EXPECT_EQ(arch.page_size, 0xFFFFFFFFu);
  EXPECT_EQ(messages.messages().size(), 2u);  // midr2_sf and page_size
}

}  // namespace
}  // namespace c90fltest
