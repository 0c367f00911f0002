// The C90FL service through the linked entry points and a test host: the request handlers,
// their frames, and the host-function layer over the host calls.
#include "services/flash/c90fl/c90fl_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/flash/c90fl/agents/crc_agent_images.h"
#include "services/flash/c90fl/c90fl_driver.h"
#include "services/flash/c90fl/c90fl_testing.h"
#include "services/flash/c90fl/fd_host.h"
#include "services/flash/c90fl/flash_support.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/indgen.h"
#include "support/flashdriver_test_host.h"

namespace {

using fdtest::FlashDriverHostEndpoint;
namespace served = fd_host::served;

// A host text of the caller's choosing; the frame frees it with the reply.
char* text(const std::string& value) { return gen_strdup(value.c_str()); }

// Sends requests as the host would and lets the service call back into the handlers set here. A
// request goes from the endpoint to the service's handler, whose fd_ calls return to the same
// endpoint, where they are answered and recorded in served. Handlers that a test leaves unset give
// default replies, which several tests depend on.
class C90flServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    // The chip database is shared by the whole process, so it is reset before and after each test
    // to keep one test's chips out of the next.
    flash_chip_db_reset_for_testing();
    ASSERT_TRUE(host.startLinked(C90FL_SERVICE_NAME));
    // The cast relies on the service started above being the C90FL one, whose connections are of
    // this class. The pointer is borrowed from the service list and must not be freed here.
    server = static_cast<FlashDriver_server_Impl*>(
        SharedObjectServiceList::instance()->getConnection(host.connection().getServiceId()));
    ASSERT_NE(server, nullptr);
    // A PowerPC target running VLE code with enough RAM.
    handlers().get_ti = [](served::get_ti& f) { f.ti.value() = 9; };
    // A new copy is made on each call because the reply's text is freed; handing out the literal
    // itself would free memory that was never allocated.
    handlers().get_cpu_string = [](served::get_cpu_string& f) {
      f.cpu_string.value() = text("PowerPC");
    };
    // Registers other than RAM_VLE keep the default value of the reply.
    handlers().target_regread = [](served::target_regread& f) {
      if (std::strcmp(f.regname.value(), "RAM_VLE") == 0) f.val.value() = 1;
    };
    handlers().get_target_ram_bytes = [](served::get_target_ram_bytes& f) {
      f.bytes.value() = 0x1000;
    };
  }
  void TearDown() override {
    // The global pointer would otherwise outlast the host, which is destroyed with the fixture
    // after this method.
    fd_current_connection = nullptr;
    flash_chip_db_reset_for_testing();
  }

  FlashDriverHostEndpoint& endpoint() { return host.endpoint(); }
  fdtest::FlashDriverHostHandlers& handlers() { return host.endpoint().handlers; }

  fdtest::FlashDriverTestHost host;
  FlashDriver_server_Impl* server = nullptr;
};

