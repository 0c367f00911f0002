// Descriptor wait: the lists keep the platform's socket-set layout that callers build, and
// every wait turns them into a fresh poll array, so no descriptor number is too high.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <vector>

#include "platform/plat_socketwait.h"
#include "platform/plat_system.h"
#include "shared/gen_intset.h"
#include "shared/indgen.h"

namespace {

// Waits until descriptors become readable, writable or exceptional, using three growing lists in a
// gen_fdset. The usual order is clear, add, select, then isset. A select flattens the lists into
// one poll array, waits, and then cuts each list down to its ready descriptors while filling the
// ready set that isset reads. Since the lists are consumed this way, they must be cleared and
// filled again before the next wait. The overloads without a state argument all work on the shared
// process_state.
constexpr int first_list_capacity = 64;

struct ListCondition {
  uint32_t bit;
  uint8_t condition;
};

// Row i describes gen_fdset::lists[i].
constexpr ListCondition list_conditions[] = {
    {.bit = GEN_FD_READ, .condition = plat::socket_readable},
    {.bit = GEN_FD_WRITE, .condition = plat::socket_writable},
    {.bit = GEN_FD_ERROR, .condition = plat::socket_exception},
};
// The loops below pair row i with list i, so count and order must both agree; these checks stop
// the build when they do not.
static_assert(std::size(list_conditions) == std::size(gen_fdset{}.lists));
static_assert(list_conditions[GEN_FD_READ_LIST].bit == GEN_FD_READ &&
              list_conditions[GEN_FD_WRITE_LIST].bit == GEN_FD_WRITE &&
              list_conditions[GEN_FD_ERROR_LIST].bit == GEN_FD_ERROR);
// The count's slot is one descriptor wide, so a list is capacity + 1 such slots.
static_assert(sizeof(gen_socket_set) == sizeof(uint64_t));

constinit gen_fdset process_state{};

// Capacities run 64, 128, 256 and so on. The extra slot holds the count, so the first list takes
// 65 slots of 8 bytes.
void grow_list(gen_fdlist& list) {
  int64_t capacity = list.capacity == 0 ? first_list_capacity : int64_t{list.capacity} * 2;
  uint32_t count = list.set != nullptr ? list.set->count : 0;
  list.set = static_cast<gen_socket_set*>(
      gen_set_reallocarray(list.set, static_cast<uint64_t>(capacity) + 1, sizeof(uint64_t)));
  // Needed for a new list, whose count is not set before this.
  list.set->count = count;
  list.capacity = static_cast<int>(capacity);
}

void append(gen_fdlist& list, int descriptor) {
  // A missing list is created here, so adding works without a clear first. A list with 64 of 64
  // places used grows to 128.
  if (list.set == nullptr || list.set->count + 1 > static_cast<uint32_t>(list.capacity)) {
    grow_list(list);
  }
  // Widening through int64_t keeps the sign: -1 is stored with all bits set, and as_descriptor
  // turns it back into -1.
  list.set->descriptors[list.set->count++] =
      static_cast<uint64_t>(static_cast<int64_t>(descriptor));
}

uint32_t listed(const gen_fdlist& list) { return list.set != nullptr ? list.set->count : 0; }

// A listed value that is no valid descriptor number becomes -1, which the wait refuses.
int as_descriptor(uint64_t value) {
  return value <= static_cast<uint64_t>(INT_MAX) ? static_cast<int>(value) : -1;
}

// Makes one entry per listing, so a descriptor in two lists appears twice. keep_ready relies on
// this order: list by list, and within a list by position.
std::vector<plat::SocketWaitEntry> wait_entries(const gen_fdset& state) {
  std::vector<plat::SocketWaitEntry> entries;
  for (size_t i = 0; i < std::size(list_conditions); ++i) {
    const gen_fdlist& list = state.lists[i];
    for (uint32_t j = 0; j < listed(list); ++j) {
      entries.push_back({.fd = as_descriptor(list.set->descriptors[j]),
                         .wanted = list_conditions[i].condition,
                         .ready = 0});
    }
  }
  return entries;
}

// Leaves in each list only its ready descriptors, as select does, and notes them in the
// ready set; the number kept.
int keep_ready(gen_fdset& state, const std::vector<plat::SocketWaitEntry>& entries) {
  int kept = 0;
  const plat::SocketWaitEntry* entry = entries.data();
  for (size_t i = 0; i < std::size(list_conditions); ++i) {
    gen_fdlist& list = state.lists[i];
    uint32_t count = listed(list);
    uint32_t out = 0;
    // entry moves on with j, also when continue skips a descriptor, so it stays in step with the
    // entries built by wait_entries.
    for (uint32_t j = 0; j < count; ++j, ++entry) {
      if ((entry->ready & list_conditions[i].condition) == 0) continue;
      // out never exceeds j, so no descriptor is overwritten before it has been read.
      list.set->descriptors[out++] = list.set->descriptors[j];
      gen_intset_add(state.ready, entry->fd, list_conditions[i].bit);
    }
    if (list.set != nullptr) list.set->count = out;
    // A descriptor ready in two lists counts twice, as with select.
    kept += static_cast<int>(out);
  }
  return kept;
}

bool any_invalid(const std::vector<plat::SocketWaitEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const plat::SocketWaitEntry& e) {
    return (e.ready & plat::socket_invalid) != 0;
  });
}

