/*
 * Exercises splitting a command line into an argument vector and editing such vectors in place. A
 * vector here is a null-terminated array of C strings with a separate count, and the edit calls
 * take the addresses of both so that they can change either. The Vector class owns one array until
 * its scope ends, and texts() copies the elements into std::string values for comparison while
 * checking the terminator. Where a test needs a removed element, it holds that string in an owner
 * of its own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/libcxxutil/ut_stringlist.h"
#include "shared/libcxxutil/ut_system.h"
#include "support/owned_text.h"

namespace {

using Args = std::vector<std::string>;

// A vector made by the library, released with it.
class Vector {
 public:
  // The pointers borrow from texts, which outlives the constructor. The null pushed last is not
  // part of _count.
  explicit Vector(const Args& texts) {
    std::vector<const char*> pointers;
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    pointers.push_back(nullptr);
    _count = static_cast<int32_t>(texts.size());
    _argv = ut_copy_argv(pointers.data(), _count);
  }
  // Takes over an array the library already made, so the caller must not free it as well.
  Vector(char** argv, int32_t count) : _argv(argv), _count(count) {}
  ~Vector() { ut_free_argv(_argv); }
  // Two objects holding the same _argv would free it twice, hence no copies.
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;

  // Handing out the address lets an edit call store a new array here, so the destructor frees the
  // current one.
  char*** argv() { return &_argv; }
  int32_t* count() { return &_count; }
  // The elements up to the count; the entry at the count must be the null element.
  Args texts() const {
    Args out;
    for (int32_t i = 0; i < _count; ++i) out.emplace_back(_argv[i]);
    // With a count of 0 this reads entry 0, so even an empty vector needs an array that holds the
    // null.
    EXPECT_EQ(_argv[_count], nullptr);
    return out;
  }

 private:
  char** _argv;
  int32_t _count;
};

Args split(const char* line, bool dash, bool decode) {
  int32_t count = -1;
  char** argv = ut_split_command_line(line, &count, dash, decode);
  // The temporary Vector frees the library's array at the end of this statement, after texts() has
  // copied the strings.
  return Vector(argv, count).texts();
}

struct SplitCase {
  const char* line;
  bool dash;
  bool decode;
  Args expected;
};

TEST(UtSplitCommandLine, Table) {
  const SplitCase cases[] = {
      {"tool \"b c\" d", false, false, {"tool", "b c", "d"}},
      {"a\\ b c", false, false, {"a\\ b", "c"}},
      {"a\\ b c", false, true, {"a b", "c"}},
      {"'say \"hi\"' x", false, false, {"say \"hi\"", "x"}},
      {"\"it's\"", false, false, {"it's"}},
      {"   ", false, false, {""}},
      {"", false, false, {}},
      {" a", false, false, {"", "a"}},
      {"a \t b\t", false, false, {"a", "b"}},
      {"tool a", true, false, {"-tool", "a"}},
      {"a \"b c", false, false, {"a", "b c"}},
      {"a\\", false, true, {"a\\"}},
      {"x\\\"y z", false, false, {"x\\\"y", "z"}},
      {"x\\\"y z", false, true, {"x\"y", "z"}},
      {"a\\nb", false, true, {"a\nb"}},
      {"a\"b\"c", false, false, {"abc"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(split(c.line, c.dash, c.decode), c.expected) << c.line;
  }
}

TEST(UtSplitCommandLine, ManyElementsGrowTheSlots) {
  std::string line;
  Args expected;
  for (int i = 0; i < 45; ++i) {
    expected.push_back("e" + std::to_string(i));
    // A blank follows the last element too, and it must not add a 46th.
    line += expected.back() + " ";
  }
  EXPECT_EQ(split(line.c_str(), false, false), expected);
}

TEST(UtSplitCommandLine, ListDecodesAndIsNullWhenEmpty) {
  EXPECT_EQ(ut_split_command_line_to_list("", false), nullptr);
  // The list form has no decode flag: the escaped blank is decoded regardless, and true puts the
  // dash before the first element.
  std::unique_ptr<StringList> list(ut_split_command_line_to_list("t a\\ b", true));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_STREQ(list->head()->value.c_str(), "-t");
  EXPECT_STREQ(list->tail()->value.c_str(), "a b");
}

TEST(UtArgv, CopyTakesTheFirstCount) {
  const char* texts[] = {"a", "b", "c", nullptr};
  Vector copy(ut_copy_argv(texts, 2), 2);
  EXPECT_EQ(copy.texts(), (Args{"a", "b"}));
  // Differing pointers show that the strings were duplicated, so freeing the copy leaves the
  // literals alone.
  EXPECT_NE((*copy.argv())[0], texts[0]);
}

TEST(UtArgv, InsertAtEachIndexAndOutOfRange) {
  struct Case {
    int32_t index;
    Args expected;
  };
  // Valid indexes run from 0 to the count: 2 appends to two elements, while 3 and -1 change
  // nothing.
  const Case cases[] = {{0, {"x", "a", "b"}}, {1, {"a", "x", "b"}}, {2, {"a", "b", "x"}},
                        {3, {"a", "b"}},      {-1, {"a", "b"}}};
  for (const Case& c : cases) {
    Vector v({"a", "b"});
    ut_argv_insert(v.argv(), v.count(), c.index, "x");
    EXPECT_EQ(v.texts(), c.expected) << c.index;
  }
  Vector v({"a"});
  ut_argv_insert(v.argv(), v.count(), 0, nullptr);
  EXPECT_EQ(v.texts(), (Args{"a"}));
}

TEST(UtArgv, InsertAllKeepsOrderAndIgnoresEmptyOrBadIndex) {
  const char* texts[] = {"x", "y", nullptr};
  const char* none[] = {nullptr};
  Vector v({"a", "b"});
  ut_argv_insert_all(v.argv(), v.count(), 1, texts);
  EXPECT_EQ(v.texts(), (Args{"a", "x", "y", "b"}));
  // The vector now has four elements, so 5 is past the end. This call and the next two must leave
  // it as it is.
  ut_argv_insert_all(v.argv(), v.count(), 5, texts);
  ut_argv_insert_all(v.argv(), v.count(), 0, none);
  ut_argv_insert_all(v.argv(), v.count(), 0, nullptr);
  EXPECT_EQ(v.texts(), (Args{"a", "x", "y", "b"}));
}

TEST(UtArgv, RemoveLeavesTheStringToTheCaller) {
  Vector v({"a", "b", "c"});
  // The pointer is taken before the removal, because afterwards the vector no longer refers to the
  // string.
  ktxtest::Owned removed((*v.argv())[1]);
  ut_argv_remove(v.argv(), v.count(), 1);
  EXPECT_EQ(v.texts(), (Args{"a", "c"}));
  EXPECT_STREQ(removed.get(), "b");
  // Two elements are left, so index 2 is out of range here, although an insert would accept it.
  ut_argv_remove(v.argv(), v.count(), 2);
  ut_argv_remove(v.argv(), v.count(), -1);
  EXPECT_EQ(v.texts(), (Args{"a", "c"}));
}

TEST(UtArgv, RemoveStringTakesTheFirstEqual) {
  Vector v({"a", "b", "a"});
  EXPECT_TRUE(ut_argv_remove_string(v.argv(), v.count(), "a"));
  EXPECT_EQ(v.texts(), (Args{"b", "a"}));
  EXPECT_FALSE(ut_argv_remove_string(v.argv(), v.count(), "z"));
  EXPECT_FALSE(ut_argv_remove_string(v.argv(), v.count(), nullptr));
  // Named by its own pointer, the element passes to the caller.
  ktxtest::Owned own((*v.argv())[0]);
  EXPECT_TRUE(ut_argv_remove_string(v.argv(), v.count(), own.get()));
  EXPECT_EQ(v.texts(), (Args{"a"}));
  EXPECT_STREQ(own.get(), "b");
}

TEST(UtArgv, TakeOption) {
  Vector v({"a", "-f", "x", "b"});
  // Both the option and its value leave the vector, and the value passes to the caller.
  EXPECT_EQ(ktxtest::take(ut_argv_take_option(v.argv(), v.count(), "-f")), "x");
  EXPECT_EQ(v.texts(), (Args{"a", "b"}));

  // An option in last place has no value, so it stays in the vector and the result is null, as for
  // an absent option.
  Vector last({"a", "-f"});
  EXPECT_EQ(ut_argv_take_option(last.argv(), last.count(), "-f"), nullptr);
  EXPECT_EQ(ut_argv_take_option(last.argv(), last.count(), "-g"), nullptr);
  EXPECT_EQ(last.texts(), (Args{"a", "-f"}));
}

TEST(UtArgv, DashPrefixedAndFreeOfNull) {
  char* text = gen_strdup("tool");
  // The call gets the address because the longer text may need a new block; text must be read
  // again afterwards.
  ut_dash_prefixed(&text);
  EXPECT_EQ(ktxtest::take(text), "-tool");
  char* none = nullptr;
  ut_dash_prefixed(&none);
  EXPECT_EQ(none, nullptr);
  ut_free_argv(nullptr);
}

}  // namespace
