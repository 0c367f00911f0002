// POSIX back end of the calling process's own services.
#include "platform/plat_process.h"

#include <unistd.h>

namespace plat {

void exit_immediately(int code) { _exit(code); }

}  // namespace plat
