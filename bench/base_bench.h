// The base library's benchmark cases, each printed beside its reference.
#pragma once

namespace bench {

/// gen_crc32 beside zlib's crc32; false when the two disagree on a checksum.
bool run_crc_cases();
/// The formatting engine beside the C library's snprintf on several format mixes; false
/// when a mix that both define the same way produced different text.
bool run_format_cases();

}  // namespace bench
