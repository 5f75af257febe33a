// UpdateKeywordLine and UpdateBatch: the rewrite of keyword_line.h saved.
//
// Opens a page for updating, rewrites its keywords line and saves the page
// all-or-nothing when that changed it, alone or in a batch of pages saved
// together. A failure before the save leaves the page untouched. Every
// failure is an Error with its German message.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/file_io.h"
#include "engine/keywords/keyword_line.h"
#include "engine/words/word_list.h"
#include "engine/words/word_scanner.h"

namespace norvane {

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
  void Add(const FileLocation& page);
  // The same with a list and options of the page's own; `exclusions` must
  // outlive the batch.
  void Add(const FileLocation& page, const WordList& exclusions, const RewriteOptions& options);
  // Saves every page added since the last Commit.
  void Commit();

  // The bytes the pages added and not committed yet have written.
  std::size_t pending_bytes() const { return pending_bytes_; }

  // One for each page added, in order; final once the page is committed.
  const std::vector<Outcome>& outcomes() const { return outcomes_; }

 private:
  struct Pending;

  std::unique_ptr<HeldFile> OpenForUpdate(const FileLocation& page);

  const WordList& exclusions_;
  ScanOptions scan_;
  std::vector<std::unique_ptr<Pending>> pending_;
  std::size_t pending_bytes_ = 0;
  std::vector<Outcome> outcomes_;
};

}  // namespace norvane
