/*
 * Checks how a stop signal is remembered and how it ends the process, calling the handler as a
 * plain function. The remembered signal outlives a single test, so the fixture clears it before
 * and after each one. Tests that end in a signal do so in a child process.
 */
#include "cli/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace norvane::cli {
namespace {

class StopSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override { ForgetStopRequestForTesting(); }
  void TearDown() override { ForgetStopRequestForTesting(); }
};

TEST_F(StopSignalsTest, ADifferentSignalAfterTheFirstDoesNotReplaceIt) {
  EXPECT_EQ(StopRequest().load(), 0);
  OnStopSignal(SIGINT);
  OnStopSignal(SIGTERM);
  OnStopSignal(SIGHUP);
  EXPECT_EQ(StopRequest().load(), SIGINT);
}

TEST_F(StopSignalsTest, TheSameSignalASecondTimeEndsTheProcessByIt) {
  EXPECT_EXIT(
      {
        OnStopSignal(SIGTERM);
        OnStopSignal(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// SIGHUP came first, so it ends the process; neither SIGINT nor the status 130 counts.
TEST_F(StopSignalsTest, AfterTheStopTheProcessEndsByTheFirstSignal) {
  EXPECT_EXIT(
      {
        OnStopSignal(SIGHUP);
        OnStopSignal(SIGINT);
        EndedByStopSignal(130);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

TEST_F(StopSignalsTest, WithoutAStopTheStatusIsKept) { EXPECT_EQ(EndedByStopSignal(1), 1); }

}  // namespace
}  // namespace norvane::cli
