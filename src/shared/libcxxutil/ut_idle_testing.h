// Test-only control of the event loop's process-wide state: the global notifier and the
// values of the switches the loop reads.
#pragma once

/// Values of the switches the loop reads.
struct UtIdleSwitches {
  bool fix_socket_activity_starvation;
  bool fix_notify_socket_activity_object_signal;
};

/// Makes the loop read these switch values; returns the previous ones.
UtIdleSwitches ut_idle_set_switches_for_testing(UtIdleSwitches values);
/// Deletes the global notifier unless it was destroyed, forgets it, so that the next
/// getGlobalNotifier makes a new one, and restores the compiled-in switch values.
void ut_idle_reset_for_testing();
