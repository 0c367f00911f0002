// The C90FL driver's inner layers: the bank record the host keeps for the driver, the
// configuration block every agent receives, the agent sets and the agent call, bank setup
// and block locks. The operations the service calls are in c90fl_driver.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/flash/c90fl/agents/agent_images.h"
#include "services/flash/c90fl/fd_host.h"

// ---- The bank record ----

/// The record's fields: byte offset in the little-endian layout of the 32 words, type, name.
#define C90FL_ARCH_FIELDS(X)          \
  X(0x00, uint16_t, midr)             \
  X(0x02, uint8_t, midr2_sf)          \
  X(0x03, uint8_t, midr2_partnum)     \
  X(0x04, uint8_t, flash_size_1)      \
  X(0x05, uint8_t, dflash)            \
  X(0x08, uint32_t, reg_base)         \
  X(0x0C, uint32_t, shadow_base)      \
  X(0x10, uint32_t, main_size)        \
  X(0x14, uint32_t, low_block_count)  \
  X(0x18, uint32_t, mid_block_count)  \
  X(0x1C, uint32_t, high_block_count) \
  X(0x20, uint8_t, counts_from_db)    \
  X(0x24, uint32_t, low_block_start)  \
  X(0x28, uint32_t, mid_block_start)  \
  X(0x2C, uint32_t, high_block_start) \
  X(0x30, uint8_t, starts_from_db)    \
  X(0x34, uint32_t, page_size)        \
  X(0x38, uint8_t, bank_num)          \
  X(0x39, uint8_t, bank_count)        \
  X(0x3C, int32_t, agent_set)         \
  X(0x40, uint8_t, shadow0_valid)     \
  X(0x44, int32_t, shadow0)           \
  X(0x48, uint8_t, shadow1_valid)     \
  X(0x4C, int32_t, shadow1)           \
  X(0x50, uint32_t, shadow_size)

inline constexpr int32_t C90FL_ARCH_WORDS = 32;

/// What the driver knows about a bank, kept by the host as 32 words between requests.
struct c90fl_arch_info {
#define C90FL_ARCH_MEMBER(offset, type, name) type name{};
  C90FL_ARCH_FIELDS(C90FL_ARCH_MEMBER)
#undef C90FL_ARCH_MEMBER
  /// The words as fetched: bytes that no field names go back to the host unchanged.
  uint32_t words[C90FL_ARCH_WORDS]{};
};

/// The record held in 32 words (a shorter array reads as zeros behind it).
c90fl_arch_info c90fl_arch_from_words(const uint32_t* words, int32_t count);
/// The record's 32 words: its fields written over the words it was read from.
void c90fl_arch_to_words(const c90fl_arch_info& arch, uint32_t* words);
/// The bank's record from the host; words the host does not return read as 0.
c90fl_arch_info c90fl_fetch_arch(uint64_t bi);
/// Stores the record with the host.
void c90fl_store_arch(uint64_t bi, const c90fl_arch_info& arch);

// ---- The configuration block ----

/// The block every agent receives in r3 (offsets shared with the agents' c90fl_regs.inc).
struct c90fl_config {
  uint32_t reg_base;
  uint32_t bank_base;
  uint32_t main_size;
  uint32_t shadow_base;
  uint32_t shadow_size;
  uint32_t low_block_count;
  uint32_t mid_block_count;
  uint32_t high_block_count;
  uint32_t page_size;
  uint32_t option_flag;
};
static_assert(sizeof(c90fl_config) == 40);
static_assert(offsetof(c90fl_config, bank_base) == 4);
static_assert(offsetof(c90fl_config, main_size) == 8);
static_assert(offsetof(c90fl_config, shadow_base) == 12);
static_assert(offsetof(c90fl_config, shadow_size) == 16);
static_assert(offsetof(c90fl_config, low_block_count) == 20);
static_assert(offsetof(c90fl_config, mid_block_count) == 24);
static_assert(offsetof(c90fl_config, high_block_count) == 28);
static_assert(offsetof(c90fl_config, page_size) == 32);
static_assert(offsetof(c90fl_config, option_flag) == 36);

/// The block for the bank's record, option_flag 1.
void c90fl_make_config(uint64_t bi, const c90fl_arch_info* arch, c90fl_config* out);

// ---- Agent sets and the agent call ----

/// One version of the four agents, as the chip database names it.
struct c90fl_agent_set {
  const c90fl_agent_image* flash_init;
  const c90fl_agent_image* set_lock;
  const c90fl_agent_image* flash_erase;
  const c90fl_agent_image* flash_program;
  uint32_t lock_base;  // added to a lock type to form SetLock's indicator
  const char* name;
};

inline constexpr int32_t C90FL_AGENT_SET_COUNT = 12;
/// The agent sets, indexed by the record's agent_set.
extern const c90fl_agent_set c90fl_agent_sets[C90FL_AGENT_SET_COUNT];
/// The images of part 0x5633, chosen by part number only.
extern const c90fl_agent_set c90fl_agent_set_5633;

