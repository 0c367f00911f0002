// The files of one read: the top-level file, includes and include_many lists, the file
// stack, and the location and messages that name the file being read.
#include <cstdarg>

#include "platform/plat_fs.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_asprintf.h"
#include "shared/libcxxutil/ut_attr_file_hooks.h"
#include "shared/libcxxutil/ut_preprocessor.h"
#include "shared/libcxxutil/ut_tokenizer.h"

namespace {

// A new text formatted from the argument list; "" for a null format.
char* format_text(const char* format, va_list args) {
  // Both branches yield a text that report releases with gen_free_hook, so a literal must not be
  // returned here.
  char* text = format != nullptr ? gen_vasprintf(format, args) : nullptr;
  return text != nullptr ? text : gen_strdup("");
}

}  // namespace

// Opens no file; openTopLevel has to follow. Any nonzero message mode sets _exit_on_error, which
// sends messages through gen_rawmsg.
simple_tokenizer::simple_tokenizer(uint8_t message_mode, bool word_mode, macro_table* external,
                                   const attr_file_hooks* hooks)
    : _message_mode(message_mode),
      _exit_on_error(message_mode != 0),
      _word_mode(word_mode),
      _preprocessor(simple_preprocessor::create('%', external, hooks)),
      _hooks(hooks) {}

simple_tokenizer::~simple_tokenizer() {
  gen_free_hook(_top_level);
  gen_free_hook(_location);
  while (_files != nullptr) popFile();
  // This comes before the loop because the loop deletes only frames on the free chain, and those
  // of the current line have to be there first.
  dropRestOfLine();
  while (_free_sources != nullptr) {
    SourceFrame* frame = _free_sources;
    _free_sources = frame->next;
    delete frame;
  }
  delete _preprocessor;
}

macro_table* simple_tokenizer::macroTable() {
  return _preprocessor != nullptr ? _preprocessor->get_macro_table() : nullptr;
}

// ---- The file stack ----

int32_t simple_tokenizer::includeDepth() const {
  // List frames count as well, so a file opened from an include_many list uses two levels: one for
  // the list and one for itself.
  int32_t depth = 0;
  for (const FileFrame* frame = _files; frame != nullptr; frame = frame->next) ++depth;
  return depth;
}

// The frame takes ownership of name, stream and pending, and popFile releases them. A null stream
// marks an include_many frame, which must then have a pending list. The line number starts at 0
// because nothing has been read yet.
simple_tokenizer::FileFrame* simple_tokenizer::pushFile(char* name, FILE* stream,
                                                        StringList* pending, uint64_t device,
                                                        uint64_t inode) {
  auto* frame = new FileFrame{};
  frame->name = name;
  frame->pending = pending;
  frame->directory = gen_dirname(name);
  frame->stream = stream;
  frame->next = _files;
  frame->line = 0;
  frame->next_line = 1;
  frame->device = device;
  frame->inode = inode;
  _files = frame;
  return frame;
}

// The stack must not be empty. For an ordinary file pending is null, which delete accepts.
void simple_tokenizer::popFile() {
  FileFrame* frame = _files;
  _files = frame->next;
  if (frame->stream != nullptr) std::fclose(frame->stream);
  delete frame->pending;
  gen_free_hook(frame->name);
  gen_free_hook(frame->directory);
  delete frame;
}

// __DIR__ follows the top of the stack, so it is defined again both when a file is opened and when
// reading returns to the file that included it.
void simple_tokenizer::defineDir(const FileFrame* frame) {
  _preprocessor->define("__DIR__", frame->directory != nullptr ? frame->directory : "");
}

// Returns false so that a failing step can end the input and report failure in one return
// statement.
bool simple_tokenizer::failInput() {
  _input_ended = true;
  _input_failed = true;
  return false;
}

bool simple_tokenizer::openTopLevel(const char* name) {
  // _top_level stays set after the last file is popped, so one tokenizer cannot read a second
  // top-level file even when the stack is empty again.
  if (_files != nullptr || _top_level != nullptr) return false;
  if (openFile(name, true) == nullptr) return false;
  _top_level = gen_strdup(name);
  return true;
}

