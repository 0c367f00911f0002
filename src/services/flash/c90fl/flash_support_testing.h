// Test-only access to the process-wide state of the flash support code.
#pragma once

/// The CRC table unbuilt and zeroed, and the repeat memo as at load.
void flash_crc32_reset_for_testing();
