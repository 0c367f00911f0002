/*
 * Exercises reading, setting and removing a single environment variable. The fixture unsets that
 * variable before each test, and its guard prepares the starting value that a test needs. Writes
 * made by gen_setenv are read back with std::getenv rather than gen_getenv, so the setter is
 * judged without help from the getter.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "shared/indgensys.h"
#include "support/env_guard.h"

namespace {

constexpr const char* name = "KTX_TEST_ENV_VARIABLE";

class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override { guard.unset(name); }
  ktxtest::EnvGuard guard;
};

TEST_F(EnvTest, GetenvGivesTheDefaultForUnsetEmptyAndNullNames) {
  EXPECT_STREQ(gen_getenv(name, "dflt"), "dflt");
  guard.set(name, "");
  EXPECT_STREQ(gen_getenv(name, "dflt"), "dflt");
  EXPECT_STREQ(gen_getenv(nullptr, "dflt"), "dflt");
  guard.set(name, "value");
  EXPECT_STREQ(gen_getenv(name, "dflt"), "value");
}

TEST_F(EnvTest, GetenvNonemptyGivesNullUnlessThereIsAValue) {
  EXPECT_EQ(gen_getenv_nonempty(name), nullptr);
  guard.set(name, "");
  EXPECT_EQ(gen_getenv_nonempty(name), nullptr);
  guard.set(name, "v");
  EXPECT_STREQ(gen_getenv_nonempty(name), "v");
  EXPECT_EQ(gen_getenv_nonempty(""), nullptr);
  EXPECT_EQ(gen_getenv_nonempty(nullptr), nullptr);
}

TEST_F(EnvTest, SetenvSetsAndReplacesTheValue) {
  EXPECT_TRUE(gen_setenv(name, "one"));
  EXPECT_STREQ(std::getenv(name), "one");
  EXPECT_TRUE(gen_setenv(name, "two words=2"));
  EXPECT_STREQ(std::getenv(name), "two words=2");
}

TEST_F(EnvTest, SetenvWithAnEmptyOrNullValueRemovesTheVariable) {
  // The variable is set again in each round, so that both the empty and the null value have
  // something to remove.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    guard.set(name, "set");
    EXPECT_TRUE(gen_setenv(name, value));
    EXPECT_EQ(std::getenv(name), nullptr);
  }
}

TEST_F(EnvTest, SetenvRefusesNamesItCannotSetAndChangesNothing) {
  guard.set(name, "kept");
  for (const char* bad : {"", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(gen_setenv(bad, "x"));
  }
  // The name becomes KTX_TEST_ENV_VARIABLE=x. An equals sign ends the name in an environment
  // entry, so letting it through could overwrite the very variable that must stay at "kept".
  std::string with_equals = std::string(name) + "=x";
  EXPECT_FALSE(gen_setenv(with_equals.c_str(), "y"));
  EXPECT_STREQ(std::getenv(name), "kept");
}

}  // namespace