// A device or a pipe could block the read or never end, and a file already on the stack
// would include itself without end: both are refused. A stream without a descriptor (the
// owner's own kind) is taken as it is.
bool simple_tokenizer::refusesStream(const char* name, FILE* stream, uint64_t& device,
                                     uint64_t& inode) {
  device = 0;
  inode = 0;
  int fd = plat::stream_descriptor(stream);
  plat::FileStatus status;
  if (fd < 0 || plat::fstat(fd, status) != 0) return false;
  if ((status.mode & plat::mode_type_mask) != plat::mode_regular) {
    error("\"%s\" is not a regular file", name);
    return true;
  }
  for (const FileFrame* frame = _files; frame != nullptr; frame = frame->next) {
    // Comparing device and inode recognises the same file under another path or link. Only files
    // still on the stack are compared, so one that has been read to its end may be included again.
    // List frames have no stream and are passed over.
    if (frame->stream != nullptr && frame->device == status.device &&
        frame->inode == status.inode) {
      error("\"%s\" is already being read", name);
      return true;
    }
  }
  device = status.device;
  inode = status.inode;
  return false;
}

simple_tokenizer::FileFrame* simple_tokenizer::openFile(const char* name, bool silent) {
  const char* shown = name != nullptr ? name : "";
  // The depth is taken before the push: with 31 frames the new file becomes the 32nd, with 32 it
  // is refused.
  if (includeDepth() >= max_include_depth) {
    error("includes nested deeper than %d: \"%s\"", max_include_depth, shown);
    failInput();
    return nullptr;
  }
  FILE* stream = name != nullptr ? attr_file_hooks::openFile(_hooks, name, "rt") : nullptr;
  if (stream == nullptr) {
    if (silent) return nullptr;
    error("could not open \"%s\" ", shown);
    failInput();
    return nullptr;
  }
  uint64_t device = 0;
  uint64_t inode = 0;
  if (refusesStream(name, stream, device, inode)) {
    // The stream is not on the stack yet, so popFile would never close it.
    std::fclose(stream);
    if (!silent) failInput();
    return nullptr;
  }
  _opened.append(name);
  // The frame gets its own copy of the name because handleDirective frees the joined path as soon
  // as the include returns.
  FileFrame* frame = pushFile(gen_strdup(name), stream, nullptr, device, inode);
  defineDir(frame);
  return frame;
}

simple_tokenizer::FileFrame* simple_tokenizer::pushIncludeList(const StringList& names,
                                                               const char* pattern) {
  // The list frame has no stream, so popFinishedFiles does not pop it as an ended file but opens
  // its first approved name.
  pushFile(gen_strdup(pattern != nullptr ? pattern : ""), nullptr, new StringList(names), 0, 0);
  return popFinishedFiles();
}

// Pops the top file unconditionally, so it must be called only when that file has ended or a list
// frame is on top. With A including the list b, c: when b ends it is popped and c is opened; when
// c ends, c and the empty list are popped and A is on top again.
simple_tokenizer::FileFrame* simple_tokenizer::popFinishedFiles() {
  if (_files == nullptr) return nullptr;
  if (_files->stream != nullptr) popFile();
  while (_files != nullptr && _files->stream == nullptr) {
    FileFrame* many = _files;
    while (!many->pending->empty()) {
      // The name is taken out before its list entry is removed, since it is still needed for the
      // approval and the open.
      SharedString next = many->pending->head()->value;
      many->pending->removeFirst();
      // Each member is approved as a single include from the file that named the list.
      const char* including = many->next != nullptr ? many->next->name : nullptr;
      if (!attr_file_hooks::approveInclude(_hooks, including, next.c_str(), includeDepth())) {
        continue;
      }
      // A failed open returns null with the input marked as failed; the names left in the list are
      // not tried.
      return openFile(next.c_str(), false);
    }
    popFile();
  }
  if (_files != nullptr) defineDir(_files);
  return _files;
}

