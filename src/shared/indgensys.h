// Host environment, files, processes and system services of the base library.
#pragma once

#include <cstdint>

// ---- Process and system services --------------------------------------------------------

// Commands and programs.

/// The command's exit code (128 + the signal number when a signal ended it), or -1 when it
/// cannot be started or waited for; a 'q' in options sends its streams to the null device.
int32_t gen_system_ex(const char* command_line, const char* options);
/// gen_system_ex with no options.
int32_t gen_system(const char* command_line);
/// A new text that the command-line parser reads back as argument: empty for an empty
/// argument, else the argument in double quotes; null for null.
char* gen_quote_arg(const char* argument);
/// Replaces the process by program with every argument of the null-terminated argv quoted;
/// returns -1, and only when that fails.
int32_t gen_execvp_quoted(const char* program, const char* const* argv);

// Waiting and scheduling.

/// Sleeps for seconds; returns 0.
int32_t gen_sleep(uint32_t seconds);
/// Sleeps for milliseconds; 0 yields the processor.
void gen_sleep_ms(uint32_t milliseconds);
/// Yields the processor; returns 0.
int32_t gen_yield();
/// True when the priority became idle (level above 0) or normal (any other level).
bool gen_set_low_priority(int32_t level);
/// Waits for input on the first 64 sockets that are not -1; returns milliseconds: the full
/// time on time-out or without sockets, else the time passed, at least 1 and at most the
/// full time.
uint32_t gen_wait_sockets(uint32_t milliseconds, int32_t count, const int32_t* sockets);

// Processes.

/// The current process id.
int32_t gen_getpid();
/// True when the process exists, has not ended and may be queried.
bool gen_process_alive(int32_t pid);
/// Limits the process's CPU time to seconds; ends the process when that cannot be done.
void gen_set_cpu_time_limit(uint32_t seconds);

// Environment.

/// The variable's value when it is set and not empty, else dflt (also for a null name).
const char* gen_getenv(const char* name, const char* dflt);
/// gen_getenv(name, null); null for a null or empty name.
const char* gen_getenv_nonempty(const char* name);
/// True when the variable was set to value, or removed for a null or empty value; false for
/// a null or empty name.
bool gen_setenv(const char* name, const char* value);

// Host.

/// The machine's physical memory in bytes.
uint64_t gen_physical_memory();
/// KTX_NUM_HOST_PROCESSORS when it reads as a number above 0, else the processor count.
int32_t gen_num_processors();
/// True on Windows 98 or Me (answered once).
bool gen_is_win98();
/// True on Windows XP or later (answered once).
bool gen_is_xp_or_later();
/// True on Windows Vista or later (answered once).
bool gen_is_vista_or_later();
/// True on Windows 8 or later (answered once).
bool gen_is_win8_or_later();

/// Returns pointer.
void* gen_stub_passptr(void* pointer);
/// Returns 0.
int32_t gen_stub_noop_zero();
/// Returns value.
uint32_t gen_stub_pass32(uint32_t value);

// ---- File primitives ---------------------------------------------------------------------

#include <cstdio>

/// The runtime's read of the count's low 32 bits (a larger count is reported first).
int64_t gen_read(int descriptor, void* buffer, uint64_t count);
/// The runtime's write of the count's low 32 bits (a larger count is reported first).
int64_t gen_write(int descriptor, const void* buffer, uint64_t count);

// Streams that report their failures; the fatal ones end the process with exit code 1.

/// A stream on path (viewpath-aware), at its end for "a"; a failure or a directory is fatal.
FILE* gen_safe_fopen(const char* path, const char* description, const char* mode);
/// Items read (a failure reported); -1 for a null buffer.
int64_t gen_safe_fread(const char* path, void* buffer, uint64_t size, uint64_t count,
                       FILE* stream);
