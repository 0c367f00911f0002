// Configuration trees: named records, each holding an ordered array of typed attributes and
// an ordered list of child records. The attribute-file reader builds them; configuration
// readers walk them with typed getters that fall back to the caller's default, so a lookup
// never fails. The required getters also warn and mark the record.
//
// Every text a record holds is its own heap text from the allocation hook; getters return
// pointers into those texts, valid while the attribute is unchanged.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_splay.h"
#include "shared/zpx_transport/zpx_sharedstring.h"

class StringList;

/// One element of a string list attribute; the text is owned by the cell.
struct AttrStringCell {
  AttrStringCell* next;
  char* text;
};

/// One element of an integer list attribute.
struct AttrInt32Cell {
  AttrInt32Cell* next;
  int32_t value;
};

/// One attribute: a kind, an owned name and a value of that kind. Entries live in their
/// record's array, which moves as it grows, so keep no entry pointer across an addition.
struct attr_value {
  enum Kind : uint8_t {
    kStr = 0,
    kInt32 = 1,
    kStrList = 2,
    kInt32List = 3,
    kInt64 = 4,
  };

  uint8_t kind;
  char* name;
  union {
    char* text;  // null only when set from null
    int32_t int32;
    int64_t int64;
    AttrStringCell* strings;
    AttrInt32Cell* ints;
  } value;
  // The last cell of a list, so that appends take one step.
  union {
    AttrStringCell* strings;
    AttrInt32Cell* ints;
  } tail;

  /// Releases the value (a text, or a chain with its texts) and clears value and tail;
  /// the kind and the name stay.
  void releaseValue();

  /// "str", "int32", "str_list", "int32_list" or "int64"; "" for any other kind.
  static const char* kindName(int kind);
  /// The cell after cell; null at the end and for null.
  static AttrStringCell* nextCell(const AttrStringCell* cell);
  /// The cell after cell; null at the end and for null.
  static AttrInt32Cell* nextCell(const AttrInt32Cell* cell);
  /// The text of cell; null for null.
  static const char* cellText(const AttrStringCell* cell);
};

/// A named record of a configuration tree. It owns its name, its attributes and its
/// children; the parent owns it. Children are kept in creation order; a map from name to
/// the most recently created child of that name finds them (unnamed children only by
/// iteration). Several attributes may share a name: by-name operations use the first.
class attr_record {
 public:
  enum Flag : uint8_t {
    kHidden = 0x04,           // skipped by child iteration and counting when asked
    kMissingRequired = 0x20,  // a required attribute was asked for and not found
    kOpenBlock = 0x40,        // a block the reader opened and has not yet closed
    kReaderRoot = 0x80,       // the root of a reader, which knows the files read
  };

  /// A parentless record named a copy of name ("" for null), with nothing in it.
  explicit attr_record(const char* name);
  /// Releases the name, the attributes and every child, in list order.
  virtual ~attr_record();
  attr_record(const attr_record&) = delete;
  attr_record& operator=(const attr_record&) = delete;

  // ---- The record ----

  /// The record's name, never null.
  const char* name() const { return _name; }
  /// The record that owns this one; null for a root.
  attr_record* parent() const { return _parent; }
  /// The flag bits.
  uint8_t flags() const { return _flags; }
  /// True when every bit of bits is set.
  bool hasFlag(uint8_t bits) const { return (_flags & bits) == bits; }
  /// Sets or clears bits.
  void setFlag(uint8_t bits, bool on);

  // ---- Children ----

