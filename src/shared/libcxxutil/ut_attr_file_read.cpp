// The reader: construction with the predefined macros, the macro operations, reading one file
// and its statements.
#include <cstring>

#include "shared/genout.h"
#include "shared/indconfig.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_asprintf.h"
#include "shared/libcxxutil/ut_attr_file.h"
#include "shared/libcxxutil/ut_attr_file_hooks.h"
#include "shared/libcxxutil/ut_scan.h"
#include "shared/libcxxutil/ut_tokenizer.h"

namespace {

// The number of records above record.
int32_t depth_of(const attr_record* record) {
  // Counts parent links, so a root gives 0 and a child of the root 1.
  int32_t depth = 0;
  for (const attr_record* r = record->parent(); r != nullptr; r = r->parent()) ++depth;
  return depth;
}

}  // namespace

attr_file::attr_file(const char* name, attr_file_hooks* hooks, bool owns_hooks)
    : attr_record(nullptr),
      _reader_name(gen_strdup(name)),
      _hooks(hooks),
      _owns_hooks(owns_hooks) {
  setFlag(kReaderRoot, true);
  defineMacro("_QUILB_DIR", gen_getinstalldir(4));
  defineMacro("__QUILB_DIR__", gen_getinstalldir(4));
  defineMacro("__QUILB_DEFAULTS_DIR__", gen_getdefaultconfigdir(4));
  defineMacro("__QUILB_TARGET_DIR__", gen_gettargetdir());
  defineMacro("__TOOLS_DIR__", gen_getinstalldir(2));
  defineMacro("__TARGET_DIR__", gen_gettargetdir());
  defineMacro("__TOOLS_DEFAULTS_DIR__", gen_getdefaultconfigdir(2));
  defineMacro("__QUILB_HOST__", gen_gethostplatform());
  if (gen_progdir_is_devtree() != 0) defineMacro("__QUILB_WIN32_DEV_HOST__", "1");
}

attr_file::~attr_file() {
  // Flags 3 include bit 0, so owned hooks are deleted and must come from new; borrowed ones are
  // left alone.
  if (_owns_hooks) attr_file_hooks::destroy(_hooks, 3);
  gen_free_hook(_reader_name);
}

// ---- Macros ----

void attr_file::defineMacro(const char* name, const char* value) { _macros.define(name, value, false); }

void attr_file::defineAssignment(const char* text) {
  if (text == nullptr) return;
  const char* equals = std::strchr(text, '=');
  if (equals == nullptr) {
    _macros.define(text, nullptr, false);
    return;
  }
  // The split is at the first '=': "A=b=c" defines A as "b=c" and "A=" gives an empty value, while
  // "A" alone took the null value above.
  auto name_length = static_cast<int32_t>(equals - text);
  _macros.define(text, name_length, equals + 1, gen_strlen_int(equals + 1), false);
}

void attr_file::defineIntMacro(const char* name, int32_t value) {
  char* text = gen_asprintf("%d", value);
  defineMacro(name, text);
  gen_free_hook(text);
}

void attr_file::defineFromRecord(const attr_record* record) {
  if (record == nullptr) return;
  for (const attr_value* a = record->firstAttribute(); a != nullptr; a = record->nextAttribute(a)) {
    // attributeString gives null for anything but a str, so an int32 attribute defines its name
    // with a null value, not with its digits.
    defineMacro(a->name, attr_record::attributeString(a));
  }
}

void attr_file::mergeMacros(attr_file* other) {
  if (other != nullptr) _macros.merge(other->_macros);
}

const char* attr_file::lookupMacro(const char* name, bool report) {
  const char* value = _macros.lookup(name);
  if (value == nullptr && report) gen_error("macro not defined(%s) ...", name != nullptr ? name : "");
  return value;
}

// ---- Reading ----

bool attr_file::read(const char* path) { return readInto(path, root()); }

