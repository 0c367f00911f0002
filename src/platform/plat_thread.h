// Thread-local storage slots, addressed by a 32-bit index as a host hands them out.
#pragma once

#include <cstdint>

namespace plat {

/// Index of one thread-local slot.
using TlsIndex = uint32_t;

/// Allocates a slot whose value starts as null on every thread; 0, or an errno value.
int tls_alloc(TlsIndex& out);
/// Frees a slot; 0, or an errno value.
int tls_free(TlsIndex index);
/// The calling thread's value of the slot; null when never set on this thread.
void* tls_get(TlsIndex index);
/// Sets the calling thread's value of the slot; 0, or an errno value.
int tls_set(TlsIndex index, void* value);

}  // namespace plat
