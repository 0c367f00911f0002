// svc_router's command line: svc_router [-port n] [-sr_zone zone] [-trace].
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "router.h"
#include "shared/indgen.h"
#include "shared/indgeninit.h"

namespace {

bool parse(int argc, char** argv, RouterOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "-port") == 0 && has_value) {
      options.port = static_cast<int32_t>(gen_strtoul(argv[++i], nullptr, 0));
    } else if (std::strcmp(argv[i], "-sr_zone") == 0 && has_value) {
      options.zone = argv[++i];
    } else if (std::strcmp(argv[i], "-trace") == 0) {
      options.trace = true;
    } else {
      std::fprintf(stderr, "usage: svc_router [-port n] [-sr_zone zone] [-trace]\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  gen_init(&argc, argv, 0, 0);
  RouterOptions options;
  if (!parse(argc, argv, options)) return 2;
  Router router(options);
  if (!router.start()) return 1;
  router.run();
  return 0;
}
