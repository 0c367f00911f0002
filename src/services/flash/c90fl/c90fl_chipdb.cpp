// The chip database: matching a detected bank against its entries, storing the entry's
// settings in the bank's record and sending its geometry to the host.
#include <cstring>

#include "services/flash/c90fl/c90fl_driver.h"
#include "shared/gen_printf.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_attr_record.h"

namespace {

// Completes a detected flash bank from a chip database. The matching loop compares each entry with
// the record that detection stored, sends a fitting entry's erase-block regions to the host,
// merges its settings into a local copy of the record and then asks the driver check whether the
// result can be used. The first entry that passes is stored and ends the search; a refused one
// reports its reason, and the search goes on. Detection must have run before, since its part
// number, bank number and flags are what entries are compared with.
constexpr const char* kNoChips = "Warning: No chip definitions found for C90FL flash\n";

// One run of equal blocks. The address is optional: without it the run follows directly on the one
// before.
struct GeometryRow {
  uint32_t count;
  uint32_t size;
  bool has_address;
  uint32_t address;
  bool valid;
  int32_t page_bytes;
};

// A size text is a number with an optional base prefix, scaled by "KB" or "MB" anywhere
// in it (upper case only); other kinds are integers.
uint32_t row_size(attr_record* row) {
  const char* text = attr_record::attributeString(row->findAttribute("size"));
  // Without a text value the attribute is read as a plain integer, in bytes.
  if (text == nullptr) return static_cast<uint32_t>(row->getRequiredInt32("size", -1));
  // Base 0 takes the base from the prefix, and parsing stops at the unit: "16KB" gives 16 and then
  // 16384, and "0x10KB" gives the same.
  uint32_t size = gen_strtoul(text, nullptr, 0);
  if (std::strstr(text, "KB") != nullptr) {
    size *= 1024;
  } else if (std::strstr(text, "MB") != nullptr) {
    size *= 1048576;
  }
  return size;
}

GeometryRow read_row(attr_record* row, int32_t default_page_bytes) {
  GeometryRow r{};
  r.count = static_cast<uint32_t>(row->getRequiredInt32("count", -1));
  r.size = row_size(row);
  r.has_address = row->hasAttribute("address");
  if (r.has_address) r.address = static_cast<uint32_t>(row->getRequiredInt32("address", -1));
  r.valid = row->getBool("valid", true);
  r.page_bytes = row->getInt32("page_bytes", default_page_bytes);
  return r;
}

void warn_out_of_order(const attr_record* row) {
  // The path text belongs to the caller and is released below; a null path is printed as an empty
  // string.
  char* path = row->pathText(true);
  gen_warning("\"%s\": cannot process geometry entries out of order", path != nullptr ? path : "");
  gen_free_hook(path);
}

// A region the host did not take leaves the blocks behind it numbered wrongly: the geometry
// ends there, and the user learns which row it was.
bool send_region(uint64_t bi, const attr_record* row, uint32_t region, uint32_t offset,
                 uint32_t block, uint32_t count, uint32_t size, bool valid, int32_t page_bytes) {
  if (fd_set_ebr(bi, static_cast<int32_t>(region), static_cast<int32_t>(offset),
                 static_cast<int32_t>(block), static_cast<int32_t>(count),
                 static_cast<int32_t>(size), valid, page_bytes)) {
    return true;
  }
  char* path = row->pathText(true);
  char text[256];
  gen_snprintf(text, sizeof text, "\"%s\": the host did not take erase-block region %u\n",
               path != nullptr ? path : "", region);
  gen_free_hook(path);
  fd_print_ti(fd_get_ti(bi), true, text, false);
  return false;
}

int32_t as_i32(uint32_t value) { return static_cast<int32_t>(value); }

bool entry_matches(attr_record* entry, const c90fl_arch_info& arch, uint64_t base) {
  // The part number is compared in 16 bits and must be present in every entry, unlike most of the
  // tests below, which have a default.
  if (static_cast<uint16_t>(entry->getRequiredInt32("midr", -1)) != arch.midr) return false;
  if (entry->getRequiredBool("midr2_sf", false) != (arch.midr2_sf != 0)) return false;
  if (entry->getBool("dflash", false) != (arch.dflash != 0)) return false;
  const int32_t partnum = entry->getInt32("midr2_partnum", 0);
  // A part number of 0, or none, matches any chip.
  if (partnum != 0 && static_cast<uint16_t>(partnum) != arch.midr2_partnum) return false;
  // The default is the bank's own value, so an entry without this attribute matches every size
  // code.
  if (static_cast<uint8_t>(entry->getInt32("flash_size_1", arch.flash_size_1)) !=
      arch.flash_size_1) {
    return false;
  }
  // The default is 0 here, so an entry for bank 1 or 2 has to say so.
  if (static_cast<uint8_t>(entry->getInt32("bank_num", 0)) != arch.bank_num) return false;
  const auto bank_base = static_cast<uint32_t>(
      entry->getInt32("bank_base", static_cast<int32_t>(static_cast<uint32_t>(base))));
  // Compared in 64 bits: a bank above 4 GiB matches no entry, not even one without bank_base,
  // whose default is the base cut to 32 bits.
  return uint64_t{bank_base} == base;
}

bool has_any(const attr_record* entry, const char* a, const char* b, const char* c) {
  return entry->hasAttribute(a) || entry->hasAttribute(b) || entry->hasAttribute(c);
}

// An absent key leaves both block and flag as they were.
void read_shadow(attr_record* entry, const char* key, int32_t* block, uint8_t* valid) {
  if (!entry->hasAttribute(key)) return;
  *block = entry->getRequiredInt32(key, -1);
  *valid = 1;
}

// The settings are stored over what the record holds, also what a rejected entry left.
void apply_entry(attr_record* entry, c90fl_arch_info* arch) {
  arch->reg_base = static_cast<uint32_t>(entry->getInt32("reg_base", as_i32(arch->reg_base)));
  // Replaces the default from detection even when the entry has no shadow base, unlike reg_base
  // above, which keeps the detected value.
  arch->shadow_base = static_cast<uint32_t>(entry->getInt32("shadow_base", 0));
  arch->page_size = static_cast<uint32_t>(entry->getRequiredInt32("page_size", -1));
  arch->agent_set = c90fl_agent_set_index(entry->getString("driver_ver", nullptr));
  arch->bank_count = static_cast<uint8_t>(entry->getInt32("bank_count", 1));
  // One of the three is enough to take them all, with 0 for the missing ones: an entry with only
  // low_block_count 8 gives 8, 0 and 0.
  if (has_any(entry, "low_block_count", "mid_block_count", "high_block_count")) {
    arch->low_block_count = static_cast<uint32_t>(entry->getInt32("low_block_count", 0));
    arch->mid_block_count = static_cast<uint32_t>(entry->getInt32("mid_block_count", 0));
    arch->high_block_count = static_cast<uint32_t>(entry->getInt32("high_block_count", 0));
    arch->counts_from_db = 1;
  }
  if (has_any(entry, "low_block_start", "mid_block_start", "high_block_start")) {
    arch->low_block_start = static_cast<uint32_t>(entry->getInt32("low_block_start", 0));
    arch->mid_block_start = static_cast<uint32_t>(entry->getInt32("mid_block_start", 0));
    arch->high_block_start = static_cast<uint32_t>(entry->getInt32("high_block_start", 0));
    arch->starts_from_db = 1;
  }
  read_shadow(entry, "shadow0", &arch->shadow0, &arch->shadow0_valid);
  read_shadow(entry, "shadow1", &arch->shadow1, &arch->shadow1_valid);
}

// "Detected %s C90FL Flash Module\n" with the name cut so that the line fits its buffer.
void print_detected(uint64_t ti, int32_t bank, const char* cpu_name, bool verbose_only) {
  constexpr const char* kFormat = "Detected %.*s C90FL Flash Module\n";
  char text[256];
  // 255 characters less the 29 of the fixed text leave 226 for the name, so the closing newline is
  // not cut off.
  const int room = static_cast<int>(sizeof text) - 1 -
                   static_cast<int>(std::strlen("Detected  C90FL Flash Module\n"));
  gen_snprintf(text, sizeof text, kFormat, room, cpu_name);
  fd_print_string(ti, bank, text, false, verbose_only);
}

}  // namespace

