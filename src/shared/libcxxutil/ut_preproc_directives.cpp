// The directive lines of the preprocessor: conditionals, definitions, messages and includes.
#include <cstdarg>
#include <string>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_asprintf.h"
#include "shared/libcxxutil/ut_preprocessor.h"
#include "shared/libcxxutil/ut_scan.h"

// A directive line cut into its name and its argument text (the blank after the name kept,
// trailing blanks and tabs removed).
struct simple_preprocessor::Directive {
  // Borrowed from the caller of process_directive; a conditional frame, which outlives the call,
  // makes its own string of it.
  const char* line;
  std::string name;
  std::string arguments;
};

namespace {

// The identifier after the blanks at text, and in *rest what follows it.
std::string name_at(const char* text, const char** rest) {
  // *rest will point into text, so text must outlive its use. Callers take an empty result to mean
  // that no identifier was there.
  char* end = nullptr;
  char* name = ut_copy_ident(ut_skip_blanks(text), &end);
  std::string copy = name;
  gen_free_hook(name);
  *rest = end;
  return copy;
}

// The name between the first two quotes, or when there is no quote between '<' and '>';
// empty when there is no such pair.
std::string include_name_of(const std::string& arguments) {
  size_t quote = arguments.find('"');
  // A single quote mark commits to the quoted form: <a"b> has no second one and gives an empty
  // name, although both brackets are present.
  if (quote != std::string::npos) {
    size_t close = arguments.find('"', quote + 1);
    if (close == std::string::npos) return std::string();
    return arguments.substr(quote + 1, close - quote - 1);
  }
  size_t open = arguments.find('<');
  if (open == std::string::npos) return std::string();
  size_t close = arguments.find('>', open + 1);
  if (close == std::string::npos) return std::string();
  return arguments.substr(open + 1, close - open - 1);
}

// The argument text up to its comment.
std::string without_comment(const std::string& arguments) {
  const char* text = arguments.c_str();
  return std::string(text, static_cast<size_t>(ut_find_comment(text) - text));
}

void report_unexpected_tokens(const char* rest) {
  // This reports and nothing more, so the directive still takes effect: "ifdef A B" complains
  // about B and then tests A.
  const char* text = ut_skip_blanks(rest);
  if (*text != '\0') simple_preprocessor::error("Unexpected token(s): %s\n", text);
}

// The false travels out through process_directive and marks a line that could not be read. A
// misplaced elif, else or endif is reported as well, but returns true.
bool illegal(const char* line) {
  simple_preprocessor::error("illegal directive: \"%s\"", line);
  return false;
}

}  // namespace

simple_preprocessor* simple_preprocessor::create(char directive, macro_table* external,
                                                 const attr_file_hooks* hooks) {
  return new simple_preprocessor(directive, external, hooks);
}

simple_preprocessor::simple_preprocessor(char directive, macro_table* external,
                                         const attr_file_hooks* hooks)
    : _directive(directive), _hooks(hooks), _external(external) {}

simple_preprocessor::~simple_preprocessor() {
  if (_conditionals.empty()) return;
  // With several conditionals still open, the innermost is the one named.
  error("unclosed if or ifdef, opened on line:\n\t\"%s\".", _conditionals.back().line.c_str());
}

void simple_preprocessor::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The text is formatted first and then passed on through "%s", so a percent sign in a quoted
  // line is not read as a format.
  char* text = gen_vasprintf(format, args);
  va_end(args);
  gen_error("%s", text == nullptr ? "" : text);
  gen_free_hook(text);
}

void simple_preprocessor::define(const char* name, const char* value) {
  _own.define(name, value, false);
}

bool simple_preprocessor::is_skipping() {
  // The innermost frame is enough, because set_branch has already folded the enclosing ones into
  // effective.
  return !_conditionals.empty() && !_conditionals.back().effective;
}

bool simple_preprocessor::process_directive(const char* line) {
  // Cleared before anything can fail, so that the flags describe this line and not an earlier
  // include.
  _last_was_include = false;
  _last_was_include_many = false;
  if (line == nullptr || *line != _directive) return illegal(line == nullptr ? "" : line);
  const char* after_name = nullptr;
  Directive d{line, name_at(line + 1, &after_name), std::string()};
  // With '%' as the directive character, "%define A 1" gives the name "define" and the arguments "
  // A 1".
  d.arguments.assign(after_name, static_cast<size_t>(ut_trim_end(after_name) - after_name));
  const std::string& n = d.name;
  if (n == "include") return do_include(d, false);
  if (n == "include_many") return do_include(d, true);
  if (n == "if") return do_if(d);
  if (n == "ifdef") return do_ifdef(d);
  if (n == "elif" || n == "elsif" || n == "elseif") return do_elif(d);
  if (n == "else") return do_else();
  if (n == "endif") return do_endif();
  if (n == "define") return do_define(d, false);
  if (n == "eval") return do_define(d, true);
  if (n == "undef") return do_undef(d);
  if (n == "info" || n == "echo") return do_message(d, GEN_LEVEL_INFO);
  if (n == "warning") return do_message(d, GEN_LEVEL_WARNING);
  if (n == "error") return do_message(d, GEN_LEVEL_ERROR);
  return illegal(line);
}

// ---- Includes ----

