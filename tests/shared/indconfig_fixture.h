// A fake installation on a mapped drive C:, for the tests of installation and
// configuration directories.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gen_fileaccess_fixture.h"
#include "shared/indconfig.h"
#include "shared/indconfig_testing.h"
#include "shared/indgen.h"
#include "shared/indgen_paths_testing.h"
#include "shared/indgeninit.h"
#include "shared/indgensys_location_testing.h"
#include "support/capture.h"

namespace ktxtest {


// Keeps a null pointer distinct from an empty text, which a plain std::string could not do.
inline std::optional<std::string> copy_of(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Takes ownership: the text is copied first and then freed. Use it only on results the caller
// owns, not on directory getters such as gen_getinstalldir, whose pointers the tests leave alone.
inline std::optional<std::string> taken(char* text) {
  std::optional<std::string> copy = copy_of(text);
  if (text != nullptr) gen_free_hook(text);
  return copy;
}

// A fake installation on drive C: (mapped onto the temporary directory) whose program is
// C:\prod\bin\svc.exe; every cache starts empty.
class InstallTest : public FileTest {
 protected:
  InstallTest() : drive('C', dir.path()) {
    // Copied before the setters below replace the process-wide values, so the destructor can put
    // them back.
    saved_path = copy_of(gen_getprogpath());
    saved_name = copy_of(gen_getprogname());
    // Values from the developer's own environment would otherwise redirect the directories under
    // test.
    for (const char* name : {"KTX_VAL_CFG_DIR", "KTX_REDIRECT_TOOLS_PATH"}) env.unset(name);
    make_file("prod/bin/svc.exe", "", true);
    gen_setprogpath("C:\\prod\\bin\\svc.exe");
    gen_setprogname("svc");
    reset_caches();
  }
  ~InstallTest() override {
    // Directories cached during the test point into its temporary tree and must not reach the next
    // test.
    reset_caches();
    gen_setprogpath(saved_path ? saved_path->c_str() : nullptr);
    gen_setprogname(saved_name ? saved_name->c_str() : nullptr);
  }

  // Answers about the installation are remembered, so a test that changes files after asking must
  // call this before asking again.
  static void reset_caches() {
    gen_progdir_reset_for_testing();
    gen_hostenv_reset_for_testing();
    gen_config_reset_for_testing();
    vstamp_reset_for_testing();
  }

  // The path is relative to the mapped root: "prod/bin/svc.exe" becomes C:\prod\bin\svc.exe.
  // Parent directories are created as needed.
  void make_file(const std::string& relative, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(std::filesystem::path(dir.file(relative)).parent_path());
    dir.write(relative, text);
    if (executable) {
      std::filesystem::permissions(dir.file(relative), std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
    }
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (const CapturedMessage& m : capture.messages()) texts.push_back(m.text);
    return texts;
  }

  // As members, the drive mapping, separator and capture are in force before the constructor body
  // runs and until the destructor body has finished.
  DriveRootScope drive;
  PathSeparatorScope separator{'\\'};
  MessageCapture capture;
  std::optional<std::string> saved_path;
  std::optional<std::string> saved_name;
};

}  // namespace ktxtest