// whole * factor + part, clamped to what a wait honours; a negative total is 0.
int64_t clamped_total(int64_t whole, int64_t factor, int64_t part) {
  constexpr int64_t most = plat::longest_socket_wait_us;
  // Clamped before the multiplication, so that the product stays within the longest wait. With a
  // factor of 1000000, 2 seconds and 500000 microseconds give 2500000, while -1 second and 500000
  // give 0.
  whole = std::clamp<int64_t>(whole, -most / factor, most / factor);
  part = std::clamp<int64_t>(part, -most, most);
  return std::clamp<int64_t>(whole * factor + part, 0, most);
}

// A limit that has already passed waits not at all.
int64_t limit_us(const gen_timelimit* limit) {
  // No limit is passed on as -1, distinct from 0, which means that no time is left.
  if (limit == nullptr) return -1;
  return clamped_total(limit->seconds, 1000000, limit->microseconds);
}

void sleep_for(const gen_timelimit* limit) {
  if (limit == nullptr) {
    // Without a limit and without descriptors nothing can end the wait, so this does not return.
    for (;;) plat::sleep_ms(UINT32_MAX);
  }
  // Counts in milliseconds and drops the rest: 1500 microseconds become 1.
  int64_t left = clamped_total(limit->seconds, 1000, limit->microseconds / 1000);
  // The body runs at least once, so a limit of 0 still makes one sleep_ms(0) call.
  do {
    auto step = static_cast<uint32_t>(std::min<int64_t>(left, UINT32_MAX));
    plat::sleep_ms(step);
    left -= step;
  } while (left > 0);
}

}  // namespace

// Keeps the memory of existing lists for reuse and allocates missing ones, so afterwards every
// list has a set with count 0.
void gen_fdset_clear(gen_fdset* state) {
  state->nfds = 0;
  for (gen_fdlist& list : state->lists) {
    if (list.set == nullptr) grow_list(list);
    list.set->count = 0;
  }
  gen_intset_reset(&state->ready);
}

void gen_fdset_add(int descriptor, gen_fdset* state, uint32_t bits) {
  // nfds is the highest descriptor plus one; INT_MAX is kept as it is because adding one would
  // overflow.
  if (descriptor >= state->nfds) state->nfds = descriptor == INT_MAX ? INT_MAX : descriptor + 1;
  for (size_t i = 0; i < std::size(list_conditions); ++i) {
    if (bits & list_conditions[i].bit) append(state->lists[i], descriptor);
  }
}

int gen_fdset_select(gen_fdset* state, const gen_timelimit* limit) {
  // With no descriptor noted, the call serves as a plain sleep.
  if (state->nfds <= 0) {
    sleep_for(limit);
    gen_intset_reset(&state->ready);
    return 0;
  }
  std::vector<plat::SocketWaitEntry> entries = wait_entries(*state);
  int ready = 0;
  int err = plat::wait_sockets(entries.data(), entries.size(), limit_us(limit), ready);
  // Done before the error checks, so after a failed wait isset does not report results of an
  // earlier one.
  gen_intset_reset(&state->ready);
  // select() refuses a set that holds a closed descriptor as a whole.
  if (err == 0 && any_invalid(entries)) err = EBADF;
  // Errors come back as negative error numbers, with the lists left as the caller filled them.
  if (err != 0) return -err;
  return keep_ready(*state, entries);
}

uint32_t gen_fdset_isset(int descriptor, const gen_fdset* state, uint32_t mask) {
  return gen_intset_test(state->ready, descriptor, mask);
}

// Zeroing the state after freeing leaves null lists, which a later clear or add allocates anew.
void gen_fdset_release(gen_fdset* state) {
  for (gen_fdlist& list : state->lists) gen_free_hook(list.set);
  gen_intset_release(state->ready);
  *state = {};
}

void gen_fdset_clear() { gen_fdset_clear(&process_state); }

void gen_fdset_add(int descriptor, uint32_t bits) {
  gen_fdset_add(descriptor, &process_state, bits);
}

int gen_fdset_select(int32_t milliseconds) {
  // A negative time means waiting without limit; 2500 would become 2 seconds and 500000
  // microseconds.
  if (milliseconds < 0) return gen_fdset_select(&process_state, nullptr);
  const gen_timelimit limit = {.seconds = milliseconds / 1000,
                               .microseconds = (milliseconds % 1000) * 1000};
  return gen_fdset_select(&process_state, &limit);
}

uint32_t gen_fdset_isset(int descriptor, uint32_t mask) {
  return gen_fdset_isset(descriptor, &process_state, mask);
}
