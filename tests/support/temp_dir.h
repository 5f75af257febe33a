// Test helpers: a temporary directory removed with its contents at the end of
// a test, and whole-file reading and writing around it.
#pragma once

#include <string>
#include <string_view>

namespace norvane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(std::string_view name) const;
  // Writes `bytes` to File(name) and returns that path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

// The whole file; fails the current test when it cannot be read.
std::string ReadFile(const std::string& path);

// Whether the process runs as root (some tests mount file systems or need
// the privilege to be refused despite it).
bool RunningAsRoot();

}  // namespace norvane::testing