  /// A new child named a copy of name, appended after the last; a named child becomes the
  /// one its name finds.
  attr_record* createChild(const char* name);
  /// The most recently created child of that name; null for a null or empty name or none.
  attr_record* findChild(const char* name);
  /// findChild(name), else createChild(name).
  attr_record* findOrCreateChild(const char* name);
  /// A new child of that name after destroying the one findChild(name) gives, if any.
  attr_record* replaceChild(const char* name);
  /// Unlinks child (null, or not a child of this record: nothing, null) and forgets its
  /// name; returns null after destroying it, else the child, now parentless.
  attr_record* removeChild(attr_record* child, bool destroy);
  /// removeChild(findChild(name), destroy).
  attr_record* removeChildByName(const char* name, bool destroy);
  /// findChild(a), then its findChild(b); null as soon as one is missing.
  attr_record* findChild2(const char* a, const char* b);
  /// findChild(a), then findChild(b), then findChild(c); null as soon as one is missing.
  attr_record* findChild3(const char* a, const char* b, const char* c);
  /// The number of children, hidden ones left out when skip_hidden is set.
  uint32_t countChildren(bool skip_hidden) const;
  /// The first child (not hidden, with skip_hidden); null when there is none.
  attr_record* firstChild(bool skip_hidden) const;
  /// The following sibling (not hidden, with skip_hidden); null at the end.
  attr_record* nextSibling(bool skip_hidden) const;
  /// Reorders the children by the str attributes key1 and key2 and the names; a child
  /// without a key text sorts after those with one.
  void sortChildren(const char* key1, const char* key2, bool ignore_case, bool fall_back);
  /// sortChildren(null, null, false, false): by name.
  void sortChildrenByName();
  /// Moves every child named name to the front, in list order, so the last ends first.
  void moveToFront(const char* name);

  // ---- Copies and merges ----

  /// A new parentless record with this name, the flags but open block and reader root,
  /// the attributes merged (override) and deep copies of the children.
  attr_record* clone() const;
  /// A new child named new_name (null: source's name) holding an exact copy of source's
  /// attributes, and with deep copies of its children; null for a null source.
  attr_record* copyChild(const attr_record* source, bool deep, const char* new_name);
  /// Sets each of source's attributes here, in order, with the setter of its kind, when
  /// override_present is set or no attribute of its name is here.
  void mergeAttributes(const attr_record* source, bool override_present);

  // ---- Paths ----

  /// A new text naming the record: "file:" when asked and the reader at the top read
  /// exactly one file, then the names from the top down joined by '.' (none after a
  /// reader root). The caller releases it.
  char* pathText(bool with_file) const;

  // ---- Attributes ----

  /// A new zeroed entry of that kind at the end of the array; the caller sets name and
  /// value.
  attr_value* addAttribute(uint8_t kind);
  /// The first entry named name; null for a null or empty name or none.
  attr_value* findAttribute(const char* name);
  /// The first entry named name; null for a null or empty name or none.
  const attr_value* findAttribute(const char* name) const;
  /// The first entry named name when it is of kind (an int32 entry also for int64);
  /// otherwise null after marking the record and warning that it is missing.
  attr_value* findRequired(const char* name, uint8_t kind);
  /// True when an entry named name exists, of any kind.
  bool hasAttribute(const char* name) const;
  /// True after removing the first entry named name; false when there was none.
  bool removeAttribute(const char* name);
  /// The first entry; null when there is none.
  const attr_value* firstAttribute() const;
  /// The entry after entry; null after the last or for an entry not of this record.
  const attr_value* nextAttribute(const attr_value* entry) const;
  /// The number of entries.
  uint32_t attributeCount() const { return _attr_count; }

  /// The entry's kind; -1 for null.
  static int attributeKind(const attr_value* entry);
  /// The entry's name; null for null.
  static const char* attributeName(const attr_value* entry);
  /// The text of a str entry, else null.
  static const char* attributeString(const attr_value* entry);
  /// The value of an int32 entry, else -1.
  static int32_t attributeInt32(const attr_value* entry);
  /// The value of an int64 entry, an int32 entry's value sign-extended, else -1.
  static int64_t attributeInt64(const attr_value* entry);
  /// The first cell of an int32_list entry, else null.
  static const AttrInt32Cell* attributeInt32List(const attr_value* entry);
  /// A new null-ended array of the texts of a str entry (one) or a non-empty str_list
  /// entry, copied when copy is set, and their number in *count; else null and 0. The
  /// caller releases the array (and with copy the texts).
  static char** toStringArray(const attr_value* entry, bool copy, int32_t* count);
  /// An int32 entry's value != 0; a str entry equal, after leading white space and
  /// ignoring ASCII case, to "yes", "on", "1" or "true"; else false.
  static bool truthValue(const attr_value* entry);