TEST_F(C90flServiceTest, constant_answers) {
  int32_t rank = 0;
  int32_t ftype = 0;
  int32_t size = 0;
  // Starts at a value the service does not give, so the 0 checked below must have come from the
  // reply.
  uint8_t async = 9;
  ZPXError status;
  endpoint().send_get_detect_rank(&rank, nullptr, &status);
  endpoint().send_get_flash_type(1, &ftype, nullptr, &status);
  endpoint().send_get_agent_size(1, &size, nullptr, &status);
  endpoint().send_asynchronous_erase(1, &async, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.message;
  EXPECT_EQ(rank, 60);
  EXPECT_EQ(ftype, 2);
  EXPECT_EQ(size, static_cast<int32_t>(c90fl_agent_frame_max));
  EXPECT_EQ(async, 0);
  // The four answers are made without a single call back to the host.
  EXPECT_TRUE(endpoint().served.empty());
}

TEST_F(C90flServiceTest, unimplemented_requests) {
  struct Row {
    const char* text;
    // Set for the request that reports its error even when the caller did not ask for a record.
    bool always;
    void (*send)(FlashDriverHostEndpoint&, bool einfo_set, FlashDriverEinfo* einfo);
  };
  const Row rows[] = {
      {"Unimplemented driver function block erase done", false,
       [](FlashDriverHostEndpoint& e, bool set, FlashDriverEinfo* einfo) {
         uint8_t done = 0;
         e.send_block_erase_done(1, 0, set, einfo, &done, nullptr, nullptr);
       }},
      {"Unimplemented driver function program direct", false,
       [](FlashDriverHostEndpoint& e, bool set, FlashDriverEinfo* einfo) {
         FlashDriverArray8 buffer;
         e.send_program_direct(1, 0, buffer, gadr{0, 0}, set, einfo, nullptr, nullptr);
       }},
      {"Unimplemented driver function verify", false,
       [](FlashDriverHostEndpoint& e, bool set, FlashDriverEinfo* einfo) {
         FlashDriverArray8 buffer;
         uint8_t good = 0;
         e.send_verify(1, 0, buffer, set, einfo, &good, nullptr, nullptr);
       }},
      {"Unimplemented driver function reset", false,
       [](FlashDriverHostEndpoint& e, bool set, FlashDriverEinfo* einfo) {
         e.send_reset(1, 0, set, einfo, nullptr, nullptr);
       }},
      {"Unimplemented driver function version", false,
       [](FlashDriverHostEndpoint& e, bool set, FlashDriverEinfo* einfo) {
         char* str = nullptr;
         e.send_driver_version(1, &str, 64, set, einfo, nullptr, nullptr);
         // The caller's pointer stays null, so there is no text to free after this refusal.
         EXPECT_EQ(str, nullptr);
       }},
      {"Unimplemented driver function blank_map", false,
       [](FlashDriverHostEndpoint& e, bool set, FlashDriverEinfo* einfo) {
         FlashDriverArray8 map;
         e.send_blank_map(1, 0, 8, &map, 64, set, einfo, nullptr, nullptr);
       }},
      {"Unimplemented driver function block_erased", false,
       [](FlashDriverHostEndpoint& e, bool set, FlashDriverEinfo* einfo) {
         // The 7 shows that a refused request still writes its output, as 0 for not erased.
         uint8_t erased = 7;
         e.send_block_erased(1, 0, set, einfo, &erased, nullptr, nullptr);
         EXPECT_EQ(erased, 0);
       }},
      {"Unimplemented driver function read array", true,
       [](FlashDriverHostEndpoint& e, bool set, FlashDriverEinfo* einfo) {
         FlashDriverArray8 data;
         e.send_read_array(1, gadr{0x1000, 0}, 16, &data, set, einfo, nullptr, nullptr);
         EXPECT_EQ(data.count, 0);
       }},
  };
  for (const Row& row : rows) {
    for (bool einfo_set : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.text << (einfo_set ? " with" : " without"));
      FlashDriverEinfo einfo;
      row.send(endpoint(), einfo_set, &einfo);
      // Without a wanted record the other requests fail silently: id 0 and no text, so a caller
      // that omits it can't tell a refusal from success.
      const bool reported = einfo_set || row.always;
      EXPECT_EQ(einfo.id, reported ? 5 : 0);
      // A null text is compared as an empty one, since EXPECT_STREQ treats null and "" as
      // different.
      EXPECT_STREQ(einfo.str != nullptr ? einfo.str : "", reported ? row.text : "");
    }
  }
  EXPECT_TRUE(endpoint().served.empty());
}

TEST_F(C90flServiceTest, no_database_match_keeps_the_selections) {
  // The handler gives a fixed bank handle; no chip was put into the database after the reset, so
  // the search has nothing to match.
  handlers().get_bi = [](served::get_bi& f) { f.bi.value() = 0x55; };
  std::vector<std::string> printed;
  handlers().print_string = [&printed](served::print_string& f) {
    printed.emplace_back(f.str.value());
    // The warning carries the bank number from the request, the second argument 3, and not the
    // handle 0x55.
    EXPECT_EQ(f.bank.value(), 3u);
    EXPECT_TRUE(f.error.value());
  };
  // Algorithm and geometry selections come back as they went in, for both values, while detected
  // is cleared from 9 to 0.
  for (bool in : {false, true}) {
    uint8_t detected = 9;
    uint8_t algorithms = 9;
    uint8_t geometry = 9;
    endpoint().send_find_chip_in_db(7, 3, &detected, in, in, &algorithms, &geometry, "", "", "",
                                    nullptr, nullptr);
    EXPECT_EQ(detected, 0);
    EXPECT_EQ(algorithms, in ? 1 : 0);
    EXPECT_EQ(geometry, in ? 1 : 0);
  }
  EXPECT_EQ(printed,
            std::vector<std::string>(2, "Warning: No chip definitions found for C90FL flash\n"));
}

