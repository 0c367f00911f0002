// Tests on files: directories, programs, links, the same file twice, the file system.
#include <cstring>
#include <string>

#include "gen_fileaccess.h"
#include "indgen.h"
#include "indgensys.h"
#include "indgensys_files_internal.h"
#include "libvp.h"
#include "platform/plat_fs.h"

namespace {

// The file type is one field of values, not a set of separate bits, so it is masked and compared
// as a whole.
bool is_directory_mode(uint32_t mode) { return (mode & GEN_S_IFMT) == GEN_S_IFDIR; }

// The full path without one trailing separator; false when it cannot be formed.
bool comparable_full_path(const char* name, std::string& out) {
  char* full = gen_fullpath(name);
  if (full == nullptr) return false;
  out = full;
  gen_free_hook(full);
  // Makes "/a/" and "/a" compare equal. A lone "/" becomes the empty string, which still counts as
  // success.
  if (!out.empty() && gen_ispathsep(out.back())) out.pop_back();
  return true;
}

// Names of existing files are the same file exactly when they lead to one inode; names
// of files that do not exist compare as full path texts.
bool same_existing_file(const char* a, const char* b, bool& known) {
  plat::FileStatus sa;
  plat::FileStatus sb;
  // known is true only when both names could be looked up. If the first lookup fails the second is
  // skipped, so the statuses mean something only while known is true.
  known = plat::stat(a, sa) == 0 && plat::stat(b, sb) == 0;
  // Inode numbers are unique only within one device, hence both are compared.
  return known && sa.device == sb.device && sa.inode == sb.inode;
}

// The root of the volume that holds full: "X:\", "\\server\share\", else the root.
std::string volume_root(const std::string& full) {
  // "C:\dir\f" gives "C:\", "\\srv\share\dir" gives "\\srv\share\" and "/home/u/" gives "/".
  if (full.size() >= 2 && full[1] == ':') return full.substr(0, 2) + "\\";
  if (full.size() < 2 || !gen_ispathsep(full[0]) || !gen_ispathsep(full[1])) return "/";
  size_t server_end = full.find_first_of("/\\", 2);
  // A server without a share has no second part to cut at, so all of it is kept.
  if (server_end == std::string::npos) return full + "\\";
  size_t share_end = full.find_first_of("/\\", server_end + 1);
  return (share_end == std::string::npos ? full : full.substr(0, share_end)) + "\\";
}

}  // namespace

// Returns -1 for a null or empty path, 0 when it is no directory or cannot be examined, and 1 for
// a directory. Since -1 is also true in a condition, callers compare with 1.
signed char gen_isdir(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  std::string adjusted = indgensys_files::directory_form(path);
  uint32_t attributes;
  // The attribute query sees only the path as given, so it is used just while viewpathing is off.
  // If it is on, or the query fails, gen_stat decides.
  if (!gen_viewpathing_on() && plat::file_attributes(adjusted.c_str(), attributes) == 0) {
    return (attributes & plat::attribute_directory) ? 1 : 0;
  }
  gen_statbuf st;
  if (gen_stat(adjusted.c_str(), &st) != 0) return 0;
  return is_directory_mode(st.mode) ? 1 : 0;
}

signed char gen_isdir_in(const char* directory, const char* name) {
  char* joined = gen_joinpath_unless_abs(directory, name);
  signed char result = gen_isdir(joined);
  gen_free_hook(joined);
  return result;
}

int gen_isdir_int(const char* path) { return gen_isdir(path); }

// Returns -1 when the name is missing or its attributes cannot be read, 0 for something that is
// there but cannot be run, and 1 for a program.
int gen_isexecutable(const char* name) {
  if (name == nullptr || *name == '\0') return -1;
  const char* suffix = plat::executable_suffix;
  // A name without an extension is tested with the platform's executable suffix, passed without
  // its first character. Where that suffix is empty, the name is tested as it stands. Both
  // branches give a copy to free.
  char* tested = gen_getext(name) == nullptr && *suffix != '\0' ? gen_replaceext(name, suffix + 1)
                                                                : gen_strdup(name);
  uint32_t attributes;
  int result = -1;
  if (plat::file_attributes(tested, attributes) == 0) {
    // A program is marked executable here, where the original platform went by its name.
    result = attributes == plat::attribute_directory     ? 0
             : plat::check_access(tested, GEN_X_OK) == 0 ? 1
                                                         : 0;
  }
  gen_free_hook(tested);
  return result;
}

int gen_islink(const char* path) {
  bool is_link = false;
  // Null, a failed query and a path that is no link all give 0.
  return path != nullptr && plat::is_symbolic_link(path, is_link) == 0 && is_link ? 1 : 0;
}

int gen_readlink(const char* path, char* buffer, int32_t size) {
  if (gen_islink(path) != 1) return -1;
  char* full = gen_fullpath(path);
  if (buffer != nullptr && size > 0) {
    std::strncpy(buffer, full, static_cast<size_t>(size));
    // strncpy leaves out the terminator when the text fills the buffer, so the last byte is always
    // set: "/tmp/x" with size 4 becomes "/tm".
    buffer[size - 1] = '\0';
  }
  gen_free_hook(full);
  return 1;
}

bool gen_samefile(const char* a, const char* b) {
  // Null is the same file only as null.
  if (a == nullptr || b == nullptr) return a == b;
  bool known;
  bool same = same_existing_file(a, b, known);
  // The inode answer is final when both files exist; the text comparisons below are for names of
  // which at least one could not be looked up.
  if (known) return same;
  if (gen_strequal(a, b)) return true;
  std::string full_a;
  std::string full_b;
  if (!comparable_full_path(a, full_a) || !comparable_full_path(b, full_b)) return false;
  return full_a.size() == full_b.size() && gen_strequal(full_a.c_str(), full_b.c_str());
}

unsigned char gen_samefile_b(const char* a, const char* b) { return gen_samefile(a, b) ? 1 : 0; }

// Differing last parts settle the answer without touching the file system. A link "b" to a file
// "a" therefore gives false here, while gen_samefile follows it and gives true.
bool gen_samefile_quick(const char* a, const char* b) {
  const char* last_a = a != nullptr ? gen_basename(a) : nullptr;
  const char* last_b = b != nullptr ? gen_basename(b) : nullptr;
  if (last_a != nullptr && last_b != nullptr && *last_a != '\0' && *last_b != '\0' &&
      !gen_strequal(last_a, last_b)) {
    return false;
  }
  return gen_samefile(a, b);
}

bool gen_is_mvfs(const char* path) {
  std::string full;
  if (path == nullptr || !comparable_full_path(path, full)) return false;
  const char* last = gen_basename(full.c_str());
  // A root has no last part to remove, so it is answered with false.
  if (last == nullptr || *last == '\0') return false;
  // Keeps the directory part with its separator, so the volume asked about is that of the
  // containing directory: "/home/u/f" becomes "/home/u/".
  full.resize(static_cast<size_t>(last - full.c_str()));
  std::string name;
  if (plat::volume_file_system(volume_root(full).c_str(), name) != 0) return false;
  return name == "MVFS";
}
