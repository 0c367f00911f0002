// Test-only control of the log-rate limiters' process-wide state.
#pragma once

/// Sets ReportKTXLogStats; returns the previous value.
bool ut_ktxlog_set_report_stats_for_testing(bool on);
/// Zeroes the shared call counter, the cached clock and the switch-off sequence, and makes
/// every registered limiter new again (enabled, no counts, no window).
void ut_ktxlog_reset_for_testing();
