// State files: the flash arrays of one chip, so that separate runs of the host see one chip.
// The host reads and writes the file; its content is a header line, a chip line, then per
// array region a line with its address and size followed by its bytes, and an end line.
#include <algorithm>

#include "host/target/sim_target.h"
#include "host/target/sim_text.h"

namespace sim {

namespace {

constexpr std::string_view state_magic = "ktx-flash-state 1\n";

std::string region_line(const AddressRange& region) {
  return format("region 0x%08x 0x%08x\n", region.address, region.size);
}

// Reads what follows `pos` up to and including the next newline.
std::string_view next_line(std::string_view text, size_t& pos) {
  const size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) return {};
  const std::string_view line = text.substr(pos, end + 1 - pos);
  pos = end + 1;
  return line;
}

}  // namespace

std::string SimTarget::state_text() {
  std::string text = std::string(state_magic) + "chip " + std::string(chip().name) + "\n";
  for (const auto& module : _bus.modules()) {
    for (size_t i = 0; i < module->regions().size(); ++i) {
      text += region_line(module->regions()[i]);
      const std::span<const uint8_t> bytes = module->contents(i);
      text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  return text + "end\n";
}

std::string SimTarget::load_state_text(std::string_view all, const std::string& name_in_messages) {
  const char* const file = name_in_messages.c_str();
  const std::string name(chip().name);
  size_t pos = 0;
  if (next_line(all, pos) != state_magic) return format("%s: not a flash state file", file);
  const std::string_view found = next_line(all, pos);
  if (found != "chip " + name + "\n") {
    const std::string other(found.starts_with("chip ") ? found.substr(5, found.size() - 6) : "?");
    return format("%s: the flash state of %s, not of %s", file, other.c_str(), name.c_str());
  }
  const auto mismatch = [&] {
    return format("%s: the flash state does not match the arrays of %s", file, name.c_str());
  };
  // Everything is checked before the first array changes.
  std::vector<std::pair<std::span<uint8_t>, size_t>> copies;
  for (const auto& module : _bus.modules()) {
    for (size_t i = 0; i < module->regions().size(); ++i) {
      const std::span<uint8_t> bytes = module->contents(i);
      if (next_line(all, pos) != region_line(module->regions()[i]) || all.size() - pos < bytes.size()) {
        return mismatch();
      }
      copies.emplace_back(bytes, pos);
      pos += bytes.size();
    }
  }
  if (next_line(all, pos) != "end\n" || pos != all.size()) return mismatch();
  for (const auto& [bytes, from] : copies) std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(from), bytes.size(), bytes.begin());
  return {};
}

}  // namespace sim
