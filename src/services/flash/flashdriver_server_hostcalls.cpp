// The calls of the host's functions, one per row, and what every call shares.
#include <cstdint>
#include <cstring>

#include "services/flash/flashdriver_server.h"
#include "services/flash/flashdriver_server_calls.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_specclass.h"

#define FD_DEFINE_HOST_CALL(row)                                              \
  void FlashDriver_server_Impl::send_##row(FD_HOST_SEND_PARAMS(row)) {        \
    fd_host::called::row frame{FD_HOST_CALLED_INIT(row)};                     \
    fd_call(this, frame, rt, zpx_status);                                     \
  }
FD_HOST_FUNCTIONS(FD_DEFINE_HOST_CALL)
