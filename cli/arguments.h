// The command line of norvane-cli: its options, the German help and usage
// texts, and the parser.
//
// ParseArguments follows the usual conventions: short options may be grouped
// ("-rv") and take their value attached or as the next argument ("-j4",
// "-j 4"), long options take it after "=" or as the next argument, and "--"
// ends the options. Options and paths may be mixed. A lone "-" is a path: the
// page on standard input, or with -x the exclusion list there. Every mistake
// is a UsageError carrying the German message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/error.h"
#include "settings/site_profile.h"

namespace norvane::cli {

enum class Mode {
  kWrite,   // rewrite each page's keywords line
  kScan,    // print each page's candidate words, write nothing
  kDryRun,  // print the lines that would be written, write nothing
  kCheck,   // print the pages whose keywords line would change, write nothing
  kDiff,    // print a unified diff of each page that would change, write nothing
};

// The path that stands for standard input.
inline constexpr std::string_view kStandardInput = "-";

struct CliOptions {
  Mode mode = Mode::kWrite;
  // --check: the exit status says whether a page would change. With --diff
  // as well the mode is kDiff: the diff is the output.
  bool check = false;
  bool recursive = false;
  bool verbose = false;
  bool quiet = false;  // wins over verbose
  bool json = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> exclusions_file;
  std::vector<std::string> exclude_patterns;
  unsigned jobs = 0;  // 0: one per core
  ProfileLayer profile;     // the profile keys given as options
  bool no_profile = false;  // no norvane.toml is read
  std::vector<std::string> paths;
};

class UsageError : public Error {
 public:
  using Error::Error;
};

// Throws UsageError for an unknown option, a missing or malformed value, two
// of --scan, --dry-run, --check and --diff (but --check with --diff), --json without one of --scan,
// --dry-run and --check, standard input named twice (as a page, or as a page
// and as -x), and a command line without any path (unless it asks for the
// help or the version).
CliOptions ParseArguments(const std::vector<std::string>& args);

// The command that writes what a --check run of `options` found: its
// pages, its exclusion list and patterns, each argument quoted for the
// shell where it needs it.
std::string WriteCommand(const CliOptions& options);

// The full German help (-h, --help).
const std::string& HelpText();

// The short German reminder printed after a usage error.
const std::string& UsageText();

}  // namespace norvane::cli
