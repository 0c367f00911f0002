// Root-directory lists as a configuration or the environment gives them. The input's first
// byte chooses how the list is made (bit 0: normalise, bit 1: as written, bit 2: keep the
// list before, bit 3: '\\' as the path separator, bits 4-5: the relative-path override);
// then a line with the list and the path that is told relative to it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "shared/indgen_paths_testing.h"
#include "shared/libvp.h"
#include "shared/libvp_rootdirs_testing.h"

namespace {

void tell(const std::string& path, int override_kept) {
  int index = -1;
  ktxfuzz::consume(gen_rootdir_relpath(path.c_str(), &index));
  char** names = nullptr;
  char** alternates = nullptr;
  const int count = gen_getrootdirs(&names, &alternates);
  for (int i = 0; i < count; ++i) {
    ktxfuzz::touch(names[i], static_cast<int64_t>(std::string(names[i]).size()));
  }
  ktxfuzz::consume(
      gen_rootdir_relpath_in(path.c_str(), &index, names, alternates, count, override_kept));
  rootdir_isdrive(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t how = data[0];
  const std::string text = ktxfuzz::text_of(data + 1, size - 1);
  const size_t nl = text.find('\n');
  const std::string list = text.substr(0, nl);
  const std::string path = nl == std::string::npos ? "" : text.substr(nl + 1);
  PathSeparatorScope separator((how & 8) != 0 ? '\\' : '/');
  const int normalise = how & 1;
  if ((how & 2) == 0) {
    gen_setrootdirs(list.c_str(), normalise);
  } else {
    int* map = nullptr;
    int map_count = 0;
    gen_addrootdirs(list.c_str(), normalise, (how & 4) != 0, &map, &map_count);
    ktxfuzz::touch(map, int64_t{map_count} * static_cast<int64_t>(sizeof(int)));
    gen_free_hook(map);
  }
  tell(path, ((how >> 4) & 3) - 1);
  gen_rootdirs_reset_for_testing();
  return 0;
}
