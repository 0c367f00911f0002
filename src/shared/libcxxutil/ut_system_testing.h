// Test-only view of the command lines that process creation builds.
#pragma once

#include <string>

/// The command line gen_spawn_argv builds for argv when no command shell runs it.
std::string ut_spawn_command_line_for_testing(const char* const* argv);