// ---- Include directives ----

bool simple_tokenizer::handleDirective(const char* line) {
  _preprocessor->process_directive(line);
  // The directive is processed even in a skipped branch, but an include found there is not
  // followed. True means that reading can go on.
  if (_preprocessor->is_skipping() || !_preprocessor->last_was_include()) return true;
  char* joined =
      gen_joinpath_unless_abs(topFile()->directory, _preprocessor->include_file_name());
  bool ok = _preprocessor->last_was_include_many() ? includeMany(joined) : includeFile(joined);
  gen_free_hook(joined);
  return ok;
}

bool simple_tokenizer::includeFile(const char* name) {
  // A refused approval is not a failure: the include is passed over without a message here and
  // reading continues with the next line.
  if (!attr_file_hooks::approveInclude(_hooks, topFile()->name, name, includeDepth())) {
    return true;
  }
  return openFile(name, false) != nullptr;
}

bool simple_tokenizer::includeMany(const char* pattern) {
  const char* base = gen_basename(pattern);
  // Only "*." followed by at least one character is accepted: "*.x" passes, while "*." and "a*.x"
  // are refused. The tests stop at the first mismatch, so a short name is not read past its end.
  if (base[0] != '*' || base[1] != '.' || base[2] == '\0') {
    error("Unsupported format for include_quilb");
    return failInput();
  }
  char* directory = gen_dirname(pattern);
  const char* walked = directory != nullptr ? directory : ".";
  gen_dir walker;
  if (!gen_dir_open(&walker, walked)) {
    error("could not open directory \"%s\" ", walked);
    gen_free_hook(directory);
    return failInput();
  }
  gen_dir_set_options(&walker, 1, 1, 1);
  // Skipping the star leaves the suffix as the filter, so "*.x" filters by ".x".
  gen_dir_set_filefilter(&walker, 0, base + 1);
  StringList names;
  while (gen_dir_next(&walker) != nullptr) names.append(walker.path);
  gen_dir_close(&walker);
  gen_free_hook(directory);
  // Directory listings have no guaranteed order; sorting makes the order in which the files are
  // read repeatable.
  names.sort(false, false, StringList::compareText);
  // A pattern that matches nothing is not an error; no frame is pushed and reading goes on.
  if (!names.empty()) pushIncludeList(names, pattern);
  // A member that could not be opened has set _input_ended through failInput, which is how its
  // failure gets here.
  return !_input_ended;
}

// ---- Reporting ----

const char* simple_tokenizer::location() {
  gen_free_hook(_location);
  const FileFrame* frame = _files;
  // An include_many frame reads nothing: the file that named the list is being read.
  while (frame != nullptr && frame->stream == nullptr) frame = frame->next;
  if (frame != nullptr) {
    _location = gen_asprintf("\"%s\", line %d", frame->name, frame->line);
  } else if (_top_level != nullptr && _files == nullptr) {
    _location = gen_asprintf("\"%s\", At end of source", _top_level);
  } else {
    _location = gen_strdup("");
  }
  return _location;
}

// Uses up args, so a caller must start a new list for another call. Warnings leave _had_error
// alone and never end the process, whatever the message mode.
void simple_tokenizer::report(bool is_error, const char* format, va_list args) {
  char* text = format_text(format, args);
  const char* where = location();
  const char* kind = is_error ? "error" : "warning";
  if (is_error) _had_error = true;
  if (_exit_on_error) {
    gen_rawmsg("%s: %s: %s\n", where, kind, text);
  } else if (is_error) {
    gen_error("%s: %s: %s", where, kind, text);
  } else {
    gen_warning("%s: %s: %s", where, kind, text);
  }
  gen_free_hook(text);
  // Outside message mode 0 an error ends the process.
  if (is_error && _message_mode != 0) gen_exit_hook(1);
}

void simple_tokenizer::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(true, format, args);
  va_end(args);
}

void simple_tokenizer::warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(false, format, args);
  va_end(args);
}