// Region number, byte offset from the bank's base and block number advance together across the
// rows. An entry without a geometry leaves geometry_selected untouched, and a row that fails sets
// it to false even after earlier rows were taken.
void flash_apply_geometry(attr_record* entry, uint64_t bi, bool* geometry_selected,
                          int32_t default_page_bytes) {
  attr_record* geometry = entry->findChild("geometry");
  if (geometry == nullptr) return;
  const auto base = static_cast<uint32_t>(fd_get_base_address(bi));
  const int32_t chip_bits = fd_get_chip_bits(bi);
  const int32_t device_bits = fd_get_device_bits(bi);
  // The number of chips side by side: 32 device bits over 16 chip bits give 2, and every block is
  // then twice the size in its row.
  const auto interleave =
      chip_bits == 0 ? 1u : static_cast<uint32_t>(int64_t{device_bits} / int64_t{chip_bits});
  uint32_t region = 0;
  uint32_t offset = 0;
  uint32_t block = 0;
  for (attr_record* row = geometry->firstChild(false); row != nullptr;
       row = row->nextSibling(false)) {
    const GeometryRow r = read_row(row, default_page_bytes);
    if (r.has_address) {
      // Read as signed to detect rows that go backwards: with base 0 and offset 0x20000, address
      // 0x40000 leaves a filler of 0x20000 bytes, while address 0x10000 gives a negative gap and
      // ends the geometry.
      const int32_t gap = as_i32(r.address - base - offset);
      if (gap < 0) {
        warn_out_of_order(row);
        *geometry_selected = false;
        return;
      }
      // The filler takes one block number, even when it is empty.
      if (!send_region(bi, row, region, offset, block, 1, static_cast<uint32_t>(gap), false, 0)) {
        *geometry_selected = false;
        return;
      }
      // The filler is sent as not valid, and the row itself then begins exactly at its stated
      // address.
      offset = r.address - base;
      block += 1;
      region += 1;
    }
    const uint32_t block_size = r.size * interleave;
    if (!send_region(bi, row, region, offset, block, r.count, block_size, r.valid,
                     r.page_bytes)) {
      *geometry_selected = false;
      return;
    }
    offset += r.count * block_size;
    block += r.count;
    region += 1;
    *geometry_selected = true;
  }
}

