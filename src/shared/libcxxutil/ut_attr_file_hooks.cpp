// The attribute-file access hooks: each operation calls the owner's callback when there is
// one and otherwise does what a reader without hooks does.
#include "shared/libcxxutil/ut_attr_file_hooks.h"

#include "shared/libvp.h"

// Forwards a file reader's questions and actions to callbacks kept in one record, with a fixed
// result where a callback is absent. The constructors store the pointers unchecked, and the static
// operations test the record and then the callback before calling it with the stored user data
// first. Lookups default to false or null, approval to true, opening to the ordinary library call
// and section output to nothing. After destroy with bit 0 set the record is gone and must not be
// used again.
attr_file_hooks::attr_file_hooks()
    : attr_file_hooks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {}

attr_file_hooks::attr_file_hooks(void* user_data, DestroyFn destroy_fn, IsDefinedFn is_defined,
                                 ValueFn value_fn, EvaluateCommandFn evaluate_command,
                                 ApproveIncludeFn approve_include, OpenFileFn open_file,
                                 SectionWriteFn section_write)
    : _user_data(user_data),
      _destroy(destroy_fn),
      _is_defined(is_defined),
      _value(value_fn),
      _evaluate_command(evaluate_command),
      _approve_include(approve_include),
      _open_file(open_file),
      _section_write(section_write) {}

void attr_file_hooks::destroy(attr_file_hooks* hooks, int flags) {
  if (hooks == nullptr) return;
  // The callback gets the flags whole and runs first, because its pointer and user data are read
  // from the record: flags 3 runs it and then deletes, flags 2 only runs it.
  if (hooks->_destroy != nullptr) hooks->_destroy(hooks->_user_data, flags);
  if ((flags & 1) != 0) delete hooks;
}

bool attr_file_hooks::isDefined(const attr_file_hooks* hooks, const char* name) {
  if (hooks == nullptr || hooks->_is_defined == nullptr) return false;
  return hooks->_is_defined(hooks->_user_data, name);
}

const char* attr_file_hooks::value(const attr_file_hooks* hooks, const char* name) {
  if (hooks == nullptr || hooks->_value == nullptr) return nullptr;
  return hooks->_value(hooks->_user_data, name);
}

char* attr_file_hooks::evaluateCommand(const attr_file_hooks* hooks, const char* command) {
  if (hooks == nullptr || hooks->_evaluate_command == nullptr) return nullptr;
  return hooks->_evaluate_command(hooks->_user_data, command);
}

bool attr_file_hooks::approveInclude(const attr_file_hooks* hooks, const char* including_file,
                                     const char* path, int32_t depth) {
  if (hooks == nullptr || hooks->_approve_include == nullptr) return true;
  return hooks->_approve_include(hooks->_user_data, including_file, path, depth);
}

FILE* attr_file_hooks::openFile(const attr_file_hooks* hooks, const char* path, const char* mode) {
  if (hooks == nullptr || hooks->_open_file == nullptr) return V_fopen(path, mode);
  // attr_file::write closes this stream with std::fclose, so the callback must return one that
  // allows that.
  return hooks->_open_file(hooks->_user_data, path, mode);
}

void attr_file_hooks::sectionWrite(const attr_file_hooks* hooks, FILE* stream, const char* prefix,
                                   bool flat) {
  if (hooks == nullptr || hooks->_section_write == nullptr) return;
  hooks->_section_write(hooks->_user_data, stream, prefix, flat);
}
