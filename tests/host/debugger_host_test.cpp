// The debugger host's answers, driven the way the library's host calls drive it: the inputs
// written by the interface's own frames into a text body, the answer, the outputs read back.
#include "host/debugger_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/flash/c90fl/agents/agent_images.h"
#include "services/flash/flashdriver_fixture.h"
#include "shared/indgen.h"

namespace {

using flashhost::DebuggerHost;
namespace calls = fd_host::called;

// Drives a DebuggerHost in front of a simulated p5604 through the same encoded calls the library
// makes. The `call` helper encodes a frame's inputs, has the host answer and decodes the outputs
// into the caller's variables; a failed operation shows in the FlashDriverEinfo record, not in the
// helper's return value. The fixture gives each test its own target and host, while within a test
// bank records, erase regions, messages and the call log build up from call to call, so the order
// of the steps matters.
constexpr uint64_t ti = DebuggerHost::target_handle;
constexpr uint64_t bi0 = DebuggerHost::bank_handle(0);
constexpr uint64_t bi1 = DebuggerHost::bank_handle(1);
constexpr uint32_t ram = 0x40000000u;
constexpr uint32_t R = 0xC3F88000u;

gadr address(uint64_t a) {
  gadr g;
  gadr_from_u64(&g, a);
  return g;
}

const sim::ChipDesc& chip(const char* name) { return *sim::find_chip(name); }

// One host call: true when the reply held every output.
template <class Called>
bool call(DebuggerHost& host, Called&& frame) {
  auto request = fdtest::new_body();
  fd_encode_fields<FdDir_in>(frame, request.get());
  auto in = fdtest::reader(*request);
  auto reply = fdtest::new_body();
  host.answer(static_cast<FdHostFunction>(std::decay_t<Called>::kIndex), in.get(), reply.get());
  // Clears the caller's outputs first, so a value left from an earlier call cannot pass for this
  // answer; it is why a reused `einfo` reads 0 after a call that reports no error.
  fd_clear_fields<FdDir_out>(frame);
  return fd_decode_fields<FdDir_out>(frame, fdtest::reader(*reply).get());
}

// A std::string cannot be made from a null pointer, so a record without text reads "0 (null)"; one
// with text reads like "18 no memory at 0x30000000".
std::string shown(const FlashDriverEinfo& e) {
  return std::to_string(e.id) + " " + (e.str == nullptr ? "(null)" : e.str);
}

class DebuggerHostTest : public ::testing::Test {
 protected:
  DebuggerHostTest() : target(chip("p5604")), host(target) {}

  // Reads 32 bits. Unless want_error is set, a failed read gives 0 with an empty record, which
  // looks the same as a memory word of 0.
  uint64_t read(uint64_t a, bool want_error, FlashDriverEinfo& einfo) {
    uint64_t value = 0;
    EXPECT_TRUE(call(host, calls::target_read{{ti}, {address(a)}, {32}, {want_error}, {&einfo}, {&value}}));
    return value;
  }

  void set_ebr(uint64_t bi, uint32_t i, uint32_t offset, uint32_t first, uint32_t count, uint32_t size, bool valid) {
    EXPECT_TRUE(call(host, calls::set_ebr{{bi}, {i}, {offset}, {first}, {count}, {size}, {valid}, {8}}));
  }

