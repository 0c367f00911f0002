// Library start-up and shutdown.
#pragma once

#include <cstdint>

/// The program name (owned by the library); null before start-up.
const char* gen_getprogname();
/// Replaces the program name by a copy of text; returns the new name.
const char* gen_setprogname(const char* text);
/// The program path that start-up recorded (owned by the library); null before start-up.
const char* gen_getprogpath();
/// Replaces the recorded program path by a copy of text; returns the new path.
const char* gen_setprogpath(const char* text);

/// Set once the calling thread's SKELD record was fetched; a host that made the record
/// itself sets it before start-up.
extern unsigned char gen_init_thread_log_done;

/// Starts the library from argv (switch options consumed, *argc lowered), then logs the
/// remaining arguments on "PROGRAM_ARGS" when SkeldLogArgsOnStartup is on.
void gen_init(int32_t* argc, char** argv, int32_t reserved, int32_t viewpath_mode);
/// Starts the library from a single program path; logs no arguments.
void gen_init_from_path(const char* program_path, int32_t reserved, int32_t viewpath_mode);
/// The start-up steps shared by gen_init and gen_init_from_path.
void gen_init_core(int32_t* argc, char** argv, int32_t reserved, int32_t viewpath_mode);
/// The result of the memory-priority call, or the priority class when it is not normal.
int32_t gen_set_memory_priority();

/// Shuts the library down once; later calls only trace that they returned early.
void gen_destruct();
/// Shutdown work of a product built on the library; empty here.
void gen_destruct_ktx();

/// The crash-report start-up point; does nothing.
void gen_crash_init(const char* program_path, int32_t reserved);
/// Starts crash reporting; does nothing.
void gen_crash_start();
/// Does nothing.
void gen_crash_noop1();
/// Does nothing.
void gen_crash_noop2();
/// 0.
int32_t gen_stub_zero();
