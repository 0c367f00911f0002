/*
 * Checks how attr_file reads files into a record tree, handles macros and writes the tree out
 * again. The fixture makes a temporary work directory current, so inputs have short relative
 * names, and these appear unchanged in messages and paths. Reading tests write an input, read it,
 * and compare a dump of the tree with the captured messages; where hooks matter, they also compare
 * the calls logged in a Calls value. That value must outlive a reader that owns the hooks, because
 * destroying them writes to it. Writing tests compare the exact text of the output file.
 */
#include "shared/libcxxutil/ut_attr_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_attr_file_hooks.h"
#include "shared/libvp.h"
#include "support/capture.h"
#include "support/owned_text.h"
#include "ut_attr_file_fixture.h"

namespace {

using Texts = std::vector<std::string>;

// What the hooks were asked, and what they answer.
struct Calls {
  Texts approvals;
  Texts opens;
  Texts sections;
  // Paths for which approval is denied, compared with the exact text the hook receives.
  Texts refused;
  // A name the hooks open as this other file, with the plain runtime.
  std::string redirected;
  std::string redirect_to;
  // Stays -1 until the hooks are destroyed, then holds the flags they were destroyed with.
  int destroyed_with = -1;
};

// The record is on the heap and points to calls. Either a reader constructed with true owns it, or
// the test destroys it with bit zero set.
attr_file_hooks* recording_hooks(Calls& calls) {
  return new attr_file_hooks(
      &calls, [](void* data, int flags) { static_cast<Calls*>(data)->destroyed_with = flags; },
      nullptr, nullptr, nullptr,
      [](void* data, const char* including, const char* path, int32_t depth) {
        auto* c = static_cast<Calls*>(data);
        // Logged before the decision, so refused paths appear in approvals as well.
        c->approvals.push_back(std::string(including != nullptr ? including : "(null)") + " " +
                               path + " " + std::to_string(depth));
        for (const std::string& r : c->refused) {
          if (r == path) return false;
        }
        return true;
      },
      [](void* data, const char* path, const char* mode) {
        auto* c = static_cast<Calls*>(data);
        c->opens.push_back(std::string(path) + " " + mode);
        // Opens the substitute for reading whatever the mode, without going along the viewpath.
        if (c->redirected == path) return std::fopen(c->redirect_to.c_str(), "r");
        return V_fopen(path, mode);
      },
      [](void* data, FILE* stream, const char* prefix, bool flat) {
        // The quotes keep an empty prefix apart from a null one in the log.
        static_cast<Calls*>(data)->sections.push_back(
            std::string(prefix != nullptr ? "'" + std::string(prefix) + "'" : "null") +
            (flat ? " flat" : " nested"));
        std::fputs("# section\n", stream);
      });
}

class AttrFile : public ktxtest::AttrFileTest {
 protected:
  Texts message_texts() const {
    Texts out;
    for (const ktxtest::CapturedMessage& m : capture.messages()) out.push_back(m.text);
    return out;
  }

  std::string tree_of(attr_file& reader) { return ktxtest::dump_tree(reader.root()); }

