// svc_router's entry point: the command line, then the router until it is asked to stop.
#include "platform/plat_system.h"
#include "router.h"
#include "shared/indgeninit.h"

namespace {

// Plugin queues grow and shrink in large steps; freed from the heap, their blocks would stay
// with the process and carry it past its budget.
constexpr size_t kMappedBlockBytes = size_t{1} << 20;

}  // namespace

int main(int argc, char** argv) {
  plat::map_large_allocations(kMappedBlockBytes);
  gen_init(&argc, argv, 0, 0);
  RouterOptions options;
  if (!router_parse_options(argc, argv, options)) return 2;
  Router router(options);
  if (!router.start()) return 1;
  router.run();
  return 0;
}