/// buffer (allocated with size bytes when null) after reading one item of size bytes; a
/// failed read is reported.
void* gen_safe_fread_alloc(const char* path, FILE* stream, void* buffer, uint64_t size);
/// Items written; fewer than asked are reported.
int64_t gen_safe_fwrite(const char* path, const void* data, uint64_t size, uint64_t count,
                        FILE* stream);
/// fclose's result, a failure reported; -1 with a report for a null stream.
int gen_safe_fclose(const char* path, const char* description, FILE* stream);
/// fseek's result; a failure is fatal.
int gen_safe_fseek(const char* path, FILE* stream, int32_t offset, int origin);
/// The 64-bit seek's result; a failure is fatal.
int gen_safe_fseek64(const char* path, FILE* stream, int64_t offset, int origin);

// Tests.

/// 1 for a directory, 0 for anything else or a missing path, -1 for a null or empty path.
signed char gen_isdir(const char* path);
/// gen_isdir of directory joined with name.
signed char gen_isdir_in(const char* directory, const char* name);
/// gen_isdir(path).
int gen_isdir_int(const char* path);
/// 1 for a file that may be run, 0 for a plain directory or a file without the execute
/// mark, -1 for a null, empty or missing name.
int gen_isexecutable(const char* name);
/// 1 when path is a symbolic link, else 0.
int gen_islink(const char* path);
/// 1 after copying the full path of a link into buffer (size bytes); -1 for no link.
int gen_readlink(const char* path, char* buffer, int32_t size);
/// True when a and b name the same file; a null name matches only another null.
bool gen_samefile(const char* a, const char* b);
/// gen_samefile(a, b) as a byte.
unsigned char gen_samefile_b(const char* a, const char* b);
/// False when the last components differ, else gen_samefile(a, b).
bool gen_samefile_quick(const char* a, const char* b);
/// True when path lies on a file system named "MVFS".
bool gen_is_mvfs(const char* path);

// Permissions: modes are the runtime's st_mode values; each setter returns the file's
// permission value afterwards, 0 when it has no status.

/// The file's mode (0 without status); a zero *mode receives it (0664 without status).
int32_t gen_getmode(const char* path, int32_t* mode);
/// base (or the file's mode) AND 0333 given to the file.
int32_t gen_make_unreadable(const char* path, int32_t base);
/// base (or the file's mode) AND 0155 given to the file.
int32_t gen_make_readonly(const char* path, int32_t base);
/// base (or the file's mode) OR 0440 given to the file.
int32_t gen_make_readable(const char* path, int32_t base);
/// base (or the file's mode) OR 0220 given to the file.
int32_t gen_make_writable(const char* path, int32_t base);
/// base (or the file's mode) OR 0660 given to the file.
int32_t gen_make_readwrite(const char* path, int32_t base);
/// (base (or the file's mode) AND 0155) OR 0200 given to the file.
int32_t gen_make_writeonly(const char* path, int32_t base);
/// The file's mode OR 0110 given to the file.
int32_t gen_make_executable(const char* path);
/// The mode of from after giving it to to; 0 without change when from has no status.
int32_t gen_copymode(const char* to, const char* from);

// Sizes, truncation, identity, disk.

/// The file's size as a signed 32-bit value widened (viewpath-aware); -1 without status.
int64_t gen_filesize(const char* path);
/// The size change's result on the file opened read-write; -1 when it cannot be opened.
int gen_truncate(const char* path, int32_t size);
/// 0 after setting the size of the open file, else -1.
int gen_ftruncate(int descriptor, int32_t size);

/// Three hashes of a file's full path.
struct gen_file_id {
  uint32_t h1;
  uint32_t h2;
  uint32_t h3;
};
/// The process-wide identity record, overwritten by each call; null without a full path.
gen_file_id* gen_file_identity(const char* path);
/// gen_file_identity(path).
gen_file_id* gen_file_identity_wrap(const char* path);
/// A new copy of the identity; null for null.
gen_file_id* gen_file_identity_copy(const gen_file_id* identity);
/// True when both are given and all three hashes are equal.
bool gen_file_identity_equal(const gen_file_id* a, const gen_file_id* b);
/// Bytes free for the caller on the file system of path; 0 on any failure.
uint64_t gen_diskfree(const char* path);

