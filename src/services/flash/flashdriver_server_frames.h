// Frames: the fields of one FlashDriver message held together, so that one generic piece of
// code writes, reads, clears and traces the fields of every message.
//
// For each request and each host function there are two frames, generated from its row:
//   fd_request::served::<name>, fd_host::served::<name>: the side that receives the message
//     owns every field (inputs it read, outputs its handler fills) and frees them at the end;
//   fd_request::called::<name>, fd_host::called::<name>: the side that sends it borrows the
//     inputs it was given and points at the variables that receive the outputs.
// frame.visit(visitor) calls visitor(direction, name, slot) for every field in the order of
// the field specification; direction is an FdDir_in or FdDir_out value and slot.value()
// the field (Slot::Kind its kind).
#pragma once

#include <cstdint>
#include <type_traits>

#include "services/flash/flashdriver_server_fields.h"
#include "services/flash/flashdriver_server_records.h"
#include "services/flash/flashdriver_server_table.h"
#include "shared/zpx_transport/zpx_packet.h"

struct FdDir_in {};
struct FdDir_out {};

/// A field the receiving side owns; released with the frame.
template <class K>
struct FdOwnedSlot {
  using Kind = K;
  FdOwnedSlot() = default;
  ~FdOwnedSlot() { K::release(&held); }
  FdOwnedSlot(const FdOwnedSlot&) = delete;
  FdOwnedSlot& operator=(const FdOwnedSlot&) = delete;
  typename K::Value& value() { return held; }

  typename K::Value held = K::initial();
};

/// An input of the sending side: the value it was given, borrowed.
template <class K>
struct FdInputSlot {
  using Kind = K;
  typename K::In value() const { return given; }

  typename K::In given;
};

/// An output of the sending side: the caller's variable.
template <class K>
struct FdOutputSlot {
  using Kind = K;
  typename K::Value& value() const { return *target; }

  typename K::Value* target;
};

#define FD_SERVED_SLOT(direction, name, kind) FdOwnedSlot<FdKind_##kind> name;
#define FD_CALLED_SLOT(direction, name, kind) FD_CALLED_SLOT_##direction(name, kind)
#define FD_CALLED_SLOT_in(name, kind) FdInputSlot<FdKind_##kind> name;
#define FD_CALLED_SLOT_out(name, kind) FdOutputSlot<FdKind_##kind> name;
#define FD_VISIT_SLOT(direction, name, kind) visitor(FdDir_##direction{}, #name, name);

/// The two frames of one row.
#define FD_FRAMES(row, FIELDS, INDEX)                                    \
  namespace served {                                                     \
  struct row {                                                           \
    static constexpr int32_t kIndex = static_cast<int32_t>(INDEX);       \
    FIELDS(FD_SERVED_SLOT, )                                             \
    template <class V>                                                   \
    void visit(V&& visitor) {                                            \
      FIELDS(FD_VISIT_SLOT, )                                            \
    }                                                                    \
  };                                                                     \
  }                                                                      \
  namespace called {                                                     \
  struct row {                                                           \
    static constexpr int32_t kIndex = static_cast<int32_t>(INDEX);       \
    FIELDS(FD_CALLED_SLOT, )                                             \
    template <class V>                                                   \
    void visit(V&& visitor) {                                            \
      FIELDS(FD_VISIT_SLOT, )                                            \
    }                                                                    \
  };                                                                     \
  }

#define FD_REQUEST_FRAMES(row) FD_FRAMES(row, FD_REQUEST_FIELDS_##row, FdRequest::row)
#define FD_HOST_FRAMES(row) FD_FRAMES(row, FD_HOST_FIELDS_##row, FdHostFunction::row)

namespace fd_request {
FD_REQUESTS(FD_REQUEST_FRAMES)
}  // namespace fd_request

namespace fd_host {
FD_HOST_FUNCTIONS(FD_HOST_FRAMES)
}  // namespace fd_host

/// The braced initialisers of a called frame from the parameters of the same names.
#define FD_CALLED_INIT(direction, name, kind) , {name}
#define FD_REQUEST_CALLED_INIT(row) FD_DROP_FIRST(FD_REQUEST_FIELDS_##row(FD_CALLED_INIT, ))
#define FD_HOST_CALLED_INIT(row) FD_DROP_FIRST(FD_HOST_FIELDS_##row(FD_CALLED_INIT, ))

/// The arguments that hand a frame named frame to a handler or sending method of its row:
/// each input as its value, each output as the address of its value.
#define FD_FRAME_ARG(direction, name, kind) , FD_FRAME_ARG_##direction(name)
#define FD_FRAME_ARG_in(name) frame.name.value()
#define FD_FRAME_ARG_out(name) &frame.name.value()
#define FD_REQUEST_FRAME_ARGS(row) FD_DROP_FIRST(FD_REQUEST_FIELDS_##row(FD_FRAME_ARG, ))
#define FD_HOST_FRAME_ARGS(row) FD_DROP_FIRST(FD_HOST_FIELDS_##row(FD_FRAME_ARG, ))

// ---- Generic work on frames ----

/// Writes the fields of direction Dir, in order.
template <class Dir, class Frame>
void fd_encode_fields(Frame& frame, ZPXMessage* message) {
  frame.visit([message](auto direction, const char* name, auto& slot) {
    using Slot = std::remove_reference_t<decltype(slot)>;
    if constexpr (std::is_same_v<decltype(direction), Dir>) {
      Slot::Kind::encode(message, name, slot.value());
    }
  });
}

/// Reads the fields of direction Dir by name, in order; true when every one was there and
/// well formed. A field that was not reads as its kind's empty value.
template <class Dir, class Frame>
bool fd_decode_fields(Frame& frame, ZPXReceivedMessage* message) {
  bool complete = true;
  frame.visit([message, &complete](auto direction, const char* name, auto& slot) {
    using Slot = std::remove_reference_t<decltype(slot)>;
    if constexpr (std::is_same_v<decltype(direction), Dir>) {
      complete = Slot::Kind::decode(message, name, &slot.value()) && complete;
    }
  });
  return complete;
}

/// Clears the fields of direction Dir as their kinds clear an output.
template <class Dir, class Frame>
void fd_clear_fields(Frame& frame) {
  frame.visit([](auto direction, const char*, auto& slot) {
    using Slot = std::remove_reference_t<decltype(slot)>;
    if constexpr (std::is_same_v<decltype(direction), Dir>) Slot::Kind::clear(&slot.value());
  });
}
