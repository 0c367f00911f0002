// Test-only access to the CRC-32 path that the dispatcher may pass over on this processor.
#pragma once

#include <cstdint>

/// gen_crc32_update by the table path alone, as on processors without carry-less multiply.
uint32_t gen_crc32_update_by_table_for_testing(const void* data, uint64_t length,
                                               uint32_t state);
