// A register-level model of one C90FL/C90LC flash module (one bank): its register block, the
// MCR state machine with the page latch and the high-voltage timing, lock and select registers
// with passwords, event flags, poisoned words and the STOP bit. There is no CPU here: the bus
// calls the accessors for the core's and the debugger's accesses and moves the clock on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "host/target/chips.h"
#include "host/target/lock_layout.h"
#include "host/target/sim_faults.h"

namespace sim {

/// MCR bits.
namespace mcr {
inline constexpr uint32_t edc = 0x80000000u;
inline constexpr uint32_t size_field = 0x07000000u;
inline constexpr uint32_t las_field = 0x00700000u;
inline constexpr uint32_t mas_field = 0x00010000u;
inline constexpr uint32_t eer = 0x00008000u;
inline constexpr uint32_t rwe = 0x00004000u;
inline constexpr uint32_t sbc = 0x00002000u;
inline constexpr uint32_t peas = 0x00000800u;
inline constexpr uint32_t done = 0x00000400u;
inline constexpr uint32_t peg = 0x00000200u;
inline constexpr uint32_t stop = 0x00000040u;
inline constexpr uint32_t pgm = 0x00000010u;
inline constexpr uint32_t psus = 0x00000008u;
inline constexpr uint32_t ers = 0x00000004u;
inline constexpr uint32_t esus = 0x00000002u;
inline constexpr uint32_t ehv = 0x00000001u;
inline constexpr uint32_t control = pgm | psus | ers | esus | ehv;
}  // namespace mcr

/// Register offsets from the start of a register block (lock registers: `lock_reg_offset`).
inline constexpr uint32_t reg_mcr = 0x00;
inline constexpr uint32_t reg_ar = 0x18;
inline constexpr uint32_t reg_biucr = 0x1C;
/// The enable bit (LME, HBE, SLE) of LMLR, HLR and SLMLR.
inline constexpr uint32_t lock_enable_bit = 0x80000000u;
inline constexpr uint32_t biucr_bfen = 0x1u;

/// The standard password of LMLR, HLR or SLMLR; 0 for the select registers.
constexpr uint32_t lock_password(LockReg reg) {
  switch (reg) {
    case LockReg::lmlr: return 0xA1A11111u;
    case LockReg::hlr: return 0xB2B22222u;
    case LockReg::slmlr: return 0xC3C33333u;
    default: return 0;
  }
}

/// What MCR[SIZE], MCR[LAS] and MCR[MAS] say about the main array.
struct Geometry {
  uint32_t main_bytes = 0;
  uint32_t low_blocks = 0;
  uint32_t low_bytes = 0;
  uint32_t mid_blocks = 0;
  uint32_t mid_bytes = 0;
  /// The rest of the main array in blocks of 128 KiB; 0 when there is no rest.
  uint32_t high_blocks = 0;
};

/// The MCR bits that carry the three geometry codes.
constexpr uint32_t geometry_bits(unsigned size_code, unsigned las_code, unsigned mas_code) {
  return (size_code & 7u) << 24 | (las_code & 7u) << 20 | (mas_code & 1u) << 16;
}
/// The geometry the codes in an MCR value stand for (reserved codes give 0 bytes, 0 blocks).
Geometry decode_geometry(uint32_t mcr_value);

/// High-voltage step durations in ticks (one tick per instruction the core executes).
struct HvTiming {
  uint64_t program = 64;
  uint64_t erase_base = 256;
  uint64_t erase_block = 64;
};

/// Who makes an access: the simulated core (errors become machine checks) or the debugger
/// (errors become host error records; every access first completes pending steps).
enum class Initiator : uint8_t { core, debugger };

enum class FlashStatus : uint8_t {
  ok,
  /// The access is not allowed: wrong width or alignment, an array write outside a program or
  /// erase sequence, a write outside the latched page, a range leaving its region.
  bus_error,
  /// The word is poisoned (MCR[EER] and AR are set).
  poisoned,
  /// MCR[STOP] is set: the array does not respond.
  stopped,
};

struct FlashResult {
  FlashStatus status = FlashStatus::ok;
  /// The value read; for `poisoned`, the address of the poisoned word.
  uint32_t value = 0;
};

/// A block of the module, with the lock and select bits its chip's layout gives it.
struct FlashBlock : Block {
  BlockBits bits;
};

enum class HvOp : uint8_t { program, erase, shadow_erase };
enum class HvState : uint8_t { running, passed, failed, aborted };

/// One high-voltage step as the run log reports it.
struct HvOutcome {
  HvOp op = HvOp::program;
  /// The interlock write's address.
  uint32_t address = 0;
  HvState state = HvState::running;
};

/// One set of lock and select registers: the module's own, or its lock bank. Only bits of
/// existing blocks are implemented; the others read 0 and ignore writes.
class LockBank {
 public:
  /// Which bits exist, and which of them are stuck at 1.
  void configure(const std::array<uint32_t, lock_reg_count>& implemented,
                 const std::array<uint32_t, lock_reg_count>& stuck);
  /// Disables the lock registers and sets every implemented lock bit (or none); clears the
  /// select registers.
  void reset(bool locked);
  uint32_t read(LockReg reg) const;
  /// A lock register with its enable bit clear takes only `password`, which sets the enable bit;
  /// once enabled, and for the select registers, a write sets the implemented bits.
  void write(LockReg reg, uint32_t value, uint32_t password);
  bool test(LockReg reg, unsigned bit) const { return (_value[index(reg)] >> bit & 1u) != 0; }

