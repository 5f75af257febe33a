#include "cli/progress.h"

#include <string>

#include "engine/text/text_encoding.h"

namespace norvane::cli {
namespace {

constexpr std::string_view kEraseLine = "\r\x1B[K";

}  // namespace

void Progress::Show(std::size_t done, std::size_t total, std::string_view page) {
  if (!active()) return;
  std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "] ";
  line += page;
  // The last column stays free: a line filling it would wrap on some terminals.
  err_ << kEraseLine << FirstCharacters(line, columns_ - 1) << std::flush;
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  err_ << kEraseLine << std::flush;
  shown_ = false;
}

}  // namespace norvane::cli
