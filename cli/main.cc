// norvane-cli: Norvane's keyword engine over pages and whole sites, from a
// terminal or a build script. Everything but finding out about the process's
// own surroundings lives in RunCli.
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <iostream>

#include "cli/cli.h"
#include "cli/stop_signals.h"
#include "engine/base/error.h"
#include "settings/settings_location.h"

namespace {

// The width of standard error when it is a terminal that can redraw a line,
// else 0. A terminal that says it is "dumb" (an editor's shell buffer, a CI
// log viewer) would show every redraw as a line of its own.
std::size_t ProgressColumns() {
  if (::isatty(STDERR_FILENO) != 1) return 0;
  if (const char* term = std::getenv("TERM"); term != nullptr && std::string_view(term) == "dumb") return 0;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// A site's batches hold several descriptors a page: the soft limit of open
// files goes up to the hard one, as any process may raise it, and the run
// sizes its jobs and batches within that.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  norvane::cli::CatchStopSignals();
  std::ios::sync_with_stdio(false);
  RaiseOpenFileLimit();
  try {
    const norvane::cli::CliContext context{
        norvane::Collator::Default(),
        norvane::LocateSettingsFile(norvane::SettingsSurroundings::OfThisProcess()).read_path, ProgressColumns(),
        &norvane::cli::StopRequest(), STDIN_FILENO};
    return norvane::cli::EndedByStopSignal(
        norvane::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, context));
  } catch (const std::exception& error) {
    // Only the collator can fail before RunCli takes over.
    std::cerr << "norvane-cli: " << norvane::WithFullStop(norvane::MessageOf(error)) << '\n';
    return norvane::cli::kExitFailure;
  }
}
