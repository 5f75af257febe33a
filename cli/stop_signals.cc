/*
 * Keeps the first stop signal in one atomic, which the handler sets and the run polls, and ends
 * the process by it once the run hands over its status.
 */
#include "cli/stop_signals.h"

#include <signal.h>

#include <iostream>

#include "engine/io/file_io.h"

namespace norvane::cli {
namespace {

std::atomic<int> stop_request{0};
// A lock inside the atomic could deadlock if the handler interrupted the thread holding it.
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void HandleStopSignal(int signal) { OnStopSignal(signal); }

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = HandleStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
      ::sigaction(signal, &action, nullptr);
    }
  }
}

const std::atomic<int>& StopRequest() { return stop_request; }

void OnStopSignal(int signal) {
  int first = 0;
  // The exchange succeeds only from 0; otherwise `first` receives the recorded signal, so SIGTERM
  // after SIGINT returns here and a second SIGINT goes on.
  if (stop_request.compare_exchange_strong(first, signal) || first != signal) return;
  EndBySignalOnceNoTemporaryIsNamed(signal);
}

int EndedByStopSignal(int status) {
  const int signal = stop_request.load();
  if (signal == 0) return status;
  std::cout.flush();
  std::cerr.flush();
  EndBySignalOnceNoTemporaryIsNamed(signal);
}

void ForgetStopRequestForTesting() { stop_request.store(0); }

}  // namespace norvane::cli
