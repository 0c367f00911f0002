// File access wrappers: the runtime's file operations with the library's conventions.
#pragma once

/// access test of name (mode as the runtime's); -1 for a null name.
int gen_access_novp(const char* name, int mode);
