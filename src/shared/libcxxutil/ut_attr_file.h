// The reader and writer of attribute files: nested named blocks of typed attributes, with a
// '%' preprocessor for includes, conditionals and macros. A reader is itself the root
// record of the tree it reads; several files may be read into it in turn.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "shared/libcxxutil/ut_attr_record.h"
#include "shared/libcxxutil/ut_macro_table.h"
#include "shared/libcxxutil/ut_stringlist.h"

class attr_file_hooks;
class simple_tokenizer;

class attr_file : public attr_record {
 public:
  /// Blocks and path steps nested deeper than this below the record read into are an error.
  static constexpr int32_t max_block_depth = 256;

  /// A reader named a copy of name, with the predefined directory macros; the hooks (may be
  /// null) are destroyed with the reader when owns_hooks is set.
  attr_file(const char* name, attr_file_hooks* hooks, bool owns_hooks);
  ~attr_file() override;

  /// Values are read as plain strings, and the writer writes flat lines.
  void setRawValues(bool on) { _raw_values = on; }
  /// Integers may end in K or M.
  void setSizeSuffixes(bool on) { _size_suffixes = on; }
  /// Brace lists whose first element is not a quoted string are integer lists.
  void setIntLists(bool on) { _int_lists = on; }
  /// The macros a read defines are kept in the reader's table after it.
  void setExportDefines(bool on) { _export_defines = on; }

  /// The root record: the reader itself.
  attr_record* root() { return this; }
  /// readInto(path, root()).
  bool read(const char* path);
  /// True after reading the file path into target (and true, with nothing read, when the
  /// hooks refuse it); false when it cannot be opened, an include failed or it holds a parse
  /// error, in which case what was read before the error stays.
  bool readInto(const char* path, attr_record* target);
  /// True when any read so far failed to open a file or reported a parse error.
  bool hadErrors() const { return _open_failed || _include_failed || _parse_error; }
  /// Every file opened by the reads so far, included ones too.
  const StringList& getFilesRead() const { return _files_read; }

  /// True after writing the tree to the file path; false when it cannot be opened, and
  /// false after a report when writing or closing it failed.
  bool write(const char* path);
  /// True unless the stream's error indicator is set after writing the tree to it.
  bool writeTo(FILE* stream);
  /// Writes record and its subtree, nested below prefix (null at the top) or as flat lines.
  static void writeRecord(const attr_record* record, FILE* stream, const char* prefix, bool flat,
                          const attr_file_hooks* hooks);

  /// Defines or overwrites the macro name (a null value reads as "").
  void defineMacro(const char* name, const char* value);
  /// Defines NAME=VALUE as NAME with the text after the first '='; a text without '=' as a
  /// macro without a value.
  void defineAssignment(const char* text);
  /// Defines the macro name as value in decimal.
  void defineIntMacro(const char* name, int32_t value);
  /// Defines every attribute's name, with its text for a str attribute and without a value
  /// otherwise; nothing for null.
  void defineFromRecord(const attr_record* record);
  /// Copies every macro of other whose name is not defined here; nothing for null.
  void mergeMacros(attr_file* other);
  /// The macro's value, or null (reported when report is set).
  const char* lookupMacro(const char* name, bool report);
  /// Null for null; a copy of a name of only letters, digits and '_'; otherwise the name
  /// quoted so that the reader reads it back unchanged. The caller releases it.
  static char* quotedNameIfNeeded(const char* name);

 protected:
  const StringList* readerFiles() const override { return &_files_read; }

 private:
  bool parseStatements(attr_record* target);
  bool stepInto(attr_record*& statement, const std::string& name, bool open_block);
  bool closeBlock(attr_record*& block, attr_record*& statement);
  bool parseValue(attr_record* target, const std::string& name, bool append);
  bool parseNumber(attr_record* target, const std::string& name, bool append, const char* token);
  bool parseList(attr_record* target, const std::string& name, bool append);
  bool parseIntList(attr_record* target, const std::string& name, bool append,
                    const char* first);
  bool parseStringList(attr_record* target, const std::string& name, bool append, char* first);
  bool parseError(const char* format, ...);

  char* _reader_name;
  macro_table _macros;
  simple_tokenizer* _tokenizer = nullptr;
  StringList _files_read;
  attr_file_hooks* _hooks;
  bool _open_failed = false;
  bool _include_failed = false;
  bool _parse_error = false;
  bool _raw_values = false;
  bool _size_suffixes = false;
  bool _int_lists = false;
  bool _owns_hooks;
  bool _export_defines = false;
};
