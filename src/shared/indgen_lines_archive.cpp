// Recognising archives and object files by their first bytes, and copying counted parts of
// streams such as archive members.
#include <cstdio>
#include <iterator>
#include <string_view>

#include "gen_fileaccess.h"
#include "genout.h"
#include "indgen.h"

namespace {

constexpr size_t copy_block = 1024;
constexpr size_t signature_bytes = 11;

struct Signature {
  std::string_view text;
  int kind;
};

constexpr Signature archive_signatures[] = {
    {.text = "!<arch>\n", .kind = GEN_ARCHIVE_AR},
    {.text = "<aiaff>\n", .kind = GEN_ARCHIVE_AIAFF},
    {.text = "!<elfa>\n", .kind = GEN_ARCHIVE_ELFA},
    {.text = "!<arch64>\n", .kind = GEN_ARCHIVE_AR64},
};
static_assert(std::size(archive_signatures) == 4);

// The same signatures after a conversion that put a CR before the LF.
constexpr std::string_view damaged_signatures[] = {
    "!<arch>\r\n",
    "!<elfa>\r\n",
    "<aiaff>\r\n",
    "!<arch64>\r\n",
};
static_assert(std::size(damaged_signatures) == 4);

constexpr std::string_view archive_lead_ins[] = {"!<ar", "<aia", "!<el"};

constexpr std::string_view elf_magic =
    "\x7f"
    "ELF";

// Up to n bytes from the start of what stream holds next; the stream is set back to where
// it was.
std::string_view peek(FILE* stream, char* bytes, size_t n) {
  int64_t position = gen_ftell64(stream);
  size_t got = std::fread(bytes, 1, n, stream);
  if (position >= 0) {
    gen_fseek64(stream, position, SEEK_SET);
  } else {
    std::clearerr(stream);
  }
  return {bytes, got};
}

int archive_kind_of(std::string_view head, const char* name) {
  for (const Signature& s : archive_signatures) {
    if (head.starts_with(s.text)) return s.kind;
  }
  for (std::string_view damaged : damaged_signatures) {
    if (!head.starts_with(damaged)) continue;
    gen_error(
        "archive file '%s' has had carriage-returns (\\r)\n\tinserted before new-lines "
        "(\\n) and is unusable.\n\tNOTE: This can be caused by some Windows archive "
        "managers, which\n\tcan corrupt binary files unless automatic CR/LF conversion is\n"
        "\texplicitly disabled.\n",
        name != nullptr ? name : "<unknown>");
    return GEN_ARCHIVE_CRLF_DAMAGED;
  }
  return GEN_ARCHIVE_LOOKALIKE;
}

}  // namespace

int gen_archive_kind(FILE* stream, const char* name) {
  if (stream == nullptr) return GEN_ARCHIVE_NONE;
  char bytes[signature_bytes];
  std::string_view head = peek(stream, bytes, sizeof(bytes));
  for (std::string_view lead_in : archive_lead_ins) {
    if (head.starts_with(lead_in)) return archive_kind_of(head, name);
  }
  return GEN_ARCHIVE_NONE;
}

int gen_iself(FILE* stream) {
  if (stream == nullptr) return 0;
  char bytes[4];
  return peek(stream, bytes, sizeof(bytes)) == elf_magic ? 1 : 0;
}

int gen_copy_stream_n(FILE* from, FILE* to, int64_t count) {
  if (from == nullptr || to == nullptr) return -1;
  char block[copy_block];
  bool to_end = count < 0;
  for (uint64_t left = to_end ? UINT64_MAX : static_cast<uint64_t>(count); left > 0;) {
    size_t want = left < copy_block ? static_cast<size_t>(left) : copy_block;
    size_t got = std::fread(block, 1, want, from);
    if (got > 0 && std::fwrite(block, 1, got, to) != got) return -2;
    if (!to_end) left -= got;
    if (got < want) return to_end ? 0 : -1;
  }
  // Members of an archive start on even offsets.
  if (count % 2 == 1) std::fgetc(from);
  return 0;
}