 private:
  static constexpr int index(LockReg reg) { return static_cast<int>(reg); }
  static constexpr bool has_enable(LockReg reg) {
    return reg == LockReg::lmlr || reg == LockReg::hlr || reg == LockReg::slmlr;
  }
  std::array<uint32_t, lock_reg_count> _value{};
  std::array<uint32_t, lock_reg_count> _implemented{};
  std::array<uint32_t, lock_reg_count> _stuck{};
  std::array<bool, lock_reg_count> _enabled{};
};

class Module {
 public:
  /// The module of `bank` of `chip`, erased (but for `faults.ecc_words`), after reset. All
  /// three are kept by reference: `faults` is consulted, and its `hv_fail_count` counted
  /// down, for the module's life.
  Module(const ChipDesc& chip, const BankDesc& bank, SimFaults& faults, HvTiming timing = {});
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  /// Registers, locks and the high-voltage state to their reset values, with the reset faults
  /// applied; the arrays and their poisoned words are kept.
  void reset();

  uint32_t reg_base() const { return _bank.reg_base; }
  /// Address of the lock bank's register block; 0 when the layout has none.
  uint32_t lock_bank_address() const { return _lock_bank_address; }
  /// address lies in the module's register block or its lock bank.
  bool owns_register(uint32_t address) const {
    if (address - _bank.reg_base < register_block_size) return true;
    return _lock_bank_address != 0 && address - _lock_bank_address < register_block_size;
  }
  /// address lies in the main array or a shadow block.
  bool owns_array(uint32_t address) const { return region_of(address, 0) != nullptr; }
  /// The main array, then the shadow blocks.
  std::span<const AddressRange> regions() const { return _regions; }
  /// The bytes of regions()[i], for preloading and saving the arrays.
  std::span<uint8_t> contents(size_t i);
  std::span<const FlashBlock> blocks() const { return _blocks; }

  /// A register read (4 bytes, aligned, else `bus_error`); reads have no side effects.
  FlashResult read_register(uint32_t address, unsigned width, Initiator who);
  FlashStatus write_register(uint32_t address, unsigned width, uint32_t value, Initiator who);
  /// An array read of width 1, 2 or 4 bytes at an aligned address, big-endian. While a step
  /// of this module runs, the core reads ones and sets RWE.
  FlashResult read_array(uint32_t address, unsigned width, Initiator who);
  /// A core's program-data or interlock write; the debugger's writes are refused.
  FlashStatus write_array(uint32_t address, unsigned width, uint32_t value, Initiator who);
  /// Reads out.size() bytes from address, inside one region, as read_array does; a poisoned
  /// word anywhere in the range fails all of it.
  FlashResult read_bytes(uint32_t address, std::span<uint8_t> out, Initiator who);

