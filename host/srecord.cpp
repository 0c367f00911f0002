#include "srecord.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string_view>

#include "host/host_files.h"

namespace flashhost {

namespace {

constexpr std::size_t max_image_bytes = 64u << 20;
// S-records of 32 data bytes take 2.5 characters a byte; a quarter GiB leaves room for short
// records and blank lines around the largest image.
constexpr std::uint64_t max_srecord_file_bytes = 4 * std::uint64_t{max_image_bytes};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Bytes of the hexadecimal text after "Sn", or false when a character is not a digit or
// the count of digits is odd.
bool decode_hex(std::string_view digits, std::vector<std::uint8_t>& out) {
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

// Address bytes of a record type, 0 for unknown types.
int address_bytes(char type) {
  switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
  }
}

// An S, a known type and hexadecimal digits: a record, though maybe a broken one.
bool shaped_as_record(std::string_view line) {
  if (line.size() < 2 || line[0] != 'S' || address_bytes(line[1]) == 0) return false;
  return std::all_of(line.begin() + 2, line.end(), [](char c) { return hex_digit(c) >= 0; });
}

bool is_data(char type) { return type == '1' || type == '2' || type == '3'; }
bool is_count(char type) { return type == '5' || type == '6'; }

std::string located(const std::string& name, int line, const std::string& what) {
  return name + ":" + std::to_string(line) + ": " + what;
}

// One checked record: its type, the value of its address field and its data bytes.
struct Record {
  char type = 0;
  std::uint32_t address = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Decodes and checks one record into bytes (which record points into); an empty result
// means success.
std::string decode_record(std::string_view line, std::vector<std::uint8_t>& bytes, Record& record) {
  if (line.size() < 2 || line[0] != 'S') return "not an S-record";
  record.type = line[1];
  const int address_length = address_bytes(record.type);
  if (address_length == 0) return std::string("unknown record type S") + record.type;
  if (!decode_hex(line.substr(2), bytes)) return "malformed hexadecimal digits";
  if (bytes.empty() || bytes[0] + 1u != bytes.size()) return "record length does not match its count";
  if (bytes[0] < address_length + 1) return "record too short for its address";
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  if ((sum & 0xFF) != 0xFF) return "bad checksum";
  record.address = 0;
  for (int i = 0; i < address_length; ++i) record.address = record.address << 8 | bytes[1 + i];
  const std::size_t first = 1 + static_cast<std::size_t>(address_length);
  record.data = bytes.data() + first;
  record.size = bytes.size() - 1 - first;
  return {};
}

// Calls each(line number, line) for the lines of text that are not blank, trailing white
// space and CR removed, until it returns false.
template <typename Each>
void for_each_line(std::string_view text, Each each) {
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty() && !each(number, line)) return;
  }
}

// Data bytes as runs at consecutive addresses, in the order the records gave them, all in
// one buffer; records that continue the one before extend its run.
class ImageBuilder {
 public:
  /// False when the data passes the end of the address space (message in problem).
  bool add(const Record& r, std::string& problem) {
    if (r.size == 0) return true;
    if (std::uint64_t{r.address} + r.size > 0x100000000ull) {
      problem = "data beyond the 32-bit address space";
      return false;
    }
    if (_data.size() + r.size > max_image_bytes) {
      problem = "more data than the 64 MiB image limit";
      return false;
    }
    if (!_runs.empty() && std::uint64_t{_runs.back().address} + _runs.back().length == r.address) {
      _runs.back().length += static_cast<std::uint32_t>(r.size);
    } else {
      _runs.push_back(Run{r.address, static_cast<std::uint32_t>(r.size), _data.size()});
    }
    _data.insert(_data.end(), r.data, r.data + r.size);
    return true;
  }