  // Declared before host because members are built in this order and the host's constructor takes
  // the target.
  sim::SimTarget target;
  DebuggerHost host;
};

TEST_F(DebuggerHostTest, banks_are_kept_by_the_host) {
  uint64_t handle = 0;
  EXPECT_TRUE(call(host, calls::get_bi{{ti}, {1}, {&handle}}));
  EXPECT_EQ(handle, bi1);
  // The p5604 has banks 0 and 1 only; asking for bank 2 is still answered in full, with handle 0
  // for no bank.
  EXPECT_TRUE(call(host, calls::get_bi{{ti}, {2}, {&handle}}));
  EXPECT_EQ(handle, 0u);
  EXPECT_TRUE(call(host, calls::get_ti{{bi1}, {&handle}}));
  EXPECT_EQ(handle, ti);
  gadr base;
  EXPECT_TRUE(call(host, calls::get_base_address{{bi1}, {&base}}));
  EXPECT_EQ(gadr_to_u64(&base), 0x800000u);
  uint32_t size = 0;
  EXPECT_TRUE(call(host, calls::f2_device_size{{bi0}, {&size}}));
  EXPECT_EQ(size, 0x80000u);

  // The record: word 15 starts all ones; a short store keeps the words behind it.
  FlashDriverArray32 words;
  EXPECT_TRUE(call(host, calls::get_arch_info{{bi0}, {&words}}));
  ASSERT_EQ(words.count, 32);
  EXPECT_EQ(words.data[15], 0xFFFFFFFFu);
  EXPECT_EQ(words.data[0], 0u);
  FlashDriverArray32 stored;
  stored.allocate(2);
  stored.data[0] = 0x5604;
  stored.data[1] = 7;
  EXPECT_TRUE(call(host, calls::set_arch_info{{bi0}, {stored}}));
  EXPECT_TRUE(call(host, calls::get_arch_info{{bi0}, {&words}}));
  EXPECT_EQ(words.data[0], 0x5604u);
  EXPECT_EQ(words.data[1], 7u);
  EXPECT_EQ(words.data[15], 0xFFFFFFFFu);

  bool flag = true;
  EXPECT_TRUE(call(host, calls::is_bank_setup{{bi0}, {&flag}}));
  EXPECT_FALSE(flag);
  EXPECT_TRUE(call(host, calls::mark_bank_setup{{bi0}}));
  EXPECT_TRUE(call(host, calls::is_bank_setup{{bi0}, {&flag}}));
  EXPECT_TRUE(flag);
  // Marking bank 0 must leave bank 1 alone: the mark is kept for each bank.
  EXPECT_TRUE(call(host, calls::is_bank_setup{{bi1}, {&flag}}));
  EXPECT_FALSE(flag);

  uint32_t bits = 0;
  // Two different widths, so that a swap of the two values would show.
  EXPECT_TRUE(call(host, calls::set_device_ports{{bi0}, {16}, {8}}));
  EXPECT_TRUE(call(host, calls::get_device_bits{{bi0}, {&bits}}));
  EXPECT_EQ(bits, 16u);
  EXPECT_TRUE(call(host, calls::get_chip_bits{{bi0}, {&bits}}));
  EXPECT_EQ(bits, 8u);
}

TEST_F(DebuggerHostTest, erase_regions_number_the_blocks) {
  // Two blocks of 32K, a filler up to 0x200000 and the shadow block beyond the bank.
  set_ebr(bi0, 0, 0, 0, 2, 0x8000, true);
  // The filler counts as one block, number 2, of 0x1F0000 bytes and ends at 0x10000 + 0x1F0000 =
  // 0x200000, where block 3 starts. The count below is therefore 2 + 1 + 1 = 4.
  set_ebr(bi0, 1, 0x10000, 2, 1, 0x1F0000, false);
  set_ebr(bi0, 2, 0x200000, 3, 1, 0x4000, true);
  uint16_t count = 0;
  EXPECT_TRUE(call(host, calls::f2_block_count{{bi0}, {&count}}));
  EXPECT_EQ(count, 4u);
  gadr a;
  EXPECT_TRUE(call(host, calls::f2_block_address{{bi0}, {1}, {&a}}));
  EXPECT_EQ(gadr_to_u64(&a), 0x8000u);
  EXPECT_TRUE(call(host, calls::f2_block_address{{bi0}, {3}, {&a}}));
  EXPECT_EQ(gadr_to_u64(&a), 0x200000u);
  // Four blocks are numbered 0 to 3, so 4 is the first number without an address.
  EXPECT_TRUE(call(host, calls::f2_block_address{{bi0}, {4}, {&a}}));
  EXPECT_TRUE(gadr_is_none(&a));
  uint32_t size = 0;
  EXPECT_TRUE(call(host, calls::f2_block_size{{bi0}, {3}, {&size}}));
  EXPECT_EQ(size, 0x4000u);
  // An index beyond what the host keeps is not stored, but marks the bank.
  EXPECT_FALSE(host.banks()[0].regions_dropped);
  set_ebr(bi0, 5000, 0x204000, 4, 1, 0x4000, true);
  EXPECT_EQ(host.banks()[0].regions.size(), 3u);
  EXPECT_TRUE(host.banks()[0].regions_dropped);

  bool touched = true;
  // Takes the bank number and the numbers of the touched blocks; a block left out of the list,
  // such as 0, reads as untouched.
  host.set_touched(0, {1, 3});
  EXPECT_TRUE(call(host, calls::block_touched{{bi0}, {3}, {&touched}}));
  EXPECT_TRUE(touched);
  EXPECT_TRUE(call(host, calls::block_touched{{bi0}, {0}, {&touched}}));
  EXPECT_FALSE(touched);
  bool unlock = false;
  EXPECT_TRUE(call(host, calls::unlock_blocks_enabled{{bi0}, {&unlock}}));
  EXPECT_TRUE(unlock);
}

TEST_F(DebuggerHostTest, target_access_and_its_error_records) {
  FlashDriverEinfo einfo;
  EXPECT_EQ(read(0xC3F90004, true, einfo), 0x56041001u);
  EXPECT_EQ(shown(einfo), "0 (null)");
  EXPECT_EQ(read(0x30000000, true, einfo), 0u);
  EXPECT_EQ(shown(einfo), "18 no memory at 0x30000000");
  // Without an error record the caller gets the cleared value alone.
  EXPECT_EQ(read(0x30000000, false, einfo), 0u);
  EXPECT_EQ(shown(einfo), "0 (null)");

  uint64_t value = 0;
  // Written as r4 and read back as R4: the case of the register name does not matter.
  EXPECT_TRUE(call(host, calls::target_regwrite{{ti}, {"r4"}, {0x1234}, {false}, {true}, {&einfo}}));
  EXPECT_TRUE(call(host, calls::target_regread{{ti}, {"R4"}, {true}, {&einfo}, {&value}}));
  EXPECT_EQ(value, 0x1234u);
  EXPECT_TRUE(call(host, calls::target_regread{{ti}, {"ID"}, {true}, {&einfo}, {&value}}));
  EXPECT_EQ(shown(einfo), "16 unknown register \"ID\"");
  EXPECT_EQ(value, 0u);

  FlashDriverArray8 bytes;
  EXPECT_TRUE(call(host, calls::target_readarray8{{ti}, {address(0x7FFF0)}, {16}, {&bytes}, {true}, {&einfo}}));
  EXPECT_EQ(bytes.count, 16);
  EXPECT_EQ(bytes.data[15], 0xFF);
  // The 16 bytes up to 0x7FFFF exist, but the read fails as a whole: no bytes come back, and the
  // message names the first missing address rather than the start.
  EXPECT_TRUE(call(host, calls::target_readarray8{{ti}, {address(0x7FFF0)}, {32}, {&bytes}, {true}, {&einfo}}));
  EXPECT_EQ(bytes.count, 0);
  EXPECT_EQ(shown(einfo), "18 no memory at 0x00080000");

  EXPECT_TRUE(call(host, calls::target_write{{ti}, {address(0x100)}, {32}, {0}, {true}, {&einfo}}));
  EXPECT_EQ(shown(einfo), "19 0x00000100 is flash memory: program it through the flash driver");
  // A handle the host never issued.
  EXPECT_TRUE(call(host, calls::target_write{{ti + 1}, {address(ram)}, {32}, {7}, {true}, {&einfo}}));
  EXPECT_EQ(shown(einfo), "27 no target with handle 0x7101");
}

TEST_F(DebuggerHostTest, an_injected_failure_stops_the_nth_call_before_it_acts) {
  // Call 1 goes through and call 2 fails. The word in RAM still reads 1 afterwards, which shows
  // that the failed call never wrote its 2.
  target.faults().host_call_fail = sim::HostCallFailure{"target_write", 2};
  FlashDriverEinfo einfo;
  EXPECT_TRUE(call(host, calls::target_write{{ti}, {address(ram)}, {32}, {1}, {true}, {&einfo}}));
  EXPECT_EQ(einfo.id, 0);
  EXPECT_TRUE(call(host, calls::target_write{{ti}, {address(ram)}, {32}, {2}, {true}, {&einfo}}));
  EXPECT_EQ(shown(einfo), "25 injected failure of target_write");
  EXPECT_EQ(read(ram, true, einfo), 1u);
}

// An agent call exactly as the driver makes it, through the host functions.
TEST_F(DebuggerHostTest, an_agent_call_through_the_host_functions) {
  const c90fl_agent_image& image = c90fl_agent_flash_init;
  FlashDriverEinfo einfo;
  FlashDriverArray16 code;
  code.allocate(static_cast<int32_t>(image.bytes / 2));
  std::copy_n(image.halfwords, image.bytes / 2, code.data);
  EXPECT_TRUE(call(host, calls::target_writearray16{{ti}, {address(ram)}, {code}, {true}, {true}, {true}, {&einfo}}));
  // Leaves 128 bytes between the code and the initial stack pointer, as the stack grows down
  // towards the code, and rounds up to a word: 402 bytes of code would put the frame at ram + 532.
  const uint32_t frame = (ram + image.bytes + 128 + 3) & ~3u;
  FlashDriverArray32 config;
  config.allocate(10);
  config.data[0] = R;
  // The config lies above the stack pointer, past the first 16 bytes of the frame, so the agent's
  // stack, growing down from there, stays clear of it.
  EXPECT_TRUE(call(host, calls::target_writearray32{{ti}, {address(frame + 16)}, {config}, {false}, {true}, {true}, {&einfo}}));
  // The agent returns to LR, so this address inside the image serves three times: as LR, as the
  // breakpoint and as finish_addr.
  const uint32_t lr = ram + image.return_offset;
  // R3 carries the first argument, the address of the config; the other argument registers are
  // zero for this agent.
  for (auto [name, value] : std::vector<std::pair<const char*, uint32_t>>{
           {"R3", frame + 16}, {"R4", 0}, {"R5", 0}, {"R6", 0}, {"R7", 0}, {"R8", 0}, {"SP", frame}, {"LR", lr}}) {
    EXPECT_TRUE(call(host, calls::target_regwrite{{ti}, {name}, {value}, {true}, {true}, {&einfo}}));
    EXPECT_EQ(einfo.id, 0) << name;
  }
  uint32_t bp = 0;
  EXPECT_TRUE(call(host, calls::target_set_bp{{ti}, {address(lr)}, {32}, {true}, {&einfo}, {&bp}}));
  EXPECT_EQ(bp, 1u);
  FlashDriverAgent agent;
  agent.start_addr = address(ram);
  agent.finish_addr = address(lr);
  agent.agent_size = static_cast<int32_t>(image.bytes);
  agent.safe_begin = address(ram);
  agent.safe_length = static_cast<int32_t>(image.bytes);
  agent.timeout_ms = 20000;
  EXPECT_TRUE(call(host, calls::target_run{{ti}, {agent}, {true}, {&einfo}}));
  EXPECT_EQ(shown(einfo), "0 (null)");
  EXPECT_TRUE(call(host, calls::target_clear_bp{{ti}, {bp}}));
  uint64_t pc = 0;
  EXPECT_TRUE(call(host, calls::target_regread{{ti}, {"PC"}, {true}, {&einfo}, {&pc}}));
  // The PC shows that the run ended at the breakpoint and not at some other stop.
  EXPECT_EQ(pc, lr);
  FlashDriverEinfo none;
  // Word 2 of the config, 8 bytes in, is where the agent stores the size of the main array:
  // 0x80000 for bank 0.
  EXPECT_EQ(read(frame + 16 + 8, false, none), 0x80000u);

  // The host-call log names each call with its inputs and outputs.
  const std::vector<sim::HostCallRecord>& log = target.host_calls();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().function, "target_read");
  const auto run = std::find_if(log.begin(), log.end(), [](const auto& r) { return r.function == "target_run"; });
  ASSERT_NE(run, log.end());
  EXPECT_NE(run->inputs.find("timeout_ms 20000"), std::string::npos) << run->inputs;
  EXPECT_EQ(run->outputs, "einfo={0 \"\"}");
}

