// A fresh switch registry per test, whose module lives in a temporary directory, so that
// its switch file can be written there, and whose environment changes are undone.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/gen_switch.h"
#include "shared/gen_switch_internal.h"
#include "shared/gen_switch_testing.h"
#include "support/capture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace ktxtest {

/// An argument vector as the registry takes it: owned texts, a count and a null after them.
class ArgVector {
 public:
  explicit ArgVector(const std::vector<std::string>& arguments) : _texts(arguments) {
    for (std::string& text : _texts) _pointers.push_back(text.data());
    _pointers.push_back(nullptr);
    argc = static_cast<int32_t>(arguments.size());
  }
  char** argv() { return _pointers.data(); }
  /// The first argc entries.
  std::vector<std::string> remaining() const {
    return std::vector<std::string>(_pointers.begin(), _pointers.begin() + argc);
  }
  /// True when the entry at argc is null.
  bool terminated() const { return _pointers[argc] == nullptr; }

  int32_t argc = 0;

 private:
  std::vector<std::string> _texts;
  std::vector<char*> _pointers;
};

/// A record outside the section, as code defines one that the registry meets first when
/// it is read.
inline KSwitch local_switch(const char* name, unsigned char value, const char* file = "a.cpp",
                            uint32_t line = 10) {
  return KSwitch{name, value, nullptr, 0, 0, 0, KSWITCH_SOURCE_COMPILED_IN, file, line};
}

/// Without a message capture, for death tests that match what reaches standard error.
class SwitchRegistryBase : public testing::Test {
 protected:
  void SetUp() override {
    // The registry exports what the command line sets under the switch's own name.
    KSwitch* start = nullptr;
    KSwitch* end = nullptr;
    KSwitch_FindSection(&start, &end);
    for (const KSwitch* k = start; k < end; ++k) guard_name(k->name);
    reset();
  }
  void TearDown() override {
    KSwitch_ResetForTesting();
    KSwitch_SetModuleFileNameForTesting(nullptr);
  }

  /// A registry as at load, its module being svc_x.dll in the temporary directory.
  void reset() {
    KSwitch_ResetForTesting();
    KSwitch_SetModuleFileNameForTesting(dir.file("svc_x.dll").c_str());
  }

  /// Writes the module's switch file, svc_x.ksw.
  void write_ksw(const std::string& text) { dir.write("svc_x.ksw", text); }

  /// Sets KTX_KSW_name for the test.
  void set_switch_env(const std::string& name, const std::string& value) {
    env.set("KTX_KSW_" + name, value);
  }

  /// The switch variable of name, or "(unset)".
  std::string switch_env(const std::string& name) {
    const char* value = std::getenv(("KTX_KSW_" + name).c_str());
    return value != nullptr ? value : "(unset)";
  }

  /// Runs KSwitch_InitFromArgs, first putting the variables that its options may set under
  /// the guard.
  void init(ArgVector& args) {
    for (const std::string& argument : args.remaining()) guard_option(argument);
    KSwitch_InitFromArgs(&args.argc, args.argv());
  }

  /// Puts the variable that a switch option or a setting by name may set under the guard.
  void guard_name(const std::string& name) { env.unset("KTX_KSW_" + name); }

  /// The texts of the pass-on list.
  static std::vector<std::string> pass_on_texts() {
    std::vector<std::string> texts;
    for (const KSwitchPassOn* node = KSwitch_GetPassOnList(); node != nullptr; node = node->next) {
      texts.push_back(node->text);
    }
    return texts;
  }

  TempDir dir;
  EnvGuard env;

 private:
  void guard_option(const std::string& argument) {
    for (const char* prefix : {"-KTXArgX", "-KTXArgZ", "-KTXX", "-KTXZ"}) {
      if (argument.rfind(prefix, 0) == 0) {
        guard_name(argument.substr(std::strlen(prefix)));
        return;
      }
    }
  }
};

class SwitchRegistryTest : public SwitchRegistryBase {
 protected:
  /// The texts of the captured messages at level.
  std::vector<std::string> messages_at(unsigned level) const {
    std::vector<std::string> texts;
    for (const CapturedMessage& message : capture.messages()) {
      if (message.level == level) texts.push_back(message.text);
    }
    return texts;
  }

  MessageCapture capture;
};

}  // namespace ktxtest
