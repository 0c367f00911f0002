#include "srecord.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace flashhost {

namespace {

constexpr std::size_t max_image_bytes = 64u << 20;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Bytes of the hexadecimal text after "Sn", or false when a character is not a digit or
// the count of digits is odd.
bool decode_hex(const std::string& digits, std::vector<std::uint8_t>& out) {
  if (digits.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int high = hex_digit(digits[i]);
    int low = hex_digit(digits[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return true;
}

// Address bytes of a record type, 0 for types without data or address.
int address_bytes(char type) {
  switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
  }
}

bool is_data(char type) { return type == '1' || type == '2' || type == '3'; }

std::string located(const std::string& name, int line, const std::string& what) {
  return name + ":" + std::to_string(line) + ": " + what;
}

// Collects data bytes by address; later bytes at one address replace earlier ones.
class ImageBuilder {
 public:
  bool add(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
    if (std::uint64_t{address} + n > 0x100000000ull) return false;
    for (std::size_t i = 0; i < n; ++i) _bytes[address + static_cast<std::uint32_t>(i)] = data[i];
    return _bytes.size() <= max_image_bytes;
  }

  Image build() const {
    Image image;
    for (const auto& [address, byte] : _bytes) {
      bool extends = !image.segments.empty() &&
                     std::uint64_t{image.segments.back().address} +
                             image.segments.back().bytes.size() == address;
      if (!extends) image.segments.push_back(ImageSegment{address, {}});
      image.segments.back().bytes.push_back(byte);
    }
    return image;
  }

 private:
  std::map<std::uint32_t, std::uint8_t> _bytes;
};

// Checks one record and adds its data; an empty result means success.
std::string read_record(const std::string& line, ImageBuilder& builder) {
  if (line.size() < 2 || line[0] != 'S') return "not an S-record";
  const char type = line[1];
  const int address_length = address_bytes(type);
  if (address_length == 0) return std::string("unknown record type S") + type;
  std::vector<std::uint8_t> bytes;
  if (!decode_hex(line.substr(2), bytes)) return "malformed hexadecimal digits";
  if (bytes.empty() || bytes[0] + 1u != bytes.size()) return "record length does not match its count";
  if (bytes[0] < address_length + 1) return "record too short for its address";
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  if ((sum & 0xFF) != 0xFF) return "bad checksum";
  if (!is_data(type)) return {};
  std::uint32_t address = 0;
  for (int i = 0; i < address_length; ++i) address = address << 8 | bytes[1 + i];
  const std::size_t first = 1 + static_cast<std::size_t>(address_length);
  const std::size_t n = bytes.size() - 1 - first;
  if (!builder.add(address, bytes.data() + first, n)) return "data beyond the 32-bit address space or the image limit";
  return {};
}

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string hex_byte(unsigned value) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", value & 0xFF);
  return digits;
}

// One record of type with the given address bytes and data.
std::string format_record(char type, const std::vector<std::uint8_t>& body) {
  std::string line = std::string("S") + type + hex_byte(static_cast<unsigned>(body.size() + 1));
  unsigned sum = static_cast<unsigned>(body.size() + 1);
  for (std::uint8_t b : body) {
    line += hex_byte(b);
    sum += b;
  }
  return line + hex_byte(~sum) + "\n";
}

std::vector<std::uint8_t> be32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

std::uint64_t Image::size() const {
  std::uint64_t total = 0;
  for (const ImageSegment& segment : segments) total += segment.bytes.size();
  return total;
}

ImageResult parse_srecords(const std::string& text, const std::string& name) {
  ImageBuilder builder;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) continue;
    std::string problem = read_record(line, builder);
    if (!problem.empty()) return {{}, located(name, number, problem)};
  }
  return {builder.build(), {}};
}

ImageResult read_srecord_file(const std::string& path) {
  std::string text;
  if (!read_file(path, text)) return {{}, path + ": cannot read the file"};
  return parse_srecords(text, path);
}

ImageResult read_binary_file(const std::string& path, std::uint32_t address) {
  std::string text;
  if (!read_file(path, text)) return {{}, path + ": cannot read the file"};
  if (text.size() > max_image_bytes) return {{}, path + ": larger than the 64 MiB image limit"};
  if (std::uint64_t{address} + text.size() > 0x100000000ull) return {{}, path + ": extends beyond the 32-bit address space"};
  ImageResult result;
  if (text.empty()) return result;
  result.image.segments.push_back(ImageSegment{address, std::vector<std::uint8_t>(text.begin(), text.end())});
  return result;
}

std::string format_srecords(const Image& image, const std::string& header) {
  std::string text = format_record('0', [&] {
    std::vector<std::uint8_t> body{0, 0};
    body.insert(body.end(), header.begin(), header.end());
    return body;
  }());
  constexpr std::size_t per_line = 32;
  for (const ImageSegment& segment : image.segments) {
    for (std::size_t at = 0; at < segment.bytes.size(); at += per_line) {
      std::vector<std::uint8_t> body = be32(segment.address + static_cast<std::uint32_t>(at));
      std::size_t n = std::min(per_line, segment.bytes.size() - at);
      body.insert(body.end(), segment.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  segment.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      text += format_record('3', body);
    }
  }
  return text + format_record('7', be32(0));
}

}  // namespace flashhost
