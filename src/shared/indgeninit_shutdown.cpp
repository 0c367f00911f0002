// Library shutdown, traced step by step on the "indgeninit" channel.
#include "indgeninit.h"
#include "indgeninit_internal.h"
#include "libvp.h"
#include "platform/plat_system.h"
#include "skeld_log.h"

// Not started: no clean-up is owed until a start-up succeeds.
constinit int32_t indgeninit_sockets_result = -1;
constinit unsigned char indgeninit_destructed = 0;

namespace {

void trace(const char* text) { SKELD_LogText("indgeninit", text); }

}  // namespace

void gen_destruct() {
  trace("gen_destruct: entered");
  if (indgeninit_destructed) {
    trace("gen_destruct: returning early");
    return;
  }
  indgeninit_destructed = 1;
  trace("gen_destruct: calling gen_destruct_ktx");
  gen_destruct_ktx();
  trace("gen_destruct: returned from gen_destruct_ktx");
  if (indgeninit_sockets_result == 0) {
    trace("gen_destruct: calling WSACleanup");
    plat::sockets_cleanup();
    trace("gen_destruct: returned from WSACleanup");
  }
  gen_freerootdirs();
  V_release();
  trace("gen_destruct: returning");
}

void gen_destruct_ktx() {}