void c90fl_match_chip_db(attr_record* db, uint64_t ti, int32_t bank, bool* geometry_selected) {
  const uint64_t bi = fd_get_bi(ti, bank);
  c90fl_arch_info arch = c90fl_fetch_arch(bi);
  const uint64_t base = fd_get_base_address(bi);
  attr_record* section = db->findChild("c90fl_chips");
  if (section == nullptr) {
    fd_print_string(ti, bank, kNoChips, true, false);
    return;
  }
  for (attr_record* entry = section->firstChild(false); entry != nullptr;
       entry = entry->nextSibling(false)) {
    if (!entry_matches(entry, arch, base)) continue;
    // The geometry is sent before the driver check. After a refusal, the next matching entry
    // numbers its regions from 0 again.
    flash_apply_geometry(entry, bi, geometry_selected, 0);
    apply_entry(entry, &arch);
    char text[256] = "";
    const bool valid = c90fl_driver_valid_bool(bi, text, &arch) != 0;
    const char* cpu_name = entry->getString("cpu_name", nullptr);
    // The name of a refused entry is printed as verbose output only.
    if (cpu_name != nullptr) print_detected(ti, bank, cpu_name, !valid);
    if (valid) {
      // The record reaches the host only here, so refused entries change nothing but the local
      // copy.
      c90fl_store_arch(bi, arch);
      return;
    }
    if (text[0] != '\0') {
      char line[256];
      gen_snprintf(line, sizeof line, "%s\n", text);
      fd_print_string(ti, bank, line, true, false);
    }
    *geometry_selected = false;
  }
}
