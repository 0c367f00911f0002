// The ways of advancing the CRC-32 state, shared by the table and the folding files.
#pragma once

#include <cstdint>

/// An update of the CRC-32 state (reflected 0xEDB88320, uncomplemented) over the bytes.
using Crc32Update = uint32_t (*)(const unsigned char* bytes, uint64_t length, uint32_t state);

/// The state after the bytes by slicing by 16; any length, any alignment.
uint32_t crc32_update_by_table(const unsigned char* bytes, uint64_t length, uint32_t state);

/// The carry-less-multiply folding update where this processor has the instructions, else
/// null.
Crc32Update crc32_folding_update();
