// The original platform's registry of file types: the default values of the keys below its
// class root, which name the programs that open each kind of document.
#pragma once

#include <string>

namespace plat {

/// The default value of the key (a path below the class root, parts separated by '\\') in
/// value, with is_text telling whether it is a text; 0, or ENOENT when there is no such key
/// or value, or an errno value.
int read_class_default(const char* key, std::string& value, bool& is_text);

}  // namespace plat
