// ScanWords of a page file, for the tests of the scan and of a mapped read;
// no program needs it (the command reads a page with WithFileBytes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/text/text_encoding.h"
#include "engine/words/word_list.h"
#include "engine/words/word_scanner.h"

namespace norvane {

// Reads the file (as HeldFile does, under a shared lock), finds its
// encoding, and scans it. Throws IoError for a file that cannot be read,
// ChangedDuringProcessing for one changed while being read and
// UnsupportedEncoding for a UTF-16/32 page.
inline WordList ScanWords(const std::string& file_name, const WordList& exclusions) {
  std::optional<HeldFile> file;
  try {
    file.emplace(file_name, FileAccess::kRead);
  } catch (const Error& error) {
    throw IoError(error.reason());
  }
  return file->WithBytes(
      [&](std::string_view page) { return ScanWords(page, DetectPageEncoding(page, file_name), exclusions); },
      [](int read_error) { return IoError(read_error); });
}

}  // namespace norvane
