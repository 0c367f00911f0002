// The C90FL service's factory, its server object and the 18 request handlers.
#include "services/flash/c90fl/c90fl_service.h"

#include <algorithm>

#include "services/flash/c90fl/c90fl_driver.h"
#include "services/flash/c90fl/fd_host.h"
#include "shared/indgen.h"

namespace {

// Answers the host's flash requests by calling the driver's c90fl_ operations and packing their
// results into the reply. A global factory builds a server for a transport, and each request
// arrives at one of that server's handlers. A handler that may need the host opens a frame first:
// the frame puts the server into fd_current_connection, where the host-function layer finds it,
// and its destructor restores the earlier value on every way out. Requests without a driver
// operation open no frame and at most fill in the error record.
constexpr int32_t kDetectRank = 60;

// The handler's server is the host-function layer's connection while the operation runs;
// the one before comes back after it, so that an operation whose host call served another
// request goes on through its own connection.
class ConnectionFrame {
 public:
  explicit ConnectionFrame(FlashDriver_server_Impl* server) : _saved(fd_current_connection) {
    fd_current_connection = server;
  }
  // Frames have to end in the reverse order of their start, which local variables guarantee. With
  // A current, a frame for B saves A, sets B and puts A back when it ends.
  ~ConnectionFrame() { fd_current_connection = _saved; }
  // A copy would restore the saved connection a second time, possibly after another frame had set
  // its own.
  ConnectionFrame(const ConnectionFrame&) = delete;
  ConnectionFrame& operator=(const ConnectionFrame&) = delete;

 private:
  FlashDriver_server_Impl* _saved;
};

// The connection frame with the driver's error record, copied into the reply when the
// request asked for one.
class ErrorFrame {
 public:
  ErrorFrame(FlashDriver_server_Impl* server, bool einfo_set, FlashDriverEinfo* reply)
      : _connection(server), _einfo_set(einfo_set), _reply(reply) {}
  // The reply is written here, so a handler needs no code after its operation. The body runs
  // before the members are destroyed, so the server is still the current connection while the
  // record is copied.
  ~ErrorFrame() {
    if (!_einfo_set) return;
    _reply->id = _record.id;
    // The reply gets its own heap copy because _record disappears with the frame.
    _reply->str = gen_strdup(_record.text);
  }
  ErrorFrame(const ErrorFrame&) = delete;
  ErrorFrame& operator=(const ErrorFrame&) = delete;

  /// The record the operation fills, or null when the request asked for none.
  fd_einfo* record() { return _einfo_set ? &_record : nullptr; }

 private:
  ConnectionFrame _connection;
  bool _einfo_set;
  FlashDriverEinfo* _reply;
  // Zeroed at the start, so an operation that never touches the record reports id 0 with an empty
  // text.
  fd_einfo _record{};
};

// A request the driver does not implement: id 5 and its text, when a record is wanted.
void unimplemented(bool einfo_set, FlashDriverEinfo* einfo, const char* text) {
  // Without a wanted record the reply stays as it was, and the host gets no sign that the
  // operation is absent.
  if (!einfo_set) return;
  einfo->id = 5;
  einfo->str = gen_strdup(text);
}

uint64_t value_of(const gadr& a) { return gadr_to_u64(&a); }

}  // namespace

C90FLFlash_ServiceFactory c90fl_service_factory;

C90FLFlash_ServiceFactory::C90FLFlash_ServiceFactory()
    : ServiceFactory(C90FL_SERVICE_NAME, -1, true) {}

ZPXSpecClass* C90FLFlash_ServiceFactory::createService(ZPXTransport* transport, int32_t localRN,
                                                       int32_t remoteRN) {
  // The caller gets a bare pointer. The server's destructor is protected, so code outside the
  // class cannot delete it through this type.
  return new C90FLFlash_Server(transport, localRN, remoteRN);
}

C90FLFlash_Server::C90FLFlash_Server(ZPXTransport* transport, int32_t localRN, int32_t remoteRN)
    : FlashDriver_Server(transport, localRN, remoteRN) {}

C90FLFlash_Server::~C90FLFlash_Server() = default;

void C90FLFlash_Server::onConnectionDown() {}

void C90FLFlash_Server::detect(gadr base, uint64_t bi, uint8_t* detected,
                               uint8_t* algorithms_selected, uint8_t* geometry_selected,
                               const char* option) {
  ConnectionFrame frame(this);
  // Both selections are input and output. The driver works on bool copies, and the reply is
  // normalised: a 2 that comes in and is left set goes back as 1.
  bool algorithms = *algorithms_selected != 0;
  bool geometry = *geometry_selected != 0;
  *detected = c90fl_detect(base.lo, bi, &algorithms, &geometry, option) ? 1 : 0;
  *algorithms_selected = algorithms ? 1 : 0;
  *geometry_selected = geometry ? 1 : 0;
}

void C90FLFlash_Server::get_detect_rank(int32_t* rank) { *rank = kDetectRank; }

void C90FLFlash_Server::start_block_erase(uint64_t bi, int32_t block, bool einfo_set,
                                          FlashDriverEinfo* einfo) {
  ErrorFrame frame(this, einfo_set, einfo);
  // Nothing is returned directly; a failure reaches the host only through the record, which is
  // null if the request wanted none.
  c90fl_start_block_erase(bi, block, frame.record());
}