bool simple_preprocessor::do_include(const Directive& d, bool many) {
  std::string name = include_name_of(d.arguments);
  if (name.empty()) return illegal(d.line);
  // Nothing is opened here: the name is recorded and the flags tell the caller about it. The heap
  // string that substitute_dirs returns is released once _include_name has been assigned.
  char* substituted = substitute_dirs(gen_strdup(name.c_str()));
  _include_name.assign(substituted);
  gen_free_hook(substituted);
  _last_was_include = true;
  _last_was_include_many = many;
  return true;
}

// ---- Conditionals ----

bool simple_preprocessor::enclosing_effective() const {
  // Reads the second frame from the top, so the frame being set must already be pushed. An
  // outermost frame has nothing around it and counts as enabled.
  return _conditionals.size() < 2 || _conditionals[_conditionals.size() - 2].effective;
}

void simple_preprocessor::set_branch(Conditional& frame, bool value) {
  frame.active = value;
  // An "if 1" inside an "if 0" becomes active but not effective, so its lines are still skipped.
  frame.effective = value && enclosing_effective();
  // Once set, taken stays set until the endif, which keeps the later branches of the chain closed.
  frame.taken = frame.taken || value;
}

bool simple_preprocessor::do_if(const Directive& d) {
  // Evaluated before the push, because is_skipping has to see the enclosing frame; the new frame
  // starts out not effective and would silence every condition.
  uint64_t value = _evaluator.evaluate(d.arguments.c_str(), is_skipping());
  _conditionals.push_back(Conditional{false, false, false, false, SharedString(d.line)});
  set_branch(_conditionals.back(), value != 0);
  return true;
}

bool simple_preprocessor::do_ifdef(const Directive& d) {
  const char* rest = nullptr;
  std::string name = name_at(d.arguments.c_str(), &rest);
  _conditionals.push_back(Conditional{false, false, false, false, SharedString(d.line)});
  // Without a name the frame still opens, inactive, so that its endif closes it.
  if (name.empty()) {
    set_branch(_conditionals.back(), false);
    return illegal(d.line);
  }
  report_unexpected_tokens(rest);
  set_branch(_conditionals.back(), lookup_macro(name.c_str(), false) != nullptr);
  return true;
}

bool simple_preprocessor::do_elif(const Directive& d) {
  // A condition that cannot open its branch, because the surroundings are skipped or an earlier
  // branch was taken, is evaluated silently. After a true "if", the elif expression therefore
  // cannot change the outcome.
  bool skip = !_conditionals.empty() && (!enclosing_effective() || _conditionals.back().taken);
  uint64_t value = _evaluator.evaluate(d.arguments.c_str(), skip);
  if (_conditionals.empty()) {
    error("unexpected directive: elif");
    return true;
  }
  Conditional& frame = _conditionals.back();
  set_branch(frame, value != 0 && !frame.taken);
  return true;
}

bool simple_preprocessor::do_else() {
  if (_conditionals.empty() || _conditionals.back().else_seen) {
    error("unexpected directive: else");
    return true;
  }
  Conditional& frame = _conditionals.back();
  // Whether or not this branch opens, taken is true afterwards, so no later branch of the frame
  // can open.
  set_branch(frame, !frame.taken);
  frame.else_seen = true;
  return true;
}

bool simple_preprocessor::do_endif() {
  if (_conditionals.empty()) {
    error("unexpected directive: endif");
    return true;
  }
  // The enclosing frame, if there is one, is on top again and decides about skipping.
  _conditionals.pop_back();
  return true;
}

// ---- Definitions and messages ----

bool simple_preprocessor::do_define(const Directive& d, bool evaluate) {
  // Tested first, so a definition without a name goes unreported in a skipped branch.
  if (is_skipping()) return true;
  std::string text = without_comment(d.arguments);
  const char* rest = nullptr;
  std::string name = name_at(text.c_str(), &rest);
  if (name.empty()) return illegal(d.line);
  const char* value = ut_skip_blanks(rest);
  // define keeps the text, while eval keeps the result as of this line: "2+3" is stored as "2+3"
  // by the one and as "0x5" by the other. Arithmetic wraps, so eval turns "0-1" into
  // "0xffffffffffffffff".
  if (!evaluate) {
    define(name.c_str(), value);
    return true;
  }
  char* hex = gen_asprintf("0x%llx",
                           static_cast<unsigned long long>(_evaluator.evaluate(value, false)));
  define(name.c_str(), hex);
  gen_free_hook(hex);
  return true;
}

bool simple_preprocessor::do_undef(const Directive& d) {
  if (is_skipping()) return true;
  const char* rest = nullptr;
  std::string name = name_at(d.arguments.c_str(), &rest);
  if (name.empty()) return illegal(d.line);
  report_unexpected_tokens(rest);
  // Works on the preprocessor's own table; an entry of that name in the external table stays.
  _own.undefine(name.c_str());
  return true;
}

bool simple_preprocessor::do_message(const Directive& d, unsigned level) {
  if (is_skipping()) return true;
  // The blank after the directive name is still in front, so the message begins with it.
  const char* text = d.arguments.c_str();
  if (level == GEN_LEVEL_INFO) {
    gen_info("%s", text);
  } else if (level == GEN_LEVEL_WARNING) {
    gen_warning("%s", text);
  } else {
    gen_error("%s", text);
  }
  return true;
}
