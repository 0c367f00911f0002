// Cutting tokens: words, operators, string literals with their macro references, ${NAME}
// references spliced into the token stream, and the helpers built on nextToken.
#include <cstring>

#include "shared/gen_mbchar.h"
#include "shared/libcxxutil/ut_preprocessor.h"
#include "shared/libcxxutil/ut_scan.h"
#include "shared/libcxxutil/ut_tokenizer.h"

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The length of the operator token at p.
int32_t operator_length(const char* p) {
  // c must not be the terminator, which strchr would find in every set. "++" and "+=" are one
  // token; "+-" is two, and so is "<=", whose first character is in neither set.
  char c = p[0];
  if (std::strchr("&+-|", c) != nullptr) return p[1] == c || p[1] == '=' ? 2 : 1;
  if (std::strchr("%*/^", c) != nullptr) return p[1] == '=' ? 2 : 1;
  return 1;
}

int64_t length_between(const char* from, const char* to) { return to - from; }

// The end of the number at the digit p. The number scan reads nothing of "0x" without a
// hexadecimal digit after it; the digit alone is taken then, so that every scan moves on.
const char* number_end(const char* p) {
  const char* end = ut_scan_number(p);
  return end > p ? end : p + 1;
}

}  // namespace

char* simple_tokenizer::finishToken() {
  _last_token = _tokens.finish();
  return _last_token;
}

// Null means the end of the input, or of the line while _this_line_only is set. A token stays
// valid until the next line is started, when the store is reset.
char* simple_tokenizer::nextToken() {
  for (;;) {
    if (!skipBlanks()) return nullptr;
    SourceFrame& frame = *_sources;
    if (frame.position[0] != '$' || frame.position[1] != '{') return cutToken(frame);
    // A reference that names a macro gives no token itself: its value is read on.
    if (char* token = referenceToken(frame)) return token;
  }
}

char* simple_tokenizer::referenceToken(SourceFrame& frame) {
  const char* name = frame.position + 2;
  const char* close = std::strchr(name, '}');
  _tokens.begin();
  if (close == nullptr) {
    frame.position += 1;
    _tokens.put('$');
    return finishToken();
  }
  // Moved past the '}' before the expansion, so reading resumes there whether the value is pushed
  // and used up or the expansion fails. After a failure the bare name is the token: ${FOO} gives
  // FOO.
  frame.position = close + 1;
  auto length = static_cast<int32_t>(close - name);
  if (expandMacro(_tokens, name, length, false, true)) return nullptr;
  _tokens.put(name, length);
  return finishToken();
}

char* simple_tokenizer::cutToken(SourceFrame& frame) {
  const char* p = frame.position;
  const char c = *p;
  _tokens.begin();
  if (ut_is_quote(c)) {
    copyLiteral(frame);
    return finishToken();
  }
  const char* end = nullptr;
  // In word mode a digit may begin a word; outside it, identifiers and numbers are scanned apart.
  // Whatever fits neither is cut as an operator of at least one character.
  if (_word_mode && (is_ascii_alnum(c) || c == '_')) {
    end = ut_scan_word(p);
  } else if (!_word_mode && ut_is_ident_start(c)) {
    end = ut_scan_ident(p);
  } else if (!_word_mode && ut_is_digit(c)) {
    end = number_end(p);
  } else {
    end = p + operator_length(p);
  }
  _tokens.put(p, length_between(p, end));
  frame.position = end;
  return finishToken();
}

void simple_tokenizer::copyLiteral(SourceFrame& frame) {
  // A literal without a closing quote ends with its source text. The position is stored back only
  // at the end, which works because each expansion inside pops what it pushed and leaves this
  // frame on top.
  const char* p = frame.position;
  _tokens.put(*p++);
  while (*p != '\0') {
    if (ut_is_quote(*p)) {
      _tokens.put(*p++);
      break;
    }
    int length = gen_mblen(p);
    if (length >= 2) {
      _tokens.put(p, length);
      p += length;
    } else if (*p == '\\' && p[1] != '\0') {
      // Escapes are decoded later; an escaped quote or '$' is no end and no reference.
      _tokens.put(p, 2);
      p += 2;
    } else if (*p != '$' || p[1] == '\0' || !expandInLiteral(p)) {
      _tokens.put(*p++);
    }
  }
  frame.position = p;
}

// An unknown name is treated by its form: ${X} leaves X, while $X stays $X and is looked up with
// report off. On false, p has not moved and the caller copies the '$' as plain text.
bool simple_tokenizer::expandInLiteral(const char*& p) {
  if (p[1] == '{') {
    const char* name = p + 2;
    const char* close = std::strchr(name, '}');
    if (close == nullptr) return false;
    auto length = static_cast<int32_t>(close - name);
    if (!expandMacro(_tokens, name, length, true, true)) _tokens.put(name, length);
    p = close + 1;
    return true;
  }
  const char* name = p + 1;
  const char* end = ut_scan_ident(name);
  auto length = static_cast<int32_t>(end - name);
  if (!expandMacro(_tokens, name, length, true, false)) _tokens.put(p, length + 1);
  p = end;
  return true;
}

// ---- Macros ----

bool simple_tokenizer::expansionAllowed(const SharedString& name, const char* value) {
  // The extra 1 makes empty values cost something too; "abc" costs 4. The budget stops values that
  // double at each level, which the recursion check lets through.
  int64_t cost = static_cast<int64_t>(std::strlen(value)) + 1;
  bool deep = _macro_depth >= max_expansion_depth;
  if (!deep && _expanded + cost <= max_expansion_length) {
    _expanded += cost;
    return true;
  }
  // One report per line: the expansions still pending in it would only repeat it.
  if (!_expansion_reported) {
    _expansion_reported = true;
    if (deep) {
      error("macro expansion nested deeper than %d levels at \"%s\"", max_expansion_depth,
            name.c_str());
    } else {
      error("macro expansion longer than %lld characters at \"%s\"",
            static_cast<long long>(max_expansion_length), name.c_str());
    }
  }
  return false;
}

