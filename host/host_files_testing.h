// Test seam of host_files: the writes that fail as a full disk would.
#pragma once

namespace flashhost::testing {

/// Makes every write of write_file_atomically fail with error (0: none) until reset.
void fail_file_writes(int error);

}  // namespace flashhost::testing
