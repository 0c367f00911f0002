// Logical lines, the source stack they and macro values are read from, and the storage of
// the tokens of one line.
#include <algorithm>
#include <cstring>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_preprocessor.h"
#include "shared/libcxxutil/ut_tokenizer.h"

namespace {

// Room for the tokens of a line of n characters, so that a line rarely needs a second chunk.
int64_t token_room(int32_t n) { return std::max<int64_t>(3 * int64_t{n} + 512, 16000); }

bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

// ---- Token storage ----

TokenStore::~TokenStore() {
  while (_first != nullptr) {
    Chunk* next = _first->next;
    free_chunk(_first);
    _first = next;
  }
}

TokenStore::Chunk* TokenStore::new_chunk(int64_t capacity) {
  auto* chunk = new Chunk{};
  chunk->data = static_cast<char*>(gen_calloc_hook(1, static_cast<uint64_t>(capacity)));
  chunk->capacity = capacity;
  return chunk;
}

void TokenStore::free_chunk(Chunk* chunk) {
  gen_free_hook(chunk->data);
  delete chunk;
}

// Every token handed out before this call becomes invalid: the later chunks are freed and the
// first is reused from its start. A first chunk smaller than reserve is replaced rather than
// grown, since nothing in it has to be kept.
void TokenStore::reset(int64_t reserve) {
  Chunk* keep = _first;
  Chunk* rest = keep != nullptr ? keep->next : nullptr;
  while (rest != nullptr) {
    Chunk* next = rest->next;
    free_chunk(rest);
    rest = next;
  }
  if (keep != nullptr && keep->capacity < reserve) {
    free_chunk(keep);
    keep = nullptr;
  }
  if (keep == nullptr) keep = new_chunk(std::max<int64_t>(reserve, 256));
  keep->next = nullptr;
  keep->used = 0;
  _first = keep;
  _current = keep;
  _token_start = 0;
}

void TokenStore::begin() {
  if (_current == nullptr) reset(0);
  _token_start = _current->used;
}

// A token must lie in one piece, so an unfinished one is copied to the new chunk. With capacity
// 256, used 250, a token begun at 240 and n = 10, partial is 10 and the new chunk gets max(256,
// 20) * 2 = 512 bytes.
void TokenStore::make_room(int64_t n) {
  if (_current == nullptr) reset(0);
  if (_current->used + n <= _current->capacity) return;
  // Only the unfinished token moves; the tokens before it stay where they are.
  int64_t partial = _current->used - _token_start;
  Chunk* chunk = new_chunk(std::max(_current->capacity, partial + n) * 2);
  std::memcpy(chunk->data, _current->data + _token_start, static_cast<size_t>(partial));
  chunk->used = partial;
  _current->used = _token_start;
  _current->next = chunk;
  _current = chunk;
  _token_start = 0;
}

void TokenStore::put(char c) {
  make_room(1);
  _current->data[_current->used++] = c;
}

void TokenStore::put(const char* text, int64_t n) {
  if (n <= 0) return;
  make_room(n);
  std::memcpy(_current->data + _current->used, text, static_cast<size_t>(n));
  _current->used += n;
}

char* TokenStore::finish() {
  put('\0');
  // The address is taken after the terminator is stored, because that put may move the token to
  // another chunk.
  char* token = _current->data + _token_start;
  _token_start = _current->used;
  return token;
}

// ---- Logical lines ----

int32_t simple_tokenizer::readLogicalLine(StringBuffer& line, FileFrame& frame) {
  if (frame.stream == nullptr) return 0;
  line.erase(0, -1);
  frame.line = frame.next_line;
  // Counts the physical lines joined: "a\" followed by "b" gives the text "ab" and the count 2. A
  // result of 0 means that no line was left, -1 that the line is too long.
  int32_t count = 0;
  for (;;) {
    int c = std::getc(frame.stream);
    if (c == EOF) {
      if (count == 0 && line.length() > 0) count = 1;
      break;
    }
    if (c == '\r') {
      // A lone carriage return ends the line too; only a line feed after it is its pair.
      int after = std::getc(frame.stream);
      if (after != '\n' && after != EOF) std::ungetc(after, frame.stream);
      c = '\n';
    }
    if (c == '\n') {
      ++count;
      if (line.lastChar() != '\\') break;
      line.dropBack();
      continue;
    }
    if (c == '\0') continue;
    if (line.length() >= max_line_length) return -1;
    line.appendChar(static_cast<char>(c));
  }
  frame.next_line += count;
  return count;
}

// Loops until a line is ready for tokens; directives are carried out here and lines of skipped
// branches are dropped. Each read overwrites _line, so a source frame on the previous line must
// not be read any more.
bool simple_tokenizer::nextLine() {
  FileFrame* frame = _input_ended ? nullptr : topFile();
  while (frame != nullptr) {
    int32_t count = readLogicalLine(_line, *frame);
    if (count < 0) {
      error("line longer than %d characters", max_line_length);
      return failInput();
    }
    if (count == 0) {
      frame = popFinishedFiles();
      if (_input_ended) return false;
      continue;
    }
    const char* text = _line.start;
    while (is_line_blank(*text)) ++text;
    if (*text == '%') {
      // Directives are followed in inactive branches too, to keep the conditionals paired.
      handleDirective(text);
      // A directive may end the input or change which file is on top, so both are looked at again
      // before the next read.
      if (_input_ended) return false;
      frame = topFile();
      continue;
    }
    if (_preprocessor->is_skipping()) continue;
    startLine();
    return true;
  }
  _input_ended = true;
  return false;
}

void simple_tokenizer::startLine() {
  dropRestOfLine();
  pushSource(SharedString(), _line.start);
  // Ends the life of the previous line's tokens. A line of 5000 characters asks for max(15512,
  // 16000) = 16000 bytes, one of 6000 for 18512.
  _tokens.reset(token_room(_line.length()));
  _last_token = nullptr;
  _expanded = 0;
  _expansion_reported = false;
}

// ---- The source stack ----

void simple_tokenizer::pushSource(const SharedString& macro, const char* text) {
  // Frames are recycled through _free_sources rather than deleted. Only frames with a macro name
  // count for _macro_depth; a null name marks the text of a line.
  SourceFrame* frame = _free_sources;
  if (frame != nullptr) {
    _free_sources = frame->next;
  } else {
    frame = new SourceFrame{};
  }
  frame->macro = macro;
  frame->position = text;
  frame->next = _sources;
  _sources = frame;
  if (!macro.isNull()) ++_macro_depth;
}

// Returns the frame that is now on top. The depth is lowered before the name is cleared, since the
// name tells whether the frame was counted.
simple_tokenizer::SourceFrame* simple_tokenizer::popSource() {
  SourceFrame* frame = _sources;
  if (frame == nullptr) return nullptr;
  _sources = frame->next;
  if (!frame->macro.isNull()) --_macro_depth;
  frame->macro.clear();
  frame->position = nullptr;
  frame->next = _free_sources;
  _free_sources = frame;
  return _sources;
}

void simple_tokenizer::dropRestOfLine() {
  while (_sources != nullptr) popSource();
}

bool simple_tokenizer::skipBlanks() {
  for (;;) {
    while (_sources != nullptr) {
      const char* p = _sources->position;
      while (*p == ' ' || *p == '\t') ++p;
      // A '#' where a token could begin comments out the rest of this text.
      if (*p == '\0' || *p == '#') {
        // Popping resumes the text below, so a '#' inside a macro value hides only the rest of
        // that value, not the rest of the line.
        popSource();
        continue;
      }
      _sources->position = p;
      return true;
    }
    if (_this_line_only || !nextLine()) return false;
  }
}

bool simple_tokenizer::atEndOfLine() {
  bool saved = _this_line_only;
  // Keeps skipBlanks from loading another line, which would invalidate the tokens already cut. The
  // old setting is put back because the caller may have set it itself.
  _this_line_only = true;
  bool more = skipBlanks();
  _this_line_only = saved;
  return !more;
}
