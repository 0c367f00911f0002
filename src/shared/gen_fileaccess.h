// File access wrappers: the runtime's file operations with the library's conventions (a
// null name fails, interrupted opens are retried, streams are not inherited), the library's
// status record, checked transfers, copies and mapped views.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/plat_fs.h"

// Open flags and access modes in the values the library's callers pass.
inline constexpr int GEN_O_RDONLY = plat::open_read_only;
inline constexpr int GEN_O_WRONLY = plat::open_write_only;
inline constexpr int GEN_O_RDWR = plat::open_read_write;
inline constexpr int GEN_O_ACCMODE = plat::open_access_mask;
inline constexpr int GEN_O_APPEND = plat::open_append;
inline constexpr int GEN_O_NOINHERIT = plat::open_no_inherit;
inline constexpr int GEN_O_CREAT = plat::open_create;
inline constexpr int GEN_O_TRUNC = plat::open_truncate;
inline constexpr int GEN_O_EXCL = plat::open_exclusive;
inline constexpr int GEN_O_TEXT = plat::open_text;
inline constexpr int GEN_O_BINARY = plat::open_binary;
inline constexpr int GEN_F_OK = plat::access_exists;
inline constexpr int GEN_X_OK = plat::access_execute;
inline constexpr int GEN_W_OK = plat::access_write;
inline constexpr int GEN_R_OK = plat::access_read;
inline constexpr uint32_t GEN_S_IFMT = plat::mode_type_mask;
inline constexpr uint32_t GEN_S_IFDIR = plat::mode_directory;
inline constexpr uint32_t GEN_S_IFREG = plat::mode_regular;

/// The library's file status record.
struct gen_statbuf {
  uint64_t dev;
  uint32_t mode;
  int32_t nlink;
  int32_t uid;
  int32_t gid;
  uint64_t rdev;
  int32_t size32;
  uint32_t spare1;
  uint32_t spare2;
  int64_t atime;
  int64_t mtime;
  int64_t ctime;
  uint64_t ino;
  uint64_t size;
  uint64_t spare3;
};

/// A mapped view, owned by the caller and released by gen_unmapfile.
struct gen_mapping {
  uint64_t length;
  void* base;
};

// ---- Plain wrappers (never look at the viewpath) ----

/// access test of name (mode as the access bits); -1 for a null name.
int gen_access_novp(const char* name, int mode);
/// 0 after changing the current directory to name, else -1.
int gen_chdir_novp(const char* name);
/// A descriptor of name created (or emptied) for writing, or -1.
int gen_creat_novp(const char* name, int permission);
/// A descriptor of name opened with flags, or -1; retried while interrupted.
int gen_open_novp(const char* name, int flags, int permission);
/// A non-inheritable stream on name, or null; retried while interrupted.
FILE* gen_fopen_novp(const char* name, const char* mode);
/// stream reopened on name, or null; retried while interrupted.
FILE* gen_freopen_novp(const char* name, const char* mode, FILE* stream);
/// gen_fstat; -1 with ERANGE for a size above 32 bits (the record still filled).
int gen_fstat_checked(int descriptor, gen_statbuf* record);
/// 0 after deleting name, else -1.
int gen_unlink_novp(const char* name);
/// gen_stat; -1 with ERANGE for a size above 32 bits (the record still filled).
int gen_stat_checked(const char* name, gen_statbuf* record);

// ---- Public entries ----

/// gen_creat_novp(name, permission).
int gen_creat_local(const char* name, int permission);
/// gen_open_novp(name, flags, permission).
int gen_open_local(const char* name, int flags, int permission);
/// gen_fopen_novp(name, mode).
FILE* gen_fopen_local(const char* name, const char* mode);
/// gen_freopen_novp(name, mode, stream).
FILE* gen_freopen_local(const char* name, const char* mode, FILE* stream);
/// V_creat(name, permission).
int gen_creat(const char* name, int permission);
/// V_open(name, flags, permission).
int gen_open(const char* name, int flags, int permission);
/// V_fopen(name, mode).
FILE* gen_fopen(const char* name, const char* mode);
/// V_freopen(name, mode, stream).
FILE* gen_freopen(const char* name, const char* mode, FILE* stream);

// ---- Status, position and size ----

/// 0 or -1; the record is filled in both cases, its size taken from the file's end.
int gen_stat(const char* name, gen_statbuf* record);
/// 0 or -1; the record is filled in both cases.
int gen_fstat(int descriptor, gen_statbuf* record);
/// The file's 64-bit size, or -1 without status.
int64_t gen_filesize64(const char* name);
/// The stream's 64-bit position, or -1.
int64_t gen_ftell64(FILE* stream);
/// 0 after moving the stream's position, else -1.
int gen_fseek64(FILE* stream, int64_t offset, int origin);
/// The descriptor's new position, or -1.
int64_t gen_lseek64(int descriptor, int64_t offset, int origin);
/// fclose's result; 0 without closing for a null stream or while the process ends.
int gen_fclose(FILE* stream);
/// Sets whether child processes inherit the stream's descriptor; nothing without one.
void gen_setinherit(FILE* stream, int inherit);

// ---- Checked transfers, copy and mapping ----

/// Items read; a failure or the end of the file is reported; -1 for a null buffer.
int64_t gen_safe_fread64(const char* name, void* buffer, uint64_t size, uint64_t count,
                         FILE* stream);
/// Items written; fewer than asked are reported.
int64_t gen_safe_fwrite64(const char* name, const void* data, uint64_t size, uint64_t count,
                          FILE* stream);
/// 0 after copying the source's contents and permission bits to destination, else -1.
int gen_copyfile(const char* source, const char* destination);
/// The first mapped byte of length bytes of name at offset (0: the rest of the file), with
/// the view in *record; null on failure.
void* gen_mapfile(const char* name, uint64_t length, uint64_t offset, int read_only,
                  int copy_on_write, gen_mapping** record);
/// As gen_mapfile for an open descriptor (-1: none).
void* gen_mapview(int64_t handle, uint64_t length, uint64_t offset, int read_only,
                  int copy_on_write, gen_mapping** record);
/// 0 after unmapping the view and releasing the record; -1 for null or a failed unmapping.
int gen_unmapfile(gen_mapping* record);
