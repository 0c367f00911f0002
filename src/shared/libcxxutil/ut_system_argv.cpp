// Argument vectors: splitting a command line into one, and copying, editing and releasing
// them.
#include <cstring>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_asprintf.h"
#include "shared/libcxxutil/ut_checked_size.h"
#include "shared/libcxxutil/ut_stringbuffer.h"
#include "shared/libcxxutil/ut_stringlist.h"
#include "shared/libcxxutil/ut_system.h"

namespace {

// Turns a command line into a null-terminated vector of separately allocated strings, and edits
// and releases such vectors. Splitting walks the line twice with one scanner: the first walk
// counts and sizes the elements, the second fills their buffers, whose text is then detached into
// the vector. Editing functions take the vector and its count by address, because insertion
// replaces the array, and they keep the count equal to the number of elements before the
// terminator. Releasing goes by that terminator alone.
constexpr int32_t initial_slots = 10;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Walks one element and returns where it ends; with out, appends its characters. A
// backslash always travels with the character after it, so an escaped blank or quote
// neither ends the element nor opens quoting.
const char* walk_element(const char* p, StringBuffer* out, bool decode) {
  // Holds the quote character that is open, or '\0' outside quotes. Quotes may open in the middle
  // of an element and are dropped from the output, so a"b c"d gives the single element ab cd. An
  // unclosed quote runs to the end of the line.
  char quote = '\0';
  while (*p != '\0' && (quote != '\0' || !is_blank(*p))) {
    const char c = *p;
    // A backslash that ends the line has no partner and is kept as an ordinary character; stepping
    // two places there would pass the terminator.
    if (c == '\\' && p[1] != '\0') {
      if (out == nullptr) {
        p += 2;
      } else if (decode) {
        out->appendChar(static_cast<char>(gen_unescape_char(&p)));
      } else {
        out->appendChar(c);
        out->appendChar(p[1]);
        p += 2;
      }
      continue;
    }
    // The other kind of quote inside an open one is plain text, so "it's" yields it's.
    if (is_quote(c) && (quote == '\0' || quote == c)) {
      quote = quote == '\0' ? c : '\0';
    } else if (out != nullptr) {
      out->appendChar(c);
    }
    ++p;
  }
  return p;
}

// The element slots double as they fill; each holds a buffer sized to its raw element.
struct Slots {
  StringBuffer** items =
      static_cast<StringBuffer**>(gen_calloc_hook(initial_slots, sizeof(StringBuffer*)));
  int32_t size = initial_slots;
  int32_t count = 0;

  void add(StringBuffer* buffer) {
    if (count == size) {
      // Doubling in 64 bits lets the checked conversion see a result beyond the 32-bit range. The
      // first growth goes from 10 slots to 20.
      const int32_t grown = ut_checked_count32(int64_t{size} * 2);
      items = static_cast<StringBuffer**>(gen_reallocarray(items, grown, sizeof(StringBuffer*)));
      // Clears just the added slots, since those below the old size hold live buffers.
      std::memset(items + size, 0, sizeof(StringBuffer*) * (grown - size));
      size = grown;
    }
    items[count++] = buffer;
  }
};

char** new_vector(int64_t count) {
  // The extra zeroed slot is the terminator, so a vector of no elements is still a valid one.
  return static_cast<char**>(gen_calloc_hook(ut_checked_count32(count + 1), sizeof(char*)));
}

int32_t count_of(const char* const* texts) {
  int64_t n = 0;
  while (texts[n] != nullptr) ++n;
  return ut_checked_count32(n);
}

// Releases an element that left a vector, unless the caller named it by that very pointer.
void release_removed(char* element, const char* named) {
  if (element != named) gen_free_hook(element);
}

}  // namespace

char** ut_copy_argv(const char* const* argv, int32_t count) {
  // A null vector or negative count gives an empty vector, not null.
  if (argv == nullptr || count < 0) count = 0;
  char** copy = new_vector(count);
  for (int32_t i = 0; i < count; ++i) copy[i] = gen_strdup(argv[i]);
  return copy;
}

