// Translation of the system's path names into names the operating system understands.
#pragma once

#include <string>

namespace plat {

/// The process-wide path separator's starting value on this platform.
inline constexpr char default_path_separator = '/';

/// Turns a path of the system's form into a native one: '\\' becomes '/', a drive prefix
/// "X:" maps through the drive table. Returns 0, or ENOENT for a UNC name or a null path.
int native_path(const char* path, std::string& out);

/// Maps drive letter to a native directory ("/" by default); null restores the default.
void set_drive_root(char drive, const char* native_dir);

}  // namespace plat

namespace plat {

/// Environment variables that name the temporary directory, in the order they are asked.
inline constexpr const char* tmpdir_variables[] = {"TMP", "TEMP", "TMPDIR"};
/// The system's own temporary directory, the last choice before ".".
inline constexpr const char* system_tmpdir = "/tmp";

}  // namespace plat
