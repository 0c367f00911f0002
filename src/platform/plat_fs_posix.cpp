// POSIX back end of the file-system queries.
#include "platform/plat_fs.h"

#include <unistd.h>

#include <cerrno>

namespace plat {

int current_directory(std::string& out) {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      out.assign(buffer.c_str());
      return 0;
    }
    int error = errno;
    if (error != ERANGE) return error;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace plat
