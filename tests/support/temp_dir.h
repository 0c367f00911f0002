// A temporary directory that exists for the life of the object.
#pragma once

#include <string>

namespace ktxtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return _path; }
  /// path() joined with a relative name.
  std::string file(const std::string& name) const { return _path + "/" + name; }
  /// Writes text to a file below the directory; returns its path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string _path;
};

}  // namespace ktxtest