  // ---- Typed getters: the required forms warn when they fall back ----

  /// The text of the str attribute name, else dflt with a warning.
  const char* getRequiredString(const char* name, const char* dflt);
  /// The text of the str attribute name, else dflt.
  const char* getString(const char* name, const char* dflt) const;
  /// gen_quote_dq of getRequiredString; a new text the caller releases.
  char* getRequiredQuotedString(const char* name, const char* dflt);
  /// gen_escape of getRequiredString; a new text the caller releases.
  char* getRequiredEscapedString(const char* name, const char* dflt);
  /// getRequiredString, after checkFilename on the result.
  const char* getRequiredFilename(const char* name, const char* dflt);
  /// getString, after checkFilename on the result.
  const char* getFilename(const char* name, const char* dflt) const;
  /// The value of the int32 attribute name, else dflt with a warning.
  int32_t getRequiredInt32(const char* name, int32_t dflt);
  /// The value of the int32 attribute name, else dflt.
  int32_t getInt32(const char* name, int32_t dflt) const;
  /// getInt32Lenient; warns only when the attribute is neither int32 nor str.
  int32_t getRequiredInt32Lenient(const char* name, int32_t dflt);
  /// The int32 attribute's value, else a str attribute's whole text read by gen_strtoul
  /// (base 0) when it is not 0xFFFFFFFF, else dflt.
  int32_t getInt32Lenient(const char* name, int32_t dflt) const;
  /// An int64 attribute's value or an int32 one's, zero- or sign-extended, else dflt with
  /// a warning.
  int64_t getRequiredInt64(const char* name, int64_t dflt, bool zero_extend);
  /// An int64 attribute's value or an int32 one's, zero- or sign-extended, else dflt.
  int64_t getInt64(const char* name, int64_t dflt, bool zero_extend) const;
  /// getInt64Lenient; warns only when the attribute is neither integer nor str.
  int64_t getRequiredInt64Lenient(const char* name, int64_t dflt, bool zero_extend);
  /// getInt64, else a str attribute's whole text read by gen_strtoull (base 0) when it is
  /// not all ones, else dflt.
  int64_t getInt64Lenient(const char* name, int64_t dflt, bool zero_extend) const;
  /// Whether the int32 attribute name is not 0, else dflt with a warning.
  bool getRequiredBool(const char* name, bool dflt);
  /// Whether the int32 attribute name is not 0, else dflt (a str "yes" counts as missing).
  bool getBool(const char* name, bool dflt) const;
  /// The first cell of the str_list attribute name, else null with a warning.
  const AttrStringCell* getRequiredStringList(const char* name);
  /// The first cell of the str_list attribute name, else null.
  const AttrStringCell* getStringList(const char* name) const;
  /// The first cell of the int32_list attribute name, else null with a warning.
  const AttrInt32Cell* getRequiredInt32List(const char* name);
  /// The first cell of the int32_list attribute name, else null.
  const AttrInt32Cell* getInt32List(const char* name) const;
  /// Warns when text looks like a drive path whose separators were lost to unescaping:
  /// a letter, ':' and then neither '/' nor '\\'.
  static void checkFilename(const char* attribute, const char* text);

  // ---- Getters on a child or grandchild: dflt when the record is missing ----

