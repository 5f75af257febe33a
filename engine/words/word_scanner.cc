#include "engine/words/word_scanner.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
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

  // Adds the words still waiting, once every sender is done, and packs the
  // table.
  void AddLastAndPack() {
    const std::lock_guard<std::mutex> lock(table_mutex);
    std::vector<Chunk> spare;
    AddWaiting(spare, 0);
    table.Pack();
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

Collected OnOneThread(std::string_view text, ClassifierKind classifier) {
  Collected collected;
  DistinctWords& table = *collected.tables.emplace_back(std::make_unique<DistinctWords>(text));
  PageWords words(text, classifier);
  for (auto batch = words.NextBatch(); !batch.empty(); batch = words.NextBatch()) table.AddBatch(batch);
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

// The short words a piece's thread sent last, one for each of kSlots hash
// values. The words of a piece come in the order of their ranks, so a word
// sent before need not be sent again: its range keeps the lowest rank. On a
// page of few distinct words nearly every word is found here, so the
// threads seldom meet at a range's lock; on a page of many, the cost is one
// lookup in a table that stays in the core's own cache. A word longer than
// kLongest bytes is always sent.
class RecentWords {
 public:
  // True when `word` was sent before; otherwise a short word is remembered
  // as sent.
  bool SentBefore(const DistinctWords::HashedWord& word) {
    const std::size_t size = word.word.word.size();
    if (size > kLongest) return false;
    const Slot key{word.head[0], word.head[1] | std::uint64_t{size} << 56};
    Slot& slot = slots_[word.hash & (kSlots - 1)];
    if (slot.low == key.low && slot.high == key.high) return true;
    slot = key;
    return false;
  }

 private:
  // Slots for a few thousand words, so that words met equally often seldom
  // push each other out: 128 KiB, within a core's own cache.
  static constexpr std::size_t kSlots = 8192;
  // A word of up to 15 bytes is all in its head, zero-padded, and the last
  // byte of the head holds its size; size 0: a free slot.
  static constexpr std::size_t kLongest = 15;
  struct Slot {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

// One thread's side of the hand-off to the ranges: an outbox for each
// range, and the emptied chunks it reuses (as many as there are ranges).
class Sender {
 public:
  explicit Sender(std::span<const std::unique_ptr<HashRange>> ranges) : ranges_(ranges), outboxes_(ranges.size()) {
    for (HashRange::Chunk& outbox : outboxes_) outbox = FreshChunk();
  }

  void Send(const DistinctWords::HashedWord& hashed) {
    if (recent_.SentBefore(hashed)) return;
    const unsigned part = DistinctWords::PartOf(hashed, static_cast<unsigned>(ranges_.size()));
    outboxes_[part].push_back(hashed);
    if (outboxes_[part].size() == kChunkWords) Flush(part);
  }

  // Sends what the outboxes still hold; then, while other pieces are still
  // scanned, the tables found free take what waits for them.
  void Finish() {
    for (unsigned part = 0; part < outboxes_.size(); ++part) {
      if (!outboxes_[part].empty()) Flush(part);
    }
    for (const auto& range : ranges_) AddIfFree(*range);
  }

 private:
  // A chunk is sent once it holds this many words. A range with this many
  // chunks waiting is emptied by the sender if its table is free; with the
  // second number, the sender waits for the table, which bounds the words
  // in flight. Words in flight are 48 bytes each and every thread has an
  // outbox per range, so these stay small: a few MiB in all on 15 cores.
  static constexpr std::size_t kChunkWords = 64;
  static constexpr std::size_t kAddAt = 4;
  static constexpr std::size_t kWaitAt = 16;

  void Flush(unsigned part) {
    HashRange& range = *ranges_[part];
    range.Put(std::exchange(outboxes_[part], FreshChunk()));
    const std::size_t waiting = range.waiting_count.load(std::memory_order_relaxed);
    if (waiting >= kWaitAt) {
      const std::lock_guard<std::mutex> lock(range.table_mutex);
      range.AddWaiting(spare_, ranges_.size());
    } else if (waiting >= kAddAt) {
      AddIfFree(range);
    }
  }

  void AddIfFree(HashRange& range) {
    const std::unique_lock<std::mutex> lock(range.table_mutex, std::try_to_lock);
    if (lock.owns_lock()) range.AddWaiting(spare_, ranges_.size());
  }

  HashRange::Chunk FreshChunk() {
    HashRange::Chunk chunk;
    if (spare_.empty()) {
      chunk.reserve(kChunkWords);
    } else {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    }
    return chunk;
  }

  std::span<const std::unique_ptr<HashRange>> ranges_;
  RecentWords recent_;
  std::vector<HashRange::Chunk> outboxes_;
  std::vector<HashRange::Chunk> spare_;
};

// Sends the words of text[begin, end) to their ranges, ranked by their place
// in the whole text. A long word built of several parts (no slice of the
// text) is kept in `copies` until every range has taken its words; a short
// one is all in its HashedWord.
void SendPiece(std::string_view text, std::size_t begin, std::size_t end, ClassifierKind classifier,
               std::deque<std::string>& copies, Sender& sender) {
  const std::string_view piece = text.substr(begin, end - begin);
  PageWords words(piece, classifier);
  DistinctWords::HashedWord hashed[PageWords::kBatchSize];
  for (auto batch = words.NextBatch(); !batch.empty(); batch = words.NextBatch()) {
    DistinctWords::HashBatch(batch, text, hashed);
    for (DistinctWords::HashedWord& word : std::span(hashed, batch.size())) {
      const std::string_view bytes = word.word.word;
      const bool in_text = bytes.data() >= piece.data() && bytes.data() < piece.data() + piece.size();
      if (!in_text && bytes.size() > DistinctWords::kShortLimit) word.word.word = copies.emplace_back(bytes);
      word.word.rank += begin;
      sender.Send(word);
    }
  }
}

// Each thread scans a piece and sends every word to the range of hashes it
// falls into (DistinctWords::PartOf); the waiting words of a range are added
// by whichever thread finds its table free, so no thread waits for one that
// is not running. Once every piece is sent, each range's last words are
// added and its table packed, a range per thread. The tables hold disjoint
// words, each once in all, ranked by its first place in the text; they grow
// like one table of the whole page, whatever the number of threads.
Collected ByWordHashes(std::string_view text, unsigned threads, ClassifierKind classifier) {
  const std::vector<std::size_t> cuts = CutIntoPieces(text, threads);
  const unsigned pieces = static_cast<unsigned>(cuts.size() - 1);
  Collected collected;
  for (unsigned i = 0; i < threads; ++i) collected.ranges.push_back(std::make_unique<HashRange>(text));
  std::vector<std::deque<std::string>> copies(pieces);
  RunOnThreads(pieces, [&](unsigned piece) {
    Sender sender(collected.ranges);
    SendPiece(text, cuts[piece], cuts[piece + 1], classifier, copies[piece], sender);
    sender.Finish();
  });
  RunOnThreads(threads, [&](unsigned i) { collected.ranges[i]->AddLastAndPack(); });
  for (const auto& range : collected.ranges) collected.AddPacked(range->table);
  return collected;
}

// Where the text of `page` ends: at its first byte 26, if any. Searched on
// `threads` threads, each taking a share: on one, the search of a page of
// 100 MB takes a tenth of its scan on all cores.
std::size_t EndOfText(std::string_view page, unsigned threads) {
  std::vector<std::size_t> found(threads, page.size());
  RunOnThreads(threads, [&](unsigned i) {
    const std::size_t begin = ShareBegin(page.size(), threads, i);
    const std::size_t end = ShareBegin(page.size(), threads, i + 1);
    const void* end_of_text = std::memchr(page.data() + begin, kEndOfText, end - begin);
    if (end_of_text != nullptr) found[i] = static_cast<std::size_t>(static_cast<const char*>(end_of_text) - page.data());
  });
  return *std::min_element(found.begin(), found.end());
}

}  // namespace

WordList ScanWords(std::string_view page, Encoding encoding, const WordList& exclusions, const ScanOptions& options) {
  const unsigned all = options.max_threads != 0 ? options.max_threads : UsableCores();
  const auto threads_for = [&](std::size_t bytes) {
    if (options.threads != 0) return options.threads;
    return bytes >= kParallelScanBytes ? all : 1u;
  };
  // One thread finds the end of the text as it scans (PageWords); pieces
  // for several are cut from the text, so it is found first.
  const unsigned page_threads = threads_for(page.size());
  const std::string_view text = page_threads <= 1 ? page : page.substr(0, EndOfText(page, page_threads));
  const unsigned threads = threads_for(text.size());

  WordList result(encoding, exclusions.shared_collator());
  Collected collected =
      threads <= 1 ? OnOneThread(text, options.classifier) : ByWordHashes(text, threads, options.classifier);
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
