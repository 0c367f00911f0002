// The plain wrappers, which never look at the viewpath.
#include <cerrno>
#include <string>

#include "gen_fileaccess.h"
#include "platform/plat_io.h"
#include "platform/plat_path.h"

int gen_access_novp(const char* name, int mode) {
  if (name == nullptr) return -1;
  std::string native;
  if (int err = plat::native_path(name, native); err != 0) {
    errno = err;
    return -1;
  }
  return plat::access(native.c_str(), mode);
}