TEST_F(DebuggerHostTest, texts_for_the_user_and_the_log) {
  std::vector<std::string> logged;
  host.on_log = [&logged](const std::string& text) { logged.push_back(text); };
  EXPECT_TRUE(call(host, calls::print_string{{ti}, {0xFFFFFFFFu}, {"Detected\n"}, {false}, {true}}));
  EXPECT_TRUE(call(host, calls::log_message{{ti}, {"FlashInit(0x?)"}}));
  // One message, not two: log_message goes to on_log alone, print_string to messages.
  ASSERT_EQ(host.messages().size(), 1u);
  EXPECT_EQ(host.messages()[0].text, "Detected\n");
  EXPECT_EQ(host.messages()[0].bank, UINT32_MAX);
  EXPECT_TRUE(host.messages()[0].verbose_only);
  EXPECT_EQ(logged, std::vector<std::string>{"FlashInit(0x?)"});
}

TEST_F(DebuggerHostTest, functions_nothing_calls_are_not_supported) {
  const std::vector<FdHostFunction> unsupported = {
      FdHostFunction::bank_clear, FdHostFunction::block_erase_elapsed_s, FdHostFunction::f2_block_offset,
      FdHostFunction::f2_block_valid, FdHostFunction::get_blank_map, FdHostFunction::get_block_alignment,
      FdHostFunction::get_block_buffer, FdHostFunction::get_block_erase_timeout_s, FdHostFunction::get_page_bytes,
      FdHostFunction::get_timed_block, FdHostFunction::is_shadow_bank, FdHostFunction::set_big_endian,
      FdHostFunction::set_block_buffer, FdHostFunction::set_block_erase_timeout_s, FdHostFunction::set_erased_val,
      FdHostFunction::set_status_message, FdHostFunction::start_block_timer, FdHostFunction::svc_flash_version,
      FdHostFunction::target_pad_addr32, FdHostFunction::target_ptr_bits, FdHostFunction::target_writearray8,
  };
  // Walks through every function number, so the list must be exact both ways: a function missing
  // from it must be supported, and a listed one must not.
  for (int32_t i = 0; i < FD_HOST_FUNCTION_COUNT; ++i) {
    const auto f = static_cast<FdHostFunction>(i);
    const bool listed = std::find(unsupported.begin(), unsupported.end(), f) != unsupported.end();
    EXPECT_EQ(DebuggerHost::supports(f), !listed) << kFlashDriverHostFunctions[i].name;
  }
  FlashDriverEinfo einfo;
  FlashDriverArray8 data;
  data.allocate(4);
  EXPECT_TRUE(call(host, calls::target_writearray8{{ti}, {address(ram)}, {data}, {false}, {true}, {true}, {&einfo}}));
  EXPECT_EQ(shown(einfo), "26 target_writearray8 is not supported by this host");
  uint32_t copied = 7;
  FlashDriverArray8 buffer;
  // This function has no error record, so the refusal becomes a message instead; the outputs come
  // back cleared, here `copied` from 7 to 0. The single message shows that the refused write
  // above, reported in its record, added none.
  EXPECT_TRUE(call(host, calls::get_block_buffer{{bi0}, {0}, {&buffer}, {&copied}}));
  EXPECT_EQ(copied, 0u);
  ASSERT_EQ(host.messages().size(), 1u);
  EXPECT_EQ(host.messages()[0].text, "warning: host function get_block_buffer is not supported by this host\n");
  EXPECT_TRUE(host.messages()[0].error);
}

}  // namespace
