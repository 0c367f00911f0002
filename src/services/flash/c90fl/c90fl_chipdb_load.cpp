// Loading the chip database once per process from the request's directories.
#include "services/flash/c90fl/c90fl_driver.h"
#include "services/flash/c90fl/c90fl_testing.h"
#include "shared/gen_fileaccess.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_attr_file.h"
#include "shared/libcxxutil/ut_attr_file_hooks.h"
#include "shared/libcxxutil/ut_pool.h"
#include "shared/libvp.h"

// Keeps one chip database for the whole process and matches banks against it. The first lookup
// that finds the pointer null loads the files; later lookups reuse the result, so their directory
// arguments have no effect until the reset sets the pointer back to null.
attr_file* flash_chip_db = nullptr;

namespace {

constexpr const char* kChipDbPath = "flash\\flash_chips_c90fl.odb";

}  // namespace

void flash_load_chip_db(const char* relative_path, const char* userdir, const char* sitedir,
                        const char* sitedefaultdir) {
  // The pointer is set before any file is tried, so when no directory holds a readable file the
  // database still counts as loaded and later lookups do not search again.
  flash_chip_db = new attr_file("flash chips", new attr_file_hooks(), true);
  UTAutoFreePool paths;
  for (const char* directory : {userdir, sitedir, sitedefaultdir}) {
    // A missing directory would make the relative path name a file of the host's working
    // directory.
    if (directory == nullptr || directory[0] == '\0') continue;
    const char* path = paths.add(gen_joinpath(directory, relative_path));
    if (V_access(path, GEN_R_OK) == 0) flash_chip_db->read(path);
  }
}

void c90fl_find_chip_in_db(uint64_t ti, int32_t bank, bool* /*algorithms_selected*/,
                           bool* geometry_selected, const char* userdir, const char* sitedir,
                           const char* sitedefaultdir) {
  if (flash_chip_db == nullptr) flash_load_chip_db(kChipDbPath, userdir, sitedir, sitedefaultdir);
  c90fl_match_chip_db(flash_chip_db, ti, bank, geometry_selected);
}

void flash_chip_db_reset_for_testing() {
  // Deleting null does nothing, so a reset before the first load is harmless.
  delete flash_chip_db;
  flash_chip_db = nullptr;
}
