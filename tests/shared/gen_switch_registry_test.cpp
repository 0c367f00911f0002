/*
 * Checks how switch records enter the registry, how they are found by name, and what happens when
 * definitions clash or arrive too late. Records come either from KSWITCH_DEFINE, which the
 * registry picks up by itself at the first read, or from local_switch, which are registered when
 * first read. The fixture resets the registry before each test, so a test begins with nothing
 * registered, and init() ends the phase in which records may still be added. Errors that end the
 * process are checked in death tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gen_switch_fixture.h"
#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

using ktxtest::ArgVector;
using ktxtest::local_switch;
using ktxtest::SwitchRegistryBase;
using ktxtest::SwitchRegistryTest;

KSWITCH_DEFINE(KswRegistryOn, 1);
KSWITCH_DEFINE(KswRegistryOff, 0);

TEST(SwitchHash, FoldsAsciiCaseAndMultipliesBy37) {
  EXPECT_EQ(KSwitch_Hash(""), 0u);
  // The letters fold to 97 and 98, so the hash is 97 * 37 + 98 = 3687.
  EXPECT_EQ(KSwitch_Hash("aB"), 97u * 37 + 98);
  EXPECT_EQ(KSwitch_Hash("AB"), KSwitch_Hash("ab"));
  // Long names wrap in 64 bits rather than saturating.
  const std::string long_name(40, 'z');
  uint64_t expected = 0;
  for (char c : long_name) expected = expected * 37 + static_cast<unsigned char>(c);
  EXPECT_EQ(KSwitch_Hash(long_name.c_str()), expected);
}

// A null file name equals an empty one. Only the two slashes are interchangeable; an underscore in
// the same place makes a different name.
TEST(SwitchSameFile, IgnoresCaseAndTheKindOfSeparator) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"src/a.cpp", "SRC\\A.CPP", true},
      {"src\\a.cpp", "src/a.cpp", true},
      {nullptr, "", true},
      {nullptr, nullptr, true},
      {"src/a.cpp", "src/a.cppx", false},
      {"src/a", "src_a", false},
      {"a", nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KSwitch_SameFile(c.a, c.b), c.same)
        << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
  }
}

TEST_F(SwitchRegistryTest, EveryRecordOfTheSectionIsRegisteredOnceAtTheFirstRead) {
  // This lookup has to come before any read: it shows that the section's records are unknown until
  // KSwitch_GetValue brings them in, including those that were not themselves read.
  EXPECT_EQ(KSwitch_Find("KswRegistryOff"), nullptr);
  EXPECT_EQ(KSwitch_GetValue(&KswRegistryOn), 1);
  EXPECT_EQ(KSwitch_Find("kswregistryoff"), &KswRegistryOff);
  EXPECT_EQ(KSwitch_Find("SampleKSwitch")->value, 0);
  ASSERT_NE(KSwitch_Find("HostProcessorsEnvVariable"), nullptr);
  EXPECT_EQ(KSwitch_Find("HostProcessorsEnvVariable")->value, 1);
  EXPECT_EQ(KswRegistryOff.registered, 1);
  EXPECT_EQ(KswRegistryOff.real_switch_ptr, &KswRegistryOff);
  EXPECT_EQ(KswRegistryOff.used, 0);

  uint32_t count = 0;
  KSwitch** all = nullptr;
  KSwitch_GetAll(&count, &all);
  // The array belongs to the caller, so the pointers are copied before it is released through
  // gen_free_hook.
  std::vector<KSwitch*> records(all, all + count);
  gen_free_hook(all);
  // The four are the two records defined above and the two looked up by name; the program may
  // define more, hence no exact count.
  EXPECT_GE(count, 4u);
  for (KSwitch* expected : {&KswRegistryOn, &KswRegistryOff, KSwitch_Find("SampleKSwitch")}) {
    EXPECT_EQ(std::count(records.begin(), records.end(), expected), 1);
  }
  EXPECT_TRUE(capture.messages().empty());
}

// Reading a record before init() registers it and sets used_before_init. KswRegistryOn is first
// read after init(), so it is marked as used but not as used early.
TEST_F(SwitchRegistryTest, ARecordReadBeforeInitialisationIsRegisteredAndMarked) {
  KSwitch late = local_switch("KswLateRecord", 0);
  EXPECT_EQ(KSwitch_GetValue(&late), 0);
  EXPECT_EQ(late.registered, 1);
  EXPECT_EQ(late.real_switch_ptr, &late);
  EXPECT_EQ(late.used, 1);
  EXPECT_EQ(late.used_before_init, 1);
  EXPECT_EQ(KSwitch_Find("KSWLATERECORD"), &late);

  ArgVector args({"prog"});
  init(args);
  EXPECT_EQ(KSwitch_GetValue(&KswRegistryOn), 1);
  EXPECT_EQ(KswRegistryOn.used, 1);
  EXPECT_EQ(KswRegistryOn.used_before_init, 0);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(SwitchRegistryTest, AnUnregisteredRecordAfterInitialisationIsAnErrorThatReadsAsOn) {
  ArgVector args({"prog"});
  init(args);
  KSwitch stray = local_switch("KswStray", 0);
  // The record holds 0 but reads as 1, and the later set leaves it at 0. Each of the two calls
  // reports its own error, and the process goes on.
  EXPECT_EQ(KSwitch_GetValue(&stray), 1);
  EXPECT_EQ(stray.registered, 0);
  KSwitch_SetValue(&stray, 1);
  EXPECT_EQ(stray.value, 0);
  EXPECT_EQ(messages_at(GEN_LEVEL_ERROR),
            (std::vector<std::string>{
                "Unregistered switch KswStray is being used after switch initialization is "
                "complete.\n",
                "Unregistered switch KswStray is being modified after switch initialization is "
                "complete.\n"}));
}

// The names differ only in case, and the files only in case and separator, with the same line, so
// both records count as one definition. The second reads 0 from the first despite its own 1, and
// setting through the second changes the first. Its own source stays compiled in, while its source
// name is taken from the first.
TEST_F(SwitchRegistryTest, OneDefinitionCompiledTwiceSharesTheFirstRecordsValue) {
  KSwitch first = local_switch("KswTwice", 0, "src/x.cpp", 7);
  KSwitch second = local_switch("kswtwice", 1, "SRC\\X.CPP", 7);
  EXPECT_EQ(KSwitch_GetValue(&first), 0);
  EXPECT_EQ(KSwitch_GetValue(&second), 0);
  EXPECT_EQ(second.real_switch_ptr, &first);
  KSwitch_SetValue(&second, 1);
  EXPECT_EQ(first.value, 1);
  EXPECT_EQ(first.source, KSWITCH_SOURCE_RUNTIME);
  EXPECT_EQ(second.value, 1);
  EXPECT_EQ(second.source, KSWITCH_SOURCE_COMPILED_IN);
  EXPECT_STREQ(KSwitch_SourceName(&second), "Runtime");
}

TEST_F(SwitchRegistryTest, NamesSharingABucketAreAllRegisteredAndFound) {
  std::map<uint64_t, std::vector<std::string>> buckets;
  std::vector<std::string> names;
  // Generates names until three fall into one bucket, which ends the loop by filling names. It
  // must end, since 2 * ksw_db_size + 1 names cannot be spread with at most two in each bucket.
  for (int i = 0; names.empty(); ++i) {
    std::string name = "KswBucket" + std::to_string(i);
    std::vector<std::string>& bucket = buckets[KSwitch_Hash(name.c_str()) % ksw_db_size];
    bucket.push_back(name);
    if (bucket.size() == 3) names = bucket;
  }
  std::vector<KSwitch> records;
  for (const std::string& name : names) records.push_back(local_switch(name.c_str(), 1));
  // Registration waits until the vector is complete, because the registry keeps the address of
  // each record and a later push_back could move them.
  for (KSwitch& record : records) EXPECT_EQ(KSwitch_GetValue(&record), 1);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(KSwitch_Find(names[i].c_str()), &records[i]) << names[i];
  }
}

TEST_F(SwitchRegistryTest, SourceNamesFollowTheCarryingRecord) {
  const char* expected[] = {"Compiled In",  "Environment Variable", "KSW File",
                            "Command Line", "Command Line Arg",     "Runtime",
                            "Unknown"};
  KSwitch record = local_switch("KswNamed", 0);
  // The position in expected is the source value. Index 6 is already past the named sources, and
  // 99 checks a value far beyond them.
  for (uint32_t source = 0; source < std::size(expected); ++source) {
    record.source = source;
    EXPECT_STREQ(KSwitch_SourceName(&record), expected[source]);
  }
  record.source = 99;
  EXPECT_STREQ(KSwitch_SourceName(&record), "Unknown");
}

TEST_F(SwitchRegistryTest, TheSwitchFileIsNamedAfterTheModuleThatHoldsTheRegistry) {
  // Removes the fixture's svc_x.dll override so that the real module path is returned. The
  // registry is linked into the test program, so that path must lead to the running executable;
  // equivalent() compares the files and not the spelling of their paths.
  KSwitch_SetModuleFileNameForTesting(nullptr);
  const std::filesystem::path module = KSwitch_GetModuleFileName();
  EXPECT_TRUE(module.is_absolute()) << module;
  EXPECT_TRUE(std::filesystem::equivalent(module, std::filesystem::read_symlink("/proc/self/exe")))
      << module;
}

using SwitchRegistryDeathTest = SwitchRegistryBase;

TEST_F(SwitchRegistryDeathTest, ConflictingDefinitionsEndTheProcess) {
  EXPECT_EXIT(
      {
        KSwitch first = local_switch("KswClash", 0, "src/a.cpp", 10);
        KSwitch second = local_switch("KswClash", 0, "src\\A.cpp", 20);
        KSwitch_GetValue(&first);
        KSwitch_GetValue(&second);
      },
      testing::ExitedWithCode(1),
      "Error: KSwitch KswClash is defined on multiple lines of the same file: "
      "src/a.cpp#\\(20,10\\)\n");
  EXPECT_EXIT(
      {
        KSwitch first = local_switch("KswClash", 0, "src/a.cpp", 10);
        KSwitch second = local_switch("KswClash", 0, "src/b.cpp", 10);
        KSwitch_GetValue(&first);
        KSwitch_GetValue(&second);
      },
      testing::ExitedWithCode(1),
      "Error: KSwitch KswClash is defined in multiple files \\(src/b.cpp, src/a.cpp\\)\n");
}

// Registering explicitly after init() ends the process, whereas merely reading an unregistered
// record at that point reports an error and continues.
TEST_F(SwitchRegistryDeathTest, RegistrationAfterInitialisationEndsTheProcess) {
  EXPECT_EXIT(
      {
        ArgVector args({"prog"});
        init(args);
        KSwitch late = local_switch("KswTooLate", 0);
        KSwitch_Register(&late);
      },
      testing::ExitedWithCode(1),
      "Switch KswTooLate being registered after initialization is complete.\n");
}

// A null name ends the process with exit code 1, unlike an unknown name, for which KSwitch_Find
// returns null.
TEST_F(SwitchRegistryDeathTest, ANameThatMatchesNoSwitchMustBeGiven) {
  EXPECT_EXIT(KSwitch_Find(nullptr), testing::ExitedWithCode(1),
              "Assertion \\(name != \\(\\(void \\*\\)0\\)\\) failed in '../src/shared/gen_switch' "
              "on line 72");
}

}  // namespace
