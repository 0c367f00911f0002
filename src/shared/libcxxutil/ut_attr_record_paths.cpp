// The text that names a record in messages: the file a reader read, then the dotted path
// of record names from the top of the tree.
#include <cstring>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_attr_record.h"
#include "shared/libcxxutil/ut_stringlist.h"

namespace {

// A reader's root stands for the file, so no '.' follows it.
bool dot_after(const attr_record* parent) {
  return parent != nullptr && !parent->hasFlag(attr_record::kReaderRoot);
}

}  // namespace

char* attr_record::pathText(bool with_file) const {
  const attr_record* top = this;
  while (top->_parent != nullptr) top = top->_parent;
  const char* file = nullptr;
  if (with_file && top->hasFlag(kReaderRoot)) {
    // With several files read, no single one can be named.
    const StringList* files = top->readerFiles();
    if (files != nullptr && files->count() == 1) file = files->head()->value.c_str();
  }

  uint64_t length = file != nullptr ? std::strlen(file) + 1 : 0;
  for (const attr_record* record = this; record != nullptr; record = record->_parent) {
    length += std::strlen(record->_name) + (dot_after(record->_parent) ? 1 : 0);
  }
  char* text = static_cast<char*>(gen_calloc_hook(1, length + 1));
  char* at = text + length;
  for (const attr_record* record = this; record != nullptr; record = record->_parent) {
    const size_t n = std::strlen(record->_name);
    at -= n;
    std::memcpy(at, record->_name, n);
    if (dot_after(record->_parent)) *--at = '.';
  }
  if (file != nullptr) {
    *--at = ':';
    std::memcpy(text, file, static_cast<size_t>(at - text));
  }
  return text;
}
