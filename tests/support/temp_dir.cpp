/*
 * Creates a uniquely named directory under the system's temporary path and deletes it with its
 * contents on destruction.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace ktxtest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ktxtest-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern becomes the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  _path = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(_path, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  std::string path = file(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace ktxtest
