#include "engine/update/update_batch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace norvane {
namespace {

// The new page on its way into the page's file. While it agrees with the
// page it is only compared, so a page that comes out as it was is never
// saved (no temporary file, inode and modification time kept); from the
// first piece that differs on, it goes into a Replacement, the agreeing
// start first. Small pieces (a page with LF line ends gives two a line) are
// gathered into a buffer; large ones are written as they come.
class ReplacementOutput {
 public:
  ReplacementOutput(HeldFile& file, std::string_view page) : file_(file), page_(page) {}

  void Write(std::string_view bytes) {
    if (buffer_ != nullptr && bytes.size() <= buffer_size_ - used_) {
      std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    if (!replacement_) {
      // A piece of the page at its own place agrees without a look at it:
      // an unchanged page is not read once more.
      if (bytes.data() == page_.data() + agreed_ || page_.substr(agreed_).starts_with(bytes)) {
        agreed_ += bytes.size();
        return;
      }
      Begin();
    }
    Flush();
    if (bytes.size() >= buffer_size_) {
      replacement_->Write(bytes);
    } else {
      Write(bytes);
    }
  }

  // Sends what is gathered and returns the replacement, or nullopt when the
  // new page is the page. One that is a mere start of the page differs from
  // it as well.
  std::optional<Replacement> Finish() {
    if (!replacement_ && agreed_ != page_.size()) Begin();
    if (replacement_) Flush();
    return std::move(replacement_);
  }

 private:
  // A small page gets a buffer of its own size and some room to spare, so
  // it is mostly written at once without a large buffer for every page.
  static constexpr std::size_t kBufferSize = 256 * 1024;
  static constexpr std::size_t kSlack = 16 * 1024;

  void Begin() {
    replacement_.emplace(file_.BeginReplacement());
    replacement_->Write(page_.substr(0, agreed_));
    buffer_size_ = std::min(kBufferSize, page_.size() - agreed_ + kSlack);
    buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
  }

  void Flush() {
    replacement_->Write(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }

  HeldFile& file_;
  std::string_view page_;
  std::optional<Replacement> replacement_;
  std::size_t agreed_ = 0;  // page_[0, agreed_) came out unchanged
  std::unique_ptr<char[]> buffer_;  // from the first difference on
  std::size_t buffer_size_ = 0;
  std::size_t used_ = 0;
};

}  // namespace

PageUpdate UpdateKeywordLine(const std::string& file_name, const WordList& exclusions, const ScanOptions& scan,
                             const RewriteOptions& options) {
  UpdateBatch batch(exclusions, scan);
  batch.Add(file_name, exclusions, options);
  batch.Commit();
  const UpdateBatch::Outcome& outcome = batch.outcomes().front();
  if (outcome.error) std::rethrow_exception(outcome.error);
  return outcome.update;
}

// A page between Add and Commit: held, its new bytes in the temporary file.
struct UpdateBatch::Pending {
  Pending(std::size_t outcome, std::unique_ptr<HeldFile> held) : outcome(outcome), file(std::move(held)) {}

  std::size_t outcome;  // its place in outcomes_
  std::unique_ptr<HeldFile> file;
  std::optional<Replacement> replacement;
};

UpdateBatch::UpdateBatch(const WordList& exclusions, const ScanOptions& scan) : exclusions_(exclusions), scan_(scan) {}

UpdateBatch::~UpdateBatch() = default;

// A page locked by someone else is waited for only with no page held: two
// runs that each held a page the other waits for would wait for ever.
std::unique_ptr<HeldFile> UpdateBatch::OpenForUpdate(const FileLocation& page) {
  if (!pending_.empty()) {
    if (std::unique_ptr<HeldFile> file = HeldFile::OpenUnlessLocked(page, FileAccess::kUpdate)) return file;
    Commit();
  }
  return std::make_unique<HeldFile>(page, FileAccess::kUpdate);
}

void UpdateBatch::Add(const FileLocation& page) { Add(page, exclusions_, RewriteOptions{}); }

void UpdateBatch::Add(const FileLocation& page, const WordList& exclusions, const RewriteOptions& options) {
  const std::string& file_name = page.path;
  outcomes_.emplace_back();
  const std::size_t index = outcomes_.size() - 1;
  try {
    auto pending = std::make_unique<Pending>(index, OpenForUpdate(page));
    HeldFile& file = *pending->file;
    std::optional<Replacement> replacement = file.WithBytes([&](std::string_view page) {
      ReplacementOutput output(file, page);
      WriteRewrite(page, PlanRewrite(page, exclusions, file_name, /*report_words=*/false, scan_, options), output);
      return output.Finish();
    });
    // Replacing a page by its own bytes would only give it a new inode and
    // modification time, and make rsync, make and backups see a change.
    if (!replacement) return;
    pending_bytes_ += replacement->size();
    pending->replacement.emplace(std::move(*replacement));
    pending_.push_back(std::move(pending));
  } catch (...) {
    outcomes_[index].error = std::current_exception();
  }
}

void UpdateBatch::Commit() {
  if (pending_.empty()) return;
  try {
    std::vector<Replacement*> group;
    group.reserve(pending_.size());
    for (const auto& pending : pending_) group.push_back(&*pending->replacement);
    for (const auto& pending : pending_) outcomes_[pending->outcome].update = PageUpdate::kRewritten;
    Replacement::CommitTogether(group, [&](std::size_t i, std::exception_ptr error) {
      Outcome& outcome = outcomes_[pending_[i]->outcome];
      outcome.update = PageUpdate::kUnchanged;
      outcome.error = std::move(error);
    });
  } catch (...) {
    // Memory ran out before the group started: no page was renamed.
    for (const auto& pending : pending_) {
      outcomes_[pending->outcome] = Outcome{PageUpdate::kUnchanged, std::current_exception()};
    }
  }
  // Closing the pages releases their locks; the temporary files of those
  // that failed are removed.
  pending_.clear();
  pending_bytes_ = 0;
}

}  // namespace norvane
