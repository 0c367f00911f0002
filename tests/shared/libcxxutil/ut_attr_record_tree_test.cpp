/*
 * Checks the tree side of attr_record: creating, finding, removing, sorting, moving and copying
 * children, the flags, and the dotted path of a record. Most tests build a small tree below a
 * local root, act on it and compare the names that child_names() collects by walking the siblings.
 * Several then create one more child, which lands last only if the operation left the end of the
 * sibling list right. ReaderRoot stands for the root of a reader, whose file list decides whether
 * a path gets a file prefix.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/libcxxutil/ut_attr_record.h"
#include "shared/libcxxutil/ut_stringlist.h"
#include "support/owned_text.h"

namespace {

using Names = std::vector<std::string>;
using ktxtest::take;

// The children's names in list order, after checking that each names this record as
// its parent.
Names child_names(const attr_record& record, bool skip_hidden = false) {
  Names names;
  for (attr_record* child = record.firstChild(skip_hidden); child != nullptr;
       child = child->nextSibling(skip_hidden)) {
    EXPECT_EQ(child->parent(), &record) << child->name();
    names.push_back(child->name());
  }
  // The count must agree with the walk under the same skip_hidden setting, so hidden children are
  // left out of both or of neither.
  EXPECT_EQ(record.countChildren(skip_hidden), names.size());
  return names;
}

// Creates the children in the given order and returns the last one, or null for an empty list. A
// repeated name makes another child, as createChild() does not reuse one.
attr_record* add_children(attr_record& record, const Names& names) {
  attr_record* last = nullptr;
  for (const std::string& name : names) last = record.createChild(name.c_str());
  return last;
}

// A reader's root as the reader builds it: unnamed, marked, knowing the files read.
class ReaderRoot : public attr_record {
 public:
  // The null name leaves the root unnamed. The mark alone does not give paths a file prefix; the
  // override of readerFiles() is needed as well.
  ReaderRoot() : attr_record(nullptr) { setFlag(kReaderRoot, true); }
  StringList files;

 protected:
  // Hands out the address of the live list, so a file appended later affects the paths asked for
  // after that.
  const StringList* readerFiles() const override { return &files; }
};

TEST(AttrRecordChildren, NullNameIsEmptyAndNotMapped) {
  attr_record root("root");
  attr_record* child = root.createChild(nullptr);
  EXPECT_STREQ(child->name(), "");
  // The unnamed child is in the sibling list but not in the lookup by name, so both "" and null
  // find nothing while firstChild() reaches it.
  EXPECT_EQ(root.findChild(""), nullptr);
  EXPECT_EQ(root.findChild(nullptr), nullptr);
  EXPECT_EQ(root.firstChild(false), child);
  EXPECT_EQ(child_names(root), (Names{""}));
  EXPECT_STREQ(attr_record(nullptr).name(), "");
}

TEST(AttrRecordChildren, SecondOfANameIsFoundAndRemovingEitherForgetsTheName) {
  for (int removed = 0; removed < 2; ++removed) {
    SCOPED_TRACE(removed);
    attr_record root("root");
    attr_record* first = root.createChild("a");
    attr_record* second = root.createChild("a");
    // A second child of the same name joins the list, and the lookup now leads to the newer one.
    EXPECT_EQ(root.findChild("a"), second);
    EXPECT_EQ(child_names(root), (Names{"a", "a"}));

    attr_record* gone = removed == 0 ? first : second;
    attr_record* kept = removed == 0 ? second : first;
    // With true the child is not handed back, so gone must not be used after this call.
    EXPECT_EQ(root.removeChild(gone, true), nullptr);
    // Removing either child drops the name from the lookup. With removed == 0 the child that stays
    // is the very one findChild() gave before, and it is still no longer found by name.
    EXPECT_EQ(root.findChild("a"), nullptr);
    EXPECT_EQ(root.firstChild(false), kept);
    EXPECT_EQ(kept->nextSibling(false), nullptr);
  }
}

TEST(AttrRecordChildren, RemovalKeepsTheListEnds) {
  const Names all{"a", "b", "c"};
  // Takes out the first, the middle and the last child in turn, so that both ends of the list and
  // the inner links are put to the test.
  for (size_t removed = 0; removed < all.size(); ++removed) {
    SCOPED_TRACE(all[removed]);
    attr_record root("root");
    add_children(root, all);
    attr_record* child = root.findChild(all[removed].c_str());
    // With false the child is detached and handed to the caller, who owns it from here on.
    std::unique_ptr<attr_record> detached(root.removeChild(child, false));
    ASSERT_EQ(detached.get(), child);
    EXPECT_EQ(detached->parent(), nullptr);
    EXPECT_EQ(detached->nextSibling(false), nullptr);
    // If c was removed and the list still ended at it, z would hang on the detached record and be
    // missing below.
    root.createChild("z");
    Names expected = all;
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(removed));
    expected.push_back("z");
    EXPECT_EQ(child_names(root), expected);
    EXPECT_EQ(root.findChild(all[removed].c_str()), nullptr);
  }
}

TEST(AttrRecordChildren, RemovingWhatIsNoChildChangesNothing) {
  attr_record root("root");
  attr_record other("other");
  attr_record* a = root.createChild("a");
  attr_record* grandchild = a->createChild("g");
  // Shares the name "a" with a real child of root, so a removal that went by name instead of by
  // record would take the wrong one.
  attr_record* foreign = other.createChild("a");
  EXPECT_EQ(root.removeChild(nullptr, true), nullptr);
  EXPECT_EQ(root.removeChild(grandchild, true), nullptr);
  EXPECT_EQ(root.removeChild(foreign, true), nullptr);
  EXPECT_EQ(root.removeChildByName("missing", true), nullptr);
  EXPECT_EQ(root.findChild("a"), a);
  EXPECT_EQ(a->findChild("g"), grandchild);
  EXPECT_EQ(other.findChild("a"), foreign);

  std::unique_ptr<attr_record> detached(root.removeChildByName("a", false));
  EXPECT_EQ(detached.get(), a);
  // a is still alive, held by detached, but has no parent any more, so root refuses it.
  EXPECT_EQ(root.removeChild(a, true), nullptr);
  EXPECT_EQ(root.firstChild(false), nullptr);
}

TEST(AttrRecordChildren, FindOrCreateReplaceAndNestedLookups) {
  attr_record root("root");
  attr_record* a = root.findOrCreateChild("a");
  EXPECT_EQ(root.findOrCreateChild("a"), a);
  attr_record* c = a->createChild("b")->createChild("c");
  // The nested lookups go down one name at a time and give null as soon as a step finds nothing.
  EXPECT_EQ(root.findChild2("a", "b"), a->findChild("b"));
  EXPECT_EQ(root.findChild3("a", "b", "c"), c);
  EXPECT_EQ(root.findChild3("a", "x", "c"), nullptr);
  EXPECT_EQ(root.findChild2("x", "b"), nullptr);

  // A sibling behind a makes it visible that the replacement goes to the end of the list and not
  // into the old place.
  root.createChild("after");
  a->addInt32("x", 1);
  // The old a and what is below it are not to be used from here on. The new record is recognised
  // by being empty, not by its address, since freed memory may be handed out again.
  attr_record* fresh = root.replaceChild("a");
  EXPECT_NE(fresh, nullptr);
  EXPECT_EQ(root.findChild("a"), fresh);
  EXPECT_EQ(fresh->attributeCount(), 0u);
  EXPECT_EQ(fresh->firstChild(false), nullptr);
  EXPECT_EQ(child_names(root), (Names{"after", "a"}));
  // With no child of that name to replace, this simply creates one.
  attr_record* added = root.replaceChild("new");
  EXPECT_EQ(root.findChild("new"), added);
}

TEST(AttrRecordChildren, HiddenChildrenAreSkippedOnlyWhenAsked) {
  attr_record root("root");
  add_children(root, {"a", "b", "c", "d"});
  // Hiding a and c covers a skip at the head of the list and one between two visible children.
  root.findChild("a")->setFlag(attr_record::kHidden, true);
  root.findChild("c")->setFlag(attr_record::kHidden, true);
  EXPECT_EQ(child_names(root, true), (Names{"b", "d"}));
  EXPECT_EQ(child_names(root, false), (Names{"a", "b", "c", "d"}));
  // With the last two hidden as well, the search for a visible child must run off the end and give
  // null.
  root.findChild("b")->setFlag(attr_record::kHidden, true);
  root.findChild("d")->setFlag(attr_record::kHidden, true);
  EXPECT_EQ(root.firstChild(true), nullptr);
  EXPECT_EQ(root.countChildren(true), 0u);
}

TEST(AttrRecordFlags, BitsAreIndependent) {
  attr_record record("r");
  record.setFlag(attr_record::kOpenBlock | 0x01, true);
  record.setFlag(attr_record::kMissingRequired, true);
  record.setFlag(attr_record::kOpenBlock, false);
  // Clearing kOpenBlock takes away its own bit only; 0x01 and kMissingRequired stay and together
  // make 0x21.
  EXPECT_EQ(record.flags(), 0x21);
  EXPECT_TRUE(record.hasFlag(attr_record::kMissingRequired));
  // Asked for several bits at once, hasFlag() wants them all; kMissingRequired is set but
  // kOpenBlock is not.
  EXPECT_FALSE(record.hasFlag(attr_record::kMissingRequired | attr_record::kOpenBlock));
}

// One call of sortChildren() and the order it should give. The keys are attribute names, and a
// null key is not used.
struct SortCase {
  const char* what;
  const char* key1;
  const char* key2;
  bool ignore_case;
  // Decides what stands in for a missing key1: with one key the child's own name, with two keys
  // its key2 text.
  bool fall_back;
  Names expected;
};

// Children, each with its optional str attributes k1 and k2; "w" holds an int32 k1, which
// counts as missing.
void add_sort_children(attr_record& root) {
  struct Child {
    const char* name;
    const char* k1;
    const char* k2;
  };
  // The values are picked so that the modes differ: "Z" sorts first by character code but last
  // when case is ignored, and "w2" falls between the names w and y.
  const Child children[] = {{"x", "w2", nullptr}, {"y", nullptr, "b"}, {"Z", "1", "z"},
                            {"w", nullptr, "a"}, {"v", nullptr, nullptr}};
  for (const Child& c : children) {
    attr_record* child = root.createChild(c.name);
    if (c.k1 != nullptr) child->setString("k1", c.k1);
    if (c.k2 != nullptr) child->setString("k2", c.k2);
  }
  root.findChild("w")->setInt32("k1", 0);
}

TEST(AttrRecordSort, KeysFallBacksAndCase) {
  // With two keys and no fall back, Z ("1") and x ("w2") come first by k1; the rest follow by k2,
  // w ("a") before y ("b"), and v, which has neither, is last. With fall back the compared texts
  // are 1, a, b and w2, giving Z, w, y, x and again v at the end.
  const SortCase cases[] = {
      {"names", nullptr, nullptr, false, false, {"Z", "v", "w", "x", "y"}},
      {"names ignoring case", nullptr, nullptr, true, false, {"v", "w", "x", "y", "Z"}},
      {"one key, missing last by name", "k1", nullptr, false, false, {"Z", "x", "v", "w", "y"}},
      {"one key falling back to the name", "k1", nullptr, false, true, {"Z", "v", "w", "x", "y"}},
      {"two keys", "k1", "k2", false, false, {"Z", "x", "w", "y", "v"}},
      {"two keys falling back to the second", "k1", "k2", false, true, {"Z", "w", "y", "x", "v"}},
      {"second key alone orders nothing", nullptr, "k2", false, false, {"Z", "v", "w", "x", "y"}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.what);
    attr_record root("root");
    add_sort_children(root);
    root.sortChildren(c.key1, c.key2, c.ignore_case, c.fall_back);
    Names expected = c.expected;
    // Lands last only if the sort also updated the end of the list.
    root.createChild("end");
    expected.push_back("end");
    EXPECT_EQ(child_names(root), expected);
    // The lookup by name and the attributes must survive the reordering.
    EXPECT_EQ(root.findChild("x")->getString("k1", nullptr), std::string("w2"));
  }
}

TEST(AttrRecordSort, FallBackToNameMixesWithKeyTexts) {
  attr_record root("root");
  add_children(root, {"b", "a", "d"});
  root.findChild("a")->setString("k", "c");
  root.findChild("d")->setString("k", "a");
  // b has no k and is compared by its name, so the texts are "a" for d, "b" for b and "c" for a,
  // giving d, b, a.
  root.sortChildren("k", nullptr, false, true);
  EXPECT_EQ(child_names(root), (Names{"d", "b", "a"}));
  root.sortChildrenByName();
  EXPECT_EQ(child_names(root), (Names{"a", "b", "d"}));
}

TEST(AttrRecordSort, FewerThanTwoChildrenStayAsTheyAre) {
  attr_record root("root");
  // The first sort meets no children and the second just one; the child created after each shows
  // that the list can still grow.
  root.sortChildrenByName();
  root.createChild("only");
  root.sortChildren("k", "k2", true, true);
  root.createChild("next");
  EXPECT_EQ(child_names(root), (Names{"only", "next"}));
}

TEST(AttrRecordMoveToFront, LastMatchEndsFirst) {
  struct Case {
    Names before;
    Names after;
  };
  const Case cases[] = {
      {{"a", "x1", "b", "x2", "x3"}, {"x3", "x2", "x1", "a", "b"}},
      {{"x1", "a", "x2"}, {"x2", "x1", "a"}},
      {{"a", "b"}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    attr_record root("root");
    for (const std::string& name : c.before) {
      // Names starting with x all become children named "x"; the id attribute keeps the full text
      // so that they can be told apart.
      attr_record* child = root.createChild(name[0] == 'x' ? "x" : name.c_str());
      child->setString("id", name.c_str());
    }
    // Matches go to the front one by one in list order, so x1, x2, x3 end up reversed, while a and
    // b keep their order.
    root.moveToFront("x");
    // A null name matches nothing and moves nothing.
    root.moveToFront(nullptr);
    root.createChild("end")->setString("id", "end");
    Names ids;
    for (attr_record* child = root.firstChild(false); child != nullptr;
         child = child->nextSibling(false)) {
      ids.push_back(child->getString("id", ""));
    }
    Names expected = c.after;
    expected.push_back("end");
    EXPECT_EQ(ids, expected);
  }
}

TEST(AttrRecordCopies, CopyChildShallowAndDeep) {
  attr_record root("root");
  attr_record* source = root.createChild("src");
  // Neither bit may reach the shallow copy, whose flags must be 0.
  source->setFlag(attr_record::kHidden | 0x01, true);
  source->createChild("inner")->createChild("leaf")->addInt32("v", 7);

  attr_record* shallow = root.copyChild(source, false, "shallow");
  EXPECT_STREQ(shallow->name(), "shallow");
  EXPECT_EQ(shallow->flags(), 0);
  EXPECT_EQ(shallow->firstChild(false), nullptr);

  // A null name means the source's own name. There are then two children called "src", and the
  // lookup gives the newer one, the copy.
  attr_record* deep = root.copyChild(source, true, nullptr);
  EXPECT_STREQ(deep->name(), "src");
  EXPECT_EQ(root.findChild("src"), deep);
  EXPECT_EQ(child_names(root), (Names{"src", "shallow", "src"}));
  attr_record* leaf = deep->findChild2("inner", "leaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->getInt32("v", 0), 7);
  // Changing the leaf of the copy must leave the source's leaf at 7, which shows that the lower
  // levels are copied and not shared.
  leaf->setInt32("v", 8);
  EXPECT_EQ(source->findChild2("inner", "leaf")->getInt32("v", 0), 7);
  EXPECT_EQ(root.copyChild(nullptr, true, "none"), nullptr);
}

TEST(AttrRecordCopies, CopyIntoItselfOrADescendantEnds) {
  attr_record root("root");
  attr_record* a = root.createChild("a");
  a->createChild("b");
  // The copy becomes a child of the very record being copied. It may take over only the children
  // that were there before, here a, or it would go on copying itself without end.
  attr_record* copy = root.copyChild(&root, true, "copy");
  EXPECT_EQ(child_names(root), (Names{"a", "copy"}));
  EXPECT_EQ(child_names(*copy), (Names{"a"}));
  EXPECT_NE(copy->findChild2("a", "b"), nullptr);

  // Here the copy lands below a, inside the tree being copied. The a within it holds only b and
  // not the new record, so the copying ends.
  attr_record* nested = a->copyChild(&root, true, nullptr);
  EXPECT_EQ(child_names(*a), (Names{"b", "root"}));
  EXPECT_EQ(child_names(*nested), (Names{"a", "copy"}));
  EXPECT_EQ(child_names(*nested->findChild("a")), (Names{"b"}));
}

TEST(AttrRecordCopies, CloneIsAParentlessPlainRecord) {
  ReaderRoot reader;
  reader.files.append("F");
  reader.setFlag(attr_record::kOpenBlock | attr_record::kHidden | 0x1B, true);
  reader.createChild("c")->createChild("d");

  std::unique_ptr<attr_record> copy(reader.clone());
  EXPECT_EQ(copy->parent(), nullptr);
  // kHidden and the bits of 0x1B are carried over, but kOpenBlock and the reader mark are not.
  EXPECT_EQ(copy->flags(), attr_record::kHidden | 0x1B);
  attr_record* d = copy->findChild2("c", "d");
  ASSERT_NE(d, nullptr);
  // In the clone the unnamed root is an ordinary top record, whose empty name gives the leading
  // dot. The reader's own path drops the root and puts the file in front.
  EXPECT_EQ(take(d->pathText(true)), ".c.d");
  EXPECT_EQ(take(reader.findChild2("c", "d")->pathText(true)), "F:c.d");

  attr_record* child = reader.findChild("c");
  std::unique_ptr<attr_record> subtree(child->clone());
  EXPECT_EQ(subtree->parent(), nullptr);
  EXPECT_EQ(child_names(*subtree), (Names{"d"}));
}

TEST(AttrRecordPaths, NamesFromTheTopJoinedByDots) {
  attr_record top("top");
  attr_record* leaf = top.createChild("a")->createChild("b");
  EXPECT_EQ(take(leaf->pathText(true)), "top.a.b");
  // The argument matters only below a reader; with a plain top record both forms are alike.
  EXPECT_EQ(take(leaf->pathText(false)), "top.a.b");
  EXPECT_EQ(take(top.pathText(true)), "top");

  attr_record unnamed(nullptr);
  EXPECT_EQ(take(unnamed.createChild("c")->pathText(true)), ".c");
  EXPECT_EQ(take(unnamed.pathText(true)), "");
}

TEST(AttrRecordPaths, AReaderNamesItsOnlyFile) {
  ReaderRoot reader;
  attr_record* chip = reader.createChild("c90fl_chips")->createChild("chip");
  attr_record* c = reader.createChild("c");
  // No file has been read yet, so there is nothing to put in front even with true.
  EXPECT_EQ(take(chip->pathText(true)), "c90fl_chips.chip");

  reader.files.append("F");
  EXPECT_EQ(take(chip->pathText(true)), "F:c90fl_chips.chip");
  EXPECT_EQ(take(chip->pathText(false)), "c90fl_chips.chip");
  EXPECT_EQ(take(c->pathText(true)), "F:c");
  // The root itself adds no name, so the file prefix is all that is left.
  EXPECT_EQ(take(reader.pathText(true)), "F:");

  reader.files.append("G");
  // With two files it is no longer clear which one a record came from, so the prefix is left out
  // again.
  EXPECT_EQ(take(c->pathText(true)), "c");

  // The files belong to the reader, not to a record that merely carries the mark.
  attr_record marked(nullptr);
  marked.setFlag(attr_record::kReaderRoot, true);
  // The mark still drops the empty root name, giving "c" and not ".c", but without the
  // readerFiles() override there is no file to name.
  EXPECT_EQ(take(marked.createChild("c")->pathText(true)), "c");
}

}  // namespace
