// Viewpathing: a local tree (node 0) laid over lower trees (nodes 1, 2, ...). Files missing
// locally are read from the first lower node that has them; files are written locally.
// Strings returned are new and released with the release hook.
#pragma once

#include <cstdint>
#include <cstdio>

#include "gen_fileaccess.h"

/// Access types of V_locate.
enum : int {
  VP_ACCESS_READ = 0,
  VP_ACCESS_COPYDOWN = 1,
  VP_ACCESS_NOLOOKUP = 2,
};

/// Turns viewpathing off (0), on in the SLOW (1) or the FAST (2) mode; no result.
void gen_viewpathing(int mode);
/// Turns viewpathing off for good and releases its state; no result.
void V_release();
/// Reads the node list from the environment, once per process; no result.
void V_get_vpath();
/// 1 when viewpathing is active with at least one node, else 0.
int gen_viewpathing_on();
/// The value of "NVPATH", or null when it is unset or empty.
const char* gen_getviewpath();
/// Reports that it is not implemented, stores 0 in *count; null.
char** gen_getviewpathnodes(int32_t* count, void* unused1, void* unused2, void* unused3);

/// The name to use for name with the access type; null for a null name.
char* V_locate(const char* name, int type);
/// The name to use in the pairwise mode.
char* V_pairlocate(const char* name);
/// name relative to node 0 or the alternate root ("." for the root), or null when below
/// neither.
char* V_relpath(const char* name);
/// 0 when a lower file was copied into the local tree, else -1.
int V_copydown(const char* name);

/// 0 when name is accessible in mode somewhere in the viewpath, else -1.
int V_access(const char* name, int mode);
/// V_access with the write bit removed.
int V_access_ro(const char* name, int mode);
/// A descriptor of name opened along the viewpath, or -1.
int V_open(const char* name, int flags, int permission);
/// A descriptor of name created in the local tree (owner read and write bits only), or -1.
int V_creat(const char* name, int permission);
/// A non-inheritable stream on name opened along the viewpath, or null.
FILE* V_fopen(const char* name, const char* mode);
/// stream reopened on name along the viewpath, or null.
FILE* V_freopen(const char* name, const char* mode, FILE* stream);
/// 0 after filling record with the status of name along the viewpath, else -1.
int V_stat(const char* name, gen_statbuf* record);
/// 0 after deleting name locally; -1, with EPERM for a file only in a lower node.
int V_unlink(const char* name);
/// 0 after changing into name, created locally when it exists only in a lower node; -1.
int V_chdir(const char* name);
/// 0 after filling record with the status of the directory name along the viewpath; -1.
int V_dirstat(const char* name, gen_statbuf* record);
/// Moves the virtual current directory to name; no result.
void V_setcwd(const char* name);
/// The result of creating directory with the mode of its status (0777 without one).
int V_mkdir(const char* directory);

/// path with "." and ".." folded in place; path.
char* V_compath(char* path);
/// The absolute path with "." and ".." folded in place; a relative path ends the process.
char* V2_compath(char* path);
/// buffer (1024 bytes) holding the node, or its full path while viewpathing is off; null
/// for a null argument.
char* V_fullnode(const char* node, char* buffer);
/// name moved from its node into node 0, or null.
char* V_node0path(const char* name);
/// The same place as name in the next lower node when it exists there, or null.
char* V_nextnodepath(const char* name);
/// buffer holding the texts up to the null one, one after another.
char* vp_concat(char* buffer, ...);

// ---- Root-directory lists ----
// One process-wide list of root directories, given as names separated by ';' or ','. A
// path is told relative to the first root that contains it, under the root's stored name
// or its spelling as written. Strings returned are new and released with the release hook.

/// Replaces the list with the roots of text, each resolved to its full path (and normalised
/// when normalise is set); the new count.
int gen_setrootdirs(const char* text, int normalise);
/// The number of roots added from text as written, after emptying the list unless keep is
/// set. With map given, *map receives a new array of one int per entry (-1: a new root,
/// -2: an empty entry, else the index of the root it repeats) and *map_count its length.
int gen_addrootdirs(const char* text, int normalise, int keep, int** map, int* map_count);
/// Releases the list and every string in it; no result.
void gen_freerootdirs();
/// The number of roots; the list's own null-terminated arrays of names and alternate
/// spellings through the outs that are given.
int gen_getrootdirs(char*** names, char*** alternates);
/// gen_rootdir_relpath_in over the process-wide list.
char* gen_rootdir_relpath(const char* path, int* index);
/// The rest of path below the first of count roots that contains it ("." for the root
/// itself), or null; that root's index in *index, -1 when none. An override of 0 or 1
/// decides for this call whether relative paths are compared as they are (1) or made
/// absolute first (0); -1 leaves it to the list.
char* gen_rootdir_relpath_in(const char* path, int* index, char** names, char** alternates,
                             int count, int override_kept);
/// Makes the list give way to the viewpath's node 0 while viewpathing is on, for good; the
/// address of that flag.
int* gen_rootdirs_use_viewpath();
/// The new total count after parsing text into *names and *alternates from slot start
/// (growing them as needed, *capacity slots when given); 0 when either array reference is
/// null. resolve stores full paths, else the entries as written (then *kept_as_written is
/// set, and with map given repeats reuse their slot).
int rootdir_parse(const char* text, int normalise, char*** names, char*** alternates,
                  int* kept_as_written, int resolve, int start, int* capacity, int** map,
                  int* map_count);
/// The rest of path below root (new), "." for the root itself, or null when not below it.
char* rootdir_below(const char* root, const char* path);
/// 1 when text is a drive name ("X:" alone, or ":\\" with no '\\' before it after a leading
/// letter), else 0.
int rootdir_isdrive(const char* text);
/// Does nothing; -1.
int gen_rootdirs_noop_minus_one();
/// Does nothing; 0.
int gen_rootdirs_noop_zero();