TEST_F(C90flServiceTest, driver_check_reads_at_most_32_given_words) {
  struct Case {
    int32_t count;
    int32_t agent_set;  // word 15
    uint8_t valid;
    const char* err_msg;
  };
  // Word 15 decides each row: -1 is accepted and -2 refused. With 40 words it still lies within
  // the 32 that are read, so the row is refused like the one with 32.
  const Case cases[] = {
      {32, -1, 1, ""},
      {32, -2, 0, "Invalid driver version specified\n"},
      {10, -2, 1, ""},  // word 15 was not sent: the record holds 0 there
      {40, -2, 0, "Invalid driver version specified\n"},
      {0, -2, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    FlashDriverArray32 words;
    words.allocate(c.count);
    // The array has just c.count words, so with 10 or 0 of them writing word 15 would run past its
    // end.
    if (c.count > 15) words.data[15] = static_cast<uint32_t>(c.agent_set);
    uint8_t valid = 9;
    char* err_msg = nullptr;
    ZPXError status;
    endpoint().send_driver_valid(0x55, words, &valid, &err_msg, nullptr, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(valid, c.valid);
    EXPECT_STREQ(err_msg, c.err_msg);
    // The message belongs to the caller, including the empty one, and is released in each round.
    gen_free_hook(err_msg);
  }
}

TEST_F(C90flServiceTest, handlers_set_the_connection_and_restore_the_one_before) {
  // A marker that is compared but never dereferenced. If a handler left it in place during a
  // request, the host calls made through it would use an invalid pointer.
  auto* before = reinterpret_cast<FlashDriver_server_Impl*>(0x1234);
  fd_current_connection = before;
  std::vector<FlashDriver_server_Impl*> during;
  handlers().get_ti = [&during](served::get_ti& f) {
    // Runs while the service is inside the detect request, so it sees the connection the handler
    // has set for that time.
    during.push_back(fd_current_connection);
    f.ti.value() = 9;
  };
  uint8_t detected = 9;
  uint8_t algorithms = 0;
  uint8_t geometry = 0;
  endpoint().send_detect(gadr{0x200000, 0}, 0x55, &detected, &algorithms, &geometry, "", nullptr,
                         nullptr);
  EXPECT_EQ(detected, 0);
  EXPECT_EQ(during, std::vector<FlashDriver_server_Impl*>{server});
  EXPECT_EQ(fd_current_connection, before);
  FlashDriverEinfo einfo;
  // Starts at 1 so that the checksum 0 of an empty block is seen to be written. No size handler is
  // set, so the block size is the default 0.
  uint64_t crc = 1;
  endpoint().send_block_crc(0x55, 0, true, &einfo, &crc, nullptr, nullptr);
  EXPECT_EQ(fd_current_connection, before);
  EXPECT_EQ(einfo.id, 0);
  EXPECT_STREQ(einfo.str, "");
  EXPECT_EQ(crc, 0u);  // a block of no bytes
}

TEST_F(C90flServiceTest, operations_report_through_the_error_frame) {
  // The error text names an inclusive range: 0x40000 with 0x100 bytes ends at 0x40000 + 0x100 - 1
  // = 0x400ff.
  handlers().f2_block_size = [](served::f2_block_size& f) { f.size.value() = 0x100; };
  handlers().f2_block_address = [](served::f2_block_address& f) {
    f.address.value() = gadr{0x40000, 0};
  };
  handlers().target_readarray8 = [](served::target_readarray8& f) {
    // With the fixture's VLE target the checksum is made from bytes read through this call. The
    // error is filled in only when a record was asked for.
    if (!f.einfo_set.value()) return;
    f.einfo.value().id = 0x14;
    f.einfo.value().str = text("uncorrectable ECC error reading 0x00040000");
  };
  for (bool einfo_set : {true, false}) {
    FlashDriverEinfo einfo;
    uint64_t crc = 0;
    endpoint().send_block_crc(0x55, 0, einfo_set, &einfo, &crc, nullptr, nullptr);
    // The host's own id 0x14 and its text do not reach the caller; the service replaces them with
    // -1 and its message about the block.
    EXPECT_EQ(einfo.id, einfo_set ? -1 : 0);
    EXPECT_STREQ(einfo.str != nullptr ? einfo.str : "",
                 einfo_set ? "Block read failure in 0x00040000-0x000400ff, possibly\ndue to "
                             "corrupted data in flash.\nTry an erase-only operation on the "
                             "affected area."
                           : "");
  }
}

TEST_F(C90flServiceTest, block_crc_runs_the_agent_over_the_host_calls) {
  // A PowerPC target that does not run VLE code, which has a CRC agent.
  constexpr uint32_t kStart = 0x20000000;
  const uint32_t bytes = flash_crc_agent_ppc.bytes;
  // The table follows the agent's code at the next multiple of four. A code size of 0x52 would put
  // it at 0x20000054.
  const uint32_t table_at = (kStart + bytes + 3) & ~3u;
  uint32_t breakpoint = 0;
  std::vector<uint32_t> table;
  std::vector<std::string> regs;
  FlashDriverAgent run;
  handlers().f2_block_size = [](served::f2_block_size& f) { f.size.value() = 0x4000; };
  handlers().f2_block_address = [](served::f2_block_address& f) {
    f.address.value() = gadr{0x40000, 0};
  };
  handlers().get_agent_start_addr = [](served::get_agent_start_addr& f) {
    f.addr.value() = gadr{kStart, 0};
  };
  // The address is remembered because the register handler below returns it as pc, which makes the
  // agent appear to have stopped where it should.
  handlers().target_set_bp = [&breakpoint](served::target_set_bp& f) {
    breakpoint = f.address.value().lo;
    f.id.value() = 3;
  };
  handlers().target_writearray32 = [&table, table_at](served::target_writearray32& f) {
    // Both the agent's code and the table can arrive through this call; the instructions flag
    // tells them apart, and only the table is checked.
    if (f.instructions.value()) return;
    EXPECT_EQ(f.address.value().lo, table_at);
    table.assign(f.data.value().data, f.data.value().data + f.data.value().count);
  };
  handlers().target_regwrite = [&regs](served::target_regwrite& f) {
    regs.push_back(std::string(f.regname.value()) + "=" + std::to_string(f.data.value()) +
                   (f.is_addr.value() ? " address" : ""));
  };
  handlers().target_run = [&run](served::target_run& f) { run = f.agent.value(); };
  // Replaces the fixture's handler, so RAM_VLE now reads as the default 0 and the target counts as
  // one that does not run VLE code.
  handlers().target_regread = [&breakpoint](served::target_regread& f) {
    if (std::strcmp(f.regname.value(), "pc") == 0) f.val.value() = breakpoint;
    if (std::strcmp(f.regname.value(), "r3") == 0) f.val.value() = 0x12345678;
  };
  FlashDriverEinfo einfo;
  uint64_t crc = 0;
  endpoint().send_block_crc(0x55, 0, true, &einfo, &crc, nullptr, nullptr);
  EXPECT_EQ(einfo.id, 0) << (einfo.str != nullptr ? einfo.str : "");
  // The agent's r3 is inverted to get the checksum: the complement of 0x12345678 is 0xEDCBA987.
  EXPECT_EQ(crc, 0xEDCBA987u);
  EXPECT_EQ(table, std::vector<uint32_t>(flash_crc32_table, flash_crc32_table + 256));
  // The order of the writes is checked too. r3 starts with all bits set, r4 is the block start
  // 0x40000 and r5 its last word, 0x40000 + 0x4000 - 4 = 0x43FFC or 278524.
  EXPECT_EQ(regs, (std::vector<std::string>{"r1=" + std::to_string(table_at) + " address",
                                            "r3=4294967295", "r4=262144 address",
                                            "r5=278524 address"}));
  // The breakpoint sits on the last four bytes of the agent, one PowerPC instruction, and the run
  // names the same address as its finish.
  EXPECT_EQ(breakpoint, kStart + bytes - 4);
  EXPECT_EQ(run.finish_addr.lo, kStart + bytes - 4);
  EXPECT_EQ(run.agent_size, static_cast<int32_t>(bytes));
  EXPECT_EQ(run.timeout_ms, 20000);
}

// ---- The host-function layer ----

class C90flHostLayerTest : public C90flServiceTest {
 protected:
  void SetUp() override {
    // Must come first, as it finds the server used in the next line. These tests call the fd_
    // functions directly, with no request handler around them to set the connection.
    C90flServiceTest::SetUp();
    fd_current_connection = server;
  }
};

TEST_F(C90flHostLayerTest, arrays_copy_no_more_than_asked_or_sent) {
  // Captured by reference, so changing it later alters the next reply without a new handler.
  uint32_t reply_count = 40;
  handlers().get_arch_info = [&reply_count](served::get_arch_info& f) {
    f.arch_info.value().allocate(static_cast<int32_t>(reply_count));
    for (uint32_t i = 0; i < reply_count; ++i) f.arch_info.value().data[i] = 100 + i;
  };
  // One word more than is asked for; the last one keeps its fill pattern if the copy stops at 32.
  uint32_t words[33];
  std::memset(words, 0xEE, sizeof words);
  fd_get_arch_info(1, words, 32);
  // Word 31 holds 100 + 31 = 131, the last value copied although the reply has 40.
  EXPECT_EQ(words[31], 131u);
  EXPECT_EQ(words[32], 0xEEEEEEEEu);
  std::memset(words, 0xEE, sizeof words);
  reply_count = 10;
  fd_get_arch_info(1, words, 32);
  EXPECT_EQ(words[9], 109u);
  // After a short reply the rest of the buffer keeps its old contents and is not cleared, so a
  // caller that needs zeros must set them beforehand.
  EXPECT_EQ(words[10], 0xEEEEEEEEu);

  handlers().target_readarray8 = [](served::target_readarray8& f) {
    // The reply is 100 bytes longer than the request, so the copy has to be bounded by the size
    // the caller gave.
    f.data.value().allocate(static_cast<int32_t>(f.size.value() + 100));
    std::memset(f.data.value().data, 0x5A, f.size.value() + 100);
  };
  std::vector<uint8_t> buffer(8192 + 16, 0);
  fd_target_readarray8(1, 0x1000, buffer.data(), 8192, nullptr);
  EXPECT_EQ(buffer[8191], 0x5A);
  EXPECT_EQ(buffer[8192], 0);
}

TEST_F(C90flHostLayerTest, host_texts_are_cut_to_the_callers_buffers) {
  handlers().target_read = [](served::target_read& f) {
    f.einfo.value().id = 0x12;
    // Of the 300 characters 255 are kept, which leaves room for the terminating zero in the
    // record.
    f.einfo.value().str = text(std::string(300, 'e'));
    f.val.value() = 0x1234;
  };
  fd_einfo einfo{};
  // The value is returned even though the host reported an error, so a caller has to look at the
  // record and not at the value.
  EXPECT_EQ(fd_target_read(1, 0x40000000, 32, &einfo), 0x1234u);
  EXPECT_EQ(einfo.id, 0x12);
  EXPECT_EQ(std::string(einfo.text), std::string(255, 'e'));

  handlers().get_cpu_string = [](served::get_cpu_string& f) {
    f.cpu_string.value() = text(std::string(100, 'c'));
  };
  char name[64];
  fd_get_cpu_string(1, name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(63, 'c'));
  // With no handler the reply has no text, and the buffer must become empty instead of keeping the
  // 63 characters from the call before.
  handlers().get_cpu_string = nullptr;
  fd_get_cpu_string(1, name, sizeof name);
  EXPECT_STREQ(name, "");
}

TEST_F(C90flHostLayerTest, error_record_wanted_only_when_given) {
  std::vector<bool> asked;
  handlers().target_regwrite = [&asked](served::target_regwrite& f) {
    // Notes whether the service asked for a record. The error is filled in both times, yet the
    // call made with a null record has nowhere to put it and must cope.
    asked.push_back(f.einfo_set.value());
    f.einfo.value().id = 0x10;
    f.einfo.value().str = text("unknown register");
  };
  fd_target_regwrite(1, "R3", 5, false, nullptr);
  fd_einfo einfo{};
  fd_target_regwrite(1, "R3", 5, false, &einfo);
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));
  EXPECT_EQ(einfo.id, 0x10);
  // A later call that succeeds overwrites the record.
  handlers().target_regwrite = nullptr;
  fd_target_regwrite(1, "R3", 5, false, &einfo);
  EXPECT_EQ(einfo.id, 0);
  EXPECT_STREQ(einfo.text, "");
}

