// Norvane's saves in a fresh process, for the tests that load the fault shim
// into it or watch it from outside.
//
//   norvane_save_probe PAGE              rewrites PAGE with an empty exclusion list
//   norvane_save_probe --saves N PAGE    saves PAGE N times, each time with other bytes
//
// Exits 0 on success, 1 with the German message on standard error on a
// norvane::Error.
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/update/update_batch.h"
#include "tests/safety/safety_support.h"

int main(int argc, char** argv) {
  const bool repeated = argc == 4 && std::string_view(argv[1]) == "--saves";
  if (!repeated && argc != 2) return 2;
  try {
    if (!repeated) {
      norvane::UpdateKeywordLine(argv[1], norvane::safety::NoExclusions());
      return 0;
    }
    const int saves = std::stoi(argv[2]);
    for (int i = 0; i < saves; ++i) {
      norvane::SaveFileAtomically(argv[3], "<p>Speicherung " + std::to_string(i) + "</p>\r\n");
    }
  } catch (const norvane::Error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
