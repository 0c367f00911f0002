// Taking over texts that the library allocated through its hooks.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shared/indgen.h"

namespace ktxtest {

/// Releases a block through the release hook.
struct FreeBlock {
  void operator()(void* block) const { gen_free_hook(block); }
};
/// A new text of the library, released through the release hook.
using Owned = std::unique_ptr<char, FreeBlock>;
using OwnedBytes = std::unique_ptr<unsigned char, FreeBlock>;

/// The text of a new string, which is released; nullopt for null.
inline std::optional<std::string> take(char* text) {
  if (text == nullptr) return std::nullopt;
  std::string value = text;
  gen_free_hook(text);
  return value;
}

/// nullopt for null, else the text.
inline std::optional<std::string> text_or_null(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

/// The text in quotes, or (null).
inline std::string show(const char* text) {
  return text == nullptr ? "(null)" : "'" + std::string(text) + "'";
}

}  // namespace ktxtest
