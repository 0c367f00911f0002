// The debugger host's answers to the library's host functions: target access from one
// simulated chip, and the bookkeeping the host keeps per flash bank (its erase-block regions,
// the driver's 32 record words, the set-up mark, the blocks of the current operation). Every
// request is read and every reply written through the FlashDriver interface's own frames, so
// no field is described here a second time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/target/sim_target.h"
#include "services/flash/flashdriver_server_frames.h"

namespace flashhost {

/// Ids of the host's error records beyond the target's (sim::host_error).
namespace host_error {
/// A host function this host does not answer.
inline constexpr uint32_t not_supported = 0x1A;
/// A target handle this host did not issue.
inline constexpr uint32_t no_target = 0x1B;
}  // namespace host_error

/// One erase-block region of a bank, as the driver describes it.
struct EraseRegion {
  /// Bytes from the bank's base (the region may lie outside the bank, as shadow blocks do).
  uint32_t offset = 0;
  uint32_t first_block = 0;
  uint32_t block_count = 0;
  uint32_t block_size = 0;
  bool valid = false;
  uint32_t page_bytes = 0;
};

/// A target address of the interface from a 64-bit number.
inline gadr to_gadr(uint64_t address) {
  gadr g;
  gadr_from_u64(&g, address);
  return g;
}

/// Words of the driver's per-bank record.
inline constexpr size_t arch_info_words = 32;

/// What the host keeps for one flash bank.
struct HostBank {
  uint32_t number = 0;
  uint64_t base = 0;
  uint32_t size = 0;
  /// The bank's flash beyond its main array: its shadow blocks, as the target has them.
  std::vector<sim::AddressRange> shadows{};
  /// Regions by their index; blocks are numbered from 0 through them.
  std::vector<std::optional<EraseRegion>> regions{};
  /// A region came whose index is beyond what the host keeps.
  bool regions_dropped = false;
  /// Before the driver stores its own: zeros, word 15 all ones (agent set -1).
  std::array<uint32_t, arch_info_words> arch_info{};
  bool setup = false;
  uint32_t device_bits = 0;
  uint32_t chip_bits = 0;
  /// The blocks of the operation the host runs now.
  std::set<uint32_t> touched{};
  /// The user lets the driver unlock blocks.
  bool unlock = true;

  /// The region holding block, or null.
  const EraseRegion* region_of(uint32_t block) const;
  /// One more than the highest block of any region.
  uint32_t block_count() const;
  /// The block's target address, when a region holds it.
  std::optional<uint64_t> block_address(uint32_t block) const;
  /// Starts the bank over: no regions, the initial record, not set up.
  void clear();
  /// Empty when the regions tile the main array from its base, in order, without a hole or an
  /// overlap, and put valid blocks beyond it only on shadow flash; else what is wrong.
  std::string geometry_error() const;
};

/// A flash block found by address.
struct BlockRef {
  uint32_t bank = 0;
  /// The driver's number of the block within its bank.
  uint32_t block = 0;
  uint64_t address = 0;
  uint32_t size = 0;
  /// The number the user sees: the block's place among the valid blocks of every bank.
  uint32_t number = 0;
  /// The block lies beyond its bank's main array.
  bool shadow = false;
};

/// A text the library gave for the user.
struct HostMessage {
  std::string text{};
  /// The bank it concerns; UINT32_MAX for none.
  uint32_t bank = UINT32_MAX;
  bool error = false;
  bool verbose_only = false;
};

struct HostOptions {
  /// What get_target_ram_bytes answers.
  uint32_t ram_bytes = sim::agent_area_size;
  /// What unlock_blocks_enabled answers for every bank.
  bool unlock = true;
};

class DebuggerHost {
 public:
  /// The one target's handle.
  static constexpr uint64_t target_handle = 0x7100;
  /// The handle of bank number n.
  static constexpr uint64_t bank_handle(uint32_t n) { return 0xB000 + n; }

