// The integer expression evaluator with a macro table, as the configuration reader uses it.
// The input's lines before the last define macros ("NAME=value"); the last line is the
// expression. A leading '!' evaluates it with the skip flag set.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "shared/genout.h"
#include "shared/libcxxutil/ut_integer_evaluator.h"
#include "shared/libcxxutil/ut_macro_table.h"

namespace {

// Names come from the table; "defined" is answered from it, other functions give 0.
class MacroClient : public ut_simple_integer_evaluator_client_interface {
 public:
  explicit MacroClient(macro_table& table) : _table(table) {}

  const char* variable_value(const char* name, bool skip) override {
    const char* value = _table.lookup(name);
    if (value == nullptr && !skip) gen_error("macro not defined(%s) ...", name);
    return value;
  }

  uint64_t call_function(const char* name, int32_t count, const char* const* arguments,
                         bool) override {
    for (int32_t i = 0; i < count; ++i) ktxfuzz::touch(arguments[i], std::strlen(arguments[i]));
    if (std::strcmp(name, "defined") != 0 || count != 1) return 0;
    return _table.lookup(arguments[0]) != nullptr;
  }

 private:
  macro_table& _table;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = ktxfuzz::text_of(data, size);
  const bool skip = !text.empty() && text[0] == '!';
  if (skip) text.erase(0, 1);
  macro_table table;
  size_t line_start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', line_start)) {
    const std::string line = text.substr(line_start, nl - line_start);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      table.define(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), false);
    }
    line_start = nl + 1;
  }
  MacroClient client(table);
  simple_integer_evaluator evaluator(&client);
  evaluator.evaluate(text.c_str() + line_start, skip);
  return 0;
}
