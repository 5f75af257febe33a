#include "cli/cli.h"

#include <sys/resource.h>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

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
#include "engine/parallel.h"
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

PageOutcome Written(const std::string& path, const UpdateBatch::Outcome& update, const Run& run) {
  if (update.error) {
    try {
      std::rethrow_exception(update.error);
    } catch (const std::exception& error) {
      return Failure(path, error, run);
    }
  }
  PageOutcome outcome;
  outcome.changed = update.update == PageUpdate::kRewritten;
  if (run.verbose) (run.names_to_err ? outcome.err : outcome.out) = path + "\n";
  return outcome;
}

// The page from standard input goes to standard output, rewritten, or as it
// came when it cannot be: a pipeline that goes on regardless of the exit
// status must not lose the page.
PageOutcome FilterPage(const std::string& path, const Run& run, const ScanOptions& scan) {
  std::string page = ReadToEnd(run.input_fd, path);
  try {
    KeywordRewrite rewrite = RewriteKeywordLine(page, run.exclusions, path, scan);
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
PageReport ReportOf(const std::string& path, std::string_view page, const Run& run, const ScanOptions& scan) {
  if (run.options.mode == Mode::kScan && !FindLine(kKeywordsMarker, page)) {
    const Encoding encoding = DetectPageEncoding(page, path);
    return {encoding, {}, ScanWords(page, encoding, run.exclusions, scan).Words(), false};
  }
  KeywordRewrite rewrite = RewriteKeywordLine(page, run.exclusions, path, scan);
  const bool changed = rewrite.page != page;
  return {rewrite.encoding, std::move(rewrite.existing_keywords), std::move(rewrite.added_words), changed};
}

PageOutcome ReportOn(const std::string& path, std::string_view page, const Run& run, const ScanOptions& scan) {
  if (run.options.json) {
    const PageReport report = ReportOf(path, page, run, scan);
    return Output(JsonReportLine(path, report), report.changed);
  }
  if (run.options.mode == Mode::kScan) {
    const WordList words = ScanWords(page, DetectPageEncoding(page, path), run.exclusions, scan);
    std::string out;
    for (const WordList::Entry& entry : words.entries()) {
      out += entry.word;
      out += '\n';
    }
    return Output(WithHeader(path, std::move(out), run), false);
  }
  const KeywordRewrite rewrite = RewriteKeywordLine(page, run.exclusions, path, scan);
  const bool changed = rewrite.page != page;
  if (run.options.mode == Mode::kDryRun) {
    return Output(WithHeader(path, rewrite.keyword_line + "\n" + rewrite.comment_line + "\n", run), changed);
  }
  if (run.options.mode == Mode::kCheck) return Output(changed ? path + "\n" : "", changed);
  return Output(UnifiedDiff(path, page, rewrite.page), changed);
}

// Every mode but the rewrite reads the page the same way, so a page that
// cannot be read gets the same message in each.
PageOutcome ReportOnPage(const std::string& path, const Run& run, const ScanOptions& scan) {
  if (path == kStandardInput) return ReportOn(path, ReadToEnd(run.input_fd, path), run, scan);
  return WithFileBytes(path, [&](std::string_view page) { return ReportOn(path, page, run, scan); });
}

// Every page but those the rewrite saves: a path that could not be listed,
// every mode but the rewrite, and the page from standard input.
PageOutcome Process(const PageEntry& entry, const Run& run, const ScanOptions& scan) {
  if (entry.error != 0) return Failure(entry.path, Error(ReasonText(entry.error)), run);
  try {
    if (run.options.mode != Mode::kWrite) return ReportOnPage(entry.path, run, scan);
    return FilterPage(entry.path, run, scan);
  } catch (const std::exception& error) {
    // Memory that ran out for one page is freed again with it, so the run
    // goes on with the next page.
    return Failure(entry.path, error, run);
  }
}

bool SavedInBatch(const PageEntry& entry, const Run& run) {
  return run.options.mode == Mode::kWrite && entry.error == 0 && entry.path != kStandardInput;
}

// A batch is committed early once its temporary files hold this much: for
// pages this large one flush each costs no more than a flush together, and
// the new bytes should not wait long for the disk.
constexpr std::size_t kBatchBytes = std::size_t{32} << 20;

// The commits of the workers' batches, shared: a worker whose batch is ready
// commits it together with every batch that became ready while the commit
// before it ran, so the workers share their flushes, and the renames in a
// directory are made by one thread at a time rather than by all at once,
// each waiting for the directory's lock.
class Closers {
 public:
  Closers() {
    const char* n = std::getenv("NORVANE_CLOSERS");
    const int count = n ? std::atoi(n) : 2;
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~Closers() { { std::lock_guard l(m_); stop_ = true; } cv_.notify_all(); for (auto& t : threads_) t.join(); }
  void Close(std::vector<HeldFile> files) {
    if (threads_.empty()) return;
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return queued_ < 2048; });
    queued_ += files.size();
    q_.push_back(std::move(files)); cv_.notify_all();
  }
 private:
  void Loop() {
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [&] { return stop_ || !q_.empty(); });
      if (q_.empty()) return;
      std::vector<HeldFile> files = std::move(q_.front()); q_.pop_front();
      l.unlock();
      const std::size_t n = files.size();
      files.clear();
      l.lock();
      queued_ -= n; cv_.notify_all();
    }
  }
  std::mutex m_; std::condition_variable cv_; std::deque<std::vector<HeldFile>> q_; std::size_t queued_ = 0; bool stop_ = false;
  std::vector<std::thread> threads_;
};

