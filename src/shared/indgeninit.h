// Library start-up and shutdown.
#pragma once

/// The program name (owned by the library); null before start-up.
const char* gen_getprogname();
/// Replaces the program name by a copy of text; returns the new name.
const char* gen_setprogname(const char* text);
/// The program path that start-up recorded (owned by the library); null before start-up.
const char* gen_getprogpath();
/// Replaces the recorded program path by a copy of text; returns the new path.
const char* gen_setprogpath(const char* text);
