// norvane-bench-driver: the engine's two file entries, for timing them from
// bench/compare.sh before (or beside) norvane-cli.
//
//   norvane-bench-driver --scan PAGE   prints the words ScanWords finds in PAGE, one a line
//   norvane-bench-driver PAGE          rewrites PAGE with UpdateKeywordLine
//
// The exclusion list is empty and the collator is the user's (Collator::Default).

#include <cstdio>
#include <string>
#include <string_view>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/update/update_batch.h"
#include "engine/words/word_scanner.h"

namespace {

// The page's words, read as the rewrite reads it (under a shared lock).
norvane::WordList ScanFile(const std::string& path, const norvane::WordList& exclusions) {
  norvane::HeldFile file(path, norvane::FileAccess::kRead);
  return file.WithBytes([&](std::string_view page) {
    return norvane::ScanWords(page, norvane::DetectPageEncoding(page, path), exclusions);
  });
}

int PrintWords(const norvane::WordList& words) {
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  for (const norvane::WordList::Entry& entry : words.entries()) {
    std::fwrite(entry.word.data(), 1, entry.word.size(), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool scan = argc == 3 && std::string_view(argv[1]) == "--scan";
  if (!scan && argc != 2) {
    std::fputs("usage: norvane-bench-driver [--scan] PAGE\n", stderr);
    return 2;
  }
  try {
    const norvane::WordList exclusions(norvane::Encoding::kUtf8);
    if (scan) return PrintWords(ScanFile(argv[2], exclusions));
    norvane::UpdateKeywordLine(argv[1], exclusions);
    return 0;
  } catch (const norvane::Error& e) {
    std::fprintf(stderr, "norvane-bench-driver: %s\n", e.what());
    return 1;
  }
}
