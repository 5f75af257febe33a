// Waits for what another program holds: a lock on a file, input from a pipe
// that nobody writes yet.
//
// A wait polls: it asks again and again, at first after a millisecond, then
// less often (every 50 ms at most), so whoever watches the process's waits
// can end them and tell what is waited for. The watch is the process's
// (SetWaitWatch); without one, a wait lasts until what it waits for comes.
// Errors: WaitEnded when the watch ends a wait.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "engine/base/error.h"

namespace norvane {

struct WaitWatch {
  // Whether the waits should end (a stop was asked for); then they throw
  // WaitEnded.
  std::function<bool()> stopped;
  // Told once per wait, after a second of waiting, what it waits for (a
  // German message such as WaitingForLock's).
  std::function<void(const std::string&)> tell;
};

// Sets the watch of every wait of the process. Set it while no wait runs
// (before the work starts, and back to {} after it ended).
void SetWaitWatch(WaitWatch watch);

// A wait ended by the watch; what waited is passed over.
class WaitEnded : public Error {
 public:
  WaitEnded() : Error("Abgebrochen") {}
};

// "Warte auf die Sperre von Datei <name> …"
std::string WaitingForLock(const std::string& file_name);
// "Warte auf Eingabe aus Datei <name> …"
std::string WaitingForInput(const std::string& file_name);

// Calls `ready(pause)` until it returns true; `ready` may itself wait up to
// `pause` for what it waits for (poll) or return at once (then the wait
// sleeps for `pause`). `what` is the message the watch is told ("" tells
// nothing). Throws
// WaitEnded and whatever `ready` throws.
void Await(const std::string& what, const std::function<bool(std::chrono::milliseconds pause)>& ready,
           bool ready_waits_itself);

}  // namespace norvane