/// The name of set index, null outside 0..11.
const char* c90fl_agent_set_name(int32_t index);
/// -1 for null; the first set whose name equals text ignoring ASCII case; else -2.
int32_t c90fl_agent_set_index(const char* text);

bool c90fl_is_part_5633(uint16_t part);
bool c90fl_is_part_5674(uint16_t part);
bool c90fl_is_part_5643_5668(uint16_t part);
/// Parts 0x5600 to 0x560F with 0x180000 bytes of flash.
bool c90fl_is_part_560x_1536k(uint16_t part, uint32_t size);

/// The set the bank's agents come from.
struct c90fl_agent_choice {
  const c90fl_agent_set* set;
  bool named;  // the record's agent_set named it; otherwise the part number chose it
};
/// The record's set when agent_set is 0..11, else the one its part number (and size, for
/// the 0x560x parts) chooses.
c90fl_agent_choice c90fl_choose_agent_set(const c90fl_arch_info& arch, uint32_t size);
/// Where the image returns: its return offset, bytes - 2 for 0.
uint32_t c90fl_return_offset(const c90fl_agent_image& image);

/// The registers an agent receives besides its configuration block.
struct c90fl_agent_args {
  uint32_t r4, r5, r6, r7, r8;
};

/// Runs one agent through the host: the image at the agent start, after it the gap, the
/// frame and the configuration block (its address to *config_address when given). The
/// agent's r3, or 0 when a host call failed (the error in einfo when given). With einfo,
/// a stop away from the return point and an invalid result code are errors too.
uint32_t c90fl_call_agent(uint64_t ti, const uint16_t* image, uint32_t image_bytes, uint32_t gap,
                          const c90fl_config* config, uint32_t config_bytes,
                          const c90fl_agent_args& args, uint32_t return_offset,
                          uint64_t* config_address, fd_einfo* einfo);

/// FlashInit: fills words 2 and 5 to 7 of the block in target RAM; its address to
/// *config_address. Result bit 1 EER, bit 0 RWE.
uint32_t c90fl_flash_init(uint64_t bi, uint32_t gap, c90fl_config* config, uint32_t config_bytes,
                          uint64_t* config_address, fd_einfo* einfo);
/// SetLock: the lock field of lock_type := lock_bits, enabling its register with enable.
uint32_t c90fl_set_lock(uint64_t bi, c90fl_config* config, uint32_t config_bytes, int32_t lock_type,
                        uint32_t lock_bits, uint32_t enable, fd_einfo* einfo);
/// FlashErase: the blocks of the masks and the shadow blocks of the flags.
uint32_t c90fl_flash_erase(uint64_t bi, c90fl_config* config, uint32_t config_bytes,
                           uint32_t shadow_flags, uint32_t low, uint32_t mid, uint32_t high,
                           fd_einfo* einfo);
/// FlashProgram: size bytes from target RAM at source to flash at destination.
uint32_t c90fl_flash_program(uint64_t bi, c90fl_config* config, uint32_t config_bytes,
                             uint32_t destination, uint32_t size, uint32_t source, fd_einfo* einfo);

// ---- Bank setup ----

/// Prepares the module and completes the record, then marks the bank set up; stops with
/// the error in einfo.
void c90fl_setup_bank(uint64_t bi, fd_einfo* einfo);

// ---- Block locks ----

/// Enable values of the lock registers by lock type 0..4 (negative types: type AND 1).
extern const uint32_t c90fl_lock_enable[5];

/// The lock-register layouts of the module variants.
enum class c90fl_lock_layout { standard, wide, dual };
c90fl_lock_layout c90fl_lock_layout_of(const c90fl_arch_info& arch);

/// The one-block masks: bit block - start of the space that holds block (a position of 32
/// or more is refused: no bit), and the shadow flags (bit 0 first, bit 1 second block).
void c90fl_block_masks(uint64_t bi, int32_t block, uint32_t* low, uint32_t* mid, uint32_t* high,
                       uint32_t* shadow_flags);
/// Bit i for block start + i of the space touched by the current operation.
uint32_t c90fl_low_touched_mask(uint64_t bi);
uint32_t c90fl_mid_touched_mask(uint64_t bi);
uint32_t c90fl_high_touched_mask(uint64_t bi);
/// 1 when the shadow block is valid and touched, else 0.
uint32_t c90fl_shadow0_touched(uint64_t bi);
uint32_t c90fl_shadow1_touched(uint64_t bi);
/// The lock bits of lock_type, in the space's own numbering.
uint32_t c90fl_read_lock_bits(uint64_t bi, int32_t lock_type);
/// Unlocks, through lock_type's register, the bits of the current operation when block is
/// locked there.
void c90fl_unlock_space(uint64_t bi, c90fl_config* config, uint32_t config_bytes, int32_t lock_type,
                        int32_t block, uint32_t low, uint32_t mid, uint32_t high,
                        uint32_t shadow_flags, fd_einfo* einfo);
/// Unlocks block through its primary and then its secondary lock register.
void c90fl_unlock_block(uint64_t bi, int32_t block, c90fl_config* config, uint32_t config_bytes,
                        fd_einfo* einfo);