  /// The image; the first address that two runs give different bytes for in conflict.
  Image build(std::optional<std::uint32_t>& conflict) {
    std::vector<std::size_t> order(_runs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto by_address = [this](std::size_t a, std::size_t b) { return _runs[a].address < _runs[b].address; };
    if (!std::is_sorted(order.begin(), order.end(), by_address)) std::stable_sort(order.begin(), order.end(), by_address);
    Image image;
    if (_runs.size() == 1) {
      image.segments.push_back(ImageSegment{_runs[0].address, std::move(_data)});
      return image;
    }
    for (std::size_t i : order) {
      conflict = merge(_runs[i], image.segments);
      if (conflict) return {};
    }
    return image;
  }

 private:
  struct Run {
    std::uint32_t address;
    std::uint32_t length;
    std::size_t offset;  // of its first byte in _data
  };

  // Adds a run to the segments built from the runs at lower or equal addresses; the first
  // address where it contradicts them.
  std::optional<std::uint32_t> merge(const Run& run, std::vector<ImageSegment>& segments) const {
    const std::uint8_t* bytes = _data.data() + run.offset;
    const std::uint64_t run_end = std::uint64_t{run.address} + run.length;
    if (segments.empty() || std::uint64_t{segments.back().address} + segments.back().bytes.size() < run.address) {
      segments.push_back(ImageSegment{run.address, std::vector<std::uint8_t>(bytes, bytes + run.length)});
      return std::nullopt;
    }
    ImageSegment& last = segments.back();
    const std::uint64_t last_end = std::uint64_t{last.address} + last.bytes.size();
    const std::size_t shared = static_cast<std::size_t>(std::min(last_end, run_end) - run.address);
    const std::uint8_t* old = last.bytes.data() + (run.address - last.address);
    const auto [at_old, at_new] = std::mismatch(old, old + shared, bytes);
    if (at_old != old + shared) return static_cast<std::uint32_t>(run.address + (at_new - bytes));
    last.bytes.insert(last.bytes.end(), bytes + shared, bytes + run.length);
    return std::nullopt;
  }

  std::vector<Run> _runs;
  std::vector<std::uint8_t> _data;
};

// The message for two records that give different bytes for address: the second line
// that does names the first.
std::string conflict_message(std::string_view text, const std::string& name, std::uint32_t address) {
  std::optional<std::pair<int, std::uint8_t>> first;
  std::string message;
  std::vector<std::uint8_t> bytes;
  for_each_line(text, [&](int number, std::string_view line) {
    Record r;
    if (!decode_record(line, bytes, r).empty() || !is_data(r.type)) return true;
    if (address < r.address || address - r.address >= r.size) return true;
    const std::uint8_t value = r.data[address - r.address];
    if (!first) first.emplace(number, value);
    if (value == first->second) return true;
    char what[64];
    std::snprintf(what, sizeof what, "data for 0x%08X differs from line %d", address, first->first);
    message = located(name, number, what);
    return false;
  });
  return message;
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
  ImageResult result;
  std::vector<std::uint8_t> bytes;
  std::uint32_t data_records = 0;
  bool first = true;
  for_each_line(text, [&](int number, std::string_view line) {
    Record r;
    std::string problem = decode_record(line, bytes, r);
    if (problem.empty() && is_data(r.type)) {
      ++data_records;
      builder.add(r, problem);
    }
    if (problem.empty() && is_count(r.type) && r.address != data_records) {
      problem = "the count record gives " + std::to_string(r.address) + " data records, the file has " +
                std::to_string(data_records);
    }
    if (!problem.empty()) {
      result.error = located(name, number, problem);
      result.not_srecords = first && !shaped_as_record(line);
    }
    first = false;
    return problem.empty();
  });
  if (!result.error.empty()) return result;
  std::optional<std::uint32_t> conflict;
  result.image = builder.build(conflict);
  if (conflict) result.error = conflict_message(text, name, *conflict);
  return result;
}

ImageResult read_srecord_file(const std::string& path) {
  std::string text;
  if (std::string error = read_regular_file(path, max_srecord_file_bytes, "an S-record file", text); !error.empty()) {
    return {{}, error};
  }
  return parse_srecords(text, path);
}

ImageResult read_binary_file(const std::string& path, std::uint32_t address) {
  std::string text;
  if (std::string error = read_regular_file(path, max_image_bytes, "an image", text); !error.empty()) return {{}, error};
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
