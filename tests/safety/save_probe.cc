// One whole Norvane run on one page, for the fault-injection tests that load
// the fault shim into a fresh process: rewrites the page given as the only
// argument with an empty exclusion list. Exits 0 on success, 1 with the
// German message on standard error on a norvane::Error.
#include <cstdio>

#include "engine/error.h"
#include "engine/keyword_line.h"
#include "tests/safety/safety_support.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const norvane::WordList& exclusions = norvane::safety::NoExclusions();
  try {
    norvane::UpdateKeywordLine(argv[1], exclusions);
  } catch (const norvane::Error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
