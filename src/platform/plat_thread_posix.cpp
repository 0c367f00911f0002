// POSIX back end of thread-local storage slots: pthread keys.
#include "platform/plat_thread.h"

#include <pthread.h>

namespace plat {

// Uses the pthread key itself as the slot index, so the casts below lose nothing and no table is
// needed.
static_assert(sizeof(pthread_key_t) == sizeof(TlsIndex), "a key must fit the 32-bit index");

int tls_alloc(TlsIndex& out) {
  pthread_key_t key;
  // With no destructor, a thread's value is not released when the thread ends.
  int rc = pthread_key_create(&key, nullptr);
  if (rc == 0) out = static_cast<TlsIndex>(key);
  return rc;
}

int tls_free(TlsIndex index) { return pthread_key_delete(static_cast<pthread_key_t>(index)); }

void* tls_get(TlsIndex index) { return pthread_getspecific(static_cast<pthread_key_t>(index)); }

int tls_set(TlsIndex index, void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(index), value);
}

}  // namespace plat
