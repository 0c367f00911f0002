// The macro names and values of the configuration language: one table per attribute-file
// reader (its predefined macros and its definitions) and one per preprocessor (its
// '%define's). Names are case-sensitive; the null and the empty name are one name.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_splay.h"
#include "shared/zpx_transport/zpx_sharedstring.h"

/// The value of one macro: its text and a flag that is stored and copied, never read.
struct macro {
  SharedString value;
  bool flag;
};

/// A map from macro name to macro holding at most one entry per name. Every operation
/// that takes a name searches the splay tree, so lookups restructure it as well.
class macro_table {
 public:
  macro_table() = default;
  macro_table(const macro_table&) = delete;
  macro_table& operator=(const macro_table&) = delete;

  /// Adds {name, value, flag}, or replaces the value and flag of the name's entry.
  void define(const SharedString& name, const SharedString& value, bool flag);
  /// define with texts; a null value is the null string, which reads as "".
  void define(const char* name, const char* value, bool flag);
  /// define with texts of the given lengths, made into strings by the bytes rules.
  void define(const char* name, int32_t name_length, const char* value, int32_t value_length,
              bool flag);

  /// Removes the name's entry; nothing when it is absent.
  void undefine(const SharedString& name);
  /// undefine with a text.
  void undefine(const char* name);
  /// undefine with a text of the given length.
  void undefine(const char* name, int32_t name_length);

  /// The value text of the name, valid until the entry is redefined or removed; null when
  /// the name is not defined, "" for a macro defined without a value.
  const char* lookup(const SharedString& name);
  /// lookup with a text.
  const char* lookup(const char* name);
  /// lookup with a text of the given length.
  const char* lookup(const char* name, int32_t name_length);

  /// Adds every entry of other, in key order, whose name is not defined here; entries
  /// already here keep their value and flag.
  void merge(const macro_table& other);

  /// The number of macros defined.
  int32_t count() const { return _map.count(); }

 private:
  using Map = SplayMap<SharedString, macro>;

  Map::Node* find(const SharedString& name);

  Map _map;
};
