// Macro lookup for the preprocessor and the built-in functions of its conditions.
#include <cstring>
#include <iterator>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_attr_file_hooks.h"
#include "shared/libcxxutil/ut_preprocessor.h"
#include "shared/libvp.h"

namespace {

// How many arguments a built-in takes: exactly one, exactly two, or two or more.
enum class Arity : uint8_t { one, two, at_least_two };

}  // namespace

const char* simple_preprocessor::lookup_macro(const char* name, bool report) {
  return lookup_macro(SharedString(name), report);
}

// The first source that knows the name wins, so a macro in the own table hides one of the same
// name in the external table, and both hide the owner's. An empty value is still a non-null
// pointer and ends the search. Callers therefore test for null to learn whether a name is defined.
const char* simple_preprocessor::lookup_macro(const SharedString& name, bool report) {
  if (const char* value = _own.lookup(name)) return value;
  if (_external != nullptr) {
    if (const char* value = _external->lookup(name)) return value;
  }
  if (attr_file_hooks::isDefined(_hooks, name.c_str())) {
    // A name the owner defines is defined, also when the owner gives it no text.
    const char* value = attr_file_hooks::value(_hooks, name.c_str());
    return value != nullptr ? value : "";
  }
  // Reached only when all three sources miss. Callers that merely probe for a name pass false to
  // stay silent.
  if (report) error("macro not defined(%s) ...", name.c_str());
  return nullptr;
}

