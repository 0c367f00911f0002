// The chip database of --db: read once by the host, so that its errors name the user's file,
// then copied to where the library looks for it. The copy is removed when the run ends, also
// when a termination signal ends it.
#include <filesystem>
#include <random>

#include "host/flashhost_session.h"
#include "host/target/sim_text.h"
#include "platform/plat_signals.h"
#include "shared/libcxxutil/ut_attr_file.h"
#include "shared/libcxxutil/ut_attr_file_hooks.h"

namespace flashhost {

namespace fs = std::filesystem;

namespace {

constexpr const char* database_subdir = "flash";
constexpr const char* database_name = "flash_chips_c90fl.odb";

// The library reports errors of its copy under the copy's name; the same reader run here
// reports them under the name the user gave.
bool database_reads(const std::string& path) {
  attr_file reader("flash chips", new attr_file_hooks(), true);
  return reader.read(path.c_str()) && !reader.hadErrors();
}

}  // namespace

// The library looks for flash/flash_chips_c90fl.odb in the directories it is given: a
// database named on the command line is copied to such a place.
bool Session::database_dir(std::string& dir) {
  if (_options.db.empty()) {
    dir = _installation.config_dir;
    return true;
  }
  if (!_db_copy_dir.empty()) {
    dir = _db_copy_dir;
    return true;
  }
  if (!database_reads(_options.db)) return fail(sim::format("%s: cannot read the chip database", _options.db.c_str()));
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error) / sim::format("flashhost-%08x", std::random_device{}());
  // A directory that already exists may be someone else's: only a fresh one is used.
  if (!error && !fs::create_directory(base, error) && !error) error = std::make_error_code(std::errc::file_exists);
  if (error) return fail(sim::format("cannot make a temporary directory for %s", _options.db.c_str()));
  _db_copy_dir = base.string();
  const fs::path copy = base / database_subdir / database_name;
  // Best effort: should the handler not take the paths, only a signal leaves them behind.
  plat::remove_on_termination({copy.string(), (base / database_subdir).string(), _db_copy_dir});
  fs::create_directory(base / database_subdir, error);
  if (!error) fs::copy_file(_options.db, copy, error);
  if (error) return fail(sim::format("%s: cannot copy the chip database", _options.db.c_str()));
  dir = _db_copy_dir;
  return true;
}

void Session::remove_database_copy() {
  if (_db_copy_dir.empty()) return;
  std::error_code ignored;
  fs::remove_all(_db_copy_dir, ignored);
  plat::remove_on_termination({});
  _db_copy_dir.clear();
}

}  // namespace flashhost