  // Collects for the whole test. Tests that loop over cases declare a capture of their own inside
  // the loop, so that each pass counts only its own messages.
  ktxtest::MessageCapture capture;
};

// ---- Reading ----

TEST_F(AttrFile, ARefusedFileIsASuccessWithNothingRead) {
  write("input.odb", "x = 1\n");
  Calls calls;
  calls.refused = {"input.odb"};
  attr_file reader("test", recording_hooks(calls), true);
  // A refusal is not an error: the file is never opened, and the read still counts as successful.
  EXPECT_TRUE(reader.read("input.odb"));
  EXPECT_FALSE(reader.hadErrors());
  EXPECT_EQ(tree_of(reader), "");
  EXPECT_EQ(calls.approvals, Texts{"(null) input.odb 0"});
  EXPECT_TRUE(calls.opens.empty());
}

TEST_F(AttrFile, AMissingFileFailsSilently) {
  attr_file reader("test", nullptr, false);
  // A missing top file is told only by the result and hadErrors. A missing included file, by
  // contrast, gives a message.
  EXPECT_FALSE(reader.read("missing.odb"));
  EXPECT_TRUE(reader.hadErrors());
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_TRUE(reader.getFilesRead().empty());
}

TEST_F(AttrFile, TheHooksApproveAndOpenEveryFile) {
  write("input.odb", "%include \"one.odb\"\n%include_many \"many/*.odb\"\n%include \"no.odb\"\n");
  write("one.odb", "one = 1\n");
  write("no.odb", "no = 1\n");
  write("many/a.odb", "a = 1\n");
  write("many/b.odb", "b = 1\n");
  Calls calls;
  calls.refused = {"many/b.odb", "no.odb"};
  attr_file reader("test", recording_hooks(calls), true);
  EXPECT_TRUE(reader.read("input.odb"));
  EXPECT_EQ(tree_of(reader), "one int32 1\na int32 1\n");
  // The top file has depth 0 and a plain include depth 1, while matches of %include_many get depth
  // 2, though input.odb is still named as the including file. Both refused files are asked about
  // but do not reach opens.
  EXPECT_EQ(calls.approvals,
            (Texts{"(null) input.odb 0", "input.odb one.odb 1", "input.odb many/a.odb 2",
                   "input.odb many/b.odb 2", "input.odb no.odb 1"}));
  EXPECT_EQ(calls.opens, (Texts{"input.odb rt", "one.odb rt", "many/a.odb rt"}));
  StringList files;
  for (const char* name : {"input.odb", "one.odb", "many/a.odb"}) files.append(name);
  EXPECT_TRUE(reader.getFilesRead() == files);
}

TEST_F(AttrFile, OwnedHooksAreDestroyedWithTheReader) {
  Calls calls;
  { attr_file reader("test", recording_hooks(calls), true); }
  EXPECT_EQ(calls.destroyed_with, 3);
  attr_file_hooks* kept = recording_hooks(calls);
  // Cleared because the first reader has just set it to 3; a value still -1 then proves that the
  // second reader left the hooks alone.
  calls.destroyed_with = -1;
  { attr_file reader("test", kept, false); }
  EXPECT_EQ(calls.destroyed_with, -1);
  attr_file_hooks::destroy(kept, 3);
}

TEST_F(AttrFile, FilesReadAccumulateAndNameThePaths) {
  write("input.odb", "c { x = 1 }\n");
  write("second.odb", "d { y = 2 }\n");
  attr_file reader("test", nullptr, false);
  EXPECT_TRUE(reader.hasFlag(attr_record::kReaderRoot));
  EXPECT_EQ(reader.root(), &reader);
  ASSERT_TRUE(reader.read("input.odb"));
  EXPECT_EQ(ktxtest::take(reader.findChild("c")->pathText(true)), "input.odb:c");
  ASSERT_TRUE(reader.read("second.odb"));
  // The file name stands before the path only while a single file has been read. After the second
  // read it is gone, even for a record that came from the first.
  EXPECT_EQ(ktxtest::take(reader.findChild("c")->pathText(true)), "c");
  EXPECT_EQ(reader.getFilesRead().count(), 2);
}

TEST_F(AttrFile, ReadIntoAChildRecord) {
  write("input.odb", "x = 1\nsub { y = 2 }\n");
  attr_file reader("test", nullptr, false);
  attr_record* target = reader.createChild("target");
  EXPECT_TRUE(reader.readInto("input.odb", target));
  EXPECT_EQ(tree_of(reader), "target {\n  x int32 1\n  sub {\n    y int32 2\n  }\n}\n");
}

TEST_F(AttrFile, MacrosOfAReadAreKeptOnlyWhenExported) {
  write("input.odb", "%define LOCAL 1\n");
  write("second.odb", "%ifdef LOCAL\nseen = 1\n%endif\n");
  attr_file plain("test", nullptr, false);
  plain.read("input.odb");
  plain.read("second.odb");
  EXPECT_EQ(tree_of(plain), "");
  EXPECT_EQ(plain.lookupMacro("LOCAL", false), nullptr);
  attr_file exporting("test", nullptr, false);
  exporting.setExportDefines(true);
  exporting.read("input.odb");
  exporting.read("second.odb");
  EXPECT_EQ(tree_of(exporting), "seen int32 1\n");
  // With exported macros __DIR__ remains after the read too; it is empty here, where both files
  // are named without a directory.
  EXPECT_STREQ(exporting.lookupMacro("__DIR__", false), "");
}

// ---- Hostile input ends with a message ----

TEST_F(AttrFile, DevicesAndPipesAreNotIncluded) {
  // Opening a pipe for reading normally waits for a writer, and none exists here, so a reader that
  // simply opened it would hang.
  ASSERT_EQ(mkfifo(dir.file("work/pipe").c_str(), 0600), 0);
  for (const char* name : {"/dev/zero", "pipe"}) {
    write("input.odb", std::string("x = 1\n%include \"") + name + "\"\n");
    ktxtest::MessageCapture local;
    attr_file reader("test", nullptr, false);
    EXPECT_FALSE(reader.read("input.odb")) << name;
    EXPECT_TRUE(reader.hadErrors());
    ASSERT_EQ(local.messages().size(), 1u) << name;
    EXPECT_EQ(local.messages()[0].text,
              std::string("\"input.odb\", line 2: error: could not open \"") + name + "\" ");
  }
}

// Here the hook has already delivered an open stream, so the check applies to the stream and not
// to the path, and the message differs from that of a failed open.
TEST_F(AttrFile, AStreamTheOwnerOpensMustBeARegularFile) {
  write("input.odb", "%include \"device.odb\"\n");
  Calls calls;
  calls.redirected = "device.odb";
  calls.redirect_to = "/dev/zero";
  attr_file reader("test", recording_hooks(calls), true);
  EXPECT_FALSE(reader.read("input.odb"));
  EXPECT_EQ(message_texts(),
            Texts{"\"input.odb\", line 1: error: \"device.odb\" is not a regular file"});
}

TEST_F(AttrFile, DeepParenthesesInAConditionEndWithAMessage) {
  const int deep = 100000;
  write("input.odb", "%if " + std::string(deep, '(') + "1" + std::string(deep, ')') +
                         "\nin = 1\n%endif\nafter = 1\n");
  attr_file reader("test", nullptr, false);
  // The condition that cannot be parsed skips its block, but reading goes on after %endif and
  // succeeds.
  EXPECT_TRUE(reader.read("input.odb"));
  EXPECT_EQ(tree_of(reader), "after int32 1\n");
  ASSERT_EQ(capture.messages().size(), 2u);
  EXPECT_EQ(capture.messages()[0].text, "parse error: expression nested too deeply");
}

TEST_F(AttrFile, ASelfReferencingIncludeNameEndsWithAMessage) {
  // X contains itself. Expanding "${X}/a.odb" once gives "${X}/x/a.odb"; the inner reference is
  // then recognized as recursion and left as text, and that name cannot be opened.
  write("input.odb", "%define X ${X}/x\n%include \"${X}/a.odb\"\n");
  attr_file reader("test", nullptr, false);
  EXPECT_FALSE(reader.read("input.odb"));
  EXPECT_EQ(message_texts(),
            (Texts{"macro recursion detected for: \"X\"",
                   "\"input.odb\", line 2: error: could not open \"${X}/x/a.odb\" "}));
}

TEST_F(AttrFile, BlocksNestDownTo256Levels) {
  struct DepthCase {
    std::string text;
    bool ok;
  };
  std::string blocks;
  std::string closes;
  for (int i = 0; i < attr_file::max_block_depth; ++i) {
    blocks += "a { ";
    closes += "} ";
  }
  std::string path = "a";
  // Starts at 1 because path already holds one name, so it ends with exactly max_block_depth
  // names. The ".x" added later is an attribute and not a level, whereas ".a.x" goes one level too
  // deep. Dotted names thus share the limit of nested braces.
  for (int i = 1; i < attr_file::max_block_depth; ++i) path += ".a";
  const DepthCase cases[] = {
      {blocks + "x = 1 " + closes + "\n", true},
      {blocks + "a { x = 1 } " + closes + "\n", false},
      {path + ".x = 1\n", true},
      {path + ".a.x = 1\n", false},
  };
  for (const DepthCase& c : cases) {
    write("input.odb", c.text);
    ktxtest::MessageCapture local;
    attr_file reader("test", nullptr, false);
    EXPECT_EQ(reader.read("input.odb"), c.ok) << c.text.substr(0, 20);
    if (!c.ok) {
      ASSERT_EQ(local.messages().size(), 1u);
      EXPECT_EQ(local.messages()[0].text,
                "\"input.odb\", line 1: parse error: blocks nested too deeply");
    }
  }
}

// ---- Macros ----

TEST_F(AttrFile, MacroOperations) {
  attr_file reader("test", nullptr, false);
  reader.defineMacro("M", "m");
  reader.defineMacro("N", nullptr);
  // Only the first '=' separates name and value, so A becomes "1=2". An empty value and a missing
  // '=' both define an empty macro.
  reader.defineAssignment("A=1=2");
  reader.defineAssignment("B=");
  reader.defineAssignment("C");
  reader.defineIntMacro("I", -5);
  attr_record values("values");
  values.addString("S", "text");
  // Only string attributes pass on their value: J is defined from the integer 3 but stays empty.
  values.addInt32("J", 3);
  reader.defineFromRecord(&values);
  reader.defineFromRecord(nullptr);
  const std::pair<const char*, const char*> expected[] = {
      {"M", "m"}, {"N", ""}, {"A", "1=2"}, {"B", ""}, {"C", ""}, {"I", "-5"}, {"S", "text"},
      {"J", ""},
  };
  for (const auto& [name, value] : expected) EXPECT_STREQ(reader.lookupMacro(name, true), value);
  EXPECT_EQ(reader.lookupMacro("NOPE", true), nullptr);
  EXPECT_EQ(reader.lookupMacro(nullptr, true), nullptr);
  // The flag true asks for a report when a name is unknown. Macros that are defined but empty add
  // no message, so just the two failed lookups appear.
  EXPECT_EQ(message_texts(), (Texts{"macro not defined(NOPE) ...", "macro not defined() ..."}));

  attr_file other("other", nullptr, false);
  other.defineMacro("M", "other");
  other.defineMacro("ONLY", "1");
  // Merging adds names that are missing and keeps existing ones, so M remains "m" while ONLY is
  // taken over.
  reader.mergeMacros(&other);
  reader.mergeMacros(nullptr);
  EXPECT_STREQ(reader.lookupMacro("M", false), "m");
  EXPECT_STREQ(reader.lookupMacro("ONLY", false), "1");
}

TEST_F(AttrFile, PredefinedMacrosNameTheInstallation) {
  attr_file reader("test", nullptr, false);
  const std::string install = dir.file("install");
  EXPECT_STREQ(reader.lookupMacro("__QUILB_HOST__", false), "linux64");
  // The other side is a std::string, so the text is compared and not the pointer.
  EXPECT_EQ(reader.lookupMacro("__TOOLS_DIR__", false), install);
  EXPECT_EQ(reader.lookupMacro("__QUILB_DIR__", false), install);
  EXPECT_EQ(reader.lookupMacro("_QUILB_DIR", false), install);
  EXPECT_EQ(reader.lookupMacro("__TARGET_DIR__", false), install + "/target");
  EXPECT_EQ(reader.lookupMacro("__QUILB_TARGET_DIR__", false), install + "/target");
  EXPECT_EQ(reader.lookupMacro("__TOOLS_DEFAULTS_DIR__", false), install + "/defaults");
  EXPECT_EQ(reader.lookupMacro("__QUILB_DEFAULTS_DIR__", false), install + "/defaults");
  EXPECT_EQ(reader.lookupMacro("__QUILB_WIN32_DEV_HOST__", false), nullptr);
  EXPECT_TRUE(capture.messages().empty());
}

// ---- Writing ----

struct QuoteCase {
  const char* name;
  const char* quoted;
};

TEST_F(AttrFile, NamesAreQuotedOnlyWhenNeeded) {
  // A '$' gets a backslash because it would otherwise begin a macro reference. An empty name stays
  // empty, without quotes.
  const QuoteCase cases[] = {
      {"abc_19", "abc_19"}, {"", ""},          {"a b", "\"a b\""},
      {"a$b", "\"a\\$b\""}, {"t\t", "\"t\\t\""}, {"q\"", "\"q\\\"\""},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(ktxtest::take(attr_file::quotedNameIfNeeded(c.name)), c.quoted) << c.name;
  }
  EXPECT_EQ(attr_file::quotedNameIfNeeded(nullptr), nullptr);
}

TEST_F(AttrFile, TheWriterWritesThroughTheHooksWithTheirSections) {
  write("input.odb", "x = 1\nc { y = 2\n d { } }\n");
  Calls calls;
  attr_file reader("test", recording_hooks(calls), true);
  ASSERT_TRUE(reader.read("input.odb"));
  // Drops the entries from reading, so that only the writer's open is left to compare.
  calls.opens.clear();
  ASSERT_TRUE(reader.write("out.odb"));
  EXPECT_EQ(calls.opens, Texts{"out.odb w"});
  // The root has a null prefix, its child c an empty one, and d inside c four blanks. Each section
  // is asked for before its record's lines.
  EXPECT_EQ(calls.sections, (Texts{"null nested", "'' nested", "'    ' nested"}));
  EXPECT_EQ(ktxtest::file_text(dir.file("work/out.odb")),
            "# section\nx = 1\n# section\nc {\n    y = 2\n# section\n    d {\n    }\n}\n");
}

TEST_F(AttrFile, FlatLinesForRawValues) {
  attr_file reader("test", nullptr, false);
  reader.setRawValues(true);
  attr_record* c = reader.createChild("c");
  c->addInt32("n", -5);
  c->addInt64("w", int64_t{1} << 40);
  c->addStringList("l", "a");
  c->createChild("d")->addString("s", "v$");
  // Added last but written first, since a record's own attributes come before those of its
  // children.
  reader.addString("top", nullptr);
  ASSERT_TRUE(reader.write("flat.odb"));
  // Each line carries the full dotted path. The 64-bit value 1 << 40 is written in hexadecimal,
  // and the list is reduced to dots.
  EXPECT_EQ(ktxtest::file_text(dir.file("work/flat.odb")),
            "top=\"\"\nc.n=-5\nc.w=0x10000000000\nc.l=...\nc.d.s=\"v\\$\"\n");
}

TEST_F(AttrFile, NestedValuesOfEveryKind) {
  attr_file reader("test", nullptr, false);
  reader.addInt64("small", 5);
  reader.addString("none", nullptr);
  reader.addInt32List("ints", -1);
  // Later elements are written unsigned, so -2 appears as 2^32 - 2 = 4294967294. Read back as 32
  // bits, it is -2 again.
  reader.appendToInt32List("ints", -2);
  reader.appendToInt32List("ints", 3);
  attr_value* odd = reader.addAttribute(9);
  odd->name = gen_strdup("odd");
  ASSERT_TRUE(reader.write("all.odb"));
  EXPECT_EQ(ktxtest::file_text(dir.file("work/all.odb")),
            "small = 0x5\nnone = \"\"\nints = { -1, 4294967294, 3 }\nodd = ...\n");
  // Taken out before the round trip, because the dots written for it carry no value to read back.
  reader.removeAttribute("odd");
  attr_file again("again", nullptr, false);
  again.setIntLists(true);
  ASSERT_TRUE(reader.write("all.odb"));
  ASSERT_TRUE(again.read("all.odb"));
  // A 64-bit value that fits 32 bits reads back as int32.
  EXPECT_EQ(tree_of(again), "small int32 5\nnone str \"\"\nints int32_list -1 -2 3\n");
}

TEST_F(AttrFile, AnEmptyTreeWritesNothing) {
  attr_file reader("test", nullptr, false);
  ASSERT_TRUE(reader.write("empty.odb"));
  // An empty text, not nullopt, shows that the file was still created.
  EXPECT_EQ(ktxtest::file_text(dir.file("work/empty.odb")), "");
}

TEST_F(AttrFile, WriteFailures) {
  attr_file reader("test", nullptr, false);
  // Gives the writer something to write; an empty tree would send no data to the device below.
  reader.addInt32("x", 1);
  EXPECT_FALSE(reader.write("no/such/dir/out.odb"));
  EXPECT_TRUE(capture.messages().empty());
  // On Linux /dev/full can be opened, but data sent to it fails as if the disk were full. That
  // failure gets a message, while the failed open above stays silent.
  EXPECT_FALSE(reader.write("/dev/full"));
  EXPECT_EQ(message_texts(), Texts{"failed when writing /dev/full"});
}

}  // namespace
