// The module's construction and reset, its register block, lock banks and array reads. The
// high-voltage state machine is in c90fl_module_hv.cpp.
#include "host/target/c90fl_module.h"

#include <algorithm>

namespace sim {

namespace {

// The meaning of a low or mid space code: the block count and the bytes of all those blocks
// together, not of one. Code 1 in las_codes is 4 blocks in 0x10000 bytes altogether.
struct LowSpaceCode {
  uint32_t blocks;
  uint32_t bytes;
};

// The code tables are indexed straight from MCR fields, so each needs an entry for every value its
// field can hold.
constexpr std::array<uint32_t, 8> size_codes = {
    0x010000, 0x040000, 0x080000, 0x100000, 0x180000, 0x200000, 0x300000, 0,
};
constexpr std::array<LowSpaceCode, 8> las_codes = {{
    {0, 0}, {4, 0x10000}, {6, 0x40000}, {12, 0x40000}, {16, 0x80000}, {0, 0}, {0, 0}, {0, 0},
}};
constexpr std::array<LowSpaceCode, 2> mas_codes = {{{2, 0x40000}, {0, 0}}};
constexpr uint32_t high_block_bytes = 0x20000;

constexpr std::array<LockReg, lock_reg_count> all_lock_regs = {
    LockReg::lmlr, LockReg::hlr, LockReg::slmlr, LockReg::lmsr, LockReg::hsr,
};

}  // namespace

// Derives the high blocks from what the low and mid spaces leave over. Size code 3, low code 2 and
// mid code 0 give 0x100000 - 0x40000 - 0x40000 = 0x80000, or 4 high blocks of 0x20000.
Geometry decode_geometry(uint32_t mcr_value) {
  const LowSpaceCode low = las_codes[(mcr_value & mcr::las_field) >> 20];
  const LowSpaceCode mid = mas_codes[(mcr_value & mcr::mas_field) >> 16];
  Geometry g;
  g.main_bytes = size_codes[(mcr_value & mcr::size_field) >> 24];
  g.low_blocks = low.blocks;
  g.low_bytes = low.bytes;
  g.mid_blocks = mid.blocks;
  g.mid_bytes = mid.bytes;
  const uint64_t used = uint64_t{low.bytes} + mid.bytes;
  // Without this test a size smaller than the two spaces would wrap to a huge block count.
  if (g.main_bytes > used) g.high_blocks = static_cast<uint32_t>((g.main_bytes - used) / high_block_bytes);
  return g;
}

// ---- Lock banks ------------------------------------------------------------------------

void LockBank::configure(const std::array<uint32_t, lock_reg_count>& implemented,
                         const std::array<uint32_t, lock_reg_count>& stuck) {
  _implemented = implemented;
  // A stuck bit counts only where the register implements it. The current values are not touched,
  // so a reset must follow.
  for (int i = 0; i < lock_reg_count; ++i) _stuck[i] = stuck[i] & implemented[i];
}

// Needs the masks from configure. Registers without an enable bit come up with only their stuck
// bits set, whether or not the bank starts locked.
void LockBank::reset(bool locked) {
  for (LockReg reg : all_lock_regs) {
    const int i = index(reg);
    const bool lock_bits = has_enable(reg) && locked;
    _value[i] = (lock_bits ? _implemented[i] : 0) | _stuck[i];
    _enabled[i] = false;
  }
}

uint32_t LockBank::read(LockReg reg) const {
  const int i = index(reg);
  return _value[i] | (_enabled[i] ? lock_enable_bit : 0);
}

// Until a register with an enable bit is enabled, a write is only a password attempt and changes
// no lock bits, right or wrong; setting them takes a further write. Enabling lasts until reset.
void LockBank::write(LockReg reg, uint32_t value, uint32_t password) {
  const int i = index(reg);
  if (has_enable(reg) && !_enabled[i]) {
    // The enable bit is read-only: only the password sets it, and nothing clears it.
    _enabled[i] = value == password;
    return;
  }
  // Implemented bits 0x0F with 0x01 stuck turn a write of 0x36 into 0x07.
  _value[i] = (value & _implemented[i]) | _stuck[i];
}

// ---- Construction and reset ------------------------------------------------------------

Module::Module(const ChipDesc& chip, const BankDesc& bank, SimFaults& faults, HvTiming timing)
    : _chip(chip), _bank(bank), _faults(faults), _timing(timing) {
  _lock_bank_address = lock_bank_base(chip.layout, bank.reg_base);
  _geometry = geometry_bits(bank.size_code, bank.las_code, bank.mas_code);
  // Storage comes first: owns_array searches the regions built here, and reset takes the lock bits
  // from the blocks.
  build_storage();
  for (uint32_t word : faults.ecc_words) {
    // The fault list is not split by module, so only the words in this module's arrays are taken.
    if (owns_array(word)) poison(word);
  }
  reset();
}

// Lays the main array and the shadow blocks end to end in one buffer, with _region_offsets
// parallel to _regions. A main array of 0x100000 bytes and one shadow of 0x4000 get offsets 0 and
// 0x100000.
void Module::build_storage() {
  _regions.push_back({_bank.base, _bank.size});
  for (const AddressRange& shadow : _bank.shadows) _regions.push_back({shadow.address, shadow.size});
  size_t total = 0;
  for (const AddressRange& region : _regions) {
    _region_offsets.push_back(total);
    total += region.size;
  }
  _storage.assign(total, 0xFF);
  for (const Block& block : bank_blocks(_bank)) {
    // Filler gets no entry, so block_of finds no block there and it adds no lock bits.
    if (block.filler) continue;
    _blocks.push_back({block, block_bits(_chip.layout, block.space, block.index)});
  }
}

// Collects for each bank the union of its blocks' lock and select bits; apart from the enable bit,
// bits outside it read 0 and cannot be set.
void Module::configure_locks() {
  std::array<std::array<uint32_t, lock_reg_count>, 2> implemented{};
  std::array<std::array<uint32_t, lock_reg_count>, 2> stuck{};
  const auto implement = [&implemented](std::span<const RegBit> bits) {
    for (const RegBit& b : bits) implemented[b.bank][static_cast<int>(b.reg)] |= 1u << b.bit;
  };
  for (const FlashBlock& block : _blocks) {
    implement(block.bits.lock_bits());
    implement(block.bits.select_bits());
  }
  for (const StuckLockBit& s : _faults.stuck_lock) {
    if (std::optional<uint8_t> bank = bank_at(s.block_address)) {
      stuck[*bank][static_cast<int>(s.reg)] |= 1u << (s.bit & 31u);
    }
  }
  for (int bank = 0; bank < 2; ++bank) _locks[bank].configure(implemented[bank], stuck[bank]);
}

// Takes the exact base of a register block, not an address within it. A lock bank address of 0
// means the module has none.
std::optional<uint8_t> Module::bank_at(uint32_t block_address) const {
  if (block_address == _bank.reg_base) return own_bank;
  if (_lock_bank_address != 0 && block_address == _lock_bank_address) return lock_bank;
  return std::nullopt;
}

void Module::reset() {
  // Must run before the banks reset, which build their values from these masks. Stuck-lock faults
  // are read afresh here, so a change to them takes effect at the next reset.
  configure_locks();
  for (LockBank& bank : _locks) bank.reset(!_bank.reset_unlocked);
  if (_pending) {
    _pending.reset();
    settle_log(HvState::aborted);
  }
  // Faults can bring the module up busy, stopped or with events already set; the masks keep each
  // fault to its own kind of bits.
  _mcr = mcr::done | (_faults.busy_at_reset & mcr::control) |
         (_faults.stopped_at_reset ? mcr::stop : 0) | (_faults.events_at_reset & w1c_bits());
  _ar = 0;
  _biucr = biucr_bfen;
  drop_latch();
}

// ---- Addresses -------------------------------------------------------------------------

bool Module::owns_register(uint32_t address) const {
  if (address - _bank.reg_base < register_block_size) return true;
  return _lock_bank_address != 0 && address - _lock_bank_address < register_block_size;
}

bool Module::owns_array(uint32_t address) const { return region_of(address, 0) != nullptr; }

const AddressRange* Module::region_of(uint32_t address, uint64_t length) const {
  for (const AddressRange& region : _regions) {
    const uint32_t offset = address - region.address;
    // The length is held against the rest of the region, so no sum can overflow. A length of 0
    // asks only about the address itself.
    if (offset < region.size && length <= region.size - offset) return &region;
  }
  return nullptr;
}

uint8_t* Module::bytes_at(uint32_t address, uint64_t length) {
  const AddressRange* region = region_of(address, length);
  if (region == nullptr) return nullptr;
  // region points into _regions, so the difference is its index, which also selects its storage
  // offset.
  const size_t i = static_cast<size_t>(region - _regions.data());
  return _storage.data() + _region_offsets[i] + (address - region->address);
}

std::span<uint8_t> Module::contents(size_t i) {
  return std::span<uint8_t>(_storage).subspan(_region_offsets.at(i), _regions.at(i).size);
}

std::optional<size_t> Module::block_of(uint32_t address) const {
  for (size_t i = 0; i < _blocks.size(); ++i) {
    if (address - _blocks[i].address < _blocks[i].size) return i;
  }
  return std::nullopt;
}

// Debugger accesses finish running steps first; core accesses do not, which lets read_range catch
// a read during one.
void Module::enter(Initiator who) {
  if (who == Initiator::debugger) fast_forward();
}

// ---- Registers -------------------------------------------------------------------------

uint32_t Module::w1c_bits() const {
  // EDC and SBC exist on C90LC modules only.
  return _chip.kind == ModuleKind::c90lc ? mcr::edc | mcr::eer | mcr::rwe | mcr::sbc
                                         : mcr::eer | mcr::rwe;
}

// Geometry and PEAS are added on reading and not kept in _mcr. _latched is tested before
// _latch_block serves as an index.
uint32_t Module::read_mcr() const {
  const bool shadow_latched = _latched && _blocks[_latch_block].space == Space::shadow;
  return _geometry | _mcr | (shadow_latched ? mcr::peas : 0);
}

std::optional<LockReg> Module::lock_register(uint32_t offset) {
  for (LockReg reg : all_lock_regs) {
    if (lock_reg_offset(reg) == offset) return reg;
  }
  return std::nullopt;
}

// The lock bank implements LMLR, SLMLR and LMSR; its other offsets read 0.
std::optional<LockReg> Module::lock_bank_register(uint32_t offset) {
  std::optional<LockReg> reg = lock_register(offset);
  if (reg == LockReg::hlr || reg == LockReg::hsr) return std::nullopt;
  return reg;
}

uint32_t Module::own_register(uint32_t offset) const {
  if (offset == reg_mcr) return read_mcr();
  if (offset == reg_ar) return _ar;
  if (offset == reg_biucr) return _biucr;
  if (std::optional<LockReg> reg = lock_register(offset)) return _locks[own_bank].read(*reg);
  return 0;
}

// AR and unknown offsets drop the write, and write_register still returns ok.
void Module::write_own_register(uint32_t offset, uint32_t value) {
  if (offset == reg_mcr) return write_mcr(value);
  if (offset == reg_biucr) {
    _biucr = value;
    return;
  }
  if (std::optional<LockReg> reg = lock_register(offset)) write_lock(own_bank, *reg, value);
}

void Module::write_lock(uint8_t bank, LockReg reg, uint32_t value) {
  // Locks are frozen while EHV is set; the writer gets no error.
  if (_mcr & mcr::ehv) return;
  uint32_t password = lock_password(reg);
  // A fault can replace the password only for registers up to SLMLR in enum order. The cast
  // indexes _faults.password, so that order matters.
  if (reg <= LockReg::slmlr) password = _faults.password[static_cast<int>(reg)].value_or(password);
  _locks[bank].write(reg, value, password);
}

FlashResult Module::read_register(uint32_t address, unsigned width, Initiator who) {
  enter(who);
  if (width != 4 || (address & 3u) != 0 || !owns_register(address)) return {FlashStatus::bus_error};
  // A lock bank address below the module's own block wraps to a large offset here, so it too goes
  // on to the lock bank.
  const uint32_t offset = address - _bank.reg_base;
  if (offset < register_block_size) return {FlashStatus::ok, own_register(offset)};
  const std::optional<LockReg> reg = lock_bank_register(address - _lock_bank_address);
  return {FlashStatus::ok, reg ? _locks[lock_bank].read(*reg) : 0};
}

FlashStatus Module::write_register(uint32_t address, unsigned width, uint32_t value, Initiator who) {
  enter(who);
  if (width != 4 || (address & 3u) != 0 || !owns_register(address)) return FlashStatus::bus_error;
  const uint32_t offset = address - _bank.reg_base;
  if (offset < register_block_size) {
    write_own_register(offset, value);
  } else if (std::optional<LockReg> reg = lock_bank_register(address - _lock_bank_address)) {
    write_lock(lock_bank, *reg, value);
  }
  return FlashStatus::ok;
}

// ---- Array reads and poisoned words ------------------------------------------------------

FlashResult Module::read_range(uint32_t address, std::span<uint8_t> out, Initiator who) {
  const uint8_t* bytes = bytes_at(address, out.size());
  if (bytes == nullptr) return {FlashStatus::bus_error};
  if (_mcr & mcr::stop) return {FlashStatus::stopped};
  // The core gets 0xFF bytes without an error, and RWE records the clash. If the hv_stuck fault
  // keeps a step running, a debugger still reads the stored bytes.
  if (who == Initiator::core && hv_running()) {
    _mcr |= mcr::rwe;
    std::fill(out.begin(), out.end(), uint8_t{0xFF});
    return {};
  }
  // Starts at the word holding address, so an unaligned range catches it: 4 bytes from 0x1002 end
  // at 0x1006 and meet poison at 0x1000 or 0x1004. The lowest such word goes to AR and into the
  // result, and no data is copied.
  const auto poisoned = _poisoned.lower_bound(address & ~3u);
  // The end is computed in 64 bits so that it cannot wrap at the top of the address space.
  if (poisoned != _poisoned.end() && *poisoned < uint64_t{address} + out.size()) {
    _mcr |= mcr::eer;
    _ar = *poisoned;
    return {FlashStatus::poisoned, *poisoned};
  }
  std::copy_n(bytes, out.size(), out.begin());
  return {};
}

FlashResult Module::read_array(uint32_t address, unsigned width, Initiator who) {
  enter(who);
  if ((width != 1 && width != 2 && width != 4) || address % width != 0) {
    return {FlashStatus::bus_error};
  }
  std::array<uint8_t, 4> bytes{};
  FlashResult result = read_range(address, std::span(bytes).first(width), who);
  // Runs only for ok results, so a poisoned read keeps the word's address in value. The byte at
  // the lowest address ends up on top.
  for (unsigned i = 0; i < width && result.status == FlashStatus::ok; ++i) {
    result.value = result.value << 8 | bytes[i];
  }
  return result;
}

// Unlike read_array, takes any length and alignment within one region.
FlashResult Module::read_bytes(uint32_t address, std::span<uint8_t> out, Initiator who) {
  enter(who);
  return read_range(address, out, who);
}

// Poison covers whole words: 0x1006 marks the word at 0x1004.
void Module::poison(uint32_t address) { _poisoned.insert(address & ~3u); }

bool Module::is_poisoned(uint32_t address) const { return _poisoned.count(address & ~3u) != 0; }

}  // namespace sim
