// Test-only access to the process-lifetime caches of program location and host queries.
#pragma once

/// Forgets the program directory, its warning and the development-tree answers.
void gen_progdir_reset_for_testing();
/// Forgets the home, application-data, user, host and operating-system answers.
void gen_hostenv_reset_for_testing();
