// The stop signals of norvane-cli: SIGINT, SIGTERM and SIGHUP.
//
// The first of them asks the run to stop: it starts no new page, the pages
// in work finish, and then the process ends by that signal (its default
// action), so a shell sees it and a loop calling norvane-cli stops as well;
// the status a shell shows is 128 + the signal. Another, different stop
// signal after it does not change which one that is. The same signal a
// second time ends the process at once, as a user pressing Ctrl-C again
// expects (the pages not yet renamed keep their old bytes), but never while
// a temporary file has a name (EndBySignalOnceNoTemporaryIsNamed). A signal
// ignored on entry (nohup) stays ignored.
#pragma once

#include <atomic>

namespace norvane::cli {

// Installs the handler; main() calls it first, so no signal that comes
// early ends the process unasked.
void CatchStopSignals();

// The signal that asked the run to stop, 0 while none has (for
// CliContext::stop_signal).
const std::atomic<int>& StopRequest();

// What the handler does with `signal`.
void OnStopSignal(int signal);

// `status` when no stop signal came; otherwise ends the process by the
// signal, once standard output and error are flushed.
int EndedByStopSignal(int status);

// For tests: as if no stop signal had come.
void ForgetStopRequestForTesting();

}  // namespace norvane::cli
