// The callbacks through which the owner of an attribute-file reader answers macro names and
// commands, approves and opens files, and annotates the records written. Every operation
// takes the hooks record as its first argument and accepts null for it; a missing record or
// callback gives the default behaviour.
#pragma once

#include <cstdint>
#include <cstdio>

class attr_file_hooks {
 public:
  using DestroyFn = void (*)(void* user_data, int flags);
  using IsDefinedFn = bool (*)(void* user_data, const char* name);
  using ValueFn = const char* (*)(void* user_data, const char* name);
  using EvaluateCommandFn = char* (*)(void* user_data, const char* command);
  using ApproveIncludeFn = bool (*)(void* user_data, const char* including_file, const char* path,
                                    int32_t depth);
  using OpenFileFn = FILE* (*)(void* user_data, const char* path, const char* mode);
  using SectionWriteFn = void (*)(void* user_data, FILE* stream, const char* prefix, bool flat);

  /// A record without user data or callbacks.
  attr_file_hooks();
  /// A record with the user data and the callbacks, each of them may be null.
  attr_file_hooks(void* user_data, DestroyFn destroy_fn, IsDefinedFn is_defined, ValueFn value_fn,
                  EvaluateCommandFn evaluate_command, ApproveIncludeFn approve_include,
                  OpenFileFn open_file, SectionWriteFn section_write);

  /// Calls the destroy callback with flags; with bit 0 of flags set, then deletes the record
  /// (which must come from new). Nothing for null.
  static void destroy(attr_file_hooks* hooks, int flags);
  /// Whether the owner defines the macro name; false without a callback.
  static bool isDefined(const attr_file_hooks* hooks, const char* name);
  /// The owner's value of the macro name, which the owner keeps; null without a callback.
  static const char* value(const attr_file_hooks* hooks, const char* name);
  /// The output of the command, released by the caller with gen_free_hook; null without a
  /// callback.
  static char* evaluateCommand(const attr_file_hooks* hooks, const char* command);
  /// Whether the file path, included at depth from including_file (null and 0 for a file
  /// read at the top), may be read; true without a callback.
  static bool approveInclude(const attr_file_hooks* hooks, const char* including_file,
                             const char* path, int32_t depth);
  /// An open stream on path in mode, or null; V_fopen(path, mode) without a callback.
  static FILE* openFile(const attr_file_hooks* hooks, const char* path, const char* mode);
  /// Lets the owner write text before a record; nothing without a callback.
  static void sectionWrite(const attr_file_hooks* hooks, FILE* stream, const char* prefix,
                           bool flat);

  void* _user_data;
  DestroyFn _destroy;
  IsDefinedFn _is_defined;
  ValueFn _value;
  EvaluateCommandFn _evaluate_command;
  ApproveIncludeFn _approve_include;
  OpenFileFn _open_file;
  SectionWriteFn _section_write;
};
