// The lexical layer of attribute files: it reads a top-level file and the files it includes
// as logical lines, hands '%' lines to the preprocessor, drops inactive branches, expands
// ${NAME} references and the macros inside string literals, and cuts the rest into tokens.
// Every error of a read is reported with the file and line being read.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "shared/libcxxutil/ut_stringbuffer.h"
#include "shared/libcxxutil/ut_stringlist.h"
#include "shared/zpx_transport/zpx_sharedstring.h"

class attr_file_hooks;
class macro_table;
class ut_simple_preprocessor_interface;

/// The characters of the tokens of one line. Tokens never move once finished, however many
/// there are: a token that outgrows its chunk moves, unfinished, into a larger new chunk.
class TokenStore {
 public:
  TokenStore() = default;
  ~TokenStore();
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;

  /// Forgets every token; the first chunk then holds at least reserve characters.
  void reset(int64_t reserve);
  /// Starts a new token.
  void begin();
  /// Appends c to the token being built.
  void put(char c);
  /// Appends n characters of text to the token being built.
  void put(const char* text, int64_t n);
  /// Ends the token being built with a NUL and returns it; valid until the next reset.
  char* finish();

 private:
  struct Chunk {
    Chunk* next;
    char* data;
    int64_t capacity;
    int64_t used;
  };

  void make_room(int64_t n);
  static Chunk* new_chunk(int64_t capacity);
  static void free_chunk(Chunk* chunk);

  Chunk* _first = nullptr;
  Chunk* _current = nullptr;
  int64_t _token_start = 0;
};

/// The tokenizer of one read of one top-level file.
class simple_tokenizer {
 public:
  /// Included files nested deeper than this are refused.
  static constexpr int32_t max_include_depth = 32;
  /// A logical line longer than this ends the input with an error.
  static constexpr int32_t max_line_length = 1 << 20;
  /// Macro references nested deeper than this inside one line are not expanded.
  static constexpr int32_t max_expansion_depth = 64;
  /// Macro values of more than this many characters in total are not expanded in one line.
  static constexpr int64_t max_expansion_length = 1 << 20;

  /// One open file; an include_many frame has no stream and holds the names still to read.
  struct FileFrame {
    char* name;
    StringList* pending;
    char* directory;
    FILE* stream;
    FileFrame* next;
    int32_t line;
    int32_t next_line;
    uint64_t device;
    uint64_t inode;
  };

  /// Text being read: the current line at the bottom, macro values above it.
  struct SourceFrame {
    SharedString macro;
    const char* position;
    SourceFrame* next;
  };

  /// Message mode 0 reports errors and reads on; any other mode writes them raw and ends the
  /// process. Word mode cuts words of letters, digits, '_' and '/'. The table and the hooks
  /// are the reader's (both may be null) and are not owned.
  simple_tokenizer(uint8_t message_mode, bool word_mode, macro_table* external,
                   const attr_file_hooks* hooks);
  /// Closes every file; the preprocessor reports a conditional still open.
  ~simple_tokenizer();
  simple_tokenizer(const simple_tokenizer&) = delete;
  simple_tokenizer& operator=(const simple_tokenizer&) = delete;

  // ---- Files ----

  /// True after opening name as the top-level file; false, without a message, when a file
  /// was opened before or name cannot be opened.
  bool openTopLevel(const char* name);
  /// The new top frame after opening name through the hooks; null after reporting the
  /// failure unless silent. Only a regular file that is not already being read is opened.
  FileFrame* openFile(const char* name, bool silent);
  /// Pushes an include_many frame (named by the pattern) holding a copy of names, then opens
  /// the first of them.
  FileFrame* pushIncludeList(const StringList& names, const char* pattern = nullptr);
  /// Pops the files that have ended and opens the next name of an include_many frame; the
  /// new top frame, or null.
  FileFrame* popFinishedFiles();
  /// The number of frames on the file stack, include_many frames included.
  int32_t includeDepth() const;
  /// The name of every file opened, top-level first, in opening order.
  const StringList& filesOpened() const { return _opened; }
  /// The preprocessor's own macro table.
  macro_table* macroTable();

  // ---- Lines ----

