/*
 * Checks the static operations of attr_file_hooks, which take the record as an argument and either
 * call the owner's callback or fall back to a default. The fixture covers the fallback, for a null
 * record and for one without callbacks, with a file that can be found only along the viewpath. The
 * other tests install callbacks that log into an Owner passed as user data, so that the order and
 * arguments of the calls can be compared as one list. Destruction is checked both with and without
 * release of the record's memory.
 */
#include "shared/libcxxutil/ut_attr_file_hooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/libvp.h"
#include "shared/libvp_testing.h"
#include "support/alloc_hooks.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

// Reads from the current position to the end and leaves the stream open, so a caller that has just
// written must rewind first.
std::string read_stream(FILE* stream) {
  std::string text;
  char buffer[64];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

// A file that exists only in the lower view: the default opening must go along the viewpath.
class HooksDefaultTest : public ::testing::Test {
 protected:
  // The directory w is the upper view and b the lower one. The variables are in place before the
  // viewpath state is reset and switched on.
  HooksDefaultTest() {
    std::filesystem::create_directory(dir.file("w"));
    dir.write("b/cfg.odb", "lower");
    for (const char* name : {"KTX_VP_DEBUG", "KTX_VP_OFF", "NVSRPATH"}) env.unset(name);
    env.set("NVPATH", dir.file("w") + ";" + dir.file("b"));
    V_reset_for_testing();
    gen_viewpathing(2);
  }
  // This body runs before the members are destroyed, so the state is reset while the variables and
  // directories still exist.
  ~HooksDefaultTest() override { V_reset_for_testing(); }

  ktxtest::EnvGuard env;
  ktxtest::TempDir dir;
  // Names the upper view, where no such file exists. It must be declared after dir, because
  // members are initialized in order of declaration.
  std::string local = dir.file("w/cfg.odb");
};

TEST_F(HooksDefaultTest, NoHooksAndEmptyHooksBehaveAlike) {
  // Without viewpathing the open below could not find the lower file, so a failure here points to
  // the setup.
  ASSERT_EQ(gen_viewpathing_on(), 1);
  attr_file_hooks empty;
  for (const attr_file_hooks* hooks : {static_cast<const attr_file_hooks*>(nullptr),
                                       static_cast<const attr_file_hooks*>(&empty)}) {
    SCOPED_TRACE(hooks == nullptr ? "no hooks" : "empty hooks");
    EXPECT_FALSE(attr_file_hooks::isDefined(hooks, "NAME"));
    EXPECT_EQ(attr_file_hooks::value(hooks, "NAME"), nullptr);
    EXPECT_EQ(attr_file_hooks::evaluateCommand(hooks, "echo 1"), nullptr);
    EXPECT_TRUE(attr_file_hooks::approveInclude(hooks, nullptr, local.c_str(), 0));
    EXPECT_TRUE(attr_file_hooks::approveInclude(hooks, "top.odb", local.c_str(), 3));
    FILE* in = attr_file_hooks::openFile(hooks, local.c_str(), "rt");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_stream(in), "lower");
    std::fclose(in);
    // The second pass opens the same file again; mode "wt" empties it, so the position is 0 in
    // both passes.
    FILE* out = attr_file_hooks::openFile(hooks, dir.file("w/new.odb").c_str(), "wt");
    ASSERT_NE(out, nullptr);
    attr_file_hooks::sectionWrite(hooks, out, "prefix", true);
    EXPECT_EQ(std::ftell(out), 0) << "nothing is written before a record";
    std::fclose(out);
  }
  attr_file_hooks::destroy(nullptr, 3);
  attr_file_hooks::destroy(new attr_file_hooks, 3);
}

// What the owner's callbacks saw.
struct Owner {
  std::vector<std::string> calls;
  std::string value = "42";
  bool approve = false;
  FILE* stream = nullptr;
};

Owner& owner_of(void* user_data) { return *static_cast<Owner*>(user_data); }

