/*
 * Checks both directions of response files: an argument @@file is replaced by the lines of that
 * file, and a vector that is too long is written to a file and replaced by one such argument.
 * ResponseFiles runs expansions on files in its own directory. ResponseFileWriting builds on it
 * and also points the temporary directory to that place, so that a written file can be found and
 * expanded again. The functions work on null-terminated vectors, which ArgVector supplies and
 * continues to own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/indgen_testing.h"
#include "shared/indgensys.h"
#include "support/env_guard.h"
#include "support/program_name.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A null-terminated argument vector over copies of the texts, owned by the test.
class ArgVector {
 public:
  // The pointers lead into the copied texts, so they are taken once _texts is complete. A copy of
  // the object would still point into the texts of the original.
  explicit ArgVector(const Args& args) : _texts(args) {
    for (std::string& t : _texts) _pointers.push_back(t.data());
    _pointers.push_back(nullptr);
  }
  // Gives writable slots, because gen_write_atat replaces entries in place.
  char** get() { return _pointers.data(); }
  // Leaves out the null terminator.
  int32_t count() const { return static_cast<int32_t>(_texts.size()); }

 private:
  Args _texts;
  std::vector<char*> _pointers;
};

// The entries of a vector up to its null terminator.
Args entries(char* const* argv) {
  Args out;
  for (char* const* p = argv; *p != nullptr; ++p) out.emplace_back(*p);
  return out;
}

class ResponseFiles : public ::testing::Test {
 protected:
  // The entries gen_expand_atat makes of args; the new vector is released.
  Args expand(const Args& args) {
    ArgVector argv(args);
    // Starts at a value that no vector size can equal, so a count that is not filled in fails the
    // check below.
    int32_t count = -1;
    char** out = gen_expand_atat(argv.get(), argv.count(), &count);
    Args result = entries(out);
    EXPECT_EQ(count, static_cast<int32_t>(result.size()));
    // When nothing was expanded the input vector itself comes back, and that one belongs to argv.
    // The entries were copied before this point, so releasing the new vector does not touch the
    // result.
    if (out != argv.get()) gen_free_hook(out);
    return result;
  }

  std::string at(const std::string& name) const { return "@@" + dir.file(name); }

  ktxtest::TempDir dir;
};

TEST_F(ResponseFiles, ArgumentsOfTheFileTakeThePlaceOfTheAtAtArgument) {
  dir.write("f", "-a\n-b\n");
  EXPECT_EQ(expand({"prog", at("f"), "x"}), (Args{"prog", "-a", "-b", "x"}));
  EXPECT_TRUE(fs::exists(dir.file("f")));
}

// The marker works from inside the file as well as from the command line, before or after the @@
// argument. It does not show up in the result in either case.
TEST_F(ResponseFiles, MarkerIsRemovedAndDeletesTheFile) {
  dir.write("f", "-remove_atatfile\n-a\n-b\n");
  EXPECT_EQ(expand({"prog", at("f"), "x"}), (Args{"prog", "-a", "-b", "x"}));
  EXPECT_FALSE(fs::exists(dir.file("f")));

  dir.write("g", "-a\n");
  EXPECT_EQ(expand({"prog", "-remove_atatfile", at("g"), "-remove_atatfile"}),
            (Args{"prog", "-a"}));
  EXPECT_FALSE(fs::exists(dir.file("g")));
}

// Either \r or \n ends a line, and text after the last break is dropped: "-a\n-b" yields just -a.
// Leading blanks go and trailing ones stay, so "  -a b " becomes "-a b ", and lines of blanks
// yield nothing.
TEST_F(ResponseFiles, LinesAreReadUpToTheirBreaks) {
  struct Case {
    const char* text;
    Args expected;
  };
  const Case cases[] = {
      {"-a\n-b", {"prog", "-a", "x"}},
      {"no break", {"prog", "x"}},
      {"", {"prog", "x"}},
      {"  -a b \r\n\r\n \t \n\r-c\r", {"prog", "-a b ", "-c", "x"}},
      {"\n\n\n", {"prog", "x"}},
      {"-remove_atatfile\n", {"prog", "x"}},
  };
  for (const Case& c : cases) {
    // Written anew in each round, because a marker in the text deletes the file.
    dir.write("f", c.text);
    EXPECT_EQ(expand({"prog", at("f"), "x"}), c.expected) << c.text;
  }
}

TEST_F(ResponseFiles, MissingFilesAndEntryZeroStayAsTheyAre) {
  ArgVector argv({"prog", at("missing"), "x"});
  int32_t count = 0;
  // Without a file to read, the same pointer comes back and the count is still set, here from 0 to
  // 3.
  EXPECT_EQ(gen_expand_atat(argv.get(), argv.count(), &count), argv.get());
  EXPECT_EQ(count, 3);
  dir.write("f", "-a\n");
  // Entry 0 is the program's name, so it stays even though the file it names exists.
  EXPECT_EQ(expand({at("f"), "x"}), (Args{at("f"), "x"}));
  EXPECT_EQ(expand({"prog"}), Args{"prog"});
}

// One pass is made over the original arguments. If inserted lines were looked at again, the file
// that lists itself would be expanded without end.
TEST_F(ResponseFiles, ArgumentsReadFromAFileAreNotExpandedAgain) {
  dir.write("self", at("self") + "\n-y\n");
  dir.write("g", "-g\n");
  dir.write("f", at("g") + "\n");
  EXPECT_EQ(expand({"prog", at("self")}), (Args{"prog", at("self"), "-y"}));
  EXPECT_EQ(expand({"prog", at("f"), at("g"), at("self")}),
            (Args{"prog", at("g"), "-g", at("self"), "-y"}));
}

TEST_F(ResponseFiles, OneExpansionMovesTheIndexAndCount) {
  dir.write("f", "1\n2\n");
  dir.write("empty", "");
  ArgVector argv({"prog", "a", "@@f", "b"});
  int32_t index = 2;
  int32_t count = 4;
  // Replaces the one entry at index and leaves the input vector as it is, so it can be used again
  // below. The index moves to the last inserted entry, 2 + 2 - 1 = 3, and a loop that then adds
  // one goes on with "b". The count becomes 4 + 2 - 1 = 5.
  char** out = gen_expand_atat_one(dir.file("f").c_str(), argv.get(), &index, &count);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(entries(out), (Args{"prog", "a", "1", "2", "b"}));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(count, 5);
  gen_free_hook(out);

  index = 2;
  count = 4;
  // With no lines to insert, the index steps back to 2 + 0 - 1 = 1, so that the next step of a
  // loop does not miss "b".
  out = gen_expand_atat_one(dir.file("empty").c_str(), argv.get(), &index, &count);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(entries(out), (Args{"prog", "a", "b"}));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(count, 3);
  gen_free_hook(out);

  // An index equal to the count lies behind the last entry and is refused. For a missing file the
  // result is also null, and index and count keep their values.
  index = 4;
  count = 4;
  EXPECT_EQ(gen_expand_atat_one(dir.file("f").c_str(), argv.get(), &index, &count), nullptr);
  index = 2;
  EXPECT_EQ(gen_expand_atat_one(dir.file("missing").c_str(), argv.get(), &index, &count), nullptr);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(count, 4);
}

// The temporary directory is a fresh one, without a name override.
class ResponseFileWriting : public ResponseFiles {
 protected:
  // The reset comes after the changes to the environment, so that the next lookup of the temporary
  // directory sees them.
  ResponseFileWriting() {
    env.set("TMP", dir.path());
    env.unset("BUILDER_TEMPORARY_NAME");
    gen_tmpdir_reset_for_testing();
  }
  // Makes later tests look up the directory again, as the one used here goes away with the
  // fixture.
  ~ResponseFileWriting() override { gen_tmpdir_reset_for_testing(); }

  ktxtest::EnvGuard env;
};

// Three characters of text stay below the limit of 6, so neither the vector nor the directory
// changes. An empty vector is left alone even with a limit of 0.
TEST_F(ResponseFileWriting, ShortVectorsStayOnTheCommandLine) {
  ArgVector argv({"a", "bc"});
  gen_write_atat(argv.get(), 6);
  EXPECT_EQ(entries(argv.get()), (Args{"a", "bc"}));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  ArgVector none({});
  gen_write_atat(none.get(), 0);
  EXPECT_EQ(none.get()[0], nullptr);
}

TEST_F(ResponseFileWriting, LongVectorsGoThroughAFileAndComeBack) {
  ArgVector argv({"-a", "b c", "-d"});
  // The seven characters of text exceed the limit of 5. The vector is rewritten in place: its
  // first slot gets the @@ argument and the next one the null.
  gen_write_atat(argv.get(), 5);
  Args written = entries(argv.get());
  ASSERT_EQ(written.size(), 1u);
  ASSERT_EQ(written[0].rfind("@@" + dir.path() + "/kt_", 0), 0u) << written[0];
  std::string file = written[0].substr(2);
  EXPECT_EQ(file.substr(file.size() - 4), ".tmp");
  EXPECT_TRUE(fs::exists(file));
  // The new entry was allocated for the caller, unlike the old ones, which point into the texts of
  // argv.
  gen_free_hook(argv.get()[0]);

  // "b c" comes back whole because a line is one argument. The command line here has no marker, so
  // the file's removal shows that the writer put one into it.
  EXPECT_EQ(expand({"prog", "@@" + file, "z"}), (Args{"prog", "-a", "b c", "-d", "z"}));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ResponseFileWriting, AFileThatCannotBeOpenedEndsTheProcess) {
  EXPECT_EXIT(
      {
        ktxtest::ProgramNameGuard name("svc");
        env.set("BUILDER_TEMPORARY_NAME", "no/such/dir");
        ArgVector argv({"-a"});
        gen_write_atat(argv.get(), 0);
      },
      ::testing::ExitedWithCode(1), "svc: fatal: Can't open .*/no/such/dir\\.tmp for writing\n");
}

}  // namespace
