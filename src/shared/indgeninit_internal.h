// State that start-up leaves for shutdown.
#pragma once

#include <cstdint>

/// The result of the last sockets start-up; 0 asks shutdown for one clean-up.
extern int32_t indgeninit_sockets_result;
/// Set by the first gen_destruct.
extern unsigned char indgeninit_destructed;
