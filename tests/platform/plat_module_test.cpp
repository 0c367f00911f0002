/*
 * Loads the system's maths library through the module layer, looks up symbols in it and maps
 * addresses back to file names. Success is told by the return value, while a ModuleStatus carries
 * the error code and the loader's text from one call to the next, and module_error_text turns that
 * status into a message. Each library opened with success is closed again by its test.
 */
#include "platform/plat_module.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* libm_name = "libm.so.6";

std::string file_name_of(const void* address) {
  char buffer[4096];
  int err = plat::module_file_name(address, buffer, sizeof buffer);
  return err == 0 ? buffer : "error " + std::to_string(err);
}

// Only its address matters: it lies inside the test program, so the lookup must name the program's
// own file.
void own_code() {}

TEST(PlatModule, FileNamesOfLoadedModulesAreAbsolute) {
  const fs::path program = file_name_of(reinterpret_cast<const void*>(&own_code));
  EXPECT_TRUE(program.is_absolute()) << program;
  // Compares the files themselves, not their spelling, because one file can be reached by several
  // paths.
  EXPECT_TRUE(fs::equivalent(program, fs::read_symlink("/proc/self/exe"))) << program;

  plat::ModuleStatus status;
  void* libm = plat::open_module(libm_name, status);
  ASSERT_NE(libm, nullptr) << status.text;
  const fs::path library = file_name_of(plat::module_symbol(libm, "cos", status));
  EXPECT_TRUE(library.is_absolute()) << library;
  EXPECT_EQ(library.filename(), libm_name);
  EXPECT_TRUE(fs::exists(library));
  EXPECT_TRUE(plat::close_module(libm, status));
}

TEST(PlatModule, AddressesOutsideEveryModuleHaveNoFileName) {
  // A heap address belongs to no loaded file, unlike the address of a function.
  auto block = std::make_unique<int>(1);
  char buffer[64];
  EXPECT_EQ(plat::module_file_name(block.get(), buffer, sizeof buffer), ENOENT);
  // Two bytes hold one character and the terminator, too little for an absolute path.
  EXPECT_EQ(plat::module_file_name(reinterpret_cast<const void*>(&own_code), buffer, 2),
            ENAMETOOLONG);
}

TEST(PlatModule, SymbolsAreLookedUpInTheModuleItselfOnly) {
  plat::ModuleStatus status;
  void* libm = plat::open_module(libm_name, status);
  ASSERT_NE(libm, nullptr) << status.text;
  auto cosine = reinterpret_cast<double (*)(double)>(plat::module_symbol(libm, "cos", status));
  ASSERT_NE(cosine, nullptr) << status.text;
  // A successful lookup leaves code 0 and an empty text, so the status tells success from failure.
  EXPECT_EQ(status.code, 0u);
  EXPECT_STREQ(status.text, "");
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

  // printf is reachable through libm's dependency on the C library, but libm has none.
  EXPECT_EQ(plat::module_symbol(libm, "printf", status), nullptr);
  EXPECT_NE(status.code, 0u);
  EXPECT_NE(std::strstr(status.text, "undefined symbol: printf"), nullptr) << status.text;
  EXPECT_EQ(plat::module_symbol(libm, "ktx_no_such_symbol", status), nullptr);
  EXPECT_NE(std::strstr(status.text, "ktx_no_such_symbol"), nullptr) << status.text;
  EXPECT_EQ(plat::module_symbol(nullptr, "cos", status), nullptr);
  EXPECT_EQ(status.code, static_cast<uint32_t>(EINVAL));
  EXPECT_TRUE(plat::close_module(libm, status));
  EXPECT_FALSE(plat::close_module(nullptr, status));
  EXPECT_EQ(status.code, static_cast<uint32_t>(EINVAL));
}

TEST(PlatModule, LoadFailuresCarryTheLoadersText) {
  plat::ModuleStatus status;
  // The loader's text shows the path with forward slashes, so the separators were converted before
  // the load.
  EXPECT_EQ(plat::open_module("\\nonexistent\\libktx_absent.so", status), nullptr);
  EXPECT_NE(status.code, 0u);
  EXPECT_NE(std::strstr(status.text, "/nonexistent/libktx_absent.so"), nullptr) << status.text;
  EXPECT_EQ(plat::open_module("\\\\server\\share\\libktx.so", status), nullptr);
  EXPECT_EQ(status.code, static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(plat::open_module(nullptr, status), nullptr);
  EXPECT_NE(status.code, 0u);
}

TEST(PlatModule, ErrorTextsComeFromTheLoaderOrTheSystemsTable) {
  char buffer[100];
  plat::ModuleStatus status;
  // A fresh status has code 0 and no text, so the message comes from the system's table.
  ASSERT_TRUE(plat::module_error_text(status, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, std::strerror(0));
  status.code = ENOENT;
  ASSERT_TRUE(plat::module_error_text(status, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, std::strerror(ENOENT));
  // The code is still ENOENT, yet the text wins over the table. Of its characters 99 fit into the
  // 100 bytes, with the last byte kept for the terminator.
  std::snprintf(status.text, sizeof status.text, "%s", std::string(300, 'x').c_str());
  ASSERT_TRUE(plat::module_error_text(status, buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), std::string(99, 'x'));
  status = plat::ModuleStatus{};
  // With the text cleared again and a code the system's table does not know, there is no message
  // to give.
  status.code = 99999;
  EXPECT_FALSE(plat::module_error_text(status, buffer, sizeof buffer));
}

}  // namespace
