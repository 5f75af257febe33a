// norvane-cli: Norvane's keyword engine over pages and whole sites, from a
// terminal or a build script. Everything but finding out about the process's
// own surroundings lives in RunCli.
#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>

#include "cli/cli.h"
#include "engine/error.h"
#include "settings/settings_location.h"

namespace {

// The width of standard error when it is a terminal, else 0.
std::size_t TerminalColumns() {
  if (::isatty(STDERR_FILENO) != 1) return 0;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  try {
    const norvane::cli::CliContext context{
        norvane::Collator::Default(),
        norvane::LocateSettingsFile(norvane::SettingsSurroundings::OfThisProcess()).read_path, TerminalColumns()};
    return norvane::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, context);
  } catch (const std::exception& error) {
    // Only the collator can fail before RunCli takes over.
    std::cerr << "norvane-cli: " << norvane::WithFullStop(error.what()) << '\n';
    return norvane::cli::kExitFailure;
  }
}