// ---- Directories ----

namespace plat {
struct Directory;
struct DirEntry;
}  // namespace plat

/// A directory walker with its filters, owned by the caller.
struct gen_dir {
  char* directory;
  const char* name;
  char* path;
  unsigned char is_directory;
  plat::DirEntry* find_data;
  unsigned char skip_files;
  unsigned char skip_directories;
  unsigned char skip_dot_entries;
  unsigned char skip_vc_folders;
  char* extension;
  unsigned char reserved1;
  unsigned char reserved2;
  plat::Directory* handle;
};

// Walker.

/// True after clearing the walker and taking directory; false for null or no directory.
bool gen_dir_open(gen_dir* walker, const char* directory);
/// Sets whether plain files are skipped and the extension files must have (null: any).
void gen_dir_set_filefilter(gen_dir* walker, unsigned char skip_files, const char* extension);
/// Sets whether directories, "." and "..", and "CVS" and ".svn" are skipped.
void gen_dir_set_options(gen_dir* walker, unsigned char skip_directories,
                         unsigned char skip_dot_entries, unsigned char skip_vc_folders);
/// The name of the next entry that passes the filters (its full path in walker->path), or
/// null at the end.
const char* gen_dir_next(gen_dir* walker);
/// Releases what the walker holds and clears it.
void gen_dir_close(gen_dir* walker);
/// Stores the first further option byte.
void gen_dir_set_reserved1(gen_dir* walker, unsigned char value);
/// Stores the second further option byte.
void gen_dir_set_reserved2(gen_dir* walker, unsigned char value);

// Listings and searches.

/// The number of entries ("." and ".." included), with a new null-terminated array of
/// their full paths in *out when out is given; 0 and null when it cannot be walked.
int32_t gen_dir_list(const char* directory, char*** out);
/// A new path of the first file name accessible in mode in directory (and, with recurse,
/// its subdirectories, depth first), or null.
char* gen_dir_find(const char* directory, const char* name, int mode, bool recurse);
/// True when the directory holds no entry besides "." and ".."; false when not a directory.
bool gen_dir_isempty(const char* directory);
/// gen_dir_isempty(directory).
bool gen_dir_isempty2(const char* directory);
/// True for "CVS", "mvc.log" and ".svn".
bool gen_isvcname(const char* name);

// Tests and times.

/// 1 when a is newer than b or b has no status, 0 when not, -1 when a has no status.
int gen_isnewer(const char* a, const char* b);
/// 1 when path was modified after time, 0 when not, -1 without status.
int gen_isnewer_than(const char* path, int64_t time);
/// The time change's result after giving to the times of from; -1 when from has no status.
int gen_copytimes(const char* from, const char* to);
/// True when path exists along the viewpath; errno is kept.
bool gen_exists(const char* path);
/// 0 after setting the access and modification times (now: the current time), else -1.
int gen_settimes(const char* path, int64_t access_time, int64_t modification_time, bool now);
/// 0 after creating the file or setting its times to now, else -1.
int gen_touch(const char* path);

// Creating directories.

/// 0 after creating the directory, else -1.
int gen_mkdir_raw(const char* path, int mode);
/// 0 when the directory was created or already is one, else -1.
int gen_mkdir(const char* path, int mode);
/// gen_mkdir after creating the missing parents.
int gen_mkdir_parents(const char* path, int mode);
/// True when the directory and its parents exist or were created.
bool gen_mkdirs(const char* path, int mode);

// Deleting.

