// Test-only views and limits of process creation and child processes.
#pragma once

#include <cstdint>
#include <string>

/// The command line gen_spawn_argv builds for argv when no command shell runs it.
std::string ut_spawn_command_line_for_testing(const char* const* argv);
/// Makes a command hold at most bytes of each collected stream (0: the default limit).
void ut_command_set_output_limit_for_testing(int32_t bytes);
