// The progress line of a run over several pages on a terminal: "[done/total]
// page", redrawn in place on standard error and erased before any other
// output and at the end, so it never mixes with messages or lands in a log.
// A Progress made with zero columns (standard error is no terminal) draws
// nothing.
#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

namespace norvane::cli {

class Progress {
 public:
  Progress(std::ostream& err, std::size_t columns) : err_(err), columns_(columns) {}
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool active() const { return columns_ > 0; }

  // Draws the line, cut to the terminal's width so it never wraps.
  void Show(std::size_t done, std::size_t total, std::string_view page);
  // Erases the line when it is shown.
  void Clear();

 private:
  std::ostream& err_;
  std::size_t columns_;
  bool shown_ = false;
};

}  // namespace norvane::cli
