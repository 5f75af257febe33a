// Replacement::CommitTogether: the flushes of a group of replacements made
// together, then each one's rename, then one flush of each directory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "engine/base/parallel.h"
#include "engine/io/file_io.h"
#include "engine/io/io_error.h"
#include "engine/io/io_status.h"

namespace norvane {

// The steps of CommitTogether, with the members of the group still going.
class Replacement::Group {
 public:
  // Takes the memory the steps need here, so no step after a rename can
  // fail for want of it.
  Group(std::span<Replacement* const> members, const std::function<void(std::size_t, std::exception_ptr)>& failed)
      : members_(members), failed_(failed), going_(members.size(), true), flushes_(members.size()) {
    directories_.reserve(members.size());
  }

  // `step(replacement)` for every member still going, in order.
  template <typename Step>
  void Each(Step step) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (!going_[i]) continue;
      try {
        step(*members_[i]);
      } catch (...) {
        Fail(i, std::current_exception());
      }
    }
  }

  void FlushTemporaryFiles();
  void SyncDirectories();

 private:
  void Fail(std::size_t i, std::exception_ptr error) {
    going_[i] = false;
    failed_(i, std::move(error));
  }

  struct Directory {
    dev_t device;
    ino_t inode;
    std::exception_ptr error;  // of its flush
  };

  std::span<Replacement* const> members_;
  const std::function<void(std::size_t, std::exception_ptr)>& failed_;
  std::vector<bool> going_;
  std::vector<IoStatus> flushes_;
  std::vector<Directory> directories_;  // flushed
};

// An fsync each, issued from several threads so the disk sees them at once
// and the journal commits them together. Each file's own fsync rather than
// one syncfs: a failure is known for each file, and the flush waits for
// these files only, not for whatever else the file system has to write.
void Replacement::Group::FlushTemporaryFiles() {
  constexpr std::size_t kFlushThreads = 16;
  std::vector<std::size_t> going;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (going_[i]) going.push_back(i);
  }
  const unsigned threads = static_cast<unsigned>(std::min(going.size(), kFlushThreads));
  RunOnThreads(threads, [&](unsigned thread) {
    for (std::size_t k = thread; k < going.size(); k += threads) {
      const std::size_t i = going[k];
      if (::fsync(members_[i]->temporary_.get()) != 0) flushes_[i] = IoStatus::LastError();
    }
  });
  for (const std::size_t i : going) {
    if (flushes_[i].ok()) continue;
    try {
      ThrowIoError(members_[i]->file_->path(), IoStep::kSave, flushes_[i]);
    } catch (...) {
      Fail(i, std::current_exception());
    }
  }
}

// One flush for each directory holding a renamed file.
void Replacement::Group::SyncDirectories() {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (!going_[i]) continue;
    struct stat status {};
    const bool known = ::fstat(members_[i]->file_->directory_.get(), &status) == 0;
    auto directory = std::find_if(directories_.begin(), directories_.end(), [&](const Directory& flushed) {
      return known && flushed.device == status.st_dev && flushed.inode == status.st_ino;
    });
    if (directory == directories_.end()) {
      std::exception_ptr error;
      try {
        members_[i]->SyncDirectory();
      } catch (...) {
        error = std::current_exception();
      }
      directory = directories_.insert(directories_.end(), Directory{status.st_dev, status.st_ino, error});
    }
    if (directory->error) Fail(i, directory->error);
  }
}

void Replacement::CommitTogether(std::span<Replacement* const> group,
                                 const std::function<void(std::size_t, std::exception_ptr)>& failed) {
  Group steps(group, failed);
  steps.Each([](Replacement& replacement) { replacement.CopyAttributes(); });
  steps.FlushTemporaryFiles();
  steps.Each([](Replacement& replacement) { replacement.Commit(); });
  steps.SyncDirectories();
}

}  // namespace norvane
