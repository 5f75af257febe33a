/*
 * Polls a caller's condition with growing pauses, and between tries asks one process-wide watch
 * whether to give up and tells it once what is waited for.
 */
#include "engine/io/waiting.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace norvane {
namespace {

// Await keeps a reference to this object and reads it without a lock, which is why it must not be
// replaced during a wait.
WaitWatch& Watch() {
  static WaitWatch watch;
  return watch;
}

}  // namespace

void SetWaitWatch(WaitWatch watch) { Watch() = std::move(watch); }

std::string WaitingForLock(const std::string& file_name) {
  return "Warte auf die Sperre von Datei " + file_name + " \u2026";
}

std::string WaitingForInput(const std::string& file_name) {
  return "Warte auf Eingabe aus Datei " + file_name + " \u2026";
}

void Await(const std::string& what, const std::function<bool(std::chrono::milliseconds pause)>& ready,
           bool ready_waits_itself) {
  using std::chrono::milliseconds;
  constexpr milliseconds kLongestPause{50};
  constexpr auto kTellAfter = std::chrono::seconds(1);
  const WaitWatch& watch = Watch();
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, as 64 is capped.
  for (milliseconds pause{1};; pause = std::min(2 * pause, kLongestPause)) {
    // Asked before the stop check, so a condition already met succeeds even when a stop was
    // requested.
    if (ready(pause)) return;
    if (watch.stopped && watch.stopped()) throw WaitEnded();
    if (!told && std::chrono::steady_clock::now() - start >= kTellAfter) {
      told = true;
      if (watch.tell && !what.empty()) watch.tell(what);
    }
    if (!ready_waits_itself) std::this_thread::sleep_for(pause);
  }
}

}  // namespace norvane
