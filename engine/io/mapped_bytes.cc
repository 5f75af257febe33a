#include "engine/io/mapped_bytes.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>

namespace norvane {
namespace {

// The mapped ranges of FileBytes, for the SIGBUS handler. When another
// program truncates a mapped file, reading a page of the mapping that is now
// past the file's end raises SIGBUS; the handler then maps zero pages over
// the rest of that range and marks it damaged, and the read goes on. A spin
// lock guards the table, so the handler never repairs a range while it is
// being unmapped: a thread holding the lock touches no mapping, so it cannot
// fault while holding it.
class MappedRanges {
 public:
  // Returns the slot of the range, or -1 when every slot is taken.
  int Add(const void* begin, std::size_t size) {
    Lock();
    int found = -1;
    for (int i = 0; i < kSlots && found < 0; ++i) {
      if (slots_[i].end != 0) continue;
      slots_[i] = {reinterpret_cast<std::uintptr_t>(begin), reinterpret_cast<std::uintptr_t>(begin) + size, false};
      found = i;
    }
    Unlock();
    return found;
  }

  void Remove(int slot) {
    Lock();
    slots_[slot] = {};
    Unlock();
  }

  bool Damaged(int slot) {
    Lock();
    const bool damaged = slots_[slot].damaged;
    Unlock();
    return damaged;
  }

  // In the handler: whether `address` lies in a range, whose pages from
  // there on are now zero pages.
  bool Repair(std::uintptr_t address, std::uintptr_t page_size) {
    Lock();
    bool repaired = false;
    for (Slot& slot : slots_) {
      if (address < slot.begin || address >= slot.end) continue;
      const std::uintptr_t page = address & ~(page_size - 1);
      void* zeros = ::mmap(reinterpret_cast<void*>(page), slot.end - page, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      repaired = zeros != MAP_FAILED;
      slot.damaged = slot.damaged || repaired;
      break;
    }
    Unlock();
    return repaired;
  }

 private:
  // One per page mapped at a time: a run maps at most one page per job.
  static constexpr int kSlots = 1024;

  struct Slot {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;  // 0: a free slot
    bool damaged = false;
  };

  void Lock() {
    while (lock_.test_and_set(std::memory_order_acquire)) {
    }
  }
  void Unlock() { lock_.clear(std::memory_order_release); }

  Slot slots_[kSlots];
  std::atomic_flag lock_;
};

constinit MappedRanges mapped_ranges;
struct sigaction previous_bus_action {};
std::uintptr_t page_size = 0;

// A SIGBUS that is not about a mapped range goes where it would have gone
// without this handler. For the default action, the handler is taken away:
// the faulting access is then made again on return and ends the process as
// before, and a SIGBUS another process sent is raised again.
void PassOnBusError(int signal, siginfo_t* info, void* context) {
  const bool sent = info->si_code <= 0;
  if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0) {
    previous_bus_action.sa_sigaction(signal, info, context);
    return;
  }
  const auto handler = previous_bus_action.sa_handler;
  if (handler == SIG_IGN && sent) return;
  if (handler != SIG_DFL && handler != SIG_IGN) {
    handler(signal);
    return;
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGBUS, &default_action, nullptr);
  if (sent) ::raise(signal);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const bool repaired =
      info->si_code > 0 && mapped_ranges.Repair(reinterpret_cast<std::uintptr_t>(info->si_addr), page_size);
  errno = saved_errno;
  if (!repaired) PassOnBusError(signal, info, context);
}

// Installs the handler once per process; false when it cannot be, and then
// nothing is mapped.
bool BusErrorsRepaired() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    installed = ::sigaction(SIGBUS, &action, &previous_bus_action) == 0;
  });
  return installed;
}

}  // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept { *this = std::move(other); }

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    Release();
    copy_ = std::move(other.copy_);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapping_size_ = std::exchange(other.mapping_size_, 0);
    repair_slot_ = std::exchange(other.repair_slot_, -1);
    view_ = mapping_ != nullptr ? other.view_ : std::string_view(copy_);
    other.view_ = {};
  }
  return *this;
}

FileBytes::~FileBytes() { Release(); }

void FileBytes::Release() {
  if (mapping_ == nullptr) return;
  mapped_ranges.Remove(repair_slot_);
  ::munmap(mapping_, mapping_size_);
  mapping_ = nullptr;
  repair_slot_ = -1;
}

bool FileBytes::damaged() const { return repair_slot_ >= 0 && mapped_ranges.Damaged(repair_slot_); }

bool FileBytes::Map(int fd, std::size_t size) {
  if (!BusErrorsRepaired()) return false;
  // Every page is read anyway: mapped all at once, the page tables are
  // filled in one call instead of a fault for every few pages, which on a
  // scan on all cores are taken one after another under the process's
  // memory lock.
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (mapping == MAP_FAILED) return false;  // a file system that cannot map: read instead
  const std::size_t whole_pages = (size + page_size - 1) & ~(page_size - 1);
  const int slot = mapped_ranges.Add(mapping, whole_pages);
  if (slot < 0) {
    ::munmap(mapping, size);
    return false;
  }
  mapping_ = mapping;
  mapping_size_ = size;
  repair_slot_ = slot;
  view_ = std::string_view(static_cast<const char*>(mapping), size);
  return true;
}

// One byte more than the size, so the read that meets the end finds room; a
// file that fills it has grown since it was opened.
IoStatus FileBytes::Copy(int fd, std::size_t size) {
  copy_.resize(size + 1);
  std::size_t filled = 0;
  while (filled < copy_.size()) {
    const ssize_t got = ::pread(fd, copy_.data() + filled, copy_.size() - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return IoStatus::LastError();
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  copy_.resize(filled);
  view_ = copy_;
  return {};
}

}  // namespace norvane