char** ut_split_command_line(const char* line, int32_t* count, bool dash, bool decode) {
  if (line == nullptr) line = "";
  Slots slots;
  for (const char* p = line; *p != '\0';) {
    const char* end = walk_element(p, nullptr, false);
    // The raw length counts quotes and backslashes too: "a b" with its quotes asks for 5 + 1 = 6,
    // though three characters are stored.
    slots.add(new StringBuffer(ut_checked_count32(end - p + 1)));
    p = skip_blanks(end);
  }
  const char* p = line;
  for (int32_t i = 0; i < slots.count && *p != '\0'; ++i) {
    if (i == 0 && dash) slots.items[0]->appendChar('-');
    p = skip_blanks(walk_element(p, slots.items[i], decode));
  }
  char** argv = new_vector(slots.count);
  for (int32_t i = 0; i < slots.count; ++i) argv[i] = slots.items[i]->detach(true);
  gen_free_hook(slots.items);
  if (count != nullptr) *count = slots.count;
  return argv;
}

StringList* ut_split_command_line_to_list(const char* line, bool dash) {
  int32_t count = 0;
  char** argv = ut_split_command_line(line, &count, dash, true);
  StringList* list = nullptr;
  // A line without elements gives null rather than an empty list.
  if (count > 0) {
    list = new StringList;
    for (int32_t i = 0; i < count; ++i) list->append(argv[i]);
  }
  ut_free_argv(argv);
  return list;
}

void ut_argv_insert(char*** argv, int32_t* count, int32_t index, const char* text) {
  const char* texts[] = {text, nullptr};
  ut_argv_insert_all(argv, count, index, texts);
}

void ut_argv_insert_all(char*** argv, int32_t* count, int32_t index, const char* const* texts) {
  // An index equal to the count is allowed and appends.
  if (index < 0 || index > *count || texts == nullptr || texts[0] == nullptr) return;
  const int32_t added = count_of(texts);
  const int32_t total = ut_checked_count32(int64_t{*count} + added);
  char** grown = new_vector(total);
  char** old = *argv;
  for (int32_t i = 0; i < index; ++i) grown[i] = old[i];
  for (int32_t i = 0; i < added; ++i) grown[index + i] = gen_strdup(texts[i]);
  // The tail moves up by the number of added texts: with three elements, index 1 and two texts,
  // old[1] and old[2] land in slots 3 and 4.
  for (int32_t i = index; i < *count; ++i) grown[added + i] = old[i];
  // Frees the array alone, because its strings now belong to the new one.
  gen_free_hook(old);
  *argv = grown;
  *count = total;
}

void ut_argv_remove(char*** argv, int32_t* count, int32_t index) {
  if (index < 0 || index >= *count) return;
  char** vector = *argv;
  // The length takes in the terminator: removing index 1 of three moves two pointers, the last
  // element and the null. The removed string is not freed, so a caller that must release it
  // fetches its pointer first.
  std::memmove(vector + index, vector + index + 1, sizeof(char*) * (*count - index));
  --*count;
}

bool ut_argv_remove_string(char*** argv, int32_t* count, const char* text) {
  if (text == nullptr) return false;
  for (int32_t i = 0; i < *count; ++i) {
    char* element = (*argv)[i];
    if (std::strcmp(element, text) != 0) continue;
    ut_argv_remove(argv, count, i);
    release_removed(element, text);
    return true;
  }
  return false;
}

char* ut_argv_take_option(char*** argv, int32_t* count, const char* option) {
  if (option == nullptr) return nullptr;
  // The last element is never tried as the option, as no value could follow it.
  for (int32_t i = 0; i + 1 < *count; ++i) {
    char* name = (*argv)[i];
    if (std::strcmp(name, option) != 0) continue;
    char* value = (*argv)[i + 1];
    char* copy = gen_strdup(value);
    ut_argv_remove(argv, count, i);
    // The first removal slid the value down into the same index.
    ut_argv_remove(argv, count, i);
    release_removed(name, option);
    gen_free_hook(value);
    return copy;
  }
  return nullptr;
}

void ut_dash_prefixed(char** text) {
  if (text == nullptr || *text == nullptr) return;
  // Built before the old string is freed, because it reads from it.
  char* prefixed = gen_asprintf("-%s", *text);
  gen_free_hook(*text);
  *text = prefixed;
}

void ut_free_argv(char** argv) {
  if (argv == nullptr) return;
  for (char** element = argv; *element != nullptr; ++element) gen_free_hook(*element);
  gen_free_hook(argv);
}