void on_destroy(void* user, int flags) {
  owner_of(user).calls.push_back("destroy " + std::to_string(flags));
}
bool on_is_defined(void* user, const char* name) {
  owner_of(user).calls.push_back(std::string("is_defined ") + name);
  return std::strcmp(name, "KNOWN") == 0;
}
// Returns a pointer into the owner's string, which stays the owner's. The test compares this
// address, not the text.
const char* on_value(void* user, const char* name) {
  owner_of(user).calls.push_back(std::string("value ") + name);
  return owner_of(user).value.c_str();
}
// Returns a new heap string that passes to the caller, who releases it with gen_free_hook.
char* on_evaluate(void* user, const char* command) {
  owner_of(user).calls.push_back(std::string("evaluate ") + command);
  return gen_strdup("7");
}
bool on_approve(void* user, const char* including, const char* path, int32_t depth) {
  // A top-level file has no including file, and a std::string must not be built from null, hence
  // the substitute text.
  owner_of(user).calls.push_back(std::string("approve ") + (including ? including : "(null)") +
                                 " " + path + " " + std::to_string(depth));
  return owner_of(user).approve;
}
FILE* on_open(void* user, const char* path, const char* mode) {
  owner_of(user).calls.push_back(std::string("open ") + path + " " + mode);
  return owner_of(user).stream;
}
void on_section(void* user, FILE* stream, const char* prefix, bool flat) {
  owner_of(user).calls.push_back(std::string("section ") + (prefix ? prefix : "(null)") +
                                 (flat ? " flat" : " nested"));
  std::fputs("# record\n", stream);
}

TEST(AttrFileHooks, EveryOperationAsksTheOwnersCallbackWithItsUserData) {
  ktxtest::TempDir dir;
  Owner owner;
  owner.stream = std::fopen(dir.file("own").c_str(), "w+");
  ASSERT_NE(owner.stream, nullptr);
  attr_file_hooks hooks(&owner, on_destroy, on_is_defined, on_value, on_evaluate, on_approve,
                        on_open, on_section);
  EXPECT_TRUE(attr_file_hooks::isDefined(&hooks, "KNOWN"));
  EXPECT_FALSE(attr_file_hooks::isDefined(&hooks, "OTHER"));
  EXPECT_EQ(attr_file_hooks::value(&hooks, "KNOWN"), owner.value.c_str());
  char* output = attr_file_hooks::evaluateCommand(&hooks, "count");
  ASSERT_NE(output, nullptr);
  EXPECT_STREQ(output, "7");
  gen_free_hook(output);
  EXPECT_FALSE(attr_file_hooks::approveInclude(&hooks, nullptr, "top.odb", 0));
  owner.approve = true;
  EXPECT_TRUE(attr_file_hooks::approveInclude(&hooks, "top.odb", "inc.odb", 2));
  // The named file does not exist, so getting the owner's stream shows that the default opening
  // was not tried.
  EXPECT_EQ(attr_file_hooks::openFile(&hooks, "missing.odb", "rt"), owner.stream);
  attr_file_hooks::sectionWrite(&hooks, owner.stream, nullptr, false);
  // A record that is only destroyed, not freed, stays usable.
  attr_file_hooks::destroy(&hooks, 2);
  EXPECT_TRUE(attr_file_hooks::isDefined(&hooks, "KNOWN"));
  const std::vector<std::string> expected = {
      "is_defined KNOWN",    "is_defined OTHER",         "value KNOWN",
      "evaluate count",      "approve (null) top.odb 0", "approve top.odb inc.odb 2",
      "open missing.odb rt", "section (null) nested",    "destroy 2",
      "is_defined KNOWN",
  };
  EXPECT_EQ(owner.calls, expected);
  // A stream opened for update needs repositioning between writing and reading; this also returns
  // to the start.
  std::rewind(owner.stream);
  EXPECT_EQ(read_stream(owner.stream), "# record\n");
  std::fclose(owner.stream);
}

TEST(AttrFileHooks, DestroyWithBitZeroFreesTheRecordAfterTheCallback) {
  Owner owner;
  auto* hooks =
      new attr_file_hooks(&owner, on_destroy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Flags 3 has bit zero set, so the record itself is the one block released, while the callback
  // still receives the whole value 3. Afterwards the pointer is only compared, not followed.
  ktxtest::AllocRecord record =
      ktxtest::record_allocations([hooks] { attr_file_hooks::destroy(hooks, 3); });
  EXPECT_EQ(record.releases, 1);
  EXPECT_EQ(record.last_released, hooks);
  EXPECT_EQ(owner.calls, std::vector<std::string>{"destroy 3"});
}

}  // namespace
