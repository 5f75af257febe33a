/*
 * Runs a callback from the TearDown of a global GoogleTest environment, which comes after all
 * tests.
 */
#include "tests/support/figures.h"

#include <utility>

namespace norvane::testing {
namespace {

class FiguresPrinter : public ::testing::Environment {
 public:
  explicit FiguresPrinter(std::function<void()> print) : print_(std::move(print)) {}
  void TearDown() override { print_(); }

 private:
  std::function<void()> print_;
};

}  // namespace

::testing::Environment* PrintAtEnd(std::function<void()> print) {
  // Has to be called before RUN_ALL_TESTS, which runs the registered environments.
  return ::testing::AddGlobalTestEnvironment(new FiguresPrinter(std::move(print)));
}

}  // namespace norvane::testing