  /// A host for target, with one bank per flash bank of its chip.
  explicit DebuggerHost(sim::SimTarget& target, HostOptions options = {});
  DebuggerHost(const DebuggerHost&) = delete;
  DebuggerHost& operator=(const DebuggerHost&) = delete;

  /// Whether this host answers the host function; the others are "not supported by this
  /// host": an error record where the function has one, cleared outputs and a warning.
  static bool supports(FdHostFunction function);
  /// The names of the host functions this host answers, in the interface's order.
  static const std::vector<std::string>& served_function_names();

  /// Reads the request of the host function and writes the output fields of its reply (when
  /// there is one); with an endpoint, traced and logged as that endpoint's delivery.
  void answer(FdHostFunction function, ZPXReceivedMessage* request, ZPXMessage* reply,
              ZPXSpecClass* endpoint = nullptr);

  sim::SimTarget& target() { return _target; }
  std::vector<HostBank>& banks() { return _banks; }
  const std::vector<HostBank>& banks() const { return _banks; }
  /// The bank of handle bi, or null.
  HostBank* bank(uint64_t bi);
  /// Makes blocks the current operation's blocks of bank; every other bank's are dropped.
  void set_touched(uint32_t bank, std::set<uint32_t> blocks);

  /// The texts the library gave so far.
  const std::vector<HostMessage>& messages() const { return _messages; }
  /// Called for every text as it arrives (the messages are kept all the same).
  std::function<void(const HostMessage&)> on_message;
  /// Called for every log_message text.
  std::function<void(const std::string&)> on_log;

 private:
  /// Whether a handler answers the frame's host function.
  template <class Frame>
  static constexpr bool serves() {
    return requires(DebuggerHost& h, Frame& f) { h.serve(f); };
  }
  /// Answers one host function whose inputs the frame holds.
  template <class Frame>
  void handle(Frame& frame, const char* name);
  void message(HostMessage m);

  // Bank bookkeeping (debugger_host_banks.cpp).
  void serve(fd_host::served::block_touched& f);
  void serve(fd_host::served::f2_block_address& f);
  void serve(fd_host::served::f2_block_count& f);
  void serve(fd_host::served::f2_block_size& f);
  void serve(fd_host::served::f2_device_size& f);
  void serve(fd_host::served::get_arch_info& f);
  void serve(fd_host::served::get_base_address& f);
  void serve(fd_host::served::get_bi& f);
  void serve(fd_host::served::get_chip_bits& f);
  void serve(fd_host::served::get_device_bits& f);
  void serve(fd_host::served::get_ti& f);
  void serve(fd_host::served::is_bank_setup& f);
  void serve(fd_host::served::mark_bank_setup& f);
  void serve(fd_host::served::set_arch_info& f);
  void serve(fd_host::served::set_device_ports& f);
  void serve(fd_host::served::set_ebr& f);
  void serve(fd_host::served::unlock_blocks_enabled& f);
  void serve(fd_host::served::print_string& f);
  void serve(fd_host::served::log_message& f);

  // The target (debugger_host_target.cpp).
  void serve(fd_host::served::get_agent_start_addr& f);
  void serve(fd_host::served::get_cpu_string& f);
  void serve(fd_host::served::get_target_ram_bytes& f);
  void serve(fd_host::served::is_big_endian& f);
  void serve(fd_host::served::target_clear_bp& f);
  void serve(fd_host::served::target_read& f);
  void serve(fd_host::served::target_readarray8& f);
  void serve(fd_host::served::target_regread& f);
  void serve(fd_host::served::target_regwrite& f);
  void serve(fd_host::served::target_run& f);
  void serve(fd_host::served::target_set_bp& f);
  void serve(fd_host::served::target_write& f);
  void serve(fd_host::served::target_writearray16& f);
  void serve(fd_host::served::target_writearray32& f);

  sim::SimTarget& _target;
  HostOptions _options;
  std::vector<HostBank> _banks;
  std::vector<HostMessage> _messages;
};

}  // namespace flashhost
