// The '%' directives of the configuration language: conditional inclusion, macro
// definitions, messages and the recognition of includes, which the tokenizer opens. The
// preprocessor answers the integer evaluator's names and functions from its own macros, the
// reader's macros and the owner's hooks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/libcxxutil/ut_integer_evaluator.h"
#include "shared/libcxxutil/ut_macro_table.h"
#include "shared/zpx_transport/zpx_sharedstring.h"

class attr_file_hooks;

/// What the tokenizer asks of its preprocessor.
class ut_simple_preprocessor_interface {
 public:
  virtual ~ut_simple_preprocessor_interface() = default;

  /// Defines or replaces the macro name in the preprocessor's own table.
  virtual void define(const char* name, const char* value) = 0;
  /// Carries out the directive line (from its directive character on); false when it is not
  /// a directive the preprocessor knows or is malformed.
  virtual bool process_directive(const char* line) = 0;
  /// True inside an inactive conditional branch.
  virtual bool is_skipping() = 0;
  /// True when the last directive was "include" or "include_many".
  virtual bool last_was_include() = 0;
  /// True when the last directive was "include_many".
  virtual bool last_was_include_many() = 0;
  /// The file name of the last include directive, its directory references replaced.
  virtual const char* include_file_name() = 0;
  /// The value of the macro name from the own table, the external table or the hooks; null
  /// after reporting it when report is set.
  virtual const char* lookup_macro(const char* name, bool report) = 0;
  /// lookup_macro with a shared name.
  virtual const char* lookup_macro(const SharedString& name, bool report) = 0;
  /// The preprocessor's own table: its '%define's and the tokenizer's "__DIR__".
  virtual macro_table* get_macro_table() = 0;
};

/// The preprocessor of attribute files.
class simple_preprocessor : public ut_simple_preprocessor_interface,
                            public ut_simple_integer_evaluator_client_interface {
 public:
  /// At most this many macros nested inside one another in a directory reference.
  static constexpr int32_t max_substitution_depth = 64;
  /// At most this many characters in a text whose directory references are replaced.
  static constexpr int32_t max_substitution_length = 1 << 20;

  /// A new preprocessor with the directive character, the reader's table (may be null) and
  /// the hooks (may be null), neither of them owned.
  static simple_preprocessor* create(char directive, macro_table* external,
                                     const attr_file_hooks* hooks);
  simple_preprocessor(char directive, macro_table* external, const attr_file_hooks* hooks);
  /// Reports a conditional still open.
  ~simple_preprocessor() override;
  simple_preprocessor(const simple_preprocessor&) = delete;
  simple_preprocessor& operator=(const simple_preprocessor&) = delete;

  void define(const char* name, const char* value) override;
  bool process_directive(const char* line) override;
  bool is_skipping() override;
  bool last_was_include() override { return _last_was_include; }
  bool last_was_include_many() override { return _last_was_include_many; }
  const char* include_file_name() override { return _include_name.c_str(); }
  const char* lookup_macro(const char* name, bool report) override;
  const char* lookup_macro(const SharedString& name, bool report) override;
  macro_table* get_macro_table() override { return &_own; }

  /// lookup_macro(name, report = not skip).
  const char* variable_value(const char* name, bool skip) override;
  /// The built-in functions of conditions; 0 after a report for a wrong call.
  uint64_t call_function(const char* name, int32_t count, const char* const* arguments,
                         bool skip) override;

  /// A new text: text (released) with its directory and ${NAME} references replaced.
  char* substitute_dirs(char* text);
  /// Reports the formatted text at level error, without a location.
  static void error(const char* format, ...);

 private:
  struct Conditional {
    bool active;
    bool effective;
    bool taken;
    bool else_seen;
    SharedString line;
  };
  struct Directive;
  struct Substitution;

  void set_branch(Conditional& frame, bool value);
  bool enclosing_effective() const;
  bool do_include(const Directive& d, bool many);
  bool do_if(const Directive& d);
  bool do_ifdef(const Directive& d);
  bool do_elif(const Directive& d);
  bool do_else();
  bool do_endif();
  bool do_define(const Directive& d, bool evaluate);
  bool do_undef(const Directive& d);
  bool do_message(const Directive& d, unsigned level);

  uint64_t fn_defined(int32_t count, const char* const* arguments, bool skip);
  uint64_t fn_defined_to_val(int32_t count, const char* const* arguments, bool skip);
  uint64_t fn_env(int32_t count, const char* const* arguments, bool skip);
  uint64_t fn_eval_cmd(int32_t count, const char* const* arguments, bool skip);
  uint64_t fn_file_exists(int32_t count, const char* const* arguments, bool skip);
  uint64_t fn_is_true(int32_t count, const char* const* arguments, bool skip);
  uint64_t fn_not_empty(int32_t count, const char* const* arguments, bool skip);
  uint64_t fn_streq(int32_t count, const char* const* arguments, bool skip);
  uint64_t fn_strprefix(int32_t count, const char* const* arguments, bool skip);
  uint64_t string_match(int32_t count, const char* const* arguments, bool skip, bool prefix);
  static uint64_t number_of(const char* text);

  void substitute(std::string& text, Substitution& state);
  void replace_fixed_dirs(std::string& text);
  void replace_references(std::string& text, Substitution& state);

  char _directive;
  bool _last_was_include = false;
  bool _last_was_include_many = false;
  std::string _include_name;
  std::vector<Conditional> _conditionals;
  simple_integer_evaluator _evaluator{this};
  const attr_file_hooks* _hooks;
  macro_table _own;
  macro_table* _external;
};