  /// getRequiredString(name, dflt) of findChild(child).
  const char* getRequiredChildString(const char* child, const char* name, const char* dflt);
  /// getString(name, dflt) of findChild(child).
  const char* getChildString(const char* child, const char* name, const char* dflt);
  /// getRequiredInt32(name, dflt) of findChild(child).
  int32_t getRequiredChildInt32(const char* child, const char* name, int32_t dflt);
  /// getInt32(name, dflt) of findChild(child).
  int32_t getChildInt32(const char* child, const char* name, int32_t dflt);
  /// getRequiredInt64(name, dflt, sign-extending) of findChild(child).
  int64_t getRequiredChildInt64(const char* child, const char* name, int64_t dflt);
  /// getInt64(name, dflt, sign-extending) of findChild(child).
  int64_t getChildInt64(const char* child, const char* name, int64_t dflt);
  /// getBool(name, dflt) of findChild(child).
  bool getChildBool(const char* child, const char* name, bool dflt);
  /// getRequiredString(name, dflt) of findChild2(child, grandchild).
  const char* getRequiredChildString(const char* child, const char* grandchild,
                                     const char* name, const char* dflt);
  /// getString(name, dflt) of findChild2(child, grandchild).
  const char* getChildString(const char* child, const char* grandchild, const char* name,
                             const char* dflt);
  /// getRequiredInt32(name, dflt) of findChild2(child, grandchild).
  int32_t getRequiredChildInt32(const char* child, const char* grandchild, const char* name,
                                int32_t dflt);
  /// getInt32(name, dflt) of findChild2(child, grandchild).
  int32_t getChildInt32(const char* child, const char* grandchild, const char* name,
                        int32_t dflt);
  /// getRequiredInt64(name, dflt, sign-extending) of findChild2(child, grandchild).
  int64_t getRequiredChildInt64(const char* child, const char* grandchild, const char* name,
                                int64_t dflt);
  /// getInt64(name, dflt, sign-extending) of findChild2(child, grandchild).
  int64_t getChildInt64(const char* child, const char* grandchild, const char* name,
                        int64_t dflt);

  // ---- Setters: add appends an entry; set and append change the first entry of the
  // name (adding one when absent) and return true when it existed. Texts are copied. ----

  /// Appends a str attribute.
  void addString(const char* name, const char* text);
  /// Makes the first attribute name a str holding text.
  bool setString(const char* name, const char* text);
  /// Appends text to a str attribute's text; another kind becomes a str holding text.
  bool appendString(const char* name, const char* text);
  /// Appends an int32 attribute.
  void addInt32(const char* name, int32_t value);
  /// Makes the first attribute name an int32 holding value.
  bool setInt32(const char* name, int32_t value);
  /// Appends an int64 attribute.
  void addInt64(const char* name, int64_t value);
  /// Makes the first attribute name an int64 holding value.
  bool setInt64(const char* name, int64_t value);
  /// Appends a str_list attribute of one element.
  void addStringList(const char* name, const char* text);
  /// Makes the first attribute name a str_list of one element.
  bool setStringList(const char* name, const char* text);
  /// Appends an element to a str_list attribute; another kind becomes a list of one.
  bool appendToStringList(const char* name, const char* text);
  /// Makes the first attribute name a str_list of copies of chain's texts (empty for an
  /// empty chain); when absent, adds one only for a non-empty chain.
  bool setStringListFrom(const char* name, const AttrStringCell* chain);
  /// Appends an int32_list attribute of one element.
  void addInt32List(const char* name, int32_t value);
  /// Makes the first attribute name an int32_list of one element.
  bool setInt32List(const char* name, int32_t value);
  /// Appends an element to an int32_list attribute; another kind becomes a list of one.
  bool appendToInt32List(const char* name, int32_t value);
  /// Makes the first attribute name an int32_list of chain's values (empty for an empty
  /// chain); when absent, adds one only for a non-empty chain.
  bool setInt32ListFrom(const char* name, const AttrInt32Cell* chain);

 protected:
  /// The files read into the tree whose root is this reader; null for a plain record.
  virtual const StringList* readerFiles() const { return nullptr; }

 private:
  void linkChild(attr_record* child);
  bool unlinkChild(attr_record* child);

  char* _name;
  attr_record* _parent = nullptr;
  attr_record* _next_sibling = nullptr;
  attr_record* _first_child = nullptr;
  attr_record* _last_child = nullptr;
  uint8_t _flags = 0;
  uint32_t _attr_count = 0;
  attr_value* _attrs = nullptr;
  SplayMap<SharedString, attr_record*> _children;
};
