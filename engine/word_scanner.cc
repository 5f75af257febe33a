#include "engine/word_scanner.h"

#include <atomic>
#include <memory>
#include <vector>

#include "engine/distinct_words.h"
#include "engine/error.h"
#include "engine/file_io.h"
#include "engine/page_words.h"
#include "engine/parallel.h"

namespace norvane {
namespace {

constexpr char kEndOfText = 26;  // Ctrl-Z: the text input stops before it

// With Split::kAuto, a piece's table may take this many distinct words
// before the scan turns to splitting by hashes: the tables of all pieces
// then stay within a few megabytes.
constexpr std::size_t kDistinctWordsPerPiece = 16384;

// The distinct words of a scan, with the tables their views point into.
struct Collected {
  std::vector<std::unique_ptr<DistinctWords>> tables;
  std::vector<RankedWord> words;
};

// Feeds every word of `text` to `table` (only those of hash part `part` of
// `parts`), ranked by their place among the words of `text`. Stops once
// `stop` returns true, checked after each batch; returns the number of words
// read.
template <typename Stop>
std::uint64_t FeedWords(std::string_view text, ClassifierKind classifier, DistinctWords& table, unsigned part,
                        unsigned parts, Stop stop) {
  PageWords words(text, classifier);
  std::uint64_t rank = 0;
  for (auto batch = words.NextBatch(); !batch.empty() && !stop(); batch = words.NextBatch()) {
    table.AddBatch(batch, rank, part, parts);
    rank += batch.size();
  }
  return rank;
}

Collected OnOneThread(std::string_view text, ClassifierKind classifier) {
  Collected collected;
  DistinctWords& table = *collected.tables.emplace_back(std::make_unique<DistinctWords>(text));
  FeedWords(text, classifier, table, 0, 1, [] { return false; });
  collected.words = table.Words();
  return collected;
}

// The text cut into up to `pieces` pieces at fresh pass starts (page_words.h)
// near equal shares: the bounds of piece i are cuts[i] and cuts[i + 1].
std::vector<std::size_t> CutIntoPieces(std::string_view text, unsigned pieces) {
  std::vector<std::size_t> cuts{0};
  for (unsigned i = 1; i < pieces; ++i) {
    const std::size_t share = text.size() / pieces * i;
    if (share <= cuts.back()) continue;
    const std::size_t next_share = i + 1 < pieces ? text.size() / pieces * (i + 1) : text.size();
    const std::size_t cut = NextFreshStart(text, cuts.back(), share, next_share);
    if (cut != std::string_view::npos && cut < text.size()) cuts.push_back(cut);
  }
  cuts.push_back(text.size());
  return cuts;
}

// Each thread scans a piece into a table of its own; the words of all
// tables, ranked by their place in the whole text, go to the list, which
// keeps the first met of equal words. Returns false, with nothing collected,
// when `limit` is given and a piece meets more distinct words than that.
bool ByPieces(std::string_view text, unsigned threads, ClassifierKind classifier, const std::size_t* limit,
              Collected& collected) {
  const std::vector<std::size_t> cuts = CutIntoPieces(text, threads);
  const unsigned pieces = static_cast<unsigned>(cuts.size() - 1);
  std::vector<std::unique_ptr<DistinctWords>> tables(pieces);
  std::vector<std::uint64_t> counts(pieces);
  std::atomic<bool> too_many{false};
  RunOnThreads(pieces, [&](unsigned i) {
    const std::string_view piece = text.substr(cuts[i], cuts[i + 1] - cuts[i]);
    tables[i] = std::make_unique<DistinctWords>(piece);
    DistinctWords& table = *tables[i];
    counts[i] = FeedWords(piece, classifier, table, 0, 1, [&] {
      if (limit != nullptr && table.size() > *limit) too_many = true;
      return too_many.load(std::memory_order_relaxed);
    });
  });
  if (too_many) return false;
  std::uint64_t words_before = 0;
  for (unsigned i = 0; i < pieces; ++i) {
    for (RankedWord word : tables[i]->Words()) {
      word.rank += words_before;
      collected.words.push_back(word);
    }
    words_before += counts[i];
  }
  collected.tables = std::move(tables);
  return true;
}

// Each thread reads the whole text and keeps the words of its range of
// hashes: the tables hold disjoint words, each once in all, ranked by its
// first place in the whole text.
Collected ByWordHashes(std::string_view text, unsigned threads, ClassifierKind classifier) {
  Collected collected;
  collected.tables.resize(threads);
  RunOnThreads(threads, [&](unsigned i) {
    collected.tables[i] = std::make_unique<DistinctWords>(text);
    FeedWords(text, classifier, *collected.tables[i], i, threads, [] { return false; });
  });
  for (const auto& table : collected.tables) {
    const std::vector<RankedWord> words = table->Words();
    collected.words.insert(collected.words.end(), words.begin(), words.end());
  }
  return collected;
}

Collected CollectDistinctWords(std::string_view text, unsigned threads, const ScanOptions& options) {
  if (threads <= 1) return OnOneThread(text, options.classifier);
  Collected collected;
  switch (options.split) {
    case ScanOptions::Split::kPieces:
      ByPieces(text, threads, options.classifier, nullptr, collected);
      return collected;
    case ScanOptions::Split::kAuto:
      if (ByPieces(text, threads, options.classifier, &kDistinctWordsPerPiece, collected)) return collected;
      break;
    case ScanOptions::Split::kWordHashes:
      break;
  }
  return ByWordHashes(text, threads, options.classifier);
}

}  // namespace

WordList ScanWords(std::string_view page, Encoding encoding, const WordList& exclusions, const ScanOptions& options) {
  const std::string_view text = page.substr(0, page.find(kEndOfText));
  unsigned threads = options.threads;
  if (threads == 0) threads = text.size() >= kParallelScanBytes ? UsableCores() : 1;

  WordList result(WordList::Order::kSorted, encoding, exclusions.shared_collator());
  {
    const Collected collected = CollectDistinctWords(text, threads, options);
    result.AddRanked(collected.words, threads);
  }
  result.DeleteWordsOf(exclusions);
  result.DeleteIf([&](const WordList::Entry& entry) { return CharacterCount(entry.word, encoding) < 3; });
  return result;
}

WordList ScanWords(const std::string& file_name, const WordList& exclusions) {
  std::string page;
  if (const int error = ReadWholeFile(file_name, page); error != 0) throw IoError(error);
  return ScanWords(page, DetectPageEncoding(page, file_name), exclusions);
}

}  // namespace norvane
