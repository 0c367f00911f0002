// Fixtures for the attribute-file language: a temporary installation whose directories the
// predefined macros name, a working directory inside the temporary tree, the messages of a
// read, and a plain dump of a record tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "shared/indconfig_testing.h"
#include "shared/indgeninit.h"
#include "shared/indgensys.h"
#include "shared/indgensys_location_testing.h"
#include "shared/libcxxutil/ut_attr_file.h"
#include "shared/libcxxutil/ut_attr_record.h"
#include "shared/libvp_testing.h"
#include "support/capture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace ktxtest {

/// The text of a file, or nullopt when it cannot be read.
inline std::optional<std::string> file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// text with every occurrence of from replaced by to.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

/// A name bare when it is made of letters, digits and '_' only, else in quotes with C escapes.
inline std::string dump_text(const char* text, bool quote_always) {
  std::string raw = text != nullptr ? text : "";
  bool plain = !raw.empty() && !quote_always;
  for (char c : raw) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_');
  }
  if (plain) return raw;
  std::string out = "\"";
  for (unsigned char c : raw) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

/// One line per attribute ("name kind value"), then each child as "name {", its lines
/// indented by two blanks, and "}".
inline std::string dump_tree(const attr_record* record, const std::string& indent = "") {
  std::string out;
  for (const attr_value* a = record->firstAttribute(); a != nullptr;
       a = record->nextAttribute(a)) {
    out += indent + dump_text(a->name, false) + " " + attr_value::kindName(a->kind);
    switch (a->kind) {
      case attr_value::kStr:
        out += " " + dump_text(a->value.text, true);
        break;
      case attr_value::kInt32:
        out += " " + std::to_string(a->value.int32);
        break;
      case attr_value::kInt64:
        out += " " + std::to_string(a->value.int64);
        break;
      case attr_value::kStrList:
        for (const AttrStringCell* c = a->value.strings; c != nullptr; c = c->next) {
          out += " " + dump_text(c->text, true);
        }
        break;
      case attr_value::kInt32List:
        for (const AttrInt32Cell* c = a->value.ints; c != nullptr; c = c->next) {
          out += " " + std::to_string(c->value);
        }
        break;
      default:
        break;
    }
    out += "\n";
  }
  for (const attr_record* child = record->firstChild(false); child != nullptr;
       child = child->nextSibling(false)) {
    out += indent + dump_text(child->name(), child->name()[0] == '\0') + " {\n";
    out += dump_tree(child, indent + "  ");
    out += indent + "}\n";
  }
  return out;
}

/// "level: text" for each message, with backslashes, line feeds and tabs escaped.
inline std::string dump_messages(const std::vector<CapturedMessage>& messages) {
  static const char* const levels[] = {"none", "disaster", "fatal", "error",
                                       "warning", "info", "raw"};
  std::string out;
  for (const CapturedMessage& m : messages) {
    std::string text = replaced(m.text, "\\", "\\\\");
    text = replaced(text, "\n", "\\n");
    text = replaced(text, "\t", "\\t");
    out += std::string(m.level < 7 ? levels[m.level] : "?") + ": " + text + "\n";
  }
  return out;
}

/// A temporary directory holding an installation (install/svc, with its defaults and target
/// directories) and a working directory work/ that is the current directory meanwhile.
class AttrFileTest : public ::testing::Test {
 protected:
  AttrFileTest() : saved_cwd(std::filesystem::current_path()) {
    for (const char* name : {"NVPATH", "NVSRPATH", "KTX_VP_DEBUG", "KTX_VP_OFF", "KTX_VP_SLOW",
                             "KTX_VP_XSW", "KTX_VAL_CFG_DIR", "KTX_REDIRECT_TOOLS_PATH"}) {
      env.unset(name);
    }
    V_reset_for_testing();
    if (const char* path = gen_getprogpath()) saved_path = path;
    std::filesystem::create_directories(dir.file("install/defaults"));
    std::filesystem::create_directories(dir.file("install/target"));
    std::filesystem::create_directories(dir.file("work"));
    dir.write("install/svc", "");
    std::filesystem::permissions(dir.file("install/svc"), std::filesystem::perms::owner_all);
    gen_setprogpath(dir.file("install/svc").c_str());
    reset_caches();
    std::filesystem::current_path(dir.file("work"));
    gen_clearcwdcache();
  }
  ~AttrFileTest() override {
    std::filesystem::current_path(saved_cwd);
    gen_clearcwdcache();
    gen_setprogpath(saved_path ? saved_path->c_str() : nullptr);
    reset_caches();
    V_reset_for_testing();
  }

  static void reset_caches() {
    gen_progdir_reset_for_testing();
    gen_hostenv_reset_for_testing();
    gen_config_reset_for_testing();
  }

  /// Writes text to a file below work/; returns its relative name.
  std::string write(const std::string& name, const std::string& text) const {
    dir.write("work/" + name, text);
    return name;
  }

  /// text with the temporary directory shown as $TMP.
  std::string shown(const std::string& text) const { return replaced(text, dir.path(), "$TMP"); }

  EnvGuard env;
  TempDir dir;
  std::filesystem::path saved_cwd;
  std::optional<std::string> saved_path;
};

}  // namespace ktxtest
