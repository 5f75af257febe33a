// The lines --json prints: one JSON object per page, each on a line of its
// own, in UTF-8.
//
// A page's words are in its own bytes; those of a windows-1252 page are
// converted for the JSON (the page itself is never re-encoded). A byte that
// is not valid UTF-8 (in a page's words or in a name) becomes U+FFFD, since a
// JSON string holds characters, not bytes; a page's name that is not valid
// UTF-8 is also given as its exact bytes, "page_bytes" in base64.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/text/text_encoding.h"

namespace norvane::cli {

struct PageReport {
  Encoding encoding = Encoding::kWindows1252;
  std::vector<std::string> existing;  // the keywords already in the tag, in the page's bytes
  std::vector<std::string> added;     // the words a run adds after them, in the page's bytes
  bool changed = false;               // whether a run would change the page
};

// {"page": ..., ["page_bytes": ...,] "encoding": "utf-8"|"windows-1252",
//  "existing": [...], "new": [...], "changed": true|false} and a line end.
std::string JsonReportLine(std::string_view page, const PageReport& report);

// {"page": ..., ["page_bytes": ...,] "error": ...} and a line end.
std::string JsonErrorLine(std::string_view page, std::string_view message);

}  // namespace norvane::cli
