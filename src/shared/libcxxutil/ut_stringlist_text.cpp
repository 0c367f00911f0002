// The string list as a whole: sorting with duplicate removal, joining into one text and
// splitting a text into elements.
#include <cstring>
#include <vector>

#include "shared/gen_sort.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_asprintf.h"
#include "shared/libcxxutil/ut_stringlist.h"

namespace {

// The number of elements kept after moving each text that differs from the last one kept
// next to it.
int32_t squeeze_repeats(std::vector<SharedString>& texts) {
  size_t kept = 0;
  for (size_t i = 1; i < texts.size(); ++i) {
    if (texts[i] != texts[kept]) texts[++kept] = texts[i];
  }
  return static_cast<int32_t>(kept + 1);
}

char* put(char* out, const char* text, int32_t n) {
  if (n > 0) std::memcpy(out, text, static_cast<size_t>(n));
  return out + n;
}

}  // namespace

void StringList::sort(bool stable, bool unique, gen_compare_fn compare) {
  if (_count < 2) return;
  std::vector<SharedString> texts;
  texts.reserve(static_cast<size_t>(_count));
  for (StringListNode* node = _head; node != nullptr; node = node->next) {
    texts.push_back(node->value);
  }
  // A handle is its one character pointer, so the sorts may move it as plain bytes.
  auto n = static_cast<uint64_t>(_count);
  if (stable) {
    gen_qsort_stable(nullptr, texts.data(), n, sizeof(SharedString), compare, nullptr);
  } else {
    gen_qsort(nullptr, texts.data(), n, sizeof(SharedString), compare, nullptr);
  }
  int32_t kept = unique ? squeeze_repeats(texts) : _count;
  StringListNode* node = _head;
  for (int32_t i = 0; i < kept; ++i, node = node->next) node->value = texts[i];
  keepFirst(kept);
}

void StringList::keepFirst(int32_t n) {
  while (_count > n) removeLast();
}

int StringList::compareText(void*, const void* a, const void* b) {
  return gen_strcmp(static_cast<const SharedString*>(a)->c_str(),
                    static_cast<const SharedString*>(b)->c_str());
}

void StringList::join(const char* separator, SharedString* out) const {
  if (_count == 0 || out == nullptr) return;
  int32_t separator_length = separator == nullptr ? 0 : ut_checked_count32(std::strlen(separator));
  bool lead = out->length() > 0;
  int64_t total = int64_t{separator_length} * (lead ? _count : _count - 1);
  for (StringListNode* node = _head; node != nullptr; node = node->next) {
    total += node->value.length();
  }
  // Built in a second handle: out may be one of the elements, whose text must stay as it
  // was while it is copied.
  SharedString result(*out);
  char* room = result.appendSpace(ut_checked_count32(total));
  for (StringListNode* node = _head; node != nullptr; node = node->next) {
    if (lead || node != _head) room = put(room, separator, separator_length);
    room = put(room, node->value.c_str(), node->value.length());
  }
  *out = result;
}

void StringList::split(const SharedString& delimiters, const SharedString& text) {
  int32_t length = text.length();
  if (length == 0) return;
  int32_t delimiter_count = delimiters.length();
  if (delimiter_count == 0) {
    append(text);
    return;
  }
  const char* chars = text.c_str();
  int32_t piece = 0;
  for (int32_t i = 0; i <= length; ++i) {
    bool cut = i == length || std::memchr(delimiters.c_str(), chars[i],
                                          static_cast<size_t>(delimiter_count)) != nullptr;
    if (!cut) continue;
    if (i > piece) append(SharedString(chars + piece, i - piece));
    piece = i + 1;
  }
}