TEST_F(C90flHostLayerTest, narrowed_results_and_padded_addresses) {
  // The result is cut to 16 bits, so 0x12345 comes back as 0x2345.
  handlers().get_page_bytes = [](served::get_page_bytes& f) { f.page_bytes.value() = 0x12345; };
  EXPECT_EQ(fd_get_page_bytes(1, 0), 0x2345);
  uint64_t answer = 0;
  handlers().target_pad_addr32 = [&answer](served::target_pad_addr32& f) {
    // A gadr holds the address as two 32-bit halves, low first.
    f.address.value() = gadr{static_cast<uint32_t>(answer), static_cast<uint32_t>(answer >> 32)};
  };
  answer = 0xFFFFFFFF00001234;
  // The padded address is taken because its low half, 0x1234, matches the address that was asked
  // about.
  EXPECT_EQ(fd_target_pad_addr32(1, 0x1234), answer);
  // This address already has upper bits and comes back unchanged, although the low half of the
  // host's answer matches.
  EXPECT_EQ(fd_target_pad_addr32(1, 0x100001234), 0x100001234u);
  answer = 0x0000000000005678;
  // The answer's low half 0x5678 differs from 0x1234, so the host's answer is dropped and the
  // address returned as given.
  EXPECT_EQ(fd_target_pad_addr32(1, 0x1234), 0x1234u);
  handlers().svc_flash_version = [](served::svc_flash_version& f) { f.version.value() = 3; };
  EXPECT_EQ(fd_svc_flash_version(), 3);
}

