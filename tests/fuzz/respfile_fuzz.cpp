// The response-file reader: the input is the file that an "@@" argument names, expanded in
// an argument vector as a program's start-up does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "shared/indgensys.h"
#include "shared/indgensys_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = ktxfuzz::write_scratch("args.rsp", data, size);
  std::string program = "program";
  std::string atat = "@@" + file;
  std::string after = "-last";
  char* argv[] = {program.data(), atat.data(), after.data(), nullptr};
  int32_t count = 0;
  char** expanded = gen_expand_atat(argv, 3, &count);
  if (count < 1 || expanded[count] != nullptr) __builtin_trap();
  for (int32_t i = 0; i < count; ++i) {
    ktxfuzz::touch(expanded[i], static_cast<int64_t>(std::strlen(expanded[i])) + 1);
  }
  if (expanded != argv) gen_free_hook(expanded);
  gen_release_atat_texts_for_testing();
  return 0;
}
