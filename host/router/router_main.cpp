// svc_router's entry point: the command line, then the router until it is asked to stop.
#include "router.h"
#include "shared/indgeninit.h"

int main(int argc, char** argv) {
  gen_init(&argc, argv, 0, 0);
  RouterOptions options;
  if (!router_parse_options(argc, argv, options)) return 2;
  Router router(options);
  if (!router.start()) return 1;
  router.run();
  return 0;
}
