// The idle and timer passes, the timer queue and the timer registrations.
#include <cstdint>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/zpx_transport/zpx_linkedlist.h"

namespace {

// Runs the idle callbacks and keeps the timers in a linked list sorted by due time. Adding a timer
// computes its due tick and inserts it in order, so the earliest is found from the front. A timer
// pass takes out what is due, queues it again for its next round, and only then calls the
// listeners, so timers repeat until removed. Both passes expect callbacks to change the
// registrations under them and check each entry again before calling it.
constexpr const char* kSource = "ut_idle";
// Sets of fewer idlers are copied onto the stack.
constexpr int kStackIdlers = 16;

// Ticks wrap, so they are only ever added and compared as 32-bit differences.
int32_t tick_add(int32_t tick, int32_t ms) {
  // The sum is made unsigned because signed overflow is undefined: 2147483647 plus 1 gives
  // -2147483648, the next tick after the wrap.
  return static_cast<int32_t>(static_cast<uint32_t>(tick) + static_cast<uint32_t>(ms));
}

// Right as long as the two ticks lie less than 2^31 ms, about 24.8 days, apart. From 2147483646 to
// -2147483646, across the wrap, the difference is 4.
int32_t tick_diff(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

// ---- Timer queue ------------------------------------------------------------------------

TimerQueue::~TimerQueue() {
  Node* node = _head.next;
  while (node != nullptr) {
    Node* next = node->next;
    delete node;
    node = next;
  }
}

// The list is sorted by due time, so the first match is also the one due soonest. A nested search
// passes over listeners that refuse nested runs.
TimerQueue::Node* TimerQueue::firstCandidate(bool nested) const {
  for (Node* node = _head.next; node != nullptr; node = node->next) {
    if (!nested || node->listener->runWhenNested()) return node;
  }
  return nullptr;
}

int TimerQueue::count() const {
  int n = 0;
  for (Node* node = _head.next; node != nullptr; node = node->next) ++n;
  return n;
}

void TimerQueue::add(TimerListener* listener, int32_t interval, int32_t now) {
  // Nothing looks for an earlier entry, so a listener added twice has two timers, each with its
  // own serial.
  Node* node = new Node{listener, nullptr, interval, tick_add(now, interval), _next_serial++};
  insert(node, now);
}

void TimerQueue::insert(Node* node, int32_t now) {
  // Due ticks are compared as waits from now, which keeps the order right across a wrap and puts
  // overdue nodes, with negative waits, first. At now 1000, a new wait of 20 goes behind nodes due
  // at 1010 and 1020.
  const int32_t wait = tick_diff(node->due, now);
  // Behind every node due at the same time or earlier.
  Node* before = &_head;
  while (before->next != nullptr && tick_diff(before->next->due, now) <= wait) {
    before = before->next;
  }
  node->next = before->next;
  before->next = node;
}

// Takes the node out without freeing it, so the caller must insert it again or delete it. A node
// not in the list is left alone.
void TimerQueue::unlink(Node* node) {
  Node* before = &_head;
  while (before->next != nullptr && before->next != node) before = before->next;
  if (before->next == nullptr) return;
  before->next = node->next;
}

bool TimerQueue::removeListener(TimerListener* listener) {
  bool found = false;
  Node* before = &_head;
  while (before->next != nullptr) {
    Node* node = before->next;
    if (node->listener != listener) {
      before = node;
      continue;
    }
    // The predecessor stays where it is, so adjacent nodes of the same listener are removed too.
    before->next = node->next;
    delete node;
    found = true;
  }
  return found;
}

TimerQueue::Node* TimerQueue::findListener(const TimerListener* listener) const {
  for (Node* node = _head.next; node != nullptr; node = node->next) {
    if (node->listener == listener) return node;
  }
  return nullptr;
}

TimerQueue::Node* TimerQueue::findSerial(uint64_t serial) const {
  for (Node* node = _head.next; node != nullptr; node = node->next) {
    if (node->serial == serial) return node;
  }
  return nullptr;
}

// ---- Timer registrations ----------------------------------------------------------------

void IdleNotifier::addTimer(TimerListener* listener, int ms) {
  _timers.add(listener, ms, ut_get_tick_count());
  listener->setNotifier(this);
}

bool IdleNotifier::removeTimer(TimerListener* listener) {
  return _timers.removeListener(listener);
}

// With several timers for one listener, this reports the one due soonest; -1 means none.
int IdleNotifier::getTimerInterval(TimerListener* listener) {
  const TimerQueue::Node* node = _timers.findListener(listener);
  return node == nullptr ? -1 : node->interval;
}

// Replaces every timer of the listener with a single one counted from now. A listener without a
// timer gets none.
bool IdleNotifier::resetTimer(TimerListener* listener, int ms) {
  if (!removeTimer(listener)) return false;
  addTimer(listener, ms);
  return true;
}

// Returns -1 when no timer qualifies and 0 when one is overdue. For a timer due at 1500 the answer
// is 20 at tick 1480 and 0 at 1510.
int IdleNotifier::msUntilNextTimer(bool nested) {
  const TimerQueue::Node* node = _timers.firstCandidate(nested);
  if (node == nullptr) return -1;
  const int32_t left = tick_diff(node->due, ut_get_tick_count());
  return left < 0 ? 0 : left;
}

// ---- Passes -----------------------------------------------------------------------------

void IdleNotifier::notifyIdle(bool nested) {
  IdlePassTrace trace(notify_idle_site);
  const int n = static_cast<int>(_idlers.size());
  if (n == 0) return;
  // The callbacks may add and remove idlers, so they run over a copy.
  Idler* on_stack[kStackIdlers - 1];
  // The array holds 15 entries: 15 idlers fit on the stack, and 16 go to the heap.
  Idler** copy = n < kStackIdlers ? on_stack : new Idler*[n];
  int i = 0;
  for (Idler* idler : _idlers) {
    gen_assert(i < n, "i < len", kSource, 1087, 0);
    copy[i++] = idler;
  }
  for (i = 0; i < n; ++i) {
    Idler* idler = copy[i];
    // An earlier callback may have removed this idler and freed it, so the pointer is looked up
    // before it is used. Idlers added during the pass wait for the next one.
    if (!_idlers.contains(idler)) continue;
    if (!nested || idler->runWhenNested()) idler->idle(this);
  }
  if (copy != on_stack) delete[] copy;
}

void IdleNotifier::notifyTimers(bool nested) {
  IdlePassTrace trace(notify_timers_site);
  if (_timers.first() == nullptr) return;
  const int32_t now = ut_get_tick_count();
  // The taken timers are remembered by serial: a callback may free a node, and a node made
  // later at the same address is not the one that was due.
  LinkedList<TimerQueue::Node*> taken;
  for (;;) {
    TimerQueue::Node* node = _timers.firstCandidate(nested);
    // Because of the sort order, the first candidate not yet due ends the search. A timer due
    // exactly now is taken.
    if (node == nullptr || tick_diff(now, node->due) < 0) break;
    _timers.unlink(node);
    taken.pushBack(node);
  }
  LinkedList<uint64_t> serials;
  for (LinkedListNode* n = taken.head(); n != nullptr; n = n->next) {
    TimerQueue::Node* node = LinkedList<TimerQueue::Node*>::valueOf(n);
    // The next round counts from now, not from the old due time, so missed rounds are dropped: a
    // 100 ms timer due at 1000 and served at 1350 fires once and is next due at 1450. All due
    // timers are taken out before this, so an interval of 0 fires once per pass instead of
    // looping.
    node->due = tick_add(now, node->interval);
    _timers.insert(node, now);
    serials.pushBack(node->serial);
  }
  taken.clear();
  for (LinkedListNode* n = serials.head(); n != nullptr; n = n->next) {
    // Null when an earlier callback removed the timer. One that was reset has a new serial, so it
    // is not called here either.
    TimerQueue::Node* node = _timers.findSerial(LinkedList<uint64_t>::valueOf(n));
    if (node != nullptr) node->listener->timeout(now);
  }
  serials.clear();
}
