// Sample values for the fields of FlashDriver messages and their texts, so that tests can
// fill any message's fields on one side and check them on the other without naming them.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "services/flash/flashdriver_server_frames.h"
#include "services/flash/gadr.h"
#include "shared/indgen.h"

namespace fdtest {

/// Distinct values for the n-th field of a message, so that a field read under another's
/// name or in another's place shows. Texts have quotes and blanks in them; every third is
/// null.
struct Sample {
  explicit Sample(int index) : n(index) {}

  template <typename T>
  void set(T& value) const {
    if constexpr (std::is_same_v<T, bool>) {
      value = n % 2 == 0;
    } else {
      value = static_cast<T>(0x9abcdef012345678ull + 0x1111111111ull * n);
    }
  }
  void set(char*& text) const {
    gen_free_hook(text);
    text = n % 3 == 2 ? nullptr : gen_strdup(("text \"" + std::to_string(n) + "\"").c_str());
  }
  void set(gadr& a) const { a = gadr{0x40000000u + 0x100u * n, static_cast<uint32_t>(n)}; }
  template <typename T>
  void set(FlashDriverArray<T>& array) const {
    array.allocate(n + 1);
    for (int i = 0; i <= n; ++i) array.data[i] = static_cast<T>(0xfedcba98u - i * 0x01010101u);
  }
  void set(FlashDriverEinfo& einfo) const {
    einfo.id = -n;
    set(einfo.str);
  }
  void set(FlashDriverAgent& agent) const {
    agent.start_addr = gadr{0x100u + n, 0};
    agent.safe_begin = gadr{0x200u + n, 0};
    agent.timeout_ms = 1000 + n;
    agent.wait_cycle_size = n;
  }

  int n;
};

template <typename T>
std::string shown(const T& value) {
  static_assert(std::is_arithmetic_v<T>);
  return std::to_string(value);
}
inline std::string shown(const char* text) {
  return text == nullptr ? "null" : '"' + std::string(text) + '"';
}
inline std::string shown(char* text) { return shown(static_cast<const char*>(text)); }
inline std::string shown(const gadr& a) { return std::to_string(gadr_to_u64(&a)); }
template <typename T>
std::string shown(const FlashDriverArray<T>& array) {
  std::string out = std::to_string(array.count) + ":";
  for (int32_t i = 0; i < array.count; ++i) out += " " + std::to_string(array.data[i]);
  return out;
}
inline std::string shown(const FlashDriverEinfo& einfo) {
  return std::to_string(einfo.id) + " " + shown(einfo.str);
}
inline std::string shown(const FlashDriverAgent& a) {
  return shown(a.start_addr) + " " + shown(a.finish_addr) + " " + std::to_string(a.agent_size) +
         " " + shown(a.safe_begin) + " " + std::to_string(a.safe_length) + " " +
         std::to_string(a.wait_cycle_begin_off) + " " + std::to_string(a.wait_cycle_size) + " " +
         std::to_string(a.timeout_ms);
}

/// The fields of direction Dir of a frame, each as "name=value".
template <class Dir, class Frame>
std::vector<std::string> fields_of(Frame& frame) {
  std::vector<std::string> out;
  frame.visit([&out](auto direction, const char* name, auto& slot) {
    if constexpr (std::is_same_v<decltype(direction), Dir>) {
      out.push_back(std::string(name) + "=" + shown(slot.value()));
    }
  });
  return out;
}

/// Gives the fields of direction Dir their samples, by their place among all the fields.
template <class Dir, class Frame>
void fill(Frame& frame) {
  int n = 0;
  frame.visit([&n](auto direction, const char*, auto& slot) {
    if constexpr (std::is_same_v<decltype(direction), Dir>) Sample(n).set(slot.value());
    ++n;
  });
}

/// The texts the fields of direction Dir of a filled frame of type Frame show.
template <class Dir, class Frame>
std::vector<std::string> sample_fields() {
  Frame frame;
  fill<Dir>(frame);
  return fields_of<Dir>(frame);
}

}  // namespace fdtest
