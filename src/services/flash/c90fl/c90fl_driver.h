// The C90FL driver's operations, one per request it serves: detection and the driver
// check, the chip-database match, block erase, programming and the block CRC. Each keeps no
// state: it fetches the bank's record from the host and stores it back when it changed it.
#pragma once

#include <cstdint>

#include "services/flash/c90fl/c90fl_internal.h"
#include "services/flash/c90fl/fd_host.h"

class attr_file;
class attr_record;

// ---- Detection and the driver check ----

/// True when the bank at base (low 32 bits) is a C90FL module of a PowerPC part; then the
/// record's identification is stored and *algorithms_selected true, *geometry_selected false.
/// Nothing is written when it is not.
bool c90fl_detect(uint32_t base, uint64_t bi, bool* algorithms_selected, bool* geometry_selected,
                  const char* option);
/// Whether the driver can program the bank described by info; otherwise the reason in text
/// (at least 64 characters), which is left untouched for a valid bank.
bool c90fl_driver_valid(uint64_t bi, char* text, const c90fl_arch_info* info);
/// c90fl_driver_valid narrowed to one byte.
uint8_t c90fl_driver_valid_bool(uint64_t bi, char* text, const c90fl_arch_info* info);
/// The flash type reported to the host: 2.
int32_t c90fl_get_flash_type();
/// Bytes of target RAM an agent call needs: the largest agent frame.
int32_t c90fl_get_agent_size();

// ---- The chip database ----

/// The process-wide chip database: null until the first match loads it.
extern attr_file* flash_chip_db;
/// Creates the database and reads relative_path from each directory that holds it, in the
/// order userdir, sitedir, sitedefaultdir; a null or empty directory is skipped.
void flash_load_chip_db(const char* relative_path, const char* userdir, const char* sitedir,
                        const char* sitedefaultdir);
/// Loads the database once, then matches the bank against it (c90fl_match_chip_db).
void c90fl_find_chip_in_db(uint64_t ti, int32_t bank, bool* algorithms_selected,
                           bool* geometry_selected, const char* userdir, const char* sitedir,
                           const char* sitedefaultdir);
/// Stores in the bank's record the settings of the first entry of db's "c90fl_chips" that
/// matches the bank and passes the driver check, and sends its geometry to the host.
void c90fl_match_chip_db(attr_record* db, uint64_t ti, int32_t bank, bool* geometry_selected);
/// Sends the entry's geometry rows to the host as erase-block regions; *geometry_selected
/// true when a row was sent, false when the rows go backwards.
void flash_apply_geometry(attr_record* entry, uint64_t bi, bool* geometry_selected,
                          int32_t default_page_bytes);

// ---- Erase, program and block CRC ----

/// Erases one block (setting the bank up first when needed and unlocking the block).
void c90fl_start_block_erase(uint64_t bi, int32_t block, fd_einfo* einfo);
/// Programs buf_end - buf_start bytes from target RAM at buf_start to flash at flash_start,
/// after unlocking block; only the low 32 bits of the addresses count.
void c90fl_copy_to_flash(uint64_t bi, int32_t block, uint64_t buf_start, uint64_t buf_end,
                         uint64_t flash_start, fd_einfo* einfo);
/// The block's CRC-32; after a failed read, the range of the first unreadable chunk in einfo.
uint32_t c90fl_block_crc(uint64_t bi, int32_t block, fd_einfo* einfo);