class AsyncCommitter {
 public:
  AsyncCommitter() : thread_([this] { Loop(); }) {}
  ~AsyncCommitter() { { std::lock_guard l(m_); stop_ = true; } cv_.notify_all(); thread_.join(); }
  void Submit(std::unique_ptr<UpdateBatch> b) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return q_.size() < 30; });
    q_.push_back(std::move(b)); cv_.notify_all();
  }
 private:
  void Loop() {
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [&] { return stop_ || !q_.empty(); });
      if (q_.empty() && stop_) return;
      std::vector<std::unique_ptr<UpdateBatch>> taken; taken.swap(q_);
      cv_.notify_all();
      l.unlock();
      std::vector<UpdateBatch*> bs; for (auto& b : taken) bs.push_back(b.get());
      UpdateBatch::CommitTogether(bs);
      for (auto* b : bs) closers_->Close(b->TakeReplacedFiles());
      taken.clear();
      l.lock();
    }
  }
  std::mutex m_; std::condition_variable cv_; std::vector<std::unique_ptr<UpdateBatch>> q_; bool stop_ = false;
 public: Closers* closers_ = nullptr; private:
  std::thread thread_;
};

class SharedCommits {
 public:
  void Commit(UpdateBatch& batch) {
    static const bool shared = std::getenv("NORVANE_SHARED") == nullptr || std::string_view(std::getenv("NORVANE_SHARED")) != "0";  // EXPERIMENT
    if (!shared) { batch.Commit(); return; }
    Request request{&batch};
    std::unique_lock lock(mutex_);
    waiting_.push_back(&request);
    while (!request.done) {
      if (committing_) {
        changed_.wait(lock);
        continue;
      }
      std::vector<Request*> taken;
      taken.swap(waiting_);
      committing_ = true;
      lock.unlock();
      std::vector<UpdateBatch*> batches;
      for (Request* each : taken) batches.push_back(each->batch);
      UpdateBatch::CommitTogether(batches);
      lock.lock();
      committing_ = false;
      for (Request* each : taken) each->done = true;
      changed_.notify_all();
    }
  }

