// File-system services: the current directory, file status and attributes, descriptors and
// streams, mapped views, directories and their entries, and the names of the host and user.
// Paths are in the system's form; every one goes through native_path. Functions return 0 or
// an errno value unless they say otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

// Open flags in the values the system's callers use; the layer translates them.
inline constexpr int open_read_only = 0x0000;
inline constexpr int open_write_only = 0x0001;
inline constexpr int open_read_write = 0x0002;
inline constexpr int open_access_mask = 0x0003;
inline constexpr int open_append = 0x0008;
inline constexpr int open_no_inherit = 0x0080;
inline constexpr int open_create = 0x0100;
inline constexpr int open_truncate = 0x0200;
inline constexpr int open_exclusive = 0x0400;
inline constexpr int open_text = 0x4000;
inline constexpr int open_binary = 0x8000;

// Access-test modes.
inline constexpr int access_exists = 0;
inline constexpr int access_execute = 1;
inline constexpr int access_write = 2;
inline constexpr int access_read = 4;

// Type bits of FileStatus::mode.
inline constexpr uint32_t mode_type_mask = 0xF000;
inline constexpr uint32_t mode_directory = 0x4000;
inline constexpr uint32_t mode_regular = 0x8000;

// Attribute words of file_attributes, as the original platform reports them.
inline constexpr uint32_t attribute_read_only = 0x01;
inline constexpr uint32_t attribute_directory = 0x10;
inline constexpr uint32_t attribute_normal = 0x80;

/// What the original platform appends to program names that have no extension; none here.
inline constexpr const char* executable_suffix = "";
/// Separates the directories of PATH.
inline constexpr char path_list_separator = ':';

/// Stores the process's current directory in out.
int current_directory(std::string& out);
/// Makes path the process's current directory.
int change_directory(const char* path);

/// A file's status; times in seconds since 1970-01-01 UTC.
struct FileStatus {
  uint64_t device = 0;
  uint32_t mode = 0;
  int32_t links = 0;
  int32_t user_id = 0;
  int32_t group_id = 0;
  uint64_t special_device = 0;
  uint64_t size = 0;
  int64_t access_time = 0;
  int64_t modification_time = 0;
  int64_t change_time = 0;
  uint64_t inode = 0;
};

/// The status of the file path names (links followed).
int stat(const char* path, FileStatus& out);
/// The status of an open descriptor.
int fstat(int fd, FileStatus& out);
/// Stores in is_link whether path itself is a symbolic link.
int is_symbolic_link(const char* path, bool& is_link);
/// The access test of path for a mode made of the access_ bits.
int check_access(const char* path, int mode);
/// The original platform's attribute word of path, emulated from its status: directory,
/// read-only when the owner may not write, else normal.
int file_attributes(const char* path, uint32_t& out);

/// Opens path with open_ flags and permission bits, always close-on-exec. A plain read
/// opens regular files only: a directory gives EISDIR, any other special file EINVAL.
int open(const char* path, int flags, int permission, int& fd);
/// Closes a descriptor (never retried).
int close(int fd);
/// Moves a descriptor's position; the new position in position.
int seek(int fd, int64_t offset, int origin, int64_t& position);
/// Sets the size of the file open on fd.
int truncate_descriptor(int fd, int64_t size);
/// Waits until what was written to fd is on the storage device.
int sync_descriptor(int fd);
/// Sets whether child processes inherit fd.
int set_inherit(int fd, bool inherit);

/// Opens a stream with an fopen mode ('t' dropped, close-on-exec added); plain reads as
/// open's.
int open_stream(const char* path, const char* mode, FILE*& out);
/// Reopens stream on path as freopen does (the stream is closed also when this fails).
int reopen_stream(const char* path, const char* mode, FILE* stream, FILE*& out);
/// The descriptor under stream, or -1 when it has none.
int stream_descriptor(FILE* stream);
/// fseek with a 64-bit offset.
int stream_seek(FILE* stream, int64_t offset, int origin);
/// The stream's 64-bit position.
int stream_tell(FILE* stream, int64_t& position);

/// The unit that offsets of mapped views are aligned to.
inline constexpr uint64_t allocation_granularity = 65536;
/// Maps length bytes (0: up to the end of the file) of the file open on fd from offset, a
/// multiple of the granularity. A writable view beyond the end grows the file; a read-only
/// one fails with EINVAL. Copy-on-write views are private and writable.
int map_view(int fd, uint64_t offset, uint64_t length, bool read_only, bool copy_on_write,
             void*& base, uint64_t& mapped_length);
/// Unmaps a view that map_view made.
int unmap_view(void* base, uint64_t length);

/// Deletes a file.
int unlink(const char* path);
/// Creates a directory with permission bits.
int make_directory(const char* path, int permission);
/// Removes an empty directory.
int remove_directory(const char* path);
/// Renames from to to, replacing a file at to.
int rename(const char* from, const char* to);
/// Gives path the permission bits as the original platform would: the owner keeps the
/// right to read.
int set_permissions(const char* path, uint32_t permission);
/// Sets the access and modification times; now takes the current time for both.
int set_times(const char* path, int64_t access_time, int64_t modification_time, bool now);
/// Bytes of the file system holding path that the caller may use.
int disk_free(const char* path, uint64_t& out);
/// The name of the file system of a volume root; volumes have no meaning here (ENOTSUP).
int volume_file_system(const char* root, std::string& out);

/// An open directory listing.
struct Directory;
/// One entry of a listing.
struct DirEntry {
  char name[256];
  bool is_directory;
};
/// Opens the listing of path.
int open_directory(const char* path, Directory*& out);
/// The next entry ("." and ".." first); ENOENT at the end.
int read_directory(Directory* directory, DirEntry& out);
/// Closes a listing; null is ignored.
void close_directory(Directory* directory);

/// The name of the user the process runs as.
int user_name(std::string& out);
/// The host's name.
int host_name(std::string& out);
/// The official name that the resolver gives for host.
int canonical_host_name(const char* host, std::string& out);
/// The operating system's name and release.
int os_name(std::string& name, std::string& release);

/// Opens a stream with an fopen mode ('t' dropped) on the open descriptor fd; the stream
/// owns fd once this succeeds, the caller still does when it fails.
int stream_on_descriptor(int fd, const char* mode, FILE*& out);

}  // namespace plat
