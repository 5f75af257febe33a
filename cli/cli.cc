#include "cli/cli.h"

#include <atomic>
#include <thread>

#include "cli/arguments.h"
#include "cli/ordered_pool.h"
#include "cli/page_discovery.h"
#include "cli/progress.h"
#include "engine/error.h"
#include "engine/file_io.h"
#include "engine/keyword_line.h"
#include "engine/text_encoding.h"
#include "engine/word_scanner.h"
#include "settings/exclusion_store.h"

namespace norvane::cli {
namespace {

constexpr std::string_view kVersionLine = "norvane-cli " NORVANE_VERSION "\n";

std::string MessageLine(std::string_view message) { return "norvane-cli: " + WithFullStop(message) + "\n"; }

// A message about one page of many must say which page it is about. The
// engine's file messages ("Datei <name> ...") name it already; the run-time
// ones ("Datei nicht gefunden") and the list-index one do not.
std::string AboutPage(const std::string& path, const std::string& message) {
  if (message.starts_with("Datei " + path + " ")) return message;
  return path + ": " + message;
}

// What one page contributes to the run's output.
struct PageOutcome {
  std::string out;
  std::string err;
  bool failed = false;
};

// The exclusion list from -x, else from the settings file when it exists,
// else the default words the window's memo starts with. -v names the source.
ExclusionStore LoadExclusions(const CliOptions& options, const CliContext& context, std::ostream& err) {
  ExclusionStore store(context.settings_path, context.collator);
  std::string source;
  if (options.exclusions_file) {
    store.Refresh(ReadExclusionFile(*options.exclusions_file));
    source = "Ausschlußliste aus Datei " + *options.exclusions_file;
  } else if (store.Load()) {
    source = "Ausschlußliste aus Datei " + context.settings_path;
  } else {
    store.Refresh(DefaultExclusionWords());
    source = "Ausschlußliste: die eingebaute Liste";
  }
  if (options.verbose) err << MessageLine(source);
  return store;
}

// Every mode reads the page the same way, so a page that cannot be read
// gets the same message in each.
std::string ProcessPage(const std::string& path, const CliOptions& options, const WordList& exclusions) {
  std::string out;
  if (options.verbose) out = path + "\n";
  switch (options.mode) {
    case Mode::kScan: {
      const WordList words = WithFileBytes(
          path, [&](std::string_view page) { return ScanWords(page, DetectPageEncoding(page, path), exclusions); });
      for (const WordList::Entry& entry : words.entries()) {
        out += entry.word;
        out += '\n';
      }
      break;
    }
    case Mode::kDryRun: {
      const KeywordRewrite rewrite =
          WithFileBytes(path, [&](std::string_view page) { return RewriteKeywordLine(page, exclusions, path); });
      out += rewrite.keyword_line + "\n" + rewrite.comment_line + "\n";
      break;
    }
    case Mode::kWrite:
      UpdateKeywordLine(path, exclusions);
      break;
  }
  return out;
}

PageOutcome Process(const PageEntry& entry, const CliOptions& options, const WordList& exclusions) {
  if (!entry.error.empty()) return {"", MessageLine(AboutPage(entry.path, entry.error)), true};
  try {
    return {ProcessPage(entry.path, options, exclusions), "", false};
  } catch (const std::exception& error) {
    // Memory that ran out for one page is freed again with it, so the run
    // goes on with the next page.
    return {"", MessageLine(AboutPage(entry.path, MessageOf(error))), true};
  }
}

int StopSignal(const CliContext& context) { return context.stop_signal != nullptr ? context.stop_signal->load() : 0; }

unsigned JobCount(const CliOptions& options) {
  if (options.jobs > 0) return options.jobs;
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// Returns whether every page that was processed succeeded. A page whose
// turn comes after a stop signal or a failure of standard output is passed
// over; those already in work finish, so no save is cut short.
bool RunPages(const std::vector<PageEntry>& entries, const CliOptions& options, const WordList& exclusions,
              std::ostream& out, std::ostream& err, const CliContext& context) {
  Progress progress(err, entries.size() > 1 ? context.progress_columns : 0);
  std::atomic<bool> output_failed{false};
  bool all_succeeded = true;
  RunInOrder(
      entries.size(), JobCount(options),
      [&](std::size_t index) {
        if (StopSignal(context) != 0 || output_failed.load()) return PageOutcome{};
        return Process(entries[index], options, exclusions);
      },
      [&](std::size_t, const PageOutcome& outcome) {
        if (!outcome.out.empty() || !outcome.err.empty()) progress.Clear();
        out << outcome.out;
        // The progress line is redrawn right after; the page's output must be
        // on the terminal before it.
        if (progress.active()) out << std::flush;
        if (!out) output_failed = true;
        err << outcome.err;
        all_succeeded = all_succeeded && !outcome.failed;
      },
      [&](std::size_t finished, std::size_t next) { progress.Show(finished, entries.size(), entries[next].path); });
  progress.Clear();
  return all_succeeded;
}

// Output that never reached its file is a failure like a failed page: a
// script reading it would otherwise take a cut list for the whole one.
int WithOutputChecked(int status, std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return status;
  err << MessageLine(StreamWriteError().what());
  return status == kExitSuccess ? kExitFailure : status;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliContext& context) {
  try {
    const CliOptions options = ParseArguments(args);
    if (options.help) {
      out << HelpText();
      return WithOutputChecked(kExitSuccess, out, err);
    }
    if (options.version) {
      out << kVersionLine;
      return WithOutputChecked(kExitSuccess, out, err);
    }
    const ExclusionStore store = LoadExclusions(options, context, err);
    const std::vector<PageEntry> entries = DiscoverPages(options.paths, options.recursive);
    const bool all_succeeded = RunPages(entries, options, store.exclusions(), out, err, context);
    const int signal = StopSignal(context);
    const int status = signal != 0 ? kExitSignalBase + signal : all_succeeded ? kExitSuccess : kExitFailure;
    return WithOutputChecked(status, out, err);
  } catch (const UsageError& error) {
    err << MessageLine(error.what()) << UsageText();
    return kExitUsage;
  } catch (const std::exception& error) {
    err << MessageLine(MessageOf(error));
    return kExitFailure;
  }
}

}  // namespace norvane::cli
