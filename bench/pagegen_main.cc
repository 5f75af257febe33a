// norvane-pagegen: writes a synthetic page for the benchmarks.
//
//   norvane-pagegen [--size-mb N] [--seed S] [--words N]
//                   [--encoding windows-1252|utf-8]
//                   [--no-tags] [--no-entities] [--no-keywords-line] [-o FILE]
//
// Without -o the page goes to standard output.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "bench/page_generator.h"

namespace {

constexpr const char* kUsage =
    "usage: norvane-pagegen [--size-mb N] [--seed S] [--words N]\n"
    "                       [--encoding windows-1252|utf-8]\n"
    "                       [--no-tags] [--no-entities] [--no-keywords-line] [-o FILE]\n";

// Ends the process with status 2, while failures after parsing return 1. Being noreturn, it lets
// callers go on as if the value were good.
[[noreturn]] void UsageError(const std::string& problem) {
  std::fprintf(stderr, "norvane-pagegen: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

// Reads a whole argument as a non-negative number; empty text and trailing characters are refused.
// Fractions and exponents pass, so "--size-mb 0.5" means 524,288 bytes and "--words 1e6" a
// million. Whole-number options drop the fraction in their cast.
double ParseNumber(std::string_view option, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || value < 0) UsageError("bad number for " + std::string(option) + ": " + text);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  norvane::bench::PageOptions options;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the following argument and moves i onto it, so the loop's own step goes past it. It is
    // taken even if it looks like an option.
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) UsageError("missing value for " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--size-mb") {
      options.size_bytes = static_cast<std::size_t>(ParseNumber(arg, value()) * 1024 * 1024);
    } else if (arg == "--seed") {
      options.seed = static_cast<std::uint64_t>(ParseNumber(arg, value()));
    } else if (arg == "--words") {
      options.distinct_words = static_cast<std::size_t>(ParseNumber(arg, value()));
    } else if (arg == "--encoding") {
      const std::string_view name = value();
      if (name == "windows-1252") {
        options.encoding = norvane::Encoding::kWindows1252;
      } else if (name == "utf-8") {
        options.encoding = norvane::Encoding::kUtf8;
      } else {
        UsageError("unknown encoding " + std::string(name));
      }
    } else if (arg == "--no-tags") {
      options.tags = false;
    } else if (arg == "--no-entities") {
      options.entities = false;
    } else if (arg == "--no-keywords-line") {
      options.keywords_line = false;
    } else if (arg == "-o") {
      output = value();
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      UsageError("unknown option " + std::string(arg));
    }
  }

  try {
    // Generated before the output is opened, so a refused vocabulary, as with "--words 0", does
    // not truncate an existing file.
    const std::string page = norvane::bench::GeneratePage(options);
    FILE* out = output == nullptr ? stdout : std::fopen(output, "wb");
    if (out == nullptr) {
      std::fprintf(stderr, "norvane-pagegen: cannot create %s: %s\n", output, std::strerror(errno));
      return 1;
    }
    const bool written = std::fwrite(page.data(), 1, page.size(), out) == page.size();
    // Buffered bytes may fail to reach the disk until the close, so its result counts as much as
    // that of fwrite. The close stands first in the condition so that it runs even after a short
    // write.
    if (std::fclose(out) != 0 || !written) {
      std::fprintf(stderr, "norvane-pagegen: writing failed: %s\n", std::strerror(errno));
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norvane-pagegen: %s\n", e.what());
    return 1;
  }
  return 0;
}
