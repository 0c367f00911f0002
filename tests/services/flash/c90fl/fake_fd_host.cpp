// The fake host's answers to the host functions the driver calls.
#include "fake_fd_host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace c90fltest {
namespace {

// Answers the driver's host calls from the state of one live FakeHost, which the free functions
// reach through this pointer. Target writes land in maps that later reads consult, and are also
// logged for the tests. For an agent run the driver downloads an image and a parameter block, sets
// registers and a breakpoint, and calls fd_target_run; that gathers them into a FakeRun and hands
// it to the test's agent callback. Calls that can fail go through FakeHost::fails first, which
// counts them and fills the error record.
FakeHost* active = nullptr;

// Every call given an error record overwrites it with its outcome.
void succeed(fd_einfo* einfo) {
  if (einfo == nullptr) return;
  // A failure left by an earlier call is wiped here, so a driver that checks its record too late
  // sees success.
  einfo->id = 0;
  einfo->text[0] = '\0';
}

// An image has to be listed here for run_images to recognise it; otherwise its run is reported as
// null.
const c90fl_agent_image* const kImages[] = {
    &c90fl_agent_flash_init,       &c90fl_agent_set_lock_std_b2,  &c90fl_agent_set_lock_std_b4,
    &c90fl_agent_set_lock_wide_b2, &c90fl_agent_set_lock_wide_b4, &c90fl_agent_set_lock_dual_b4,
    &c90fl_agent_flash_erase_std,  &c90fl_agent_flash_erase_wide, &c90fl_agent_flash_erase_dual,
    &c90fl_agent_flash_program_std, &c90fl_agent_flash_program_dual,
};

}  // namespace

FakeHost::FakeHost() {
  EXPECT_EQ(active, nullptr);
  active = this;
}

FakeHost::~FakeHost() { active = nullptr; }

// Valid only while a FakeHost exists, as the pointer is null before the first and after each
// destructor.
FakeHost& FakeHost::current() { return *active; }

c90fl_arch_info FakeHost::arch(uint64_t bi) {
  return c90fl_arch_from_words(bank(bi).words, C90FL_ARCH_WORDS);
}

void FakeHost::set_arch(uint64_t bi, const c90fl_arch_info& record) {
  c90fl_arch_to_words(record, bank(bi).words);
}

// Reads, changes and stores the whole record, so fields that the callback leaves alone keep their
// values.
void FakeHost::change_arch(uint64_t bi, const std::function<void(c90fl_arch_info&)>& change) {
  c90fl_arch_info record = arch(bi);
  change(record);
  set_arch(bi, record);
}

c90fl_arch_info FakeHost::part_5604(int32_t agent_set, uint32_t reg_base) {
  // Zeroing the record leaves the database and shadow flags off, so a test switches on just those
  // it needs.
  c90fl_arch_info record{};
  record.midr = 0x5604;
  record.agent_set = agent_set;
  record.reg_base = reg_base;
  return record;
}

bool FakeHost::fails(const std::string& function, fd_einfo* einfo) {
  ++calls[function];
  auto it = failures.find(function);
  // The stored number counts down to the failing call: with 2, the first call passes (2 to 1) and
  // the second fails (1 to 0).
  if (it == failures.end() || --it->second != 0) {
    succeed(einfo);
    return false;
  }
  // Each injected failure happens once; later calls succeed again.
  failures.erase(it);
  // Without a record the failure cannot be reported, so the call goes ahead, although the
  // injection is already used up.
  if (einfo == nullptr) return false;
  einfo->id = 0x19;
  std::snprintf(einfo->text, sizeof einfo->text, "injected failure of %s", function.c_str());
  return true;
}

std::vector<const c90fl_agent_image*> FakeHost::run_images() const {
  std::vector<const c90fl_agent_image*> out;
  for (const FakeRun& run : runs) {
    const c90fl_agent_image* found = nullptr;
    for (const c90fl_agent_image* image : kImages) {
      // Compares addresses, not contents, which works because the download keeps the driver's own
      // pointer.
      if (image->halfwords == run.image) found = image;
    }
    out.push_back(found);
  }
  return out;
}

std::string find_print(const FakeHost& host, const std::string& part) {
  for (const FakePrint& print : host.prints) {
    if (print.text.find(part) != std::string::npos) return print.text;
  }
  return "";
}

}  // namespace c90fltest

using c90fltest::FakeHost;