bool attr_file::readInto(const char* path, attr_record* target) {
  // A refused file counts as success: true comes back with nothing read and no failure flag set.
  if (_hooks != nullptr && !attr_file_hooks::approveInclude(_hooks, nullptr, path, 0)) return true;
  simple_tokenizer tokenizer(0, true, &_macros, _hooks);
  if (!tokenizer.openTopLevel(path)) {
    _open_failed = true;
    return false;
  }
  // The tokenizer is a local, and the parse methods and parseError reach it through this member,
  // which must be cleared before returning.
  _tokenizer = &tokenizer;
  bool ok = parseStatements(target);
  // An include that could not be read ended the input early: the tree is incomplete.
  if (tokenizer.inputFailed()) {
    _include_failed = true;
    ok = false;
  }
  // This runs after a failed parse too, so files opened before the error are still listed.
  _files_read.appendAll(&tokenizer.filesOpened());
  if (_export_defines) _macros.merge(*tokenizer.macroTable());
  _tokenizer = nullptr;
  return ok;
}

bool attr_file::parseStatements(attr_record* target) {
  simple_tokenizer& tokens = *_tokenizer;
  // block is the record where a line starts, statement the one a path has reached. For "a.b = 1; c
  // = 2" the '.' moves statement to a, and since ';' does not move it back, both b and c land in
  // a.
  attr_record* block = target;
  attr_record* statement = target;
  // A target already open on entry switches off the check for a missing '}' at the end of the
  // input.
  const bool started_open = target->hasFlag(kOpenBlock);
  // Names are kept as copies: a value may stand on a later line, whose tokens replace these.
  std::string name;
  for (;;) {
    // A path prefix applies to the rest of its line only.
    if (tokens.atEndOfLine()) statement = block;
    char* token = tokens.nextToken();
    if (token == nullptr) break;
    if (std::strcmp(token, ";") == 0) continue;
    if (*token == '\0') return parseError(nullptr);
    const char* op = token;
    name.clear();
    // A token that starts no word is itself the operator and the name stays empty: '}' needs none,
    // '{' opens an unnamed child, and '=' fails in parseValue.
    if (ut_is_word_char(*token)) {
      name.assign(ut_is_quote(*token) ? tokens.unquoteToken(token) : token);
      op = tokens.atEndOfLine() ? nullptr : tokens.nextToken();
      if (op == nullptr) return parseError("unexpected end of line");
    }
    bool ok = true;
    switch (op[0]) {
      case '.':
        ok = stepInto(statement, name, false);
        break;
      case '=':
        ok = parseValue(statement, name, false);
        break;
      case '{':
        ok = stepInto(statement, name, true);
        block = statement;
        break;
      case '}':
        ok = closeBlock(block, statement);
        break;
      default:
        if (op[0] == '+' && op[1] == '=') {
          ok = parseValue(statement, name, true);
        } else {
          ok = parseError("unknown operator sequence \"%c%c\" ", op[0], op[1]);
        }
        break;
    }
    if (!ok) return false;
  }
  if (block->hasFlag(kOpenBlock) && !started_open) return parseError("expected '}'");
  return true;
}

bool attr_file::stepInto(attr_record*& statement, const std::string& name, bool open_block) {
  // The tree is walked recursively when it is written, copied or destroyed.
  if (depth_of(statement) >= max_block_depth) return parseError("blocks nested too deeply");
  // A name used before leads back to its latest record, so a reopened block adds to it; an empty
  // name finds nothing and makes a new child each time.
  statement = statement->findOrCreateChild(name.c_str());
  statement->setFlag(kOpenBlock, open_block);
  return true;
}

bool attr_file::closeBlock(attr_record*& block, attr_record*& statement) {
  block->setFlag(kOpenBlock, false);
  attr_record* up = block->parent();
  if (up == nullptr) return parseError("unexpected '}'");
  while (!up->hasFlag(kOpenBlock) && up->parent() != nullptr) up = up->parent();
  // Path steps are not flagged open, so the climb passes them: after "a.b { ... }" it skips a and
  // returns to the record where the line began, or stops at the top of the tree.
  block = up;
  statement = up;
  return true;
}
