#include "cli/cli.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "cli/arguments.h"
#include "cli/input.h"
#include "cli/json_lines.h"
#include "cli/ordered_pool.h"
#include "cli/page_discovery.h"
#include "cli/progress.h"
#include "cli/unified_diff.h"
#include "engine/error.h"
#include "engine/file_io.h"
#include "engine/keyword_line.h"
#include "engine/lines.h"
#include "engine/text_encoding.h"
#include "engine/word_scanner.h"
#include "settings/exclusion_store.h"

namespace norvane::cli {
namespace {

constexpr std::string_view kVersionText =
    "norvane-cli " NORVANE_VERSION "\n"
    "Copyright (c) 2026 Das Norvane-Projekt\n"
    "Lizenz: MIT\n";

std::string MessageLine(std::string_view message) { return "norvane-cli: " + WithFullStop(message) + "\n"; }

// The message with the reason the system gave for the failure, if any.
std::string Described(const std::exception& error) {
  std::string message = MessageOf(error);
  const auto* norvane_error = dynamic_cast<const Error*>(&error);
  if (norvane_error != nullptr && norvane_error->reason() != 0) message += ": " + ReasonText(norvane_error->reason());
  return message;
}

// A message about one page of many must say which page it is about.
std::string AboutPage(const std::string& path, const std::exception& error) {
  const auto* norvane_error = dynamic_cast<const Error*>(&error);
  if (norvane_error != nullptr && norvane_error->names_file()) return Described(error);
  return path + ": " + Described(error);
}

// What one page contributes to the run's output.
struct PageOutcome {
  std::string out;
  std::string err;
  bool failed = false;
  bool changed = false;  // a run changes the page, or changed it
};

// What every page of a run shares.
struct Run {
  const CliOptions& options;
  const WordList& exclusions;
  int input_fd;
  bool verbose;       // -v without -q
  bool headers;       // "==> PFAD <==" before each page's output
  bool names_to_err;  // -v names the pages on standard error: standard output carries a page
};

// The exclusion list from -x, else from the settings file when it exists,
// else the default words the window's memo starts with. -v names the source.
ExclusionStore LoadExclusions(const CliOptions& options, const CliContext& context, bool verbose,
                              std::ostream& err) {
  ExclusionStore store(context.settings_path, context.collator);
  std::string source;
  if (options.exclusions_file) {
    store.Refresh(ReadExclusionList(*options.exclusions_file, context.input_fd));
    source = options.exclusions_file == kStandardInput ? "Ausschlußliste aus der Standardeingabe"
                                                       : "Ausschlußliste aus Datei " + *options.exclusions_file;
  } else if (store.Load()) {
    source = "Ausschlußliste aus Datei " + context.settings_path;
  } else {
    store.Refresh(DefaultExclusionWords());
    source = "Ausschlußliste: die eingebaute Liste";
  }
  if (verbose) err << MessageLine(source);
  return store;
}

PageOutcome Failure(const std::string& path, const std::exception& error, const Run& run) {
  PageOutcome outcome;
  outcome.err = MessageLine(AboutPage(path, error));
  if (run.options.json) outcome.out = JsonErrorLine(path, WithFullStop(Described(error)));
  outcome.failed = true;
  return outcome;
}

PageOutcome Output(std::string out, bool changed) {
  PageOutcome outcome;
  outcome.out = std::move(out);
  outcome.changed = changed;
  return outcome;
}

std::string WithHeader(const std::string& path, std::string output, const Run& run) {
  if (!run.headers) return output;
  return "==> " + path + " <==\n" + output;
}

PageOutcome WritePage(const std::string& path, const Run& run) {
  PageOutcome outcome;
  outcome.changed = UpdateKeywordLine(path, run.exclusions) == PageUpdate::kRewritten;
  if (run.verbose) (run.names_to_err ? outcome.err : outcome.out) = path + "\n";
  return outcome;
}

// The page from standard input goes to standard output, rewritten, or as it
// came when it cannot be: a pipeline that goes on regardless of the exit
// status must not lose the page.
PageOutcome FilterPage(const std::string& path, const Run& run) {
  std::string page = ReadToEnd(run.input_fd, path);
  try {
    KeywordRewrite rewrite = RewriteKeywordLine(page, run.exclusions, path);
    const bool changed = rewrite.page != page;
    PageOutcome outcome = Output(std::move(rewrite.page), changed);
    if (run.verbose) outcome.err = path + "\n";
    return outcome;
  } catch (const std::exception& error) {
    PageOutcome outcome = Failure(path, error, run);
    outcome.out = std::move(page);
    return outcome;
  }
}

// What --json says of a page. --scan needs no keywords line: a page without
// one has no keywords yet, all its words are new, and a run leaves it as it
// is.
PageReport ReportOf(const std::string& path, std::string_view page, const Run& run) {
  if (run.options.mode == Mode::kScan && !FindLine(kKeywordsMarker, page)) {
    const Encoding encoding = DetectPageEncoding(page, path);
    return {encoding, {}, ScanWords(page, encoding, run.exclusions).Words(), false};
  }
  KeywordRewrite rewrite = RewriteKeywordLine(page, run.exclusions, path);
  const bool changed = rewrite.page != page;
  return {rewrite.encoding, std::move(rewrite.existing_keywords), std::move(rewrite.added_words), changed};
}

PageOutcome ReportOn(const std::string& path, std::string_view page, const Run& run) {
  if (run.options.json) {
    const PageReport report = ReportOf(path, page, run);
    return Output(JsonReportLine(path, report), report.changed);
  }
  if (run.options.mode == Mode::kScan) {
    const WordList words = ScanWords(page, DetectPageEncoding(page, path), run.exclusions);
    // Sized up front: grown step by step, the output of a million words
    // would be held twice over while it is copied to a bigger buffer.
    std::string out = WithHeader(path, "", run);
    std::size_t size = out.size();
    for (const WordList::Entry& entry : words.entries()) size += entry.word.size() + 1;
    out.reserve(size);
    for (const WordList::Entry& entry : words.entries()) {
      out += entry.word;
      out += '\n';
    }
    return Output(std::move(out), false);
  }
  const KeywordRewrite rewrite = RewriteKeywordLine(page, run.exclusions, path);
  const bool changed = rewrite.page != page;
  if (run.options.mode == Mode::kDryRun) {
    return Output(WithHeader(path, rewrite.keyword_line + "\n" + rewrite.comment_line + "\n", run), changed);
  }
  if (run.options.mode == Mode::kCheck) return Output(changed ? path + "\n" : "", changed);
  return Output(UnifiedDiff(path, page, rewrite.page), changed);
}

// Every mode but the rewrite reads the page the same way, so a page that
// cannot be read gets the same message in each.
PageOutcome ReportOnPage(const std::string& path, const Run& run) {
  if (path == kStandardInput) return ReportOn(path, ReadToEnd(run.input_fd, path), run);
  return WithFileBytes(path, [&](std::string_view page) { return ReportOn(path, page, run); });
}

PageOutcome Process(const PageEntry& entry, const Run& run) {
  if (entry.error != 0) return Failure(entry.path, Error(ReasonText(entry.error)), run);
  try {
    if (run.options.mode != Mode::kWrite) return ReportOnPage(entry.path, run);
    return entry.path == kStandardInput ? FilterPage(entry.path, run) : WritePage(entry.path, run);
  } catch (const std::exception& error) {
    // Memory that ran out for one page is freed again with it, so the run
    // goes on with the next page.
    return Failure(entry.path, error, run);
  }
}

int StopSignal(const CliContext& context) { return context.stop_signal != nullptr ? context.stop_signal->load() : 0; }

unsigned JobCount(const CliOptions& options) {
  if (options.jobs > 0) return options.jobs;
  return std::max(std::thread::hardware_concurrency(), 1u);
}

struct RunSummary {
  bool all_succeeded = true;
  bool any_changed = false;
};

// A page whose turn comes after a stop signal or a failure of standard
// output is passed over; those already in work finish, so no save is cut
// short.
RunSummary RunPages(const std::vector<PageEntry>& entries, const Run& run, std::ostream& out, std::ostream& err,
                    const CliContext& context) {
  Progress progress(err, entries.size() > 1 && !run.options.quiet ? context.progress_columns : 0);
  std::atomic<bool> output_failed{false};
  RunSummary summary;
  bool output_started = false;
  RunInOrder(
      entries.size(), JobCount(run.options),
      [&](std::size_t index) {
        if (StopSignal(context) != 0 || output_failed.load()) return PageOutcome{};
        return Process(entries[index], run);
      },
      [&](std::size_t, const PageOutcome& outcome) {
        if (!outcome.out.empty() || !outcome.err.empty()) progress.Clear();
        // An empty line between two pages' output, as head(1) sets them apart.
        if (run.headers && output_started && !outcome.out.empty()) out << '\n';
        output_started = output_started || !outcome.out.empty();
        out << outcome.out;
        // The progress line is redrawn right after; the page's output must be
        // on the terminal before it.
        if (progress.active()) out << std::flush;
        if (!out) output_failed = true;
        err << outcome.err;
        summary.all_succeeded = summary.all_succeeded && !outcome.failed;
        summary.any_changed = summary.any_changed || outcome.changed;
      },
      [&](std::size_t finished, std::size_t next) { progress.Show(finished, entries.size(), entries[next].path); });
  progress.Clear();
  return summary;
}

int ExitStatus(const RunSummary& summary, const CliOptions& options, const CliContext& context) {
  if (const int signal = StopSignal(context); signal != 0) return kExitSignalBase + signal;
  if (!summary.all_succeeded) return kExitFailure;
  return options.mode == Mode::kCheck && summary.any_changed ? kExitFailure : kExitSuccess;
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
    if (options.help || options.version) {
      out << (options.help ? HelpText() : kVersionText);
      return WithOutputChecked(kExitSuccess, out, err);
    }
    const bool verbose = options.verbose && !options.quiet;
    const ExclusionStore store = LoadExclusions(options, context, verbose, err);
    const std::vector<PageEntry> entries =
        DiscoverPages(options.paths, {options.recursive, options.exclude_patterns});
    const bool lists_pages = options.mode == Mode::kScan || options.mode == Mode::kDryRun;
    const bool page_to_output = options.mode == Mode::kWrite &&
                                std::find(options.paths.begin(), options.paths.end(), kStandardInput) !=
                                    options.paths.end();
    const Run run{options,
                  store.exclusions(),
                  context.input_fd,
                  verbose,
                  lists_pages && !options.json && (verbose || MayNameSeveralPages(options.paths)),
                  page_to_output};
    const RunSummary summary = RunPages(entries, run, out, err, context);
    return WithOutputChecked(ExitStatus(summary, options, context), out, err);
  } catch (const UsageError& error) {
    err << MessageLine(error.what()) << UsageText();
    return kExitUsage;
  } catch (const std::exception& error) {
    err << MessageLine(Described(error));
    return kExitFailure;
  }
}

}  // namespace norvane::cli