TEST_F(C90flHostLayerTest, inputs_reach_the_host_converted) {
  std::vector<uint32_t> config;
  handlers().target_writearray32 = [&config](served::target_writearray32& f) {
    const FlashDriverArray32& data = f.data.value();
    // The words are copied out because the handler's frame holds them just for the duration of the
    // call.
    config.assign(data.data, data.data + data.count);
    EXPECT_EQ(f.address.value().lo, 0x40000154u);
    EXPECT_FALSE(f.instructions.value());
    EXPECT_TRUE(f.blockwrite.value());
  };
  const uint32_t words[3] = {0xC3F88000, 0, 0x80000};
  fd_target_writearray32(1, 0x40000154, words, 3, false, true, nullptr);
  EXPECT_EQ(config, (std::vector<uint32_t>{0xC3F88000, 0, 0x80000}));

  FlashDriverAgent seen;
  handlers().target_run = [&seen](served::target_run& f) { seen = f.agent.value(); };
  // The fields are filled by position, so a change in the order of fd_agent_run's members would
  // shift these values without a compile error where the types still fit.
  const fd_agent_run run{0x40000000, 0x40000052, 196, 0x40000000, 196, 0, 0, 20000, true};
  fd_target_run(1, &run, nullptr);
  EXPECT_EQ(seen.start_addr.lo, 0x40000000u);
  EXPECT_EQ(seen.finish_addr.lo, 0x40000052u);
  EXPECT_EQ(seen.agent_size, 196);
  EXPECT_EQ(seen.safe_length, 196);
  EXPECT_EQ(seen.timeout_ms, 20000);

  std::vector<uint32_t> banks;
  handlers().print_string = [&banks](served::print_string& f) { banks.push_back(f.bank.value()); };
  fd_print_ti(1, false, "x", true);
  fd_print_plain("y");
  // Neither print function names a bank, and both send 0xFFFFFFFF in its place, unlike the
  // database warning, which carries a real bank number.
  EXPECT_EQ(banks, (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
}

}  // namespace
