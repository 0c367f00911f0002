// Reading the images that flashhost programs and verifies: Motorola S-record files, with
// their own addresses, and raw binaries placed at an address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flashhost {

/// A run of bytes at consecutive target addresses.
struct ImageSegment {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

/// An image: segments in ascending address order, none overlapping or touching another.
struct Image {
  std::vector<ImageSegment> segments;

  /// Bytes in all segments.
  std::uint64_t size() const;
};

/// The outcome of reading an image: error is empty on success, else a one-line message
/// naming the file (and the line for S-records).
struct ImageResult {
  Image image;
  std::string error;
  /// The first line is no S-record at all: the file may be a raw binary.
  bool not_srecords = false;
};

/// Parses S-record text; name is used in messages only. Records may come in any order and
/// overlap where they give the same bytes; a count record (S5, S6) must give the number of
/// data records before it.
ImageResult parse_srecords(const std::string& text, const std::string& name);

/// Reads an S-record file (a regular file of bounded size).
ImageResult read_srecord_file(const std::string& path);

/// Reads a raw binary file (a regular file of at most 64 MiB) as one segment at address.
ImageResult read_binary_file(const std::string& path, std::uint32_t address);

/// Writes image as S3 records (32-bit addresses) with 32 data bytes a line, an S0 header
/// naming header and an S7 end record.
std::string format_srecords(const Image& image, const std::string& header);

}  // namespace flashhost
