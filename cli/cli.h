// RunCli: the whole of norvane-cli behind its main(), so tests can run it
// with their own streams, collator and settings file.
//
// Runs the keyword engine over the pages the command line names, in
// parallel, with every output and message in the order of the pages. A page
// that fails is reported and the run goes on. Every message goes to `err` as
// "norvane-cli: " + the German message, with the reason the system gave
// ("...: Datei nicht gefunden") and the page's name in front where the
// message does not name it, and a full stop as the window's error box adds
// it. A page that needs more memory than there is fails alone ("PFAD: Zu
// wenig Arbeitsspeicher"). Output that cannot be written is a failure
// ("Stream-Write-Fehler"). A run over several pages ends with a summary on
// `err` (not with -q, not after a stop). Once a stop signal arrives, or standard output
// fails, no new page starts; the pages in work finish. RunCli catches every
// exception and returns the exit status.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/words/collator.h"

namespace norvane::cli {

// The exit status, as ripgrep and prettier have it: a CI gate can tell
// "pages need keywords" from "something is broken".
inline constexpr int kExitSuccess = 0;      // nothing to do, or all done
inline constexpr int kExitWouldChange = 1;  // --check: a page would change, and none failed
inline constexpr int kExitFailure = 2;      // a page failed, no page found, or the run could not start
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSignalBase = 128;  // + the signal that stopped the run

struct CliContext {
  std::shared_ptr<const Collator> collator;
  // The settings file used without -x when it exists (the read_path of
  // LocateSettingsFile).
  std::string settings_path;
  // The width of standard error when it is a terminal that can show the
  // progress line; 0 shows none.
  std::size_t progress_columns = 0;
  // The signal that asked the run to stop (set by main()'s handler), 0 while
  // none has; null where nothing can ask.
  const std::atomic<int>* stop_signal = nullptr;
  // Standard input, read for the path "-"; -1 where there is none.
  int input_fd = -1;
};

// `args` are the arguments after the program name.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliContext& context);

}  // namespace norvane::cli