  /// The number of physical lines read from frame into line; 0 at the end of the file; -1
  /// when the logical line grew beyond max_line_length.
  int32_t readLogicalLine(StringBuffer& line, FileFrame& frame);
  /// True when a new source line is ready; false at the end of all input, which is final.
  bool nextLine();
  /// True when a character other than a blank or tab is ready; false at the end of input.
  bool skipBlanks();
  /// !skipBlanks().
  bool atEndOfInput() { return !skipBlanks(); }
  /// True when only blanks and comments remain in the current line; never reads a line.
  bool atEndOfLine();
  /// Drops the rest of the current line.
  void dropRestOfLine();
  /// Pushes a frame reading text, for the macro name (the null string for a line).
  void pushSource(const SharedString& macro, const char* text);
  /// Moves the top source frame to the free chain; returns the new top.
  SourceFrame* popSource();

  // ---- Tokens: each is a NUL-terminated text valid until the next line is read ----

  /// The next token; null at the end of input.
  char* nextToken();
  /// True after consuming text, which the input continues with after blanks.
  bool accept(const char* text);
  /// 1 after consuming a, 2 after consuming b, 0 when neither begins the input.
  int acceptEither(const char* a, const char* b);
  /// nextToken, unless the input continues with text (then null).
  char* nextTokenUnless(const char* text);
  /// nextToken, unless the input continues with a or b (then null).
  char* nextTokenUnlessEither(const char* a, const char* b);
  /// The characters up to the next occurrence of stop in the current text (all of them when
  /// stop does not occur); the position moves to stop.
  char* nextTokenUpTo(const char* stop);
  /// nextTokenUpTo(stop), unless the input continues with text (then null).
  char* nextTokenUpToUnless(const char* stop, const char* text);
  /// The rest of the current text after blanks, consumed; a pointer into that text.
  const char* restOfLine();
  /// True when the next token is text; otherwise false after reporting what came instead.
  bool expect(const char* text);
  /// The value of the next token when it begins with a digit; otherwise 0 after a report.
  uint32_t expectNumber();
  /// The token decoded in place when it is the last one returned and begins with the quote;
  /// otherwise null.
  char* unquoteToken(char* token);
  /// True when name (of length characters) is a macro whose value is now read (without
  /// rescan) or has been written into out, expanded completely (with rescan).
  bool expandMacro(TokenStore& out, const char* name, int32_t length, bool rescan, bool report);

  // ---- Reporting ----

  /// "\"file\", line N" for the file being read, "\"file\", At end of source" once the
  /// input has ended, else ""; valid until the next call.
  const char* location();
  /// Reports the formatted text with the location (see the message mode).
  void error(const char* format, ...);
  /// Reports the formatted text with the location at level warning.
  void warning(const char* format, ...);
  /// True after any error was reported.
  bool hadError() const { return _had_error; }
  /// True when a failed include or an unreadable line ended the input.
  bool inputFailed() const { return _input_failed; }

 private:
  FileFrame* topFile() const { return _files; }
  void report(bool is_error, const char* format, va_list args);
  FileFrame* pushFile(char* name, FILE* stream, StringList* pending, uint64_t device,
                      uint64_t inode);
  void popFile();
  bool refusesStream(const char* name, FILE* stream, uint64_t& device, uint64_t& inode);
  void defineDir(const FileFrame* frame);
  bool failInput();
  bool includeFile(const char* name);
  bool includeMany(const char* pattern);
  bool handleDirective(const char* line);
  void startLine();
  char* cutToken(SourceFrame& frame);
  char* referenceToken(SourceFrame& frame);
  void copyLiteral(SourceFrame& frame);
  bool expandInLiteral(const char*& p);
  void rescanValue(TokenStore& out, const char* value);
  bool expansionAllowed(const SharedString& name, const char* value);
  char* finishToken();
  bool continuesWith(const char* text);

  uint8_t _message_mode;
  bool _exit_on_error;
  bool _word_mode;
  bool _this_line_only = false;
  bool _had_error = false;
  bool _input_ended = false;
  bool _input_failed = false;
  char* _top_level = nullptr;
  char* _location = nullptr;
  StringList _opened;
  FileFrame* _files = nullptr;
  SourceFrame* _sources = nullptr;
  SourceFrame* _free_sources = nullptr;
  StringBuffer _line;
  TokenStore _tokens;
  char* _last_token = nullptr;
  // The macro frames on the source stack, and what expansions have cost in this line.
  int32_t _macro_depth = 0;
  int64_t _expanded = 0;
  bool _expansion_reported = false;
  ut_simple_preprocessor_interface* _preprocessor;
  const attr_file_hooks* _hooks;
};