/// 0 after deleting the file (made writable when needed); -1, also for a directory.
int gen_remove_file(const char* path);
/// The removal's result after deleting the tree below directory and directory itself.
int gen_rmtree(const char* directory);
/// 0 after deleting everything below directory.
int gen_emptytree(const char* directory);
/// 0 after deleting the files directly in directory.
int gen_remove_files(const char* directory);
/// 0 after deleting the files directly in directory that have the extension.
int gen_remove_files_ext(const char* directory, const char* extension);
/// 0 after deleting the files directly in directory except the three full paths given.
int gen_remove_files_except(const char* directory, const char* keep1, const char* keep2,
                            const char* keep3);

// Moving and copying.

/// 0 after renaming from to to (replacing a file there), else -1; directories give -1.
int gen_rename(const char* from, const char* to);
/// 0 after renaming, or copying and deleting from, else -1.
int gen_move(const char* from, const char* to);
/// 0 after moving the files of directory with the extension ("*": all) into target.
int gen_move_files(const char* directory, const char* target, const char* extension);
/// 0 after copying the contents of from to to (viewpath-aware), else -1.
int gen_copydata(const char* from, const char* to);
/// gen_copydata, giving to the permission bits of from on success.
int gen_copyfile_mode(const char* from, const char* to);
/// gen_copyfile_mode, deleting a to that cannot be created and trying once more.
int gen_copyfile_replace(const char* from, const char* to);
/// 0 for equal contents, 1 for different ones, -1 when a file cannot be read.
int gen_filecmp(const char* a, const char* b);

// ---- Program location and host environment ----

struct SkeldThreadRecord;

// Program location.

/// The calling thread's SKELD record, created when needed; null without a host.
SkeldThreadRecord* gen_init_thread_log();
/// The directory of the program path recorded at start-up (owned by the library), or null
/// with one warning per process.
const char* gen_getprogdir();
/// Replaces the program directory by the full path of path; returns the new value.
const char* gen_setprogdir(const char* path);
/// A new path of the program name, made absolute when it has a directory part, else found
/// in the program directory (when asked) or along PATH; null when not executable anywhere.
char* gen_findprogram(const char* name, bool search_progdir, bool resolve);
/// A new copy of the directory part of gen_findprogram's result, or null.
char* gen_findprogramdir(const char* name, bool search_progdir, bool resolve);
/// The first line of directory/file_name resolved against directory (new), or null.
char* gen_readredirect(const char* directory, const char* file_name);
/// True when directory is the program directory of a development tree.
bool gen_is_devtree(const char* directory);
/// gen_is_devtree(gen_getprogdir()) as 0 or 1, answered once.
int gen_progdir_is_devtree();
/// The same as gen_progdir_is_devtree, with a cache of its own.
int gen_progdir_is_devtree2();

// Paths.

/// A new absolute, normalised form of name ("~" taken from HOME); a URL unchanged; null
/// for null.
char* gen_abspath(const char* name);
/// A new form of name resolved against directory; null for a null name.
char* gen_resolvepath(const char* directory, const char* name);
/// A new full, normalised form of name (drive letter raised), or a copy of name when it
/// has none (null, empty, no current directory, or longer than 1023 characters).
char* gen_fullpath(const char* name);
/// True when the first length characters of text are a drive root or a UNC share root.
bool gen_isroot(const char* text, int32_t length);
/// True when path is directory or lies below it (ASCII case folded, after normalising).
bool gen_path_within(const char* path, const char* directory);
/// The current directory (owned by the library); ends the process when none is known.
const char* gen_getcwd();
/// Forgets the cached current directory.
void gen_clearcwdcache();
/// ".".
const char* gen_curdirname();

// Host and user.

/// The value of "HOME", or null.
const char* gen_gethome();
/// The user's application-data directory (owned by the library), or null.
const char* gen_getappdatadir();
/// A new copy of the user's name, or null.
char* gen_getusername();
/// The host's name (owned by the library; empty when unknown).
const char* gen_gethostname();
/// The host's fully qualified name (owned by the library), or null when unknown.
const char* gen_gethostfqdn(bool use_cache = true);
/// The operating system's name for kind 0 or 1 (owned by the library); null for others.
const char* gen_getosname(int kind);

