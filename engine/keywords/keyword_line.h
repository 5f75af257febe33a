// UpdateKeywordLine: the one entry into the keyword engine.
//
// Finds a page's keywords line (the last line containing the exact marker
// `<meta name="keywords"`), keeps the keywords already written there in their
// order, appends the page's new candidate keywords (ScanWords) in collation
// order, writes the tag back with a comment line below it naming Norvane, and
// saves the page all-or-nothing when that changed it, alone or in a batch of
// pages saved together. A failure before the save leaves the page
// untouched. Every failure is an Error with its German message.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io/file_io.h"
#include "engine/keywords/rewrite_options.h"
#include "engine/text/text_encoding.h"
#include "engine/words/word_list.h"
#include "engine/words/word_scanner.h"

namespace norvane {

inline constexpr std::string_view kKeywordsMarker = R"(<meta name="keywords")";
inline constexpr std::string_view kOwnCommentStart = "<!-- Keywords automatisch erzeugt mit Norvane!";

// The comment line written below the keywords line, in the page's encoding.
std::string CommentLine(Encoding encoding);

struct KeywordRewrite {
  std::string page;          // the whole new page, CR LF after every line
  std::string keyword_line;  // the line holding the new tag (no line end)
  std::string comment_line;  // the comment below it (no line end)
  Encoding encoding = Encoding::kWindows1252;   // the page's
  std::vector<std::string> existing_keywords;   // read from the old tag, in order
  std::vector<std::string> added_words;         // written after them, in order
};

// The rewrite on bytes in memory; `file_name` only names the page in
// messages. Throws ListIndexOutOfRange(-1) for a page without keywords line
// and UnsupportedEncoding for a UTF-16/32 page.
//
// Beyond the bare tag: text before the marker and after the tag stays on the
// line; the tag ends after its first ">" outside quoted values, or else just
// before the first "<" and never past the line of the marker or of its last
// closed value, so a tag left open swallows no other markup; a value spanning
// lines is read up to its closing quote and those lines become the one new
// line, but a value that meets a "<" or the end of the page first is read
// only up to the first "<" on its line or the line's end; the content
// attribute counts only inside the tag, in any letter case, with blanks
// around "=" and either quote; a tag ending in "/>" keeps it; a double quote
// inside a keyword (from a single-quoted value) is written as "&quot;"; a new
// word equal to a keyword already there is not added again; and a comment
// line of Norvane's own directly below the tag is replaced, so a second run
// on an unchanged page changes nothing.
// `scan` says how many threads the scan of a big page may use; `options`
// are a site's choices (rewrite_options.h), the defaults being the rewrite
// described here.
KeywordRewrite RewriteKeywordLine(std::string_view page, const WordList& exclusions,
                                  std::string_view file_name, const ScanOptions& scan = {},
                                  const RewriteOptions& options = {});

enum class PageUpdate { kRewritten, kUnchanged };

// Opens `file_name` for updating (HeldFile: locked, held by descriptors),
// reads it (mapped when large; CannotOpen on failure), rewrites it as above
// and replaces it all or nothing. The new page is streamed into the
// replacement, never built in memory: the page is held once, and only the
// tag region is parsed. A page whose rewrite equals its bytes is not saved
// at all, so it keeps its inode and modification time: kUnchanged. Throws
// what HeldFile and Replacement throw besides RewriteKeywordLine's errors.
// It is an UpdateBatch of this one page.
PageUpdate UpdateKeywordLine(const std::string& file_name, const WordList& exclusions,
                             const ScanOptions& scan = {}, const RewriteOptions& options = {});

// UpdateKeywordLine for many pages, saved together. Add reads and rewrites
// a page into its temporary file right away; Commit saves every page added
// since the last Commit with Replacement::CommitTogether: their temporary
// files made durable together, then the final check and the rename of each,
// then one flush of each directory. So each page is all or nothing as on its
// own, but its new bytes are on disk by the end of the Commit, not by the
// end of its Add. A page stays locked from its Add to the Commit; a page
// another holds locked is waited for only once the pages held are
// committed. The pages' bytes are not kept (their temporary files hold
// them); each held page costs three descriptors. A batch destroyed before
// its Commit leaves the pages it holds untouched and removes their
// temporary files. A batch may be committed on another thread than the one
// that added its pages, never on two at once. Each page's failure is its
// outcome; only std::bad_alloc for the outcome itself leaves Add.
class UpdateBatch {
 public:
  struct Outcome {
    PageUpdate update = PageUpdate::kUnchanged;
    std::exception_ptr error;  // what UpdateKeywordLine would have thrown
  };

  // `exclusions` must outlive the batch.
  explicit UpdateBatch(const WordList& exclusions, const ScanOptions& scan = {});
  ~UpdateBatch();
  UpdateBatch(const UpdateBatch&) = delete;
  UpdateBatch& operator=(const UpdateBatch&) = delete;

  // Reads and rewrites the page; its outcome comes next in outcomes(). A
  // page that fails here, or comes out as it was, is done with at once.
  void Add(const std::string& file_name);
  // The same with a list and options of the page's own; `exclusions` must
  // outlive the batch.
  void Add(const std::string& file_name, const WordList& exclusions, const RewriteOptions& options);
  // Saves every page added since the last Commit.
  void Commit();

  // The bytes the pages added and not committed yet have written.
  std::size_t pending_bytes() const { return pending_bytes_; }

  // One for each page added, in order; final once the page is committed.
  const std::vector<Outcome>& outcomes() const { return outcomes_; }

 private:
  struct Pending;

  HeldFile OpenForUpdate(const std::string& file_name);

  const WordList& exclusions_;
  ScanOptions scan_;
  std::vector<std::unique_ptr<Pending>> pending_;
  std::size_t pending_bytes_ = 0;
  std::vector<Outcome> outcomes_;
};

}  // namespace norvane