// False tells the caller to put out its own text instead. Without rescan the value stays on the
// stack for nextToken to read; with it the value goes into out and the stack is left as it was
// found.
bool simple_tokenizer::expandMacro(TokenStore& out, const char* name, int32_t length, bool rescan,
                                   bool report) {
  SharedString key(name, length);
  const char* value = _preprocessor->lookup_macro(key, report);
  if (value == nullptr) return false;
  // A macro still being read may not be entered again; once its frame is popped, the same name may
  // be used anew.
  for (const SourceFrame* frame = _sources; frame != nullptr; frame = frame->next) {
    if (!frame->macro.isNull() && frame->macro.compare(key) == 0) {
      error("macro recursion detected for: \"%s\"", key.c_str());
      return false;
    }
  }
  if (!expansionAllowed(key, value)) return false;
  pushSource(key, value);
  if (!rescan) return true;
  // The pushed frame is not read from here: it only lets the recursion and depth checks see this
  // macro while its value is scanned.
  rescanValue(out, value);
  popSource();
  return true;
}

// Names in the value need no '$' to be expanded, even between quotes in it. An unknown NAME or
// ${NAME} is put out as written.
void simple_tokenizer::rescanValue(TokenStore& out, const char* value) {
  const char* p = value;
  while (*p != '\0') {
    const char* end = p + 1;
    if (ut_is_ident_start(*p)) {
      end = ut_scan_ident(p);
      auto length = static_cast<int32_t>(end - p);
      if (!expandMacro(out, p, length, true, false)) out.put(p, length);
    } else if (ut_is_digit(*p)) {
      end = number_end(p);
      out.put(p, length_between(p, end));
    } else if (*p == '$' && p[1] == '{' && std::strchr(p + 2, '}') != nullptr) {
      const char* close = std::strchr(p + 2, '}');
      end = close + 1;
      if (!expandMacro(out, p + 2, static_cast<int32_t>(close - p - 2), true, false)) {
        out.put(p, length_between(p, end));
      }
    } else if (int length = gen_mblen(p); length >= 2) {
      end = p + length;
      out.put(p, length);
    } else if (char letter = ut_escape_letter(*p); letter != 0) {
      // The value becomes part of a literal: its quotes, backslashes and controls stay
      // what they were.
      out.put('\\');
      out.put(letter);
    } else {
      out.put(*p);
    }
    p = end;
  }
}

// ---- Helpers over tokens ----

bool simple_tokenizer::continuesWith(const char* text) {
  // Needs a source on the stack, so skipBlanks must have returned true just before. It compares a
  // prefix, not a token: "int" also matches "integer".
  return std::strncmp(_sources->position, text, std::strlen(text)) == 0;
}

// Even when the answer is false, skipBlanks may have loaded a new line, which ends the life of the
// tokens cut before.
bool simple_tokenizer::accept(const char* text) {
  if (!skipBlanks() || !continuesWith(text)) return false;
  _sources->position += std::strlen(text);
  return true;
}

int simple_tokenizer::acceptEither(const char* a, const char* b) {
  if (accept(a)) return 1;
  return accept(b) ? 2 : 0;
}

char* simple_tokenizer::nextTokenUnless(const char* text) {
  if (skipBlanks() && continuesWith(text)) return nullptr;
  return nextToken();
}

char* simple_tokenizer::nextTokenUnlessEither(const char* a, const char* b) {
  if (skipBlanks() && (continuesWith(a) || continuesWith(b))) return nullptr;
  return nextToken();
}

// Copies raw text: quotes and macro references are not looked at. The token ends before stop,
// which stays unread, or at the end of the current source text; it is empty when stop comes at
// once.
char* simple_tokenizer::nextTokenUpTo(const char* stop) {
  if (!skipBlanks()) return nullptr;
  SourceFrame& frame = *_sources;
  const char* found = std::strstr(frame.position, stop);
  const char* end = found != nullptr ? found : frame.position + std::strlen(frame.position);
  _tokens.begin();
  _tokens.put(frame.position, length_between(frame.position, end));
  frame.position = end;
  return finishToken();
}

char* simple_tokenizer::nextTokenUpToUnless(const char* stop, const char* text) {
  if (skipBlanks() && continuesWith(text)) return nullptr;
  return nextTokenUpTo(stop);
}

// Points into the source text itself, so it lasts no longer than that text. Inside a macro value
// only the rest of the value is returned.
const char* simple_tokenizer::restOfLine() {
  if (!skipBlanks()) return nullptr;
  const char* rest = _sources->position;
  _sources->position = rest + std::strlen(rest);
  return rest;
}

bool simple_tokenizer::expect(const char* text) {
  char* token = nextToken();
  if (token != nullptr && std::strcmp(token, text) == 0) return true;
  error("expected \"%s\", got \"%s\"", text, token != nullptr ? token : "");
  return false;
}

// A failure also gives 0. "-5" fails, because the sign is cut as a token of its own.
uint32_t simple_tokenizer::expectNumber() {
  char* token = nextToken();
  if (token != nullptr && ut_is_digit(*token)) {
    return static_cast<uint32_t>(ut_parse_number(token, nullptr));
  }
  error("expected a number, got \"%s\"", token != nullptr ? token : "");
  return 0;
}

// A token that is not the newest one, or does not begin with a quote, gives null.
char* simple_tokenizer::unquoteToken(char* token) {
  if (token == nullptr || token != _last_token || !ut_is_quote(*token)) return nullptr;
  return ut_unquote_c_string(token, token);
}