void C90FLFlash_Server::block_erase_done(uint64_t, int32_t, bool einfo_set, FlashDriverEinfo* einfo,
                                         uint8_t*) {
  unimplemented(einfo_set, einfo, "Unimplemented driver function block erase done");
}

void C90FLFlash_Server::copy_to_flash(uint64_t bi, int32_t block, gadr buf_start_addr,
                                      gadr buf_end_addr, gadr flash_start_addr, bool einfo_set,
                                      FlashDriverEinfo* einfo) {
  ErrorFrame frame(this, einfo_set, einfo);
  // The three addresses are joined from their two halves into plain 64-bit numbers, the form the
  // driver works with.
  c90fl_copy_to_flash(bi, block, value_of(buf_start_addr), value_of(buf_end_addr),
                      value_of(flash_start_addr), frame.record());
}

void C90FLFlash_Server::program_direct(uint64_t, int32_t, const FlashDriverArray8&, gadr,
                                       bool einfo_set, FlashDriverEinfo* einfo) {
  unimplemented(einfo_set, einfo, "Unimplemented driver function program direct");
}

void C90FLFlash_Server::verify(uint64_t, int32_t, const FlashDriverArray8&, bool einfo_set,
                               FlashDriverEinfo* einfo, uint8_t*) {
  unimplemented(einfo_set, einfo, "Unimplemented driver function verify");
}

void C90FLFlash_Server::reset(uint64_t, int32_t, bool einfo_set, FlashDriverEinfo* einfo) {
  unimplemented(einfo_set, einfo, "Unimplemented driver function reset");
}

// The answer is 0 for every bank, in keeping with block_erase_done, which has no operation behind
// it.
void C90FLFlash_Server::asynchronous_erase(uint64_t, uint8_t* async) { *async = 0; }

void C90FLFlash_Server::driver_valid(uint64_t bi, const FlashDriverArray32& arch_info,
                                     uint8_t* valid, char** err_msg) {
  ConnectionFrame frame(this);
  // A shorter array than the record's 32 words reads as zeros behind what came.
  const c90fl_arch_info arch =
      c90fl_arch_from_words(arch_info.data, std::min(arch_info.count, C90FL_ARCH_WORDS));
  // Starts empty, so err_msg is a heap copy of an empty text if the driver writes nothing. A
  // message has room for 63 characters and its terminator.
  char text[64] = "";
  *valid = c90fl_driver_valid(bi, text, &arch) ? 1 : 0;
  *err_msg = gen_strdup(text);
}

// No connection frame is opened here, so the driver function behind this must manage without host
// calls.
void C90FLFlash_Server::get_flash_type(uint64_t, int32_t* ftype) {
  *ftype = c90fl_get_flash_type();
}

void C90FLFlash_Server::driver_version(uint64_t, char**, int32_t, bool einfo_set,
                                       FlashDriverEinfo* einfo) {
  unimplemented(einfo_set, einfo, "Unimplemented driver function version");
}

void C90FLFlash_Server::find_chip_in_db(uint64_t ti, int32_t bank, uint8_t*, bool algorithms_in,
                                        bool geometry_in, uint8_t* algorithms_selected,
                                        uint8_t* geometry_selected, const char* userdir,
                                        const char* sitedir, const char* sitedefaultdir) {
  ConnectionFrame frame(this);
  // The request carries the selections by value and the reply has separate fields for them, so
  // these locals take the driver's changes from one to the other.
  bool algorithms = algorithms_in;
  bool geometry = geometry_in;
  c90fl_find_chip_in_db(ti, bank, &algorithms, &geometry, userdir, sitedir, sitedefaultdir);
  *algorithms_selected = algorithms ? 1 : 0;
  *geometry_selected = geometry ? 1 : 0;
}

void C90FLFlash_Server::get_agent_size(uint64_t, int32_t* size) {
  ConnectionFrame frame(this);
  *size = c90fl_get_agent_size();
}

void C90FLFlash_Server::block_crc(uint64_t bi, int32_t block, bool einfo_set,
                                  FlashDriverEinfo* einfo, uint64_t* crc) {
  // The frame outlives the assignment to crc, so the checksum is stored first and the error record
  // follows when the frame ends.
  ErrorFrame frame(this, einfo_set, einfo);
  *crc = c90fl_block_crc(bi, block, frame.record());
}

void C90FLFlash_Server::read_array(uint64_t, gadr, int32_t, FlashDriverArray8*, bool,
                                   FlashDriverEinfo* einfo) {
  unimplemented(true, einfo, "Unimplemented driver function read array");
}

void C90FLFlash_Server::block_erased(uint64_t, int32_t, bool einfo_set, FlashDriverEinfo* einfo,
                                     uint8_t* erased) {
  *erased = 0;
  // The result is set to 0 beforehand, so it is defined even when no error record was asked for.
  unimplemented(einfo_set, einfo, "Unimplemented driver function block_erased");
}

void C90FLFlash_Server::blank_map(uint64_t, int32_t, int32_t, FlashDriverArray8*, int32_t,
                                  bool einfo_set, FlashDriverEinfo* einfo) {
  unimplemented(einfo_set, einfo, "Unimplemented driver function blank_map");
}
