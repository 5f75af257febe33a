/*
 * Checks the text MessageOf gives for one of the program's own errors, for failed allocations,
 * which get a German wording, and for another standard exception, whose what() comes through
 * unchanged.
 */
#include "engine/error.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace norvane {
namespace {

TEST(MessageOfTest, EveryCaughtExceptionGetsTheTextTheUserSees) {
  EXPECT_EQ(MessageOf(CannotOpen("seite.htm")), "Datei seite.htm kann nicht geöffnet werden");
  EXPECT_EQ(MessageOf(std::bad_alloc()), "Zu wenig Arbeitsspeicher");
  EXPECT_EQ(MessageOf(std::bad_array_new_length()), "Zu wenig Arbeitsspeicher") << "a kind of bad_alloc";
  EXPECT_EQ(MessageOf(std::runtime_error("anders")), "anders");
}

}  // namespace
}  // namespace norvane
