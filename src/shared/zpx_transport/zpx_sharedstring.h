// The program's string value: a reference-counted, copy-on-write handle whose only member
// is the pointer to its NUL-terminated characters.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <type_traits>

/// When the first bytes differ or both are NUL, their difference as signed 8-bit values;
/// otherwise strcmp of the texts. A null text counts as "".
int zpx_strcmp(const char* a, const char* b);

/// A reference-counted, copy-on-write text. The handle is the character pointer itself,
/// never null; a 64-bit header word (reference count * 32 + header size) stands before the
/// characters. Plain representations (header 8) hold a fixed text; builders (header 24,
/// with end and capacity pointers before the word) grow with doubling capacity. The null
/// and the empty string are two shared static representations that are never freed.
class SharedString {
 public:
  /// The null string.
  SharedString();
  /// Null for a null text, the empty string for "", else a private copy.
  SharedString(const char* text);
  /// Null for null bytes, empty for count <= 0 or a first byte NUL, else count bytes.
  SharedString(const char* bytes, int32_t count);
  /// Shares other's representation.
  SharedString(const SharedString& other);
  ~SharedString();

  /// Shares other's representation; returns this string.
  SharedString& operator=(const SharedString& other);
  /// Takes text by the rules of the text constructor (nothing for the own text); returns
  /// this string.
  SharedString& operator=(const char* text);
  /// Becomes the null string.
  void clear();
  /// Takes bytes and count by the rules of the bytes constructor.
  void assign(const char* bytes, int32_t count);
  /// Null for null bytes or count <= 0, empty for a first byte NUL, else the quoted form.
  void assignQuoted(const char* bytes, int32_t count);
  /// Nothing for a null text, else the quoted form of the whole text.
  void assignQuoted(const char* text);
  /// a then b (null parts count as ""); an empty result is null only when both were null.
  void assignConcat(const char* a, const char* b);
  /// a, b then c, by the rule of assignConcat.
  void assignConcat3(const char* a, const char* b, const char* c);
  /// Becomes a zero-filled plain text with room for n characters; returns its first one.
  char* resetUninitialized(int32_t n);

  /// Appends count bytes; nothing for null bytes or count <= 0.
  void append(const char* bytes, int32_t count);
  /// Appends text; nothing for null.
  void appendCString(const char* text);
  /// Appends other's text (which may be this string's own).
  void appendString(const SharedString& other);
  /// Appends c; nothing for NUL.
  void appendChar(char c);
  /// Appends the quoted form of count bytes; nothing for null bytes or count <= 0.
  void appendQuoted(const char* bytes, int32_t count);
  /// Appends the quoted form of text; nothing for null.
  void appendQuotedCString(const char* text);
  /// Appends count bytes, quoted when needsQuoting says so; nothing for null bytes.
  void appendQuotedIfNeeded(const char* bytes, int32_t count);
  /// Appends text, quoted when needsQuoting says so; nothing for null.
  void appendQuotedIfNeeded(const char* text);
  /// Room for n more characters at the end, already NUL-terminated; returns the room.
  char* appendSpace(int32_t n);

  /// Stores c at pos (0 <= pos < length); storing NUL cuts the string there.
  void setChar(int32_t pos, char c);
  /// Stores c at pos; returns the character that was there (0 when pos is out of range).
  /// The length is unchanged, even for NUL.
  char replaceChar(int32_t pos, char c);
  /// Removes count characters at pos (-1 or past the end: cuts at pos).
  void erase(int32_t pos, int32_t count);
  /// Replaces up to count characters at pos (0 <= pos <= length) by text.
  void replace(int32_t pos, int32_t count, const char* text);

  /// The number of characters.
  int32_t length() const;
  /// True only for the null string.
  bool isNull() const;
  /// The position of the first c at or after from, or -1.
  int32_t find(char c, int32_t from = 0) const;
  /// The position of the first occurrence of text at or after from, or -1.
  int32_t findText(const char* text, int32_t from = 0) const;
  /// The greatest position p <= from - strlen(text) where text occurs (from -1: the
  /// length), or -1.
  int32_t rfind(const char* text, int32_t from = -1) const;
  /// Copies the text from pos with its NUL, at most max bytes unless max is -1; returns the
  /// number of bytes copied.
  int32_t copyOut(char* buffer, int32_t max, int32_t pos = 0) const;
  /// A new string of at most count characters from pos (-1: the rest); null for pos out of
  /// range or count 0; a share of this text for the whole of it.
  SharedString substr(int32_t pos, int32_t count = -1) const;
  /// zpx_strcmp of the two texts.
  int compare(const SharedString& other) const;
  /// zpx_strcmp of the texts, a null text counting as "".
  int compare(const char* text) const;
  /// ELF hash of text modulo n (the whole hash for n 0); 0 for an empty or null text.
  static uint32_t hash(const char* text, uint32_t n);

  /// True when one of the first count characters (up to a NUL) is a blank or a quote.
  static bool needsQuoting(const char* text, int32_t count);
  /// count + 2 + the number of backslashes and double quotes among count characters.
  static int32_t quotedLength(const char* text, int32_t count);
  /// Writes the double-quoted, backslash-escaped form of count characters, without a NUL.
  static void writeQuoted(char* dest, const char* text, int32_t count);

  /// Appends the printf-style formatted text; returns this string.
  SharedString& formatAppend(const char* format, ...);
  /// Appends the printf-style formatted text; returns this string.
  SharedString& vformatAppend(const char* format, va_list args);
  /// Replaces the text by the formatted text; returns this string.
  SharedString& format(const char* format, ...);
  /// Replaces the text by the formatted text; returns this string.
  SharedString& vformat(const char* format, va_list args);
  /// A new string: the text broken at blanks into lines of at most width - 1 characters
  /// where it allows, each line after a break starting with continuation; the number of
  /// breaks goes to *lines when given.
  SharedString wrap(int32_t width, const char* first, const char* continuation,
                    int32_t* lines) const;
  /// wrap, assigned to this string.
  void wrapInPlace(int32_t width, const char* first, const char* continuation,
                   int32_t* lines);

  /// The characters, never null.
  const char* c_str() const { return _text; }
  /// The characters, never null.
  operator const char*() const { return _text; }

 private:
  static void releaseRep(char* text);
  static int putFormattedChar(int character, void* context);
  void adopt(char* text);
  void makeBuilder();
  char* extendBuilder(int32_t n);

  char* _text;
};
static_assert(sizeof(SharedString) == sizeof(char*));
static_assert(std::is_standard_layout_v<SharedString>);

/// compare() < 0.
bool operator<(const SharedString& a, const SharedString& b);
/// false for a null text, else compare() < 0.
bool operator<(const SharedString& a, const char* b);
/// True when both share one representation or the texts are equal.
bool operator==(const SharedString& a, const SharedString& b);
/// True for the string's own text or an equal text; a null text equals "".
bool operator==(const SharedString& a, const char* b);
// != and the reversed == come from the two equalities above. A text on the left of < would
// otherwise compare pointers through the conversion.
bool operator<(const char* a, const SharedString& b) = delete;
/// A new string holding a then b.
SharedString operator+(const SharedString& a, const SharedString& b);
/// A new string holding a then b.
SharedString operator+(const char* a, const SharedString& b);
/// A new string holding a then b.
SharedString operator+(const SharedString& a, const char* b);