namespace {

// Register names are kept in upper case, as the host matches them without case.
std::string upper(const char* name) {
  std::string text = name != nullptr ? name : "";
  // The cast to unsigned char matters because toupper is undefined for negative char values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

FlashDriver_server_Impl* fd_current_connection = nullptr;

uint64_t fd_get_ti(uint64_t) { return c90fltest::kTi; }

uint64_t fd_get_bi(uint64_t, int32_t bank) { return 100 + static_cast<uint64_t>(bank); }

void fd_get_arch_info(uint64_t bi, uint32_t* words, int32_t n) {
  c90fltest::FakeBank& bank = FakeHost::current().bank(bi);
  // A smaller words_returned imitates a host that knows fewer words; the rest of the caller's
  // array is left untouched.
  std::copy_n(bank.words, std::min(n, bank.words_returned), words);
}

void fd_set_arch_info(uint64_t bi, const uint32_t* words, int32_t n) {
  std::copy_n(words, std::min(n, C90FL_ARCH_WORDS), FakeHost::current().bank(bi).words);
}

void fd_set_device_ports(uint64_t bi, int32_t device_width, int32_t chip_width) {
  FakeHost::current().bank(bi).device_bits = device_width;
  FakeHost::current().bank(bi).chip_bits = chip_width;
}

uint64_t fd_get_base_address(uint64_t bi) { return FakeHost::current().bank(bi).base; }

int32_t fd_get_device_bits(uint64_t bi) { return FakeHost::current().bank(bi).device_bits; }

int32_t fd_get_chip_bits(uint64_t bi) { return FakeHost::current().bank(bi).chip_bits; }

void fd_mark_bank_setup(uint64_t bi) {
  FakeHost::current().bank(bi).setup = true;
  ++FakeHost::current().bank(bi).setup_marks;
}

bool fd_is_bank_setup(uint64_t bi) { return FakeHost::current().bank(bi).setup; }

void fd_set_ebr(uint64_t, int32_t i, int32_t offset, int32_t first_block, int32_t block_count,
                int32_t block_size, bool valid, int32_t page_bytes) {
  FakeHost::current().regions.push_back(
      {i, offset, first_block, block_count, block_size, valid, page_bytes});
}

bool fd_unlock_blocks_enabled(uint64_t bi) {
  ++FakeHost::current().calls["unlock_blocks_enabled"];
  return FakeHost::current().bank(bi).unlock_enabled;
}

bool fd_block_touched(uint64_t bi, int32_t block) {
  return FakeHost::current().bank(bi).touched.count(block) != 0;
}

uint64_t fd_f2_block_address(uint64_t bi, int32_t block) {
  const auto& blocks = FakeHost::current().bank(bi).blocks;
  return block >= 0 && block < static_cast<int32_t>(blocks.size()) ? blocks[block].address
                                                                   : ~uint64_t{0};
}

uint32_t fd_f2_block_size(uint64_t bi, int32_t block) {
  const auto& blocks = FakeHost::current().bank(bi).blocks;
  // An index outside the bank gives size 0, while the address function gives all ones. With nine
  // blocks, 8 is valid and both 9 and -1 are not.
  return block >= 0 && block < static_cast<int32_t>(blocks.size()) ? blocks[block].size : 0;
}

uint16_t fd_f2_block_count(uint64_t bi) {
  return static_cast<uint16_t>(FakeHost::current().bank(bi).blocks.size());
}

uint32_t fd_f2_device_size(uint64_t bi) { return FakeHost::current().bank(bi).device_size; }

uint64_t fd_get_agent_start_addr(uint64_t) { return c90fltest::kAgentStart; }

int32_t fd_get_target_ram_bytes(uint64_t) { return FakeHost::current().ram_bytes; }

bool fd_is_big_endian(uint64_t) {
  ++FakeHost::current().calls["is_big_endian"];
  return FakeHost::current().big_endian;
}

void fd_get_cpu_string(uint64_t, char* buffer, int32_t length) {
  std::snprintf(buffer, static_cast<size_t>(length), "%s", FakeHost::current().cpu_string.c_str());
}

uint64_t fd_target_read(uint64_t, uint64_t address, uint8_t bits, fd_einfo* einfo) {
  EXPECT_EQ(bits, 32);
  FakeHost& host = FakeHost::current();
  if (host.fails("target_read", einfo)) return 0;
  // The lookup matches exact addresses only, and find is used so that reading an unwritten word
  // does not create an entry.
  auto it = host.memory.find(address);
  return it != host.memory.end() ? it->second : 0;
}

void fd_target_readarray8(uint64_t, uint64_t address, uint8_t* buffer, int32_t size,
                          fd_einfo* einfo) {
  FakeHost& host = FakeHost::current();
  // Logged before the failure check, so failed reads are in the list too, unlike failed writes.
  host.array_reads.emplace_back(address, size);
  if (host.fails("target_readarray8", einfo)) return;
  for (const auto& [from, to] : host.unreadable) {
    // Both ranges exclude their end. With 0x100 to 0x110 unreadable, 16 bytes at 0xF0 pass, but 16
    // bytes at 0xF8 fail.
    if (address < to && address + static_cast<uint64_t>(size) > from) {
      if (einfo != nullptr) {
        einfo->id = 0x14;
        std::snprintf(einfo->text, sizeof einfo->text, "uncorrectable ECC error");
      }
      // The buffer is left as it was, even when there is no record to carry the error.
      return;
    }
  }
  for (int32_t i = 0; i < size; ++i) {
    buffer[i] = host.flash_byte(address + static_cast<uint64_t>(i));
  }
}

void fd_target_write(uint64_t, uint64_t address, uint8_t bits, uint64_t value, fd_einfo* einfo) {
  EXPECT_EQ(bits, 32);
  FakeHost& host = FakeHost::current();
  // A failed write reaches neither the log nor the memory, so a later read still gives the old
  // value.
  if (host.fails("target_write", einfo)) return;
  host.writes.emplace_back(address, static_cast<uint32_t>(value));
  host.memory[address] = static_cast<uint32_t>(value);
}

void fd_target_writearray16(uint64_t, uint64_t address, const uint16_t* data, int32_t count,
                            bool instructions, bool blockwrite, fd_einfo* einfo) {
  FakeHost& host = FakeHost::current();
  EXPECT_TRUE(instructions);
  EXPECT_TRUE(blockwrite);
  if (host.fails("target_writearray16", einfo)) return;
  host.array_writes.push_back({address, 16, {data, data + count}, instructions, blockwrite});
  host.downloaded_address = address;
  // Keeps the pointer for identifying the image; the copy of the data is in array_writes. The next
  // 16-bit download replaces it.
  host.downloaded = data;
  host.downloaded_count = count;
}

void fd_target_writearray32(uint64_t, uint64_t address, const uint32_t* data, int32_t count,
                            bool instructions, bool blockwrite, fd_einfo* einfo) {
  FakeHost& host = FakeHost::current();
  if (host.fails("target_writearray32", einfo)) return;
  host.array_writes.push_back({address, 32, {data, data + count}, instructions, blockwrite});
  // Stores one entry every 4 bytes, so data[3] is found at address + 12, where fd_target_run and
  // fd_target_read look for it.
  for (int32_t i = 0; i < count; ++i) host.memory[address + 4 * static_cast<uint64_t>(i)] = data[i];
}

uint64_t fd_target_regread(uint64_t, const char* name, fd_einfo* einfo) {
  FakeHost& host = FakeHost::current();
  // The register name is part of the key, so a test can fail one register alone, as in
  // "target_regread:R3" in upper case.
  if (host.fails("target_regread:" + upper(name), einfo)) return 0;
  auto it = host.regs.find(upper(name));
  return it != host.regs.end() ? it->second : 0;
}

void fd_target_regwrite(uint64_t, const char* name, uint64_t value, bool is_addr,
                        fd_einfo* einfo) {
  FakeHost& host = FakeHost::current();
  if (host.fails("target_regwrite:" + upper(name), einfo)) return;
  host.reg_writes.push_back({name, value, is_addr});
  host.regs[upper(name)] = value;
  // regs keeps values across runs, while written_regs holds only what was written since the last
  // run that started.
  host.written_regs[upper(name)] = value;
}

uint32_t fd_target_set_bp(uint64_t, uint64_t address, uint8_t bits, fd_einfo* einfo) {
  FakeHost& host = FakeHost::current();
  if (host.fails("target_set_bp", einfo)) return 0;
  host.breakpoints_set.emplace_back(address, bits);
  return host.next_bp++;
}

void fd_target_clear_bp(uint64_t, int32_t bpid) {
  FakeHost::current().breakpoints_cleared.push_back(bpid);
}

void fd_target_run(uint64_t, const fd_agent_run* agent, fd_einfo* einfo) {
  FakeHost& host = FakeHost::current();
  // On failure the agent is not called, no run is recorded, and R3 and the pending register writes
  // stay as they were.
  if (host.fails("target_run", einfo)) return;
  c90fltest::FakeRun run{};
  run.image = host.downloaded;
  run.halfwords = host.downloaded_count;
  // R3 carries the parameter block's address into the run and the agent's result out of it, so it
  // must be read before the callback.
  run.config_address = host.regs["R3"];
  for (int i = 0; i < 10; ++i) run.config[i] = host.memory[run.config_address + 4 * i];
  run.regs = host.written_regs;
  run.record = *agent;
  // Uses the breakpoint set last, whether or not it has been cleared since.
  run.breakpoint = host.breakpoints_set.empty()
                       ? 0
                       : static_cast<uint32_t>(host.breakpoints_set.back().first);
  // Set before the callback so that an agent can change it and imitate a stop somewhere other than
  // the breakpoint.
  host.stop_pc = run.breakpoint;
  host.written_regs.clear();
  const uint64_t r3 = host.agent(host, run);
  host.regs["R3"] = r3;
  host.regs["PC"] = host.stop_pc;
  // Stored after the callback, so the agent's changes to the run are kept and host.runs holds only
  // earlier runs while it executes.
  host.runs.push_back(run);
}

void fd_print_string(uint64_t ti, int32_t bank, const char* text, bool error, bool verbose_only) {
  FakeHost::current().prints.push_back({ti, bank, text, error, verbose_only});
}

void fd_print_ti(uint64_t ti, bool error, const char* text, bool verbose_only) {
  // Bank -1 marks a message that belongs to the target and not to one bank.
  fd_print_string(ti, -1, text, error, verbose_only);
}

void fd_log_message(uint64_t, const char* text) { FakeHost::current().log_lines.push_back(text); }
