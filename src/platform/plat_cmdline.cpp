// Pure parsing of Windows-style command lines and environment blocks; no system calls.
#include "platform/plat_cmdline.h"

#include <cstring>
#include <set>
#include <string_view>

namespace plat {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The program name follows simpler rules than the arguments: double quotes only switch
// blanks on and off as separators, and backslashes are plain characters.
const char* parse_program_name(const char* p, std::string& out) {
  bool in_quotes = false;
  for (; *p != '\0'; ++p) {
    if (*p == '"') {
      in_quotes = !in_quotes;
      continue;
    }
    if (!in_quotes && is_blank(*p)) return p + 1;
    out += *p;
  }
  return p;
}

// 2n backslashes and a quote give n backslashes and switch quoting; 2n + 1 backslashes and
// a quote give n backslashes and a literal quote; other backslashes are literal. Inside
// quotes, two quotes in a row give one literal quote and quoting goes on.
const char* parse_argument(const char* p, std::string& out) {
  bool in_quotes = false;
  for (;;) {
    size_t backslashes = 0;
    while (*p == '\\') {
      ++p;
      ++backslashes;
    }
    bool copy = true;
    if (*p == '"') {
      if (backslashes % 2 == 0) {
        if (in_quotes && p[1] == '"') {
          ++p;
        } else {
          copy = false;
          in_quotes = !in_quotes;
        }
      }
      backslashes /= 2;
    }
    out.append(backslashes, '\\');
    if (*p == '\0' || (!in_quotes && is_blank(*p))) return p;
    if (copy) out += *p;
    ++p;
  }
}

// The name ends at the first '=' after its first character, so that the original platform's
// "=C:=C:\dir" entries keep theirs.
std::string_view entry_name(const char* entry) {
  const char* equals = *entry != '\0' ? std::strchr(entry + 1, '=') : nullptr;
  return equals != nullptr ? std::string_view(entry, equals - entry) : std::string_view(entry);
}

}  // namespace

std::vector<std::string> parse_command_line(const char* line) {
  std::vector<std::string> args;
  if (line == nullptr) return args;
  args.emplace_back();
  const char* p = parse_program_name(line, args.back());
  for (;;) {
    while (is_blank(*p)) ++p;
    if (*p == '\0') return args;
    args.emplace_back();
    p = parse_argument(p, args.back());
  }
}

std::vector<std::string> environment_block_entries(const char* block) {
  std::vector<std::string> entries;
  if (block == nullptr) return entries;
  std::set<std::string_view> names;
  for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) {
    if (names.insert(entry_name(p)).second) entries.emplace_back(p);
  }
  return entries;
}

}  // namespace plat