// Hashing, short names, moves and PATH.

/// The rotating hash of text; 0 for null.
uint32_t gen_strhash(const char* text);
/// A new name of at most size - 1 characters standing for name; null for size 9 or less.
char* gen_shortname_n(const char* name, int32_t size, bool hash_tail_only);
/// gen_shortname_n(name, 64, true).
char* gen_shortname(const char* name);
/// 0 after renaming from to to, replacing a file there, else -1.
int gen_rename_transacted(const char* from, const char* to);
/// Where the ';'-separated element copied to out (size + 1 bytes) ends, or null when no
/// element is left.
const char* gen_nextpathelem(const char* list, char* out, int32_t size);
/// True after putting the program directory in front of PATH.
bool gen_path_add_progdir();

// ---- Temporary names and files ----
// Names are free when tested, not reserved: the caller creates the file, except for
// gen_mktempdir and gen_mkstemp. A suffix may begin with '.'; a null suffix adds nothing.
// Names returned as new texts are released through the release hook.

/// Name 1: directory/stem + suffix1, in name1 when given, else a new text; name2 and name3,
/// when given, receive directory/stem + suffix2 and + suffix3, all of them free at once.
/// Null when no free stem was found. Given buffers must hold the directory, stem and suffix.
char* gen_maketempname(const char* directory, char* name1, const char* suffix1, char* name2,
                       const char* suffix2, char* name3, const char* suffix3);
/// gen_maketempname in the temporary directory that the hook gives for dflt.
char* gen_tempname(const char* dflt, char* name1, const char* suffix1, char* name2,
                   const char* suffix2, char* name3, const char* suffix3);
/// gen_tempname with one name.
char* gen_tempname_simple(const char* dflt, char* name, const char* suffix);
/// A name in the temporary directory whose stem with second_suffix is also free in
/// second_directory; null when none was found.
char* gen_tempname_pair(const char* dflt, char* name, const char* suffix,
                        const char* second_directory, const char* second_suffix);
/// A new name in the directory part of path (the temporary directory for a null path).
char* gen_tempname_beside(const char* path, const char* suffix);
/// A new free path "kt" + 4 hexadecimal digits + two letters or digits in the temporary
/// directory; null when all 1296 are taken.
char* gen_tmpnam(const char* dflt);
/// A new path of a directory made under a gen_tmpnam name with mode; null when none could be
/// made.
char* gen_mktempdir(const char* dflt, int mode);
/// A read-write descriptor of a new file (owner-only permissions) created exclusively under
/// the template, whose last six "X" are replaced by its name; -1 when none was created.
int gen_mkstemp(char* tmpl);
/// A stream with mode on the file gen_mkstemp creates; null when none was created.
FILE* gen_mkstemp_fopen(char* tmpl, const char* mode);

// ---- Response files ----
// An argument "@@" + file name stands for the arguments listed in that file, one per line.
// The marker "-remove_atatfile" among the arguments asks for the file to be deleted once it
// has been read. Arguments read from a file point into its text, which stays allocated.

/// argv when nothing was expanded, else a new null-terminated vector in which every "@@"
/// argument after entry 0 is replaced by its file's arguments; the entries in *new_count.
char** gen_expand_atat(char** argv, int32_t count, int32_t* new_count);
/// A new vector of argv with the entry at *index replaced by the arguments of file and the
/// markers removed, *index moved to the last inserted argument and *count updated; null, and
/// nothing changed, when the file cannot be read.
char** gen_expand_atat_one(const char* file, char** argv, int32_t* index, int32_t* count);
/// Leaves argv alone while its entries' lengths plus one each stay below limit; otherwise
/// writes them to a new response file and makes "@@" + its name the only entry. A file that
/// cannot be named, opened or written ends the process.
void gen_write_atat(char** argv, int64_t limit);
