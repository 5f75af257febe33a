#include "engine/words/word_scanner.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/error.h"
#include "engine/base/parallel.h"
#include "engine/words/distinct_words.h"
#include "engine/words/page_words.h"

namespace norvane {
namespace {

constexpr char kEndOfText = 26;  // Ctrl-Z: the text input stops before it

// With Split::kAuto, a piece's table may take this many distinct words
// before the scan turns to splitting by hashes: the tables of all pieces
// then stay within a few megabytes.
constexpr std::size_t kDistinctWordsPerPiece = 4096;

// One range of word hashes: its table, and the words found for it that wait
// to be added, in chunks. Whichever thread holds the table's lock adds them.
struct HashRange {
  using Chunk = std::vector<DistinctWords::HashedWord>;

  explicit HashRange(std::string_view text) : table(text) {}

  void Put(Chunk chunk) {
    const std::lock_guard<std::mutex> lock(waiting_mutex);
    waiting.push_back(std::move(chunk));
    waiting_count.store(waiting.size(), std::memory_order_relaxed);
  }

  // Adds the waiting words to the table; the emptied chunks go to `spare`,
  // up to `keep` of them. Must hold table_mutex.
  void AddWaiting(std::vector<Chunk>& spare, std::size_t keep) {
    std::vector<Chunk> chunks;
    {
      const std::lock_guard<std::mutex> lock(waiting_mutex);
      chunks.swap(waiting);
      waiting_count.store(0, std::memory_order_relaxed);
    }
    for (Chunk& chunk : chunks) {
      table.AddHashed(chunk);
      if (spare.size() < keep) {
        chunk.clear();
        spare.push_back(std::move(chunk));
      }
    }
  }

  // The table and the waiting chunks on cache lines of their own: the
  // senders touch the one, the thread adding words the other.
  alignas(64) std::mutex table_mutex;
  DistinctWords table;
  alignas(64) std::mutex waiting_mutex;
  std::vector<Chunk> waiting;
  std::atomic<std::size_t> waiting_count{0};
};

// The distinct words of a scan: the tables that hold them, packed
// (DistinctWords::Pack), read from here on as one source of words whose
// slots are given back as they are read.
struct Collected final : RankedWordSource {
  std::vector<std::unique_ptr<DistinctWords>> tables;
  std::vector<std::unique_ptr<HashRange>> ranges;
  std::vector<DistinctWords*> packed;
  std::vector<std::size_t> starts{0};  // of the words of each packed table
  std::uint64_t max_rank_found = 0;

  void AddPacked(DistinctWords& table) {
    packed.push_back(&table);
    starts.push_back(starts.back() + table.size());
  }
  std::size_t size() const override { return starts.back(); }
  std::uint64_t max_rank() const override { return max_rank_found; }
  void Read(std::size_t begin, std::span<RankedWord> out) const override {
    ForEachTable(begin, begin + out.size(), [&](DistinctWords& table, std::size_t from, std::size_t to) {
      table.ReadWords(from, out.first(to - from));
      out = out.subspan(to - from);
    });
  }
  void Release(std::size_t begin, std::size_t end) const override {
    ForEachTable(begin, end, [](DistinctWords& table, std::size_t from, std::size_t to) { table.ReleaseWords(from, to); });
  }

