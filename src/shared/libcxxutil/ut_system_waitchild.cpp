// Waiting a bounded time for child processes to end, warning about and optionally
// terminating those that do not.
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "platform/plat_handles.h"
#include "shared/indgeninit.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/skeld_log.h"

namespace {

constexpr const char* log_channel = "ut_waitpid";
// These three values are what wait_single returns and what ut_wait_result tests; ut_wait_result
// treats a value other than the first two as a failed wait.
constexpr int32_t wait_ended = 0;
constexpr int32_t wait_timed_out = 258;
constexpr int32_t wait_failed = -1;

// Compilation stops when the two child types differ in size or in the offset of name or done, so a
// field added to one needs its counterpart in the other.
static_assert(sizeof(ut_child_record) == sizeof(ut_child));
static_assert(offsetof(ut_child_record, name) == offsetof(ut_child, name));
static_assert(offsetof(ut_child_record, done) == offsetof(ut_child, done));

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

const char* shown_name(const char* name) { return name != nullptr ? name : "(null)"; }

// The single-object wait of the original platform, with its results.
int32_t wait_single(int32_t process, int32_t timeout_ms) {
  // A negative timeout means waiting without limit, so -1 becomes process_wait_forever, while 0
  // and 250 are passed on unchanged.
  uint32_t limit =
      timeout_ms < 0 ? plat::process_wait_forever : static_cast<uint32_t>(timeout_ms);
  size_t index = 0;
  // With a single handle the index carries no information, so it is filled in and ignored.
  int err = plat::wait_processes(&process, 1, false, limit, index);
  if (err == 0) return wait_ended;
  // Only a timeout keeps its own result; every other error number collapses into wait_failed.
  return err == ETIMEDOUT ? wait_timed_out : wait_failed;
}

// The name goes straight into a %s, so it must not be null; ut_wait_result passes the text from
// shown_name. The same text goes to stderr and to the log, and it is written before the process is
// terminated.
void warn_no_exit(int32_t process, const char* name, int32_t timeout_ms, bool kill) {
  SharedString text;
  text.format("%s: %s (handle=%d) took more than %d msecs to shut down%s\n", ut_program_name(),
              name, process, timeout_ms, kill ? ", terminating process" : "");
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  skeld_log_text(log_channel, text.c_str());
}

// The name of a record of either kind as a text, null when it has none.
const char* name_of(const ut_child& child) { return child.name; }
const char* name_of(const ut_child_record& child) { return child.name.c_str(); }

// One body serves both child types, needing only process, done and a name_of overload. The
// children are waited for in array order and each gets the full timeout, so three children that do
// not end within 1000 ms take about 3000 ms in total. A count of zero or less only writes the
// first log line.
template <typename Child>
void wait_for_each(int32_t count, Child* children, int32_t timeout_ms, bool warn, bool kill) {
  skeld_log_textf(log_channel,
                  "ut_wait_for_children: num_children=%d,timeout=%d,warn_if_no_exit=%s,"
                  "kill_if_no_exit=%s",
                  count, timeout_ms, flag_text(warn), flag_text(kill));
  for (int32_t i = 0; i < count; ++i) {
    Child& child = children[i];
    skeld_log_textf(log_channel, "ut_wait_for_children: WaitForSingleObject(%d,%d)",
                    child.process, timeout_ms);
    int32_t result = wait_single(child.process, timeout_ms);
    skeld_log_textf(log_channel, "ut_wait_for_children: WaitForSingleObject(%d,%d) returns %d",
                    child.process, timeout_ms, result);
    // done is set here but never cleared, so a child that is left running keeps the value the
    // caller gave it.
    if (ut_wait_result(child.process, name_of(child), result, timeout_ms, warn, kill, nullptr)) {
      child.done = true;
    }
  }
}

}  // namespace

ut_child_record::ut_child_record() : process(0), done(false), reserved(0) {}

ut_child_record::ut_child_record(const SharedString& child_name, int child_process)
    : process(child_process), name(child_name), done(false), reserved(0) {}

ut_child_record::ut_child_record(const char* child_name, int child_process)
    : process(child_process), name(child_name), done(false), reserved(0) {}

ut_child_record::~ut_child_record() = default;

const char* ut_program_name() {
  // The fallback keeps the result non-null, which the %s in warn_no_exit relies on.
  const char* name = gen_getprogname();
  return name != nullptr ? name : "QUILB";
}

// Turns a wait result into the answer whether the caller is finished with the child. False comes
// back only for a timeout without kill_if_no_exit; an ended child, a failed wait and a terminated
// child all give true. The handle is not closed on any path.
bool ut_wait_result(int32_t process, const char* name, int32_t wait_result, int32_t timeout_ms,
                    bool warn_if_no_exit, bool kill_if_no_exit, ut_wait_callback callback) {
  const char* shown = shown_name(name);
  if (wait_result == wait_ended) {
    skeld_log_textf(log_channel, "%s (handle=%d) exited", shown, process);
    return true;
  }
  // A failed wait counts as finished: it is logged, but there is no warning, no callback and no
  // termination.
  if (wait_result != wait_timed_out) {
    skeld_log_textf(log_channel, "%s (handle=%d) wait returned %d", shown, process, wait_result);
    return true;
  }
  if (warn_if_no_exit) warn_no_exit(process, shown, timeout_ms, kill_if_no_exit);
  if (!kill_if_no_exit) return false;
  // The callback runs before the termination and receives the name as passed in, which may be
  // null, not the "(null)" text used for messages.
  if (callback != nullptr) callback(process, name);
  skeld_log_textf(log_channel, "TerminateProcess(%d)", process);
  // A child that cannot be terminated is gone as far as the caller can act on it.
  plat::terminate_process(process, 0);
  return true;
}

bool ut_wait_for_child(int32_t process, const char* name, int32_t timeout_ms,
                       bool warn_if_no_exit, bool kill_if_no_exit, ut_wait_callback callback) {
  skeld_log_textf(log_channel,
                  "ut_wait_for_child: pid=%d,name='%s', timeout=%d, warn_if_no_exit=%s, "
                  "kill_if_no_exit=%s",
                  process, shown_name(name), timeout_ms, flag_text(warn_if_no_exit),
                  flag_text(kill_if_no_exit));
  int32_t result = wait_single(process, timeout_ms);
  // A null name becomes an empty string here, so the callback gets "" from this route, although
  // the log line above shows "(null)".
  return ut_wait_result(process, name != nullptr ? name : "", result, timeout_ms,
                        warn_if_no_exit, kill_if_no_exit, callback);
}

void ut_wait_for_children(int32_t count, ut_child* children, int32_t timeout_ms,
                          bool warn_if_no_exit, bool kill_if_no_exit) {
  wait_for_each(count, children, timeout_ms, warn_if_no_exit, kill_if_no_exit);
}

void ut_wait_for_children(int32_t count, ut_child_record* children, int32_t timeout_ms,
                          bool warn_if_no_exit, bool kill_if_no_exit) {
  wait_for_each(count, children, timeout_ms, warn_if_no_exit, kill_if_no_exit);
}