 private:
  struct Request {
    UpdateBatch* batch;
    bool done = false;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request*> waiting_;
  bool committing_ = false;
};

// The pages [begin, end) of a run, the pages to save rewritten as one batch
// (UpdateBatch). Once `stopped` holds, no further page starts: those of the
// batch rewritten so far are saved, the rest passed over.
template <typename Stopped>
std::vector<PageOutcome> ProcessRun(const std::vector<PageEntry>& entries, std::size_t begin, std::size_t end,
                                    const Run& run, const ScanOptions& scan, SharedCommits& commits, Closers& closers,
                                    Stopped stopped) {
  std::vector<PageOutcome> outcomes(end - begin);
  static const bool async = std::getenv("NORVANE_ASYNC") != nullptr;
  if (async) {
    auto b = std::make_unique<UpdateBatch>(run.exclusions, scan);
    for (std::size_t index = begin; index < end; ++index) b->Add(entries[index].path);
    static Closers async_closers;
    static AsyncCommitter committer;
    committer.closers_ = &async_closers;
    committer.Submit(std::move(b));
    return outcomes;
  }
  UpdateBatch batch(run.exclusions, scan);
  std::vector<std::size_t> saved;  // the index of each page added to the batch
  for (std::size_t index = begin; index < end && !stopped(); ++index) {
    if (!SavedInBatch(entries[index], run)) {
      outcomes[index - begin] = Process(entries[index], run, scan);
      continue;
    }
    batch.Add(entries[index].path);
    saved.push_back(index);
    if (batch.pending_bytes() >= kBatchBytes) { commits.Commit(batch); closers.Close(batch.TakeReplacedFiles()); }
  }
  commits.Commit(batch);
  closers.Close(batch.TakeReplacedFiles());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    outcomes[saved[i] - begin] = Written(entries[saved[i]].path, batch.outcomes()[i], run);
  }
  return outcomes;
}

int StopSignal(const CliContext& context) { return context.stop_signal != nullptr ? context.stop_signal->load() : 0; }

unsigned JobCount(const CliOptions& options) { return options.jobs > 0 ? options.jobs : UsableCores(); }

// The threads worker `worker` of `workers` may give the scan of a big page:
// the usable cores shared out, so the jobs together never ask for more.
unsigned ThreadShare(unsigned worker, unsigned workers) {
  const unsigned cores = UsableCores();
  return std::max(1u, cores / workers + (worker < cores % workers ? 1 : 0));
}

// Pages saved together. A batch of this many pages flushes about as fast as
// a larger one on the disks measured; each page in a batch holds three
// descriptors (directory, page, temporary file), and every worker gets a
// share of the pages, so a short run keeps all of them busy.
constexpr std::size_t kBatchPages = 64;
constexpr std::size_t kDescriptorsPerPage = 3;
constexpr std::size_t kDescriptorsKept = 256;  // for everything else

std::size_t BatchPages(std::size_t pages, unsigned workers) {
  rlimit limit{};
  std::size_t descriptors = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) descriptors = limit.rlim_cur;
  const std::size_t room = descriptors > kDescriptorsKept ? (descriptors - kDescriptorsKept) / (kDescriptorsPerPage * workers) : 1;
  const std::size_t share = (pages + workers - 1) / workers;
  if (const char* b = std::getenv("NORVANE_BATCH")) return std::min<std::size_t>(std::stoul(b), std::min(room, share));  // EXPERIMENT
  return std::clamp<std::size_t>(std::min({kBatchPages, room, share}), 1, kBatchPages);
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
  const unsigned jobs = JobCount(run.options);
  const unsigned workers = WorkerCount(entries.size(), jobs);
  // Only the rewrite saves pages in batches; every other mode's outcome may
  // hold a page's worth of output, so each worker takes one page at a time.
  const std::size_t run_length = run.options.mode == Mode::kWrite ? BatchPages(entries.size(), workers) : 1;
  SharedCommits commits;
  Closers closers;
  RunInOrder(
      entries.size(), jobs, run_length,
      [&](std::size_t begin, std::size_t end, unsigned worker) {
        const ScanOptions scan{.max_threads = ThreadShare(worker, workers)};
        return ProcessRun(entries, begin, end, run, scan, commits, closers,
                          [&] { return StopSignal(context) != 0 || output_failed.load(); });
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
