// Throughput of the engine on generated pages: ScanWords on bytes in memory,
// on one thread and on all usable cores, and the whole rewrite in memory
// (RewriteKeywordLine), plain and under the costliest profile, for pages of
// 1, 10 and 100 MB with 1,000 and 1,000,000 distinct capitalised words, and for a keywords line followed by
// nothing but line ends (LF, or CR alone), which the rewrite passes on.
//
// Pages are generated once per size and reused by every benchmark; the
// collator is de_DE so figures do not depend on the environment.

#include <benchmark/benchmark.h>

#include <map>
#include <utility>

#include "bench/page_generator.h"
#include "engine/base/parallel.h"
#include "engine/keywords/keyword_line.h"
#include "engine/words/word_scanner.h"

namespace norvane::bench {
namespace {

const std::string& Page(std::size_t megabytes, std::size_t distinct_words) {
  static std::map<std::pair<std::size_t, std::size_t>, std::string> pages;
  auto [place, inserted] = pages.try_emplace({megabytes, distinct_words});
  if (inserted) {
    PageOptions options;
    options.size_bytes = megabytes << 20;
    options.distinct_words = distinct_words;
    place->second = GeneratePage(options);
  }
  return place->second;
}

const WordList& NoExclusions() {
  static const WordList list(Encoding::kUtf8, Collator::ForLocale("de_DE"));
  return list;
}

void BM_ScanWords(benchmark::State& state) {
  const std::string& page = Page(state.range(0), state.range(1));
  const ScanOptions options{.threads = state.range(2) == 0 ? UsableCores() : 1u};
  for (auto _ : state) {
    WordList words = ScanWords(page, Encoding::kWindows1252, NoExclusions(), options);
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_RewriteKeywordLine(benchmark::State& state) {
  const std::string& page = Page(state.range(0), state.range(1));
  for (auto _ : state) {
    KeywordRewrite rewrite = RewriteKeywordLine(page, NoExclusions(), "bench.html");
    benchmark::DoNotOptimize(rewrite);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

// The rewrite with the profile that costs the scan most: Unicode capitals,
// decoded references, comments, scripts and styles passed over.
void BM_RewriteWithProfile(benchmark::State& state) {
  const std::string& page = Page(state.range(0), state.range(1));
  const RewriteOptions options{.words = {.capitals = Capitals::kUnicode,
                                         .entities = Entities::kDecode,
                                         .skip = {.comments = true, .script = true, .style = true}}};
  for (auto _ : state) {
    KeywordRewrite rewrite = RewriteKeywordLine(page, NoExclusions(), "bench.html", {}, options);
    benchmark::DoNotOptimize(rewrite);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

// A keywords line, then `megabytes` of the line end `line_end` alone.
const std::string& LineEndsPage(std::size_t megabytes, char line_end) {
  static std::map<std::pair<std::size_t, char>, std::string> pages;
  auto [place, inserted] = pages.try_emplace({megabytes, line_end});
  if (inserted) {
    place->second = std::string("<meta name=\"keywords\" content=\"Norvane, \">") + line_end;
    place->second.append(megabytes << 20, line_end);
  }
  return place->second;
}

void BM_RewriteLineEnds(benchmark::State& state) {
  const std::string& page = LineEndsPage(state.range(0), state.range(1) == 0 ? '\n' : '\r');
  for (auto _ : state) {
    KeywordRewrite rewrite = RewriteKeywordLine(page, NoExclusions(), "bench.html");
    benchmark::DoNotOptimize(rewrite);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void PageSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"MB", "words"})->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int64_t words : {1000, 1000000}) {
    for (int64_t megabytes : {1, 10, 100}) b->Args({megabytes, words});
  }
}

// The scan again with a third argument: 1 for one thread, 0 for all cores.
void PageSizesAndThreads(benchmark::internal::Benchmark* b) {
  b->ArgNames({"MB", "words", "one_thread"})->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int64_t words : {1000, 1000000}) {
    for (int64_t megabytes : {1, 10, 100}) {
      for (int64_t one_thread : {1, 0}) b->Args({megabytes, words, one_thread});
    }
  }
}

BENCHMARK(BM_ScanWords)->Apply(PageSizesAndThreads);
BENCHMARK(BM_RewriteKeywordLine)->Apply(PageSizes);
BENCHMARK(BM_RewriteWithProfile)->Apply(PageSizes);
// Second argument: 0 for LF, 1 for CR alone.
BENCHMARK(BM_RewriteLineEnds)
    ->ArgNames({"MB", "cr"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgsProduct({{10, 100}, {0, 1}});

}  // namespace
}  // namespace norvane::bench

BENCHMARK_MAIN();
