// The reference scanner: the byte loop Norvane scanned pages with before the
// vectorised scanner, kept for the tests and the fuzz targets, which check
// the production scanner against it on every input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/text/byte_classes.h"
#include "engine/text/text_encoding.h"
#include "engine/words/word_list.h"

namespace norvane::reference {

// Every cleaned word of `text` (which ends before any byte 26), in page
// order, repeats included: what PageWords yields.
std::vector<std::string> PageWordsOf(std::string_view text);

// ScanWords built on the byte loop: the page cut before its first byte 26,
// its words in a sorted list (the first met of equal words stays), minus the
// exclusions and the words shorter than three characters.
WordList ScanWords(std::string_view page, Encoding encoding, const WordList& exclusions);

// The engine's side of the comparison: every word PageWords yields for
// `text` with that classifier, batches joined.
std::vector<std::string> EngineWordsOf(std::string_view text, ClassifierKind kind);

// Whether two lists hold the same words with the same keys, in the same order.
bool SameEntries(const WordList& a, const WordList& b);

}  // namespace norvane::reference
