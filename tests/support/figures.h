// Test helper: the line of figures a suite prints once all its tests have
// run, for build.sh to show.
#pragma once

#include <functional>

#include <gtest/gtest.h>

namespace norvane::testing {

// Registers `print` to be called after the last test of the program; the
// environment returned belongs to GoogleTest.
::testing::Environment* PrintAtEnd(std::function<void()> print);

}  // namespace norvane::testing
