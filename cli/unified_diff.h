// UnifiedDiff: a page's rewrite as a unified diff that patch(1) applies to
// give exactly the rewrite's bytes.
//
// patch sees lines that end in LF; a CR is one more byte of its line. The
// rewrite ends every line in CR LF, while the old page may end a line in LF,
// in CR, or (its last line) in nothing. So besides the lines of the keywords
// tag every line whose end differs changes as well, and a run of lines ended
// by CR alone is one line to patch, which becomes several. The diff holds one
// hunk for each stretch of changes (three lines of context, stretches closer
// than that share a hunk), prints every byte as it is, and marks an old last
// line without LF with "\ No newline at end of file".
#pragma once

#include <string>
#include <string_view>

namespace norvane::cli {

// The diff from `old_page` to `new_page` under the headers "--- a/NAME" and
// "+++ b/NAME" (NAME quoted as patch reads it where it holds a blank, a
// quote, a backslash or a control character); empty when the two are equal.
// `new_page` ends every line in CR LF, as RewriteKeywordLine writes it.
std::string UnifiedDiff(std::string_view name, std::string_view old_page, std::string_view new_page);

// `name` as it is, or in C quotes as git writes names (\", \\, \n, \t, octal
// escapes) when it holds a quote, a backslash or a control character, so
// one name per line stays one line and reads back unchanged.
std::string QuotedName(std::string_view name);

}  // namespace norvane::cli
