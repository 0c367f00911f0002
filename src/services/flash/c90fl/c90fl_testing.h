// Test-only access to the process-wide state of the C90FL driver.
#pragma once

/// Forgets the chip database, so that the next match loads it again.
void flash_chip_db_reset_for_testing();
