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

/// The runtime's read of the count's low 32 bits (a larger count is reported first).
int64_t gen_read(int descriptor, void* buffer, uint64_t count);
/// The runtime's write of the count's low 32 bits (a larger count is reported first).
int64_t gen_write(int descriptor, const void* buffer, uint64_t count);

// ---- Program location and host environment ----

/// A new full, normalised form of name (drive letter raised), or a copy of name when it
/// has none (null, empty, no current directory, or longer than 1023 characters).
char* gen_fullpath(const char* name);
