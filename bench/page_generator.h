// Synthetic HTML pages for the benchmarks.
//
// GeneratePage builds a page of about the requested size from a seed alone:
// the same options give the same bytes on every machine and compiler (the
// generator uses its own random numbers, not the standard distributions).
// The text draws its capitalised words from a vocabulary of exactly
// `distinct_words` words, all at least three characters long and pairwise
// different under any case-insensitive collation, so a page long enough to
// use every word yields exactly that many candidate keywords. Throws
// std::invalid_argument for a vocabulary of fewer than one word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/text/text_encoding.h"

namespace norvane::bench {

struct PageOptions {
  std::size_t size_bytes = 1 << 20;
  std::uint64_t seed = 1;
  std::size_t distinct_words = 1000;
  Encoding encoding = Encoding::kWindows1252;
  bool tags = true;           // inline markup: <b>, <i>, <a href=...>, <br>
  bool entities = true;       // &quot;...&quot; around words, &amp; between them
  bool keywords_line = true;  // <meta name="keywords" content="..."> in the head
};

std::string GeneratePage(const PageOptions& options);

}  // namespace norvane::bench
