/*
 * Checks the errors raised when files cannot be read or saved, and the German texts made from
 * them. The message says which file failed but not why; the cause travels beside it as an errno in
 * reason(), which ReasonText puts into words. Two tests provoke real failures in a temporary
 * directory, so that the errno comes from the system.
 */
#include "engine/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "engine/io/file_io.h"
#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

// Running out of memory gets a fixed text, while an exception of another kind keeps its own
// what().
TEST(MessageOfTest, EveryCaughtExceptionGetsTheTextTheUserSees) {
  EXPECT_EQ(MessageOf(CannotOpen("seite.htm")), "Datei seite.htm kann nicht geöffnet werden");
  EXPECT_EQ(MessageOf(CannotOpen("seite.htm", ENOENT)), "Datei seite.htm kann nicht geöffnet werden")
      << "the reason is not part of the message";
  EXPECT_EQ(MessageOf(std::bad_alloc()), "Zu wenig Arbeitsspeicher");
  EXPECT_EQ(MessageOf(std::bad_array_new_length()), "Zu wenig Arbeitsspeicher") << "a kind of bad_alloc";
  EXPECT_EQ(MessageOf(std::runtime_error("anders")), "anders");
}

// One expected value is held against both the flag and the start of the text, so the two cannot
// drift apart.
TEST(ErrorTest, EachMessageKnowsWhetherItNamesItsFile) {
  const struct {
    Error error;
    bool names_file;
  } cases[] = {
      {CannotOpen("a.htm"), true},
      {CannotCreate("a.htm"), true},
      {ChangedDuringProcessing("a.htm"), true},
      {UnsupportedEncoding("a.htm", "UTF-16"), true},
      {NoKeywordsLine(), false},
      {StreamWriteError(), false},
      {OutOfMemory(), false},
      {IoError(ENOENT), false},
  };
  for (const auto& [error, names_file] : cases) {
    EXPECT_EQ(error.names_file(), names_file) << error.what();
    EXPECT_EQ(std::string_view(error.what()).starts_with("Datei a.htm "), names_file) << error.what();
  }
}

// The reason of a failed open is the errno of the open, so the command can
// tell a missing page from a directory or a name that is too long.
TEST(ErrorTest, AFailedOpenCarriesItsReason) {
  testing::TempDir dir;
  const std::string page = dir.Write("seite.htm", "x");
  std::filesystem::create_directory(dir.File("ordner"));
  // Each path fails for a reason of its own. A slash after a regular file makes it a path
  // component that is no directory, and 300 letters plus ".htm" make 304 bytes, above the usual
  // limit of 255 for a name.
  const struct {
    std::string path;
    int reason;
    std::string reason_text;
  } cases[] = {
      {dir.File("fehlt.htm"), ENOENT, "Datei nicht gefunden"},
      {dir.File("ordner"), EISDIR, "Ist ein Verzeichnis"},
      {page + "/", ENOTDIR, "Ein Teil des Pfades ist kein Verzeichnis"},
      {dir.File(std::string(300, 'n') + ".htm"), ENAMETOOLONG, "Dateiname zu lang"},
  };
  for (const auto& [path, reason, reason_text] : cases) {
    try {
      // The line after this one is reached only if nothing was thrown; without it a successful
      // read would pass unnoticed.
      ReadWholeFile(path);
      ADD_FAILURE() << path << " was read";
    } catch (const Error& error) {
      // Equal to the message built without a reason, so the cause has not leaked into the text.
      EXPECT_EQ(std::string(error.what()), CannotOpen(path).what());
      EXPECT_TRUE(error.names_file());
      EXPECT_EQ(error.reason(), reason) << path;
      EXPECT_EQ(ReasonText(error.reason()), reason_text) << path;
    }
  }
}

// A file without any write permission bit is refused to root as well.
TEST(ErrorTest, ARefusedSaveCarriesItsReason) {
  testing::TempDir dir;
  const std::string page = dir.Write("seite.htm", "x");
  // Replaces the whole mode, so owner read is the only bit left.
  std::filesystem::permissions(page, std::filesystem::perms::owner_read);
  try {
    SaveFileAtomically(page, "y");
    ADD_FAILURE() << "a read-only page was saved";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), CannotCreate(page).what());
    EXPECT_EQ(ReasonText(error.reason()), "Dateizugriff verweigert");
  }
}

// EISDIR has a text of its own here, where IoErrorText reports denied access. EACCES gets the same
// text from both, and EXDEV shows the fallback for a code without words: its number.
TEST(ReasonTextTest, SaysWhatTheWindowsTextsLumpTogetherAndFallsBackToThem) {
  EXPECT_EQ(IoErrorText(EISDIR), "Dateizugriff verweigert") << "the window's text stays";
  EXPECT_EQ(ReasonText(EISDIR), "Ist ein Verzeichnis");
  EXPECT_EQ(ReasonText(EROFS), "Dateisystem nur lesbar");
  EXPECT_EQ(ReasonText(EACCES), IoErrorText(EACCES));
  EXPECT_EQ(ReasonText(EXDEV), "E/A-Fehler " + std::to_string(EXDEV));
}

}  // namespace
}  // namespace norvane
