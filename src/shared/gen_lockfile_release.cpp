// The held locks of the process: giving one back, and giving back all of them at exit.
#include <cstdlib>
#include <cstring>

#include "gen_lockfile_internal.h"
#include "indgen.h"
#include "indgensys.h"
#include "platform/plat_lock.h"
#include "skeld_log.h"

namespace {

using gen_lockfile_detail::channel;

// Keeps a linked list of the locks this process holds, newest first. remember_lock adds an entry,
// and the first call registers gen_unlock_all_file_locks to run at exit. gen_unlockfile closes one
// lock, drops its entry through forget and frees the lock, so the caller's pointer is dead
// afterwards even when the result is false. The exit handler takes the whole list and passes each
// lock to gen_unlockfile.
struct HeldNode {
  gen_lock* lock;
  HeldNode* next;
};

constinit HeldNode* held_locks = nullptr;
constinit bool exit_handler_registered = false;

void forget(const gen_lock* lock) {
  // link points at the pointer that leads to the current node, so the head is unlinked the same
  // way as a later node.
  for (HeldNode** link = &held_locks; *link != nullptr; link = &(*link)->next) {
    if ((*link)->lock != lock) continue;
    HeldNode* node = *link;
    *link = node->next;
    gen_free_hook(node);
    return;
  }
}

}  // namespace

namespace gen_lockfile_detail {

// The name lies directly behind the struct in the same allocation and lives exactly as long as the
// lock.
const char* held_lock_name(const gen_lock* lock) {
  return reinterpret_cast<const char*>(lock + 1);
}

gen_lock* remember_lock(int fd, const char* lock_name) {
  size_t name_bytes = std::strlen(lock_name) + 1;
  auto* lock = static_cast<gen_lock*>(gen_calloc_hook(1, sizeof(gen_lock) + name_bytes));
  lock->handle = fd;
  lock->holder_pid = gen_getpid();
  std::memcpy(lock + 1, lock_name, name_bytes);
  auto* node = static_cast<HeldNode*>(gen_calloc_hook(1, sizeof(HeldNode)));
  node->lock = lock;
  node->next = held_locks;
  held_locks = node;
  if (!exit_handler_registered) {
    exit_handler_registered = true;
    std::atexit(gen_unlock_all_file_locks);
  }
  return lock;
}

}  // namespace gen_lockfile_detail

bool gen_unlockfile(gen_lock* lock) {
  if (lock == nullptr) return false;
  bool released = false;
  if (lock->handle != -1) {
    // A copy of this process made by fork shares the open lock file; only the process that
    // took the lock deletes it.
    bool remove = lock->holder_pid == gen_getpid();
    released = plat::release_lock_file(gen_lockfile_detail::held_lock_name(lock),
                                       static_cast<int>(lock->handle), remove) == 0;
  }
  forget(lock);
  gen_free_hook(lock);
  skeld_log_text(channel, released ? "unlocked" : "failed to unlock");
  return released;
}

void gen_unlock_all_file_locks() {
  skeld_log_text(channel, "gen_unlock_all_file_locks: called");
  HeldNode* node = held_locks;
  // With the list emptied first, forget finds nothing during the loop, and the nodes stay valid
  // for it to walk.
  held_locks = nullptr;
  gen_free_hook = gen_noop_free;
  while (node != nullptr) {
    HeldNode* next = node->next;
    gen_unlockfile(node->lock);
    gen_free_hook(node);
    node = next;
  }
  skeld_log_text(channel, "gen_unlock_all_file_locks: returning");
}
