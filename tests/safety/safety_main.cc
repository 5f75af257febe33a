// main() of the safety suites: the process enters a mount namespace of its
// own before any test runs (see safety_support.h).
#include <gtest/gtest.h>

#include "tests/safety/safety_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  norvane::safety::EnterPrivateMountNamespace();
  return RUN_ALL_TESTS();
}
