// The attribute-file reader, as the chip database reader uses it: the input is a file read
// into a tree, which is then written and read back, and must come back unchanged.
//   - A first line "#!" followed by letters sets options: r raw values, s size suffixes,
//     i integer lists, e exported defines.
//   - A line "#@ NAME" starts a further file NAME (letters, digits, '_', '.' and one '/'
//     below a folder), which the first file may include; before it all is input.odb.
// Both lines are comments to the reader. Only files of the input are approved for reading.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "shared/libcxxutil/ut_attr_file.h"
#include "shared/libcxxutil/ut_attr_file_hooks.h"
#include "shared/libcxxutil/ut_attr_record.h"
#include "shared/libcxxutil/ut_tokenizer.h"

namespace {

struct Options {
  bool raw = false;
  bool size = false;
  bool int_lists = false;
  bool export_defines = false;
};

const std::string& run_dir() {
  static const std::string dir = ktxfuzz::scratch_dir() + "/run";
  return dir;
}

bool is_file_name(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.find("..") != std::string::npos) return false;
  int slashes = 0;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || (c == '/' && ++slashes == 1);
    if (!ok) return false;
  }
  return name.front() != '/' && name.back() != '/';
}

// Writes the file unless its name is taken by a folder of another file, or the other way.
void write_file(const std::string& name, const std::string& text) {
  std::filesystem::path path = std::filesystem::path(run_dir()) / name;
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error || std::filesystem::is_directory(path)) return;
  std::string relative = std::filesystem::relative(path, ktxfuzz::scratch_dir()).string();
  ktxfuzz::write_scratch(relative.c_str(), reinterpret_cast<const uint8_t*>(text.data()),
                         text.size());
}

// Lays out the files of the input in a fresh run directory; returns its options.
Options lay_out(const std::string& text) {
  std::error_code ignored;
  std::filesystem::remove_all(run_dir(), ignored);
  std::filesystem::create_directories(run_dir());
  Options o;
  if (text.rfind("#!", 0) == 0) {
    std::string flags = text.substr(2, text.find('\n') - 2);
    o.raw = flags.find('r') != std::string::npos;
    o.size = flags.find('s') != std::string::npos;
    o.int_lists = flags.find('i') != std::string::npos;
    o.export_defines = flags.find('e') != std::string::npos;
  }
  std::string name = "input.odb";
  std::string body;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.rfind("#@ ", 0) == 0 && is_file_name(line.substr(3))) {
      write_file(name, body);
      name = line.substr(3);
      body.clear();
    }
    body += line + "\n";
    start = end + 1;
  }
  write_file(name, body);
  return o;
}

bool approve(void*, const char*, const char* path, int32_t) {
  const std::string& dir = run_dir();
  return std::strncmp(path, dir.c_str(), dir.size()) == 0 && path[dir.size()] == '/' &&
         std::strstr(path, "..") == nullptr;
}

void dump(const attr_record* record, std::string& out) {
  for (const attr_value* a = record->firstAttribute(); a != nullptr;
       a = record->nextAttribute(a)) {
    out += std::string(a->name) + '\x01' + std::to_string(a->kind) + '\x01';
    switch (a->kind) {
      case attr_value::kStr:
        out += a->value.text != nullptr ? a->value.text : "";
        break;
      case attr_value::kInt32:
        out += std::to_string(a->value.int32);
        break;
      case attr_value::kInt64:
        out += std::to_string(a->value.int64);
        break;
      case attr_value::kStrList:
        for (const AttrStringCell* c = a->value.strings; c != nullptr; c = c->next) {
          out += std::string(c->text) + '\x02';
        }
        break;
      case attr_value::kInt32List:
        for (const AttrInt32Cell* c = a->value.ints; c != nullptr; c = c->next) {
          out += std::to_string(c->value) + '\x02';
        }
        break;
      default:
        __builtin_trap();
    }
    out += '\x03';
  }
  for (const attr_record* child = record->firstChild(false); child != nullptr;
       child = child->nextSibling(false)) {
    out += std::string(child->name()) + '\x04';
    dump(child, out);
    out += '\x05';
  }
}

void configure(attr_file& reader, const Options& o) {
  reader.setRawValues(o.raw);
  reader.setSizeSuffixes(o.size);
  reader.setIntLists(o.int_lists);
  reader.setExportDefines(o.export_defines);
}

// True when no line of the file is longer than the reader takes.
bool lines_fit(const std::string& path) {
  FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) return false;
  int64_t length = 0;
  bool fit = true;
  for (int c = std::getc(stream); c != EOF && fit; c = std::getc(stream)) {
    length = c == '\n' ? 0 : length + 1;
    fit = length <= simple_tokenizer::max_line_length;
  }
  std::fclose(stream);
  return fit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Options options = lay_out(ktxfuzz::text_of(data, size));
  attr_file_hooks hooks(nullptr, nullptr, nullptr, nullptr, nullptr, approve, nullptr, nullptr);
  const std::string input = run_dir() + "/input.odb";
  const std::string output = ktxfuzz::scratch_dir() + "/written.odb";
  std::string first;
  {
    attr_file reader("fuzz", &hooks, false);
    configure(reader, options);
    bool ok = reader.read(input.c_str());
    if (ok == reader.hadErrors()) __builtin_trap();
    dump(reader.root(), first);
    if (!reader.write(output.c_str())) __builtin_trap();
  }
  // Flat lines cannot hold empty or unnamed records; nested blocks hold every tree, unless
  // a value outgrew the line the reader takes.
  if (options.raw || !lines_fit(output)) return 0;
  attr_file again("fuzz", nullptr, false);
  configure(again, options);
  if (!again.read(output.c_str())) __builtin_trap();
  std::string second;
  dump(again.root(), second);
  if (first != second) __builtin_trap();
  return 0;
}
