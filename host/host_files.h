// The files flashhost reads and writes for the user: only regular files are read, and only
// after their size is known to fit; a file is replaced whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace flashhost {

/// Reads the regular file at path into text when it holds at most limit bytes; what names
/// the kind of file in the message for a larger one. A one-line message naming path on failure, else empty.
std::string read_regular_file(const std::string& path, std::uint64_t limit, const char* what, std::string& text);

/// Writes bytes to a temporary file beside path, syncs it and renames it over path, so that
/// path holds either its old content or all of bytes; a replaced file keeps its permissions.
/// Refuses a path that exists and is not a regular file or may not be written. A one-line
/// message naming path on failure, else empty.
std::string write_file_atomically(const std::string& path, std::string_view bytes);

}  // namespace flashhost