  /// Moves the clock on; calling it late with the sum of the ticks gives the same result as
  /// calling it every tick, as long as it comes before the module's next access.
  void advance(uint64_t ticks) {
    if (!clock_running()) return;
    if (ticks < _pending->remaining) {
      _pending->remaining -= ticks;
      return;
    }
    finish();
  }
  /// Ticks until a running step ends; UINT64_MAX when none runs (or it never ends).
  uint64_t ticks_to_next_event() const { return clock_running() ? _pending->remaining : UINT64_MAX; }
  /// Ends a running step at once, as a halted target does (not under `hv_stuck`).
  void fast_forward();

  /// Marks the word at address (rounded down to 4) as poisoned.
  /// Whether the block holding address is locked now; nullopt outside the module's blocks.
  std::optional<bool> locked_at(uint32_t address) const;
  void poison(uint32_t address);
  bool is_poisoned(uint32_t address) const;
  /// The high-voltage steps started since the last clear_hv_log().
  std::span<const HvOutcome> hv_log() const { return _hv_log; }
  void clear_hv_log() { _hv_log.clear(); }

 private:
  struct Pending {
    HvOp op = HvOp::program;
    uint64_t remaining = 0;
    bool suspended = false;
    bool stuck = false;
    bool quirk = false;
    /// The blocks (indices into _blocks) an erase acts on.
    std::vector<size_t> targets;
  };

  void build_storage();
  void configure_locks();
  std::optional<uint8_t> bank_at(uint32_t block_address) const;
  uint8_t* bytes_at(uint32_t address, uint64_t length);
  const AddressRange* region_of(uint32_t address, uint64_t length) const {
    for (const AddressRange& region : _regions) {
      const uint32_t offset = address - region.address;
      if (offset < region.size && length <= region.size - offset) return &region;
    }
    return nullptr;
  }
  std::optional<size_t> block_of(uint32_t address) const;
  void enter(Initiator who);
  bool hv_running() const { return _pending && !_pending->suspended; }
  /// A step runs and will end by itself.
  bool clock_running() const { return hv_running() && !_pending->stuck; }

  uint32_t read_mcr() const {
    const bool shadow_latched = _latched && _blocks[_latch_block].space == Space::shadow;
    return _geometry | _mcr | (shadow_latched ? mcr::peas : 0);
  }
  uint32_t w1c_bits() const;
  void write_mcr(uint32_t value);
  void end_step();
  void update_suspend(uint32_t value);
  void update_mode(uint32_t value);
  void start_step();
  void write_lock(uint8_t bank, LockReg reg, uint32_t value);
  uint32_t own_register(uint32_t offset) const;
  void write_own_register(uint32_t offset, uint32_t value);
  static std::optional<LockReg> lock_register(uint32_t offset);
  static std::optional<LockReg> lock_bank_register(uint32_t offset);
  FlashResult read_range(uint32_t address, std::span<uint8_t> out, Initiator who);

  FlashStatus program_write(uint32_t address, uint32_t value);
  void latch(uint32_t address, uint32_t latched);
  void drop_latch();
  bool any_set(std::span<const RegBit> bits) const;
  std::vector<size_t> selected_blocks() const;
  void begin(HvOp op, uint64_t ticks, std::vector<size_t> targets, bool quirk);
  void finish();
  void settle_log(HvState state);
  bool injected_failure();
  bool injected_no_effect();
  void apply(const Pending& step);
  bool locked(size_t block) const;
  void commit_page();
  void erase_block(size_t block);

  const ChipDesc& _chip;
  const BankDesc& _bank;
  SimFaults& _faults;
  HvTiming _timing;
  uint32_t _lock_bank_address = 0;
  uint32_t _geometry = 0;

  std::vector<AddressRange> _regions;
  std::vector<size_t> _region_offsets;
  std::vector<uint8_t> _storage;
  std::vector<FlashBlock> _blocks;
  std::set<uint32_t> _poisoned;

  std::array<LockBank, 2> _locks{};
  /// MCR's stored bits: events, DONE, PEG, STOP and the control bits.
  uint32_t _mcr = 0;
  uint32_t _ar = 0;
  uint32_t _biucr = 0;

  bool _latched = false;
  uint32_t _latch_address = 0;
  size_t _latch_block = 0;
  std::vector<uint32_t> _page;
  std::optional<Pending> _pending;
  std::vector<HvOutcome> _hv_log;
};

}  // namespace sim
