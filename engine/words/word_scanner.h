// ScanWords: the candidate keywords of a page.
//
// Reads the page as plain bytes and collects every word that starts with a
// capital letter A-Z outside a tag, cleans it of markup remnants, and drops
// the words equal to an exclusion word and the words shorter than three
// characters. The only markup known is "<" ... ">" around tags, the entity
// "&quot;" and a trailing hyphen; the text ends before the first byte 26.
//
// A big page is scanned on all the cores the process may use, or on as many
// threads as the caller allows (ScanOptions::max_threads): the text is cut
// where a scan pass starts afresh (page_words.h), each piece is scanned on a
// thread of its own, each word is handed to the table of its range of
// hashes, and of equal words the one met first in the whole text stays, so
// the result is exactly that of one scan.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/text/byte_classes.h"
#include "engine/text/text_encoding.h"
#include "engine/words/word_list.h"

namespace norvane {

// Pages from this size on are scanned on all usable cores: below it,
// starting the threads costs about as much as they save.
inline constexpr std::size_t kParallelScanBytes = std::size_t{4} << 20;

struct ScanOptions {
  // 0: one thread below kParallelScanBytes, max_threads from there on.
  unsigned threads = 0;
  // The most threads a scan with threads = 0 may use; 0: UsableCores(). A
  // program that scans several pages at once shares its cores among them.
  unsigned max_threads = 0;
  ClassifierKind classifier = BestClassifier();
};

// The scan over bytes already in memory. `encoding` decides how words are
// compared and how characters are counted; the words keep the page's bytes.
// The result is a sorted list (duplicates ignored, the first one met stays)
// in the page's encoding, compared with the collator of `exclusions`.
WordList ScanWords(std::string_view page, Encoding encoding, const WordList& exclusions,
                   const ScanOptions& options = {});

}  // namespace norvane
