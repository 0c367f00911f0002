// The writer: a tree as nested blocks, or as flat path=value lines for raw values. What it
// writes reads back to the same values.
#include <string>
#include <string_view>
#include <unordered_set>

#include "shared/gen_mbchar.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_attr_file.h"
#include "shared/libcxxutil/ut_attr_file_hooks.h"
#include "shared/libcxxutil/ut_scan.h"

namespace {

constexpr const char* indent_step = "    ";

bool is_plain_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// text as a string literal that the tokenizer and the unquoting give back unchanged: the
// C escapes, and a backslash before '$', which would otherwise start a macro reference.
std::string literal_of(const char* text) {
  char* quoted = ut_quote_c_string(text != nullptr ? text : "");
  std::string out;
  for (const char* p = quoted; *p != '\0';) {
    int length = gen_mblen(p);
    if (length >= 2) {
      out.append(p, static_cast<size_t>(length));
      p += length;
      continue;
    }
    if (*p == '$') out.push_back('\\');
    out.push_back(*p++);
  }
  gen_free_hook(quoted);
  return out;
}

std::string name_of(const char* name) {
  char* quoted = attr_file::quotedNameIfNeeded(name);
  std::string out = quoted != nullptr ? quoted : "";
  gen_free_hook(quoted);
  return out;
}

void write_string_list(FILE* stream, const AttrStringCell* cell) {
  gen_fprintf(stream, "{ ");
  for (bool first = true; cell != nullptr; cell = cell->next, first = false) {
    gen_fprintf(stream, "%s%s", first ? "" : ", ", literal_of(cell->text).c_str());
  }
  gen_fprintf(stream, " }\n");
}

void write_int_list(FILE* stream, const AttrInt32Cell* cell) {
  gen_fprintf(stream, "{ ");
  for (bool first = true; cell != nullptr; cell = cell->next, first = false) {
    // Only the first element may carry a sign when read back: a later negative one is
    // written as the unsigned number with the same 32 bits.
    if (first || cell->value >= 0) {
      gen_fprintf(stream, "%s%d", first ? "" : ", ", cell->value);
    } else {
      gen_fprintf(stream, ", %u", static_cast<uint32_t>(cell->value));
    }
  }
  gen_fprintf(stream, " }\n");
}

// Writes a str, int32 or int64 value and its line end; false for any other kind.
bool write_scalar(FILE* stream, const attr_value& a) {
  switch (a.kind) {
    case attr_value::kStr:
      gen_fprintf(stream, "%s\n", literal_of(a.value.text).c_str());
      return true;
    case attr_value::kInt32:
      gen_fprintf(stream, "%d\n", a.value.int32);
      return true;
    case attr_value::kInt64:
      gen_fprintf(stream, "0x%llx\n", static_cast<unsigned long long>(a.value.int64));
      return true;
    default:
      return false;
  }
}

void write_nested_value(FILE* stream, const attr_value& a) {
  if (write_scalar(stream, a)) return;
  if (a.kind == attr_value::kStrList) {
    write_string_list(stream, a.value.strings);
  } else if (a.kind == attr_value::kInt32List) {
    write_int_list(stream, a.value.ints);
  } else {
    gen_fprintf(stream, "...\n");
  }
}

// Lists have no flat form.
void write_flat_value(FILE* stream, const attr_value& a) {
  if (!write_scalar(stream, a)) gen_fprintf(stream, "...\n");
}

bool is_number(const attr_value& a) {
  return a.kind == attr_value::kInt32 || a.kind == attr_value::kInt64;
}

void write_nested(const attr_record* record, FILE* stream, const char* prefix,
                  const attr_file_hooks* hooks) {
  std::string indent;
  if (prefix != nullptr) {
    gen_fprintf(stream, "%s%s {\n", prefix, name_of(record->name()).c_str());
    indent.assign(prefix).append(indent_step);
  }
  // "=" would replace the first attribute of a name: a later number of the same name is
  // written with "+=", which adds it again.
  std::unordered_set<std::string_view> seen;
  for (const attr_value* a = record->firstAttribute(); a != nullptr;
       a = record->nextAttribute(a)) {
    bool repeated = !seen.insert(a->name).second;
    gen_fprintf(stream, "%s%s %s ", indent.c_str(), name_of(a->name).c_str(),
                repeated && is_number(*a) ? "+=" : "=");
    write_nested_value(stream, *a);
  }
  for (const attr_record* child = record->firstChild(false); child != nullptr;
       child = child->nextSibling(false)) {
    attr_file::writeRecord(child, stream, indent.c_str(), false, hooks);
  }
  if (prefix != nullptr) gen_fprintf(stream, "%s}\n", prefix);
}

void write_flat(const attr_record* record, FILE* stream, const char* prefix,
                const attr_file_hooks* hooks) {
  std::string path;
  if (prefix != nullptr && *prefix != '\0') path.assign(prefix).append(".");
  path.append(name_of(record->name()));
  for (const attr_value* a = record->firstAttribute(); a != nullptr;
       a = record->nextAttribute(a)) {
    gen_fprintf(stream, "%s%s%s=", path.c_str(), path.empty() ? "" : ".",
                name_of(a->name).c_str());
    write_flat_value(stream, *a);
  }
  for (const attr_record* child = record->firstChild(false); child != nullptr;
       child = child->nextSibling(false)) {
    attr_file::writeRecord(child, stream, path.c_str(), true, hooks);
  }
}

}  // namespace

char* attr_file::quotedNameIfNeeded(const char* name) {
  if (name == nullptr) return nullptr;
  bool plain = true;
  for (const char* p = name; *p != '\0' && plain; ++p) plain = is_plain_name_char(*p);
  return gen_strdup(plain ? name : literal_of(name).c_str());
}

void attr_file::writeRecord(const attr_record* record, FILE* stream, const char* prefix,
                            bool flat, const attr_file_hooks* hooks) {
  attr_file_hooks::sectionWrite(hooks, stream, prefix, flat);
  if (flat) {
    write_flat(record, stream, prefix, hooks);
  } else {
    write_nested(record, stream, prefix, hooks);
  }
}

bool attr_file::writeTo(FILE* stream) {
  writeRecord(root(), stream, nullptr, _raw_values, _hooks);
  return std::ferror(stream) == 0;
}

bool attr_file::write(const char* path) {
  FILE* stream = attr_file_hooks::openFile(_hooks, path, "w");
  if (stream == nullptr) return false;
  bool ok = writeTo(stream);
  if (std::fclose(stream) != 0 || !ok) {
    gen_error("failed when writing %s", path);
    return false;
  }
  return true;
}
