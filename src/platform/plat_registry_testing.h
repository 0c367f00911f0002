// Test-only stand-in for the registry of file types, which this platform does not have.
#pragma once

#include <string>

namespace plat {

/// A reader with the contract of read_class_default.
using ClassDefaultReader = int (*)(const char* key, std::string& value, bool& is_text);

/// Makes read_class_default ask reader (null: the platform's own answer); returns the
/// previous one.
ClassDefaultReader set_class_default_reader_for_testing(ClassDefaultReader reader);

}  // namespace plat
