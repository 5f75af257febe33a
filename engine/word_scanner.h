// ScanWords: the candidate keywords of a page.
//
// Reads the page as plain bytes and collects every word that starts with a
// capital letter A-Z outside a tag, cleans it of markup remnants, and drops
// the words equal to an exclusion word and the words shorter than three
// characters. The only markup known is "<" ... ">" around tags, the entity
// "&quot;" and a trailing hyphen; the text ends before the first byte 26.
#pragma once

#include <string>
#include <string_view>

#include "engine/text_encoding.h"
#include "engine/word_list.h"

namespace norvane {

// The scan over bytes already in memory. `encoding` decides how words are
// compared and how characters are counted; the words keep the page's bytes.
// The result is a sorted list (duplicates ignored, the first one met stays)
// in the page's encoding, compared with the collator of `exclusions`.
WordList ScanWords(std::string_view page, Encoding encoding, const WordList& exclusions);

// Reads the file (as HeldFile does, under a shared lock), finds its
// encoding, and scans it. Throws IoError for a file that cannot be read,
// ChangedDuringProcessing for one changed while being read and
// UnsupportedEncoding for a UTF-16/32 page.
WordList ScanWords(const std::string& file_name, const WordList& exclusions);

}  // namespace norvane
