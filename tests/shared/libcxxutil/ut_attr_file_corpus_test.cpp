// The conformance corpus of the attribute-file language: each folder of tests/data/attr holds
// the files of one case, read from a copy of the folder as the working directory:
//   input.odb          the file read (and every file it includes);
//   options            optional lines: raw, size, intlists, export, define NAME=VALUE, and
//                      read FILE for each further file read into the same reader;
//   expected.tree      the result of each read, hadErrors and the dump of the tree;
//   expected.messages  the messages of the reads (none when absent);
//   expected.written   optional: what the writer writes for the tree.
// Every tree is then written and read back with the same options, which must give it again.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "shared/libcxxutil/ut_attr_file.h"
#include "ut_attr_file_fixture.h"

namespace {

using ktxtest::file_text;

struct Options {
  bool raw = false;
  bool size = false;
  bool int_lists = false;
  bool export_defines = false;
  std::vector<std::string> defines;
  std::vector<std::string> reads{"input.odb"};
};

// One option a line: a word, and for define and read the rest of the line.
Options options_of(const std::string& text) {
  Options o;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    size_t blank = line.find(' ');
    std::string word = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "raw") {
      o.raw = true;
    } else if (word == "size") {
      o.size = true;
    } else if (word == "intlists") {
      o.int_lists = true;
    } else if (word == "export") {
      o.export_defines = true;
    } else if (word == "define") {
      o.defines.push_back(rest);
    } else if (word == "read") {
      o.reads.push_back(rest);
    } else {
      ADD_FAILURE() << "unknown option " << line;
    }
  }
  return o;
}

void apply(const Options& o, attr_file& reader) {
  reader.setRawValues(o.raw);
  reader.setSizeSuffixes(o.size);
  reader.setIntLists(o.int_lists);
  reader.setExportDefines(o.export_defines);
  for (const std::string& d : o.defines) reader.defineAssignment(d.c_str());
}

std::vector<std::string> corpus_cases() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(KTX_ATTR_CORPUS)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class AttrCorpus : public ktxtest::AttrFileTest,
                   public ::testing::WithParamInterface<std::string> {
 protected:
  AttrCorpus() {
    std::filesystem::copy(std::string(KTX_ATTR_CORPUS) + "/" + GetParam(), dir.file("work"),
                          std::filesystem::copy_options::recursive);
    options = options_of(file_text("options").value_or(""));
  }

  // The result of each read of the case and hadErrors, one line each.
  std::string read_all(attr_file& reader) {
    apply(options, reader);
    std::string out;
    for (const std::string& name : options.reads) {
      out += "read " + name + ": " + (reader.read(name.c_str()) ? "ok" : "failed") + "\n";
    }
    return out + "hadErrors: " + (reader.hadErrors() ? "yes" : "no") + "\n";
  }

  Options options;
};

TEST_P(AttrCorpus, ReadWriteReadGivesTheExpectedTree) {
  const std::string written = dir.file("written.odb");
  std::string results;
  std::string tree;
  std::string messages;
  {
    ktxtest::MessageCapture capture;
    attr_file reader("corpus", nullptr, false);
    results = read_all(reader);
    tree = shown(ktxtest::dump_tree(reader.root()));
    messages = shown(ktxtest::dump_messages(capture.messages()));
    ASSERT_TRUE(reader.write(written.c_str()));
  }
  EXPECT_EQ(results + tree, file_text("expected.tree").value_or("<missing expected.tree>"));
  EXPECT_EQ(messages, file_text("expected.messages").value_or(""));
  std::string text = file_text(written).value_or("<not written>");
  if (auto expected = file_text("expected.written")) {
    EXPECT_EQ(shown(text), *expected);
  }

  ktxtest::MessageCapture capture;
  attr_file again("corpus", nullptr, false);
  apply(options, again);
  EXPECT_TRUE(again.read(written.c_str())) << text;
  EXPECT_EQ(shown(ktxtest::dump_tree(again.root())), tree) << text;
  EXPECT_EQ(ktxtest::dump_messages(capture.messages()), "") << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, AttrCorpus, ::testing::ValuesIn(corpus_cases()),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                           return param_info.param;
                         });

}  // namespace