const char* simple_preprocessor::variable_value(const char* name, bool skip) {
  return lookup_macro(name, !skip);
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16 and "10" gives 10. Null and empty text
// give 0 before any parsing, so callers can hand over the result of a lookup unchecked.
uint64_t simple_preprocessor::number_of(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  return gen_strtoull(text, nullptr, 0);
}

// Finds the function by exact, case-sensitive name and checks the argument count before calling
// it. An unknown name or a wrong count is reported and gives 0, which a condition cannot tell from
// an ordinary false result.
uint64_t simple_preprocessor::call_function(const char* name, int32_t count,
                                            const char* const* arguments, bool skip) {
  using Fn = uint64_t (simple_preprocessor::*)(int32_t, const char* const*, bool);
  struct Builtin {
    const char* name;
    Arity arity;
    Fn fn;
  };
  // Alternative spellings, such as "streq" beside "strpref" and "strprefix", are separate rows,
  // and rows may share a handler. A new row also needs the count asserted below to change.
  static constexpr Builtin builtins[] = {
      {.name = "defined", .arity = Arity::one, .fn = &simple_preprocessor::fn_defined},
      {.name = "definedtoval", .arity = Arity::two, .fn = &simple_preprocessor::fn_defined_to_val},
      {.name = "defined_to_val", .arity = Arity::two, .fn = &simple_preprocessor::fn_defined_to_val},
      {.name = "env", .arity = Arity::one, .fn = &simple_preprocessor::fn_env},
      {.name = "eval_cmd", .arity = Arity::one, .fn = &simple_preprocessor::fn_eval_cmd},
      {.name = "fileexists", .arity = Arity::one, .fn = &simple_preprocessor::fn_file_exists},
      {.name = "file_exists", .arity = Arity::one, .fn = &simple_preprocessor::fn_file_exists},
      {.name = "istrue", .arity = Arity::one, .fn = &simple_preprocessor::fn_is_true},
      {.name = "is_true", .arity = Arity::one, .fn = &simple_preprocessor::fn_is_true},
      {.name = "notempty", .arity = Arity::one, .fn = &simple_preprocessor::fn_not_empty},
      {.name = "streq", .arity = Arity::at_least_two, .fn = &simple_preprocessor::fn_streq},
      {.name = "strpref", .arity = Arity::at_least_two, .fn = &simple_preprocessor::fn_strprefix},
      {.name = "strprefix", .arity = Arity::at_least_two, .fn = &simple_preprocessor::fn_strprefix},
  };
  static_assert(std::size(builtins) == 13);
  for (const Builtin& b : builtins) {
    if (std::strcmp(b.name, name) != 0) continue;
    if (b.arity == Arity::at_least_two && count < 2) {
      error("too few arguments %s", name);
      return 0;
    }
    // The handlers read arguments[0], and those of arity two arguments[1] as well, without looking
    // at count, so a mismatch has to end here.
    if ((b.arity == Arity::one && count != 1) || (b.arity == Arity::two && count != 2)) {
      error("too many arguments %s", name);
      return 0;
    }
    // Of the handlers only the two string comparisons use skip, to keep quiet about an undefined
    // first name.
    return (this->*b.fn)(count, arguments, skip);
  }
  error("unknown function: %s", name);
  return 0;
}

// A macro with an empty value counts as defined here, while fn_not_empty gives 0 for it.
uint64_t simple_preprocessor::fn_defined(int32_t, const char* const* arguments, bool) {
  return lookup_macro(arguments[0], false) != nullptr ? 1 : 0;
}

// Compares numbers and not spelling: a macro with the value "0x10" matches the argument "16". An
// undefined macro gives 0 even when the argument is "0".
uint64_t simple_preprocessor::fn_defined_to_val(int32_t, const char* const* arguments, bool) {
  const char* value = lookup_macro(arguments[0], false);
  if (value == nullptr) return 0;
  return gen_strtoull(value, nullptr, 0) == gen_strtoull(arguments[1], nullptr, 0) ? 1 : 0;
}

// Asks the hooks directly, so macros of the own and external tables have no influence. The result
// is the number in the value, not its text.
uint64_t simple_preprocessor::fn_env(int32_t, const char* const* arguments, bool) {
  return number_of(attr_file_hooks::value(_hooks, arguments[0]));
}

uint64_t simple_preprocessor::fn_eval_cmd(int32_t, const char* const* arguments, bool) {
  char* output = attr_file_hooks::evaluateCommand(_hooks, arguments[0]);
  // The number is taken before the buffer is released; nothing returned refers to the output.
  uint64_t value = number_of(output);
  gen_free_hook(output);
  return value;
}

uint64_t simple_preprocessor::fn_file_exists(int32_t, const char* const* arguments, bool) {
  // substitute_dirs releases the text it is given, so it gets a copy and the caller's argument
  // stays intact. The path it returns is a new string that must be released here.
  char* path = substitute_dirs(gen_strdup(arguments[0]));
  bool readable = V_access(path, 4) == 0;
  gen_free_hook(path);
  return readable ? 1 : 0;
}

// Truth is numeric: "1" gives 1, while "0", "true" and an undefined macro all give 0.
uint64_t simple_preprocessor::fn_is_true(int32_t, const char* const* arguments, bool) {
  return number_of(lookup_macro(arguments[0], false)) != 0 ? 1 : 0;
}

// Looks at the text alone, so the value "0" gives 1 here although fn_is_true gives 0 for it.
uint64_t simple_preprocessor::fn_not_empty(int32_t, const char* const* arguments, bool) {
  const char* value = lookup_macro(arguments[0], false);
  return value != nullptr && *value != '\0' ? 1 : 0;
}

uint64_t simple_preprocessor::fn_streq(int32_t count, const char* const* arguments, bool skip) {
  return string_match(count, arguments, skip, false);
}

uint64_t simple_preprocessor::fn_strprefix(int32_t count, const char* const* arguments,
                                           bool skip) {
  return string_match(count, arguments, skip, true);
}

// The first argument must name a macro; the later ones are alternatives, and the first that
// matches ends the search. With MODE defined as "fast", streq over MODE, slow and fast gives 1 at
// i = 2, provided slow and fast are not macros themselves.
uint64_t simple_preprocessor::string_match(int32_t count, const char* const* arguments, bool skip,
                                           bool prefix) {
  const char* value = lookup_macro(arguments[0], !skip);
  if (value == nullptr) return 0;
  for (int32_t i = 1; i < count; ++i) {
    // A later argument that names a macro stands for its value.
    const char* other = lookup_macro(arguments[i], false);
    if (other == nullptr) other = arguments[i];
    bool match = prefix ? gen_strprefix(value, other) != 0 : std::strcmp(value, other) == 0;
    if (match) return 1;
  }
  return 0;
}