 private:
  // Calls f(table, from, to) for the part of words begin .. end - 1 in each
  // table, from and to counted within the table.
  template <typename F>
  void ForEachTable(std::size_t begin, std::size_t end, F f) const {
    std::size_t t = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin()) - 1;
    for (; begin < end; ++t) {
      const std::size_t to = std::min(end, starts[t + 1]);
      if (to > begin) f(*packed[t], begin - starts[t], to - starts[t]);
      begin = to;
    }
  }
};

// Feeds the words of `text` to `table`, ranked by where they begin in the
// text plus `offset`, until `stop` returns true (asked after each batch).
template <typename Stop>
void FeedWords(std::string_view text, std::size_t offset, ClassifierKind classifier, DistinctWords& table, Stop stop) {
  PageWords words(text, classifier);
  std::vector<RankedWord> ranked;
  for (auto batch = words.NextBatch(); !batch.empty() && !stop(); batch = words.NextBatch()) {
    if (offset == 0) {
      table.AddBatch(batch);
      continue;
    }
    ranked.assign(batch.begin(), batch.end());
    for (RankedWord& word : ranked) word.rank += offset;
    table.AddBatch(ranked);
  }
}

Collected OnOneThread(std::string_view text, ClassifierKind classifier) {
  Collected collected;
  DistinctWords& table = *collected.tables.emplace_back(std::make_unique<DistinctWords>(text));
  FeedWords(text, 0, classifier, table, [] { return false; });
  table.Pack();
  collected.AddPacked(table);
  return collected;
}

// The text cut into up to `pieces` pieces at fresh pass starts (page_words.h)
// near equal shares: the bounds of piece i are cuts[i] and cuts[i + 1].
std::vector<std::size_t> CutIntoPieces(std::string_view text, unsigned pieces) {
  std::vector<std::size_t> cuts{0};
  for (unsigned i = 1; i < pieces; ++i) {
    const std::size_t share = ShareBegin(text.size(), pieces, i);
    if (share <= cuts.back()) continue;
    const std::size_t next_share = ShareBegin(text.size(), pieces, i + 1);
    const std::size_t cut = NextFreshStart(text, cuts.back(), share, next_share);
    if (cut != std::string_view::npos && cut < text.size()) cuts.push_back(cut);
  }
  cuts.push_back(text.size());
  return cuts;
}

// Each thread scans a piece into a table of its own; the tables are merged
// into one, keeping the first place of each word. Returns false, with
// nothing collected, when `limit` is given and a piece meets more distinct
// words than that.
bool ByPieces(std::string_view text, unsigned threads, ClassifierKind classifier, const std::size_t* limit,
              Collected& collected) {
  const std::vector<std::size_t> cuts = CutIntoPieces(text, threads);
  const unsigned pieces = static_cast<unsigned>(cuts.size() - 1);
  std::vector<std::unique_ptr<DistinctWords>> tables(pieces);
  std::atomic<bool> too_many{false};
  RunOnThreads(pieces, [&](unsigned i) {
    const std::string_view piece = text.substr(cuts[i], cuts[i + 1] - cuts[i]);
    tables[i] = std::make_unique<DistinctWords>(piece);
    DistinctWords& table = *tables[i];
    FeedWords(piece, cuts[i], classifier, table, [&] {
      if (limit != nullptr && table.size() > *limit) too_many = true;
      return too_many.load(std::memory_order_relaxed);
    });
  });
  if (too_many) return false;
  // Most words occur in many pieces: one table of them all first, so the
  // list computes a sort key per distinct word.
  DistinctWords& merged = *collected.tables.emplace_back(std::make_unique<DistinctWords>(text));
  std::vector<RankedWord> words;
  for (const auto& table : tables) {
    words.resize(table->size());
    table->WriteWords(words);
    merged.AddBatch(words);
  }
  merged.Pack();
  collected.AddPacked(merged);
  return true;
}

// Each thread scans a piece and sends every word to the range of hashes it
// falls into (DistinctWords::PartOf); the waiting words of a range are added
// by whichever thread finds its table free, so no thread waits for one that
// is not running. Once every piece is sent, each range's last words are
// added and its table packed, a range per thread. The tables hold disjoint
// words, each once in all, ranked by its first place in the text; they grow
// like one table of the whole page, whatever the number of threads.
Collected ByWordHashes(std::string_view text, unsigned threads, ClassifierKind classifier) {
  // A chunk is sent once it holds this many words. A range with this many
  // chunks waiting is emptied by the sender if its table is free; with the
  // second number, the sender waits for the table, which bounds the words
  // in flight. A thread keeps as many emptied chunks as there are ranges.
  // Words in flight are 48 bytes each and every thread has an outbox per
  // range, so these stay small: a few MiB in all on 15 cores.
  constexpr std::size_t kChunkWords = 64;
  constexpr std::size_t kAddAt = 4;
  constexpr std::size_t kWaitAt = 16;

  const std::vector<std::size_t> cuts = CutIntoPieces(text, threads);
  const unsigned pieces = static_cast<unsigned>(cuts.size() - 1);
  std::vector<std::unique_ptr<HashRange>> ranges;
  for (unsigned i = 0; i < threads; ++i) ranges.push_back(std::make_unique<HashRange>(text));
  // Long built words (no slice of the text) live here until every thread is
  // done; a short one is all in its HashedWord.
  std::vector<std::deque<std::string>> copies(pieces);

  RunOnThreads(pieces, [&](unsigned self) {
    std::vector<HashRange::Chunk> spare;
    const auto add_if_free = [&](HashRange& range) {
      const std::unique_lock<std::mutex> lock(range.table_mutex, std::try_to_lock);
      if (lock.owns_lock()) range.AddWaiting(spare, threads);
    };
    const auto add_waiting = [&](HashRange& range) {
      const std::lock_guard<std::mutex> lock(range.table_mutex);
      range.AddWaiting(spare, threads);
    };
    const auto fresh_chunk = [&] {
      HashRange::Chunk chunk;
      if (spare.empty()) {
        chunk.reserve(kChunkWords);
      } else {
        chunk = std::move(spare.back());
        spare.pop_back();
      }
      return chunk;
    };
    std::vector<HashRange::Chunk> outboxes(threads);
    for (HashRange::Chunk& outbox : outboxes) outbox = fresh_chunk();
    const auto send = [&](unsigned part) {
      HashRange& range = *ranges[part];
      range.Put(std::exchange(outboxes[part], fresh_chunk()));
      const std::size_t waiting = range.waiting_count.load(std::memory_order_relaxed);
      if (waiting >= kWaitAt) {
        add_waiting(range);
      } else if (waiting >= kAddAt) {
        add_if_free(range);
      }
    };

    const std::string_view piece = text.substr(cuts[self], cuts[self + 1] - cuts[self]);
    PageWords words(piece, classifier);
    for (auto batch = words.NextBatch(); !batch.empty(); batch = words.NextBatch()) {
      for (RankedWord word : batch) {
        const bool in_text = word.word.data() >= piece.data() && word.word.data() < piece.data() + piece.size();
        if (!in_text && word.word.size() > DistinctWords::kShortLimit) {
          word.word = copies[self].emplace_back(word.word);
        }
        word.rank += cuts[self];
        const DistinctWords::HashedWord hashed = DistinctWords::Hash(word, text);
        const unsigned part = DistinctWords::PartOf(hashed, threads);
        outboxes[part].push_back(hashed);
        if (outboxes[part].size() == kChunkWords) send(part);
      }
    }
    for (unsigned part = 0; part < threads; ++part) {
      if (!outboxes[part].empty()) send(part);
    }
    // While other pieces are still scanned, the tables this thread finds
    // free take what waits for them.
    for (const auto& range : ranges) add_if_free(*range);
  });

  RunOnThreads(threads, [&](unsigned i) {
    HashRange& range = *ranges[i];
    const std::lock_guard<std::mutex> lock(range.table_mutex);
    std::vector<HashRange::Chunk> spare;
    range.AddWaiting(spare, 0);
    range.table.Pack();
  });
  Collected collected;
  for (const auto& range : ranges) collected.AddPacked(range->table);
  collected.ranges = std::move(ranges);
  return collected;
}

// Where the text of `page` ends: at its first byte 26, if any. A big page
// is searched on `threads` threads, each taking a share: on one, the search
// of a page of 100 MB, most of it spent faulting in the page's mapping,
// takes several milliseconds, as long as a twentieth of its scan on all
// cores.
std::size_t EndOfText(std::string_view page, unsigned threads) {
  if (threads <= 1 || page.size() < kParallelScanBytes) return page.find(kEndOfText);
  std::vector<std::size_t> found(threads, std::string_view::npos);
  RunOnThreads(threads, [&](unsigned i) {
    const std::size_t begin = ShareBegin(page.size(), threads, i);
    const std::size_t end = ShareBegin(page.size(), threads, i + 1);
    const void* end_of_text = std::memchr(page.data() + begin, kEndOfText, end - begin);
    if (end_of_text != nullptr) found[i] = static_cast<std::size_t>(static_cast<const char*>(end_of_text) - page.data());
  });
  return *std::min_element(found.begin(), found.end());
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
  const unsigned all = options.max_threads != 0 ? options.max_threads : UsableCores();
  const auto threads_for = [&](std::size_t bytes) {
    if (options.threads != 0) return options.threads;
    return bytes >= kParallelScanBytes ? all : 1u;
  };
  const std::string_view text = page.substr(0, EndOfText(page, threads_for(page.size())));
  const unsigned threads = threads_for(text.size());

  WordList result(encoding, exclusions.shared_collator());
  Collected collected = CollectDistinctWords(text, threads, options);
  collected.max_rank_found = text.size();
  result.AddRanked(collected, threads, [&] {
    collected.ranges.clear();
    collected.tables.clear();
  });
  result.DeleteWordsOf(exclusions,
                       [&](const WordList::Entry& entry) { return CharacterCount(entry.word, encoding) < 3; },
                       threads);
  return result;
}

}  // namespace norvane
