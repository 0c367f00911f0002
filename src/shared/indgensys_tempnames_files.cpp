// Short temporary names, temporary directories, and temporary files created exclusively.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "gen_fileaccess.h"
#include "indgen.h"
#include "indgensys.h"
#include "platform/plat_clock.h"
#include "platform/plat_fs.h"
#include "platform/plat_process.h"

namespace {

constexpr std::string_view unique_places = "XXXXXX";
constexpr char unique_alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int mkstemp_tries = 3;
constexpr int mkstemp_permission = 0600;

constinit uint64_t unique_counter = 0;

// Steps a place of the short name to its next symbol (a-z, then 0-9); false past '9'.
bool step_place(char& c) {
  if (c == '9') return false;
  c = c == 'z' ? '0' : static_cast<char>(c + 1);
  return true;
}

// The next short name: the last place wraps from '9' to 'a' and carries into the one before.
bool advance(char* places) {
  if (places[1] != '9') return step_place(places[1]);
  places[1] = 'a';
  return step_place(places[0]);
}

enum class Claim { taken, claimed, failed };

// A new path of the first short name that claim takes; null when none does.
template <class ClaimFn>
char* find_short_name(const char* dflt, ClaimFn claim) {
  char base[16];
  std::snprintf(base, sizeof(base), "kt%04Xaa", static_cast<unsigned>(gen_getpid()) & 0xFFFFu);
  char* path = gen_joinpath(gen_tmpdir_hook(dflt), base);
  char* places = path + std::strlen(path) - 2;
  for (;;) {
    Claim result = claim(path);
    if (result == Claim::claimed) return path;
    if (result == Claim::failed || !advance(places)) break;
  }
  gen_free_hook(path);
  return nullptr;
}

bool has_status(const char* path) {
  gen_statbuf st;
  return gen_stat(path, &st) == 0;
}

// Six characters mixed from the process id, a counter and the time, so that names made by
// processes that run at once, or one after another, differ.
void fill_unique(char* places) {
  uint64_t v = (uint64_t{static_cast<uint32_t>(plat::process_id())} << 32) ^
               static_cast<uint64_t>(plat::system_time_100ns()) ^
               (++unique_counter * 0x9E3779B97F4A7C15ull);
  v ^= v >> 30;
  v *= 0xBF58476D1CE4E5B9ull;
  v ^= v >> 27;
  v *= 0x94D049BB133111EBull;
  v ^= v >> 31;
  for (size_t i = 0; i < unique_places.size(); ++i, v /= 36) places[i] = unique_alphabet[v % 36];
}

}  // namespace

char* gen_tmpnam(const char* dflt) {
  return find_short_name(
      dflt, [](const char* path) { return has_status(path) ? Claim::taken : Claim::claimed; });
}

char* gen_mktempdir(const char* dflt, int mode) {
  // Another process may create the name between the test and the creation: that name is
  // passed over like one found taken.
  return find_short_name(dflt, [mode](const char* path) {
    if (has_status(path)) return Claim::taken;
    if (gen_mkdir_raw(path, mode) == 0) return Claim::claimed;
    return errno == EEXIST ? Claim::taken : Claim::failed;
  });
}

int gen_mkstemp(char* tmpl) {
  if (tmpl == nullptr) return -1;
  size_t length = std::strlen(tmpl);
  if (length < unique_places.size()) return -1;
  char* places = tmpl + length - unique_places.size();
  if (unique_places != places) return -1;
  int err = EEXIST;
  for (int attempt = 0; attempt < mkstemp_tries; ++attempt) {
    fill_unique(places);
    int fd = -1;
    err = plat::open(tmpl, GEN_O_RDWR | GEN_O_CREAT | GEN_O_EXCL, mkstemp_permission, fd);
    if (err == 0) return fd;
    std::memcpy(places, unique_places.data(), unique_places.size());
  }
  errno = err;
  return -1;
}

FILE* gen_mkstemp_fopen(char* tmpl, const char* mode) {
  if (mode == nullptr) return nullptr;
  int fd = gen_mkstemp(tmpl);
  if (fd < 0) return nullptr;
  FILE* stream = nullptr;
  if (int err = plat::stream_on_descriptor(fd, mode, stream); err != 0) {
    // A file nobody can reach through a stream is not left behind.
    plat::close(fd);
    plat::unlink(tmpl);
    errno = err;
    return nullptr;
  }
  return stream;
}
