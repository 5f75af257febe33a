/*
 * Follows word lists from memo text through ExclusionStore to the settings file and back, checking
 * order, duplicates, encoding, line breaks and the German error messages. Save tests compare the
 * returned lines, exclusions() and the raw file bytes, while load tests first write the bytes
 * themselves. Words in memory are UTF-8; the file is windows-1252 or UTF-8, so many byte strings
 * are spelled with hex escapes. GoogleTest builds a new fixture for each test, so no file carries
 * over.
 */
#include "settings/exclusion_store.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/base/error.h"
#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

using Lines = std::vector<std::string>;
using testing::ReadFile;

class ExclusionStoreTest : public ::testing::Test {
 protected:
  // A new store holds no words until Load, Refresh or Save, so a second one over the same path
  // sees only what reached the disk.
  ExclusionStore NewStore() const { return ExclusionStore(path_, collator_); }

  std::shared_ptr<const Collator> collator_ = Collator::ForLocale("de_DE");
  testing::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string path_ = dir_.File("norvane.ini");
};

// The list spells some words twice, as &Uuml;ber at index 0 and as UTF-8 at index 68, and both
// must stay.
TEST(DefaultExclusionWordsTest, AreTheNinetyFiveWordsInTheirOrder) {
  const Lines& words = DefaultExclusionWords();
  ASSERT_EQ(words.size(), 95u);
  EXPECT_EQ(words.front(), "&Uuml;ber");
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, \x9F
  // would swallow the e.
  EXPECT_EQ(words[12], "Au\xC3\x9F" "erhalb");
  EXPECT_EQ(words[36], "F&uuml;r");
  EXPECT_EQ(words[68], "\xC3\x9C" "ber");
  EXPECT_EQ(words.back(), "Zwar");
}

// A missing file gives nullopt and no error, which a caller can tell from the engaged but empty
// list of an empty file.
TEST_F(ExclusionStoreTest, WithoutSettingsFileExclusionsStayEmptyAndTheMemoKeepsItsLines) {
  ExclusionStore store = NewStore();
  EXPECT_EQ(store.Load(), std::nullopt);
  EXPECT_TRUE(store.exclusions().entries().empty());
}

TEST_F(ExclusionStoreTest, SavingTheDefaultsWritesAllNinetyFiveInCollationOrder) {
  ExclusionStore store = NewStore();
  const Lines stored = store.Save(DefaultExclusionWords());
  ASSERT_EQ(stored.size(), 95u);
  for (std::size_t i = 1; i < stored.size(); ++i) {
    // Strictly less, not less or equal: equal keys would mean duplicates that Save should have
    // dropped.
    EXPECT_LT(collator_->SortKey(stored[i - 1], Encoding::kUtf8), collator_->SortKey(stored[i], Encoding::kUtf8))
        << stored[i - 1] << " / " << stored[i];
  }
  EXPECT_EQ(stored.front(), "&Uuml;ber");  // punctuation sorts before letters
  EXPECT_EQ(ReadExclusionFile(path_), stored);
  const std::string file = ReadFile(path_);
  // The breaks on both sides pin a whole line, in which the two bytes C3 9F have become the single
  // byte DF.
  EXPECT_NE(file.find("\r\nAu\xDF" "erhalb\r\n"), std::string::npos) << "windows-1252, CR LF";
  EXPECT_TRUE(file.ends_with("Zwar\r\n"));
}

TEST_F(ExclusionStoreTest, SaveSortsDropsLaterDuplicatesAndWritesCrLfAfterEveryLine) {
  ExclusionStore store = NewStore();
  // Words that differ only in case are duplicates, and the first one given survives in its own
  // spelling: das stays, Das and DAS go.
  const Lines stored = store.Save({"Zwar", "das", "Aber", "Das", "DAS"});
  EXPECT_EQ(stored, (Lines{"Aber", "das", "Zwar"}));
  EXPECT_EQ(ReadFile(path_), "Aber\r\ndas\r\nZwar\r\n");
  EXPECT_EQ(store.exclusions().Words(), stored);
}

TEST_F(ExclusionStoreTest, EmptyLineIsTheEmptyWordAndSortsFirst) {
  ExclusionStore store = NewStore();
  EXPECT_EQ(store.Save({"Wort", ""}), (Lines{"", "Wort"}));
  EXPECT_EQ(ReadFile(path_), "\r\nWort\r\n");
}

TEST_F(ExclusionStoreTest, LinesAreNeverTrimmed) {
  ExclusionStore store = NewStore();
  store.Refresh({"Die "});
  EXPECT_EQ(store.exclusions().Words(), Lines{"Die "});
  EXPECT_EQ(store.Save({"Die ", " Der"}), (Lines{" Der", "Die "}));
  EXPECT_EQ(ReadFile(path_), " Der\r\nDie \r\n");
}

// The bytes hold five lines: Zwar ends with LF, Aber with CR, Das with CR LF as one break, the
// next LF ends an empty line, and Für ends with the file. FC is ü in windows-1252 and arrives in
// memory as C3 BC.
TEST_F(ExclusionStoreTest, LoadReadsLfOnlyAndCrOnlyFilesAndTheSaveWritesCrLf) {
  dir_.Write("norvane.ini", "Zwar\nAber\rDas\r\n\nF\xFCr");
  ExclusionStore store = NewStore();
  const Lines expected{"", "Aber", "Das", "F\xC3\xBCr", "Zwar"};
  EXPECT_EQ(store.Load(), expected);
  EXPECT_EQ(store.exclusions().Words(), expected);
  store.Save(*store.Load());
  EXPECT_EQ(ReadFile(path_), "\r\nAber\r\nDas\r\nF\xFCr\r\nZwar\r\n");
}

TEST_F(ExclusionStoreTest, EmptySettingsFileGivesAnEmptyMemo) {
  dir_.Write("norvane.ini", "");
  ExclusionStore store = NewStore();
  EXPECT_EQ(store.Load(), Lines{});
}

// The second call replaces the first list instead of adding to it, and the path still does not
// exist afterwards.
TEST_F(ExclusionStoreTest, RefreshReplacesExclusionsWithoutWriting) {
  ExclusionStore store = NewStore();
  store.Refresh({"Haus", "Baum"});
  store.Refresh({"Tür"});
  EXPECT_EQ(store.exclusions().Words(), Lines{"Tür"});
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// Ł and ź have no windows-1252 byte, and one such word changes the encoding of the whole file, so
// the ü of Für is written as C3 BC too.
TEST_F(ExclusionStoreTest, WordsWindows1252CannotHoldMakeTheFileUtf8WithByteOrderMark) {
  ExclusionStore store = NewStore();
  store.Save({"Für", "Łódź", "€uro"});
  // \x64 is the d of Łódź; a plain d would be read as part of the escape before it.
  EXPECT_EQ(ReadFile(path_), "\xEF\xBB\xBF\xE2\x82\xACuro\r\nF\xC3\xBCr\r\n\xC5\x81\xC3\xB3\x64\xC5\xBA\r\n");
  EXPECT_EQ(NewStore().Load(), (Lines{"€uro", "Für", "Łódź"}));
}

TEST_F(ExclusionStoreTest, WordsWindows1252CanHoldStayWindows1252) {
  NewStore().Save({"€uro", "Für"});
  EXPECT_EQ(ReadFile(path_), "\x80uro\r\nF\xFCr\r\n");
}

// A list a Linux editor wrote is UTF-8 without byte order mark; one written
// on Windows is windows-1252, whose letters beyond ASCII are no valid UTF-8.
TEST(ExclusionWordsOfTest, AFileIsUtf8AfterAByteOrderMarkOrWhenItIsValidUtf8ElseWindows1252) {
  // The encoding is chosen once for the whole file. In the mixed case the FC of the second line is
  // no valid UTF-8, so the first line's C3 BC is also read as windows-1252 and becomes two
  // characters.
  const struct {
    const char* what;
    std::string bytes;
    Lines words;
  } cases[] = {
      {"UTF-8 from a Linux editor", "Stra\xC3\x9F" "e\nZ\xC3\xBCrich\n", {"Straße", "Zürich"}},
      {"UTF-8 of three and four bytes", "\xE2\x82\xACuro\r\n\xF0\x9F\x98\x80\r\n", {"€uro", "😀"}},
      {"windows-1252", "Stra\xDF" "e\r\nZ\xFCrich\r\n\x80uro\r\n", {"Straße", "Zürich", "€uro"}},
      {"UTF-8 and windows-1252 lines", "Z\xC3\xBCrich\r\nT\xFCr\r\n", {"Z\xC3\x83\xC2\xBCrich", "Tür"}},
      {"a byte that starts no UTF-8", "\xC0\xAF\r\n", {"\xC3\x80\xC2\xAF"}},
      {"ASCII", "Haus\nBaum", {"Haus", "Baum"}},
      {"byte order mark", "\xEF\xBB\xBF" "F\xC3\xBCr\r\n", {"Für"}},
      {"empty", "", {}},
  };
  for (const auto& [what, bytes, words] : cases) EXPECT_EQ(ExclusionWordsOf(bytes), words) << what;
}

// A list is saved so that it reads back as it was, whatever its words.
TEST_F(ExclusionStoreTest, EveryListReadsBackUnchanged) {
  // Each list must already be in collation order, since Save sorts and the test compares with the
  // unsorted original.
  const Lines lists[] = {
      {"\xC3\xAF\xC2\xBB\xC2\xBFWort"},  // the byte order mark's three bytes read as windows-1252
      {"F\xC3\x83\xC2\xBCr"},             // "Für" in UTF-8, read as windows-1252
      {"F\xC3\x83\xC2\xBCr", "Straße"},
      {"Straße", "Zürich"},
      {"€uro", "Łódź"},
  };
  for (const Lines& words : lists) {
    NewStore().Save(words);
    EXPECT_EQ(NewStore().Load(), words) << words.front();
  }
}

// Written as windows-1252, the first word would be the bytes F C3 BC r, which are valid UTF-8 and
// would load as Für; the mark prevents that. In the second list DF followed by e is no UTF-8, so
// it needs no mark.
TEST_F(ExclusionStoreTest, AWindows1252FormThatWouldReadAsUtf8IsSavedAsUtf8WithByteOrderMark) {
  NewStore().Save({"F\xC3\x83\xC2\xBCr"});
  EXPECT_EQ(ReadFile(path_), "\xEF\xBB\xBF" "F\xC3\x83\xC2\xBCr\r\n");
  NewStore().Save({"Stra\xC3\x9F" "e", "Z\xC3\xBCrich"});
  EXPECT_EQ(ReadFile(path_), "Stra\xDF" "e\r\nZ\xFCrich\r\n") << "stored lists keep their form";
}

// The limit counts the line without its break: kMaxExclusionLineBytes characters plus CR LF still
// load, one character more fails.
TEST_F(ExclusionStoreTest, SettingsFileWithALineBeyondOneMebibyteFailsNamingIt) {
  dir_.Write("norvane.ini", "Aber\r\n" + std::string(kMaxExclusionLineBytes + 1, 'x') + "\r\n");
  ExclusionStore store = NewStore();
  try {
    store.Load();
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Datei " + path_ + " ist zu lang für eine Ausschlußliste: höchstens 64 MiB und 1 MiB je Zeile");
  }
  // The valid first line Aber must not be kept when a later line fails.
  EXPECT_TRUE(store.exclusions().entries().empty());
  dir_.Write("norvane.ini", "Aber\r\n" + std::string(kMaxExclusionLineBytes, 'x') + "\r\n");
  EXPECT_EQ(NewStore().Load()->size(), 2u);
}

// A settings file that exists but cannot be read or looked at, made in
// `dir`; returns its path.
struct UnreadableCase {
  // Used as the test's name suffix, so it must be unique and hold only ASCII letters, digits and
  // underscores.
  const char* name;
  bool needs_permissions;  // root may look everywhere
  std::string (*make)(const testing::TempDir& dir);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// without it a failure prints the struct's raw bytes.
void PrintTo(const UnreadableCase& unreadable, std::ostream* out) { *out << unreadable.name; }

class UnreadableSettingsFileTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableSettingsFileTest, FailsAndLeavesExclusionsEmpty) {
  if (GetParam().needs_permissions && ::geteuid() == 0) GTEST_SKIP() << "root may look into any directory";
  const testing::TempDir dir;
  const std::string path = GetParam().make(dir);
  ExclusionStore store(path, Collator::ForLocale("de_DE"));
  try {
    store.Load();
    // Unlike FAIL, this does not return, so the chmod at the end still runs and gives gesperrt its
    // rights back. In the cases without that directory the chmod has no effect.
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Datei " + path + " kann nicht geöffnet werden");
  }
  EXPECT_TRUE(store.exclusions().entries().empty());
  ::chmod(dir.File("gesperrt").c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableSettingsFileTest,
    ::testing::Values(UnreadableCase{"Directory", false,
                                     [](const testing::TempDir& dir) {
                                       std::filesystem::create_directory(dir.File("norvane.ini"));
                                       return dir.File("norvane.ini");
                                     }},
                      UnreadableCase{"LinkLoop", false,
                                     [](const testing::TempDir& dir) {
                                       // The relative target is resolved in the link's own
                                       // directory, so the link points to itself.
                                       std::filesystem::create_symlink("norvane.ini", dir.File("norvane.ini"));
                                       return dir.File("norvane.ini");
                                     }},
                      UnreadableCase{"InADirectoryNobodyMaySearch", true,
                                     [](const testing::TempDir& dir) {
                                       std::filesystem::create_directory(dir.File("gesperrt"));
                                       // The file must be written before the chmod, which bars
                                       // access to everything inside the directory.
                                       dir.Write("gesperrt/norvane.ini", "Alt\r\n");
                                       ::chmod(dir.File("gesperrt").c_str(), 0);
                                       return dir.File("gesperrt/norvane.ini");
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// Save takes the words over before it writes, so after the failure memory holds Neu while the disk
// holds Alt. There is no skip for root, so the refusal is expected there too.
TEST_F(ExclusionStoreTest, ProtectedSettingsFileFailsToSaveAndStaysAsItWas) {
  dir_.Write("norvane.ini", "Alt\r\n");
  ::chmod(path_.c_str(), 0444);
  ExclusionStore store = NewStore();
  try {
    store.Save({"Neu"});
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Datei " + path_ + " kann nicht erstellt werden");
  }
  EXPECT_EQ(store.exclusions().Words(), Lines{"Neu"}) << "Exclusions already hold the memo's lines";
  EXPECT_EQ(ReadFile(path_), "Alt\r\n");
}

// A store made from a bare path does not create directories, unlike one whose SettingsLocation
// asks for it.
TEST_F(ExclusionStoreTest, SettingsFileInAMissingDirectoryCannotBeCreated) {
  const std::string missing = dir_.File("fehlt/norvane.ini");
  try {
    ExclusionStore(missing, collator_).Save({"Neu"});
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Datei " + missing + " kann nicht erstellt werden");
  }
}

// Returns the permission bits without the file type; if stat fails, the zeroed struct gives 0,
// which matches no mode expected below.
int ModeOf(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return static_cast<int>(status.st_mode & 07777);
}

TEST_F(ExclusionStoreTest, StartsFromTheSystemListAndSavesTheUsersFileInNewPrivateDirectories) {
  const std::string system_file = dir_.Write("system.ini", "Alt\r\n");
  std::filesystem::create_directory(dir_.File("home"));
  ::chmod(dir_.File("home").c_str(), 0755);
  const std::string user_file = dir_.File("home/config/norvane/norvane.ini");
  ExclusionStore store(SettingsLocation{system_file, user_file, true}, collator_);
  EXPECT_EQ(store.Load(), Lines{"Alt"});
  EXPECT_EQ(store.Save({"Neu", "Alt"}), (Lines{"Alt", "Neu"}));
  EXPECT_EQ(ReadFile(user_file), "Alt\r\nNeu\r\n");
  EXPECT_EQ(ReadFile(system_file), "Alt\r\n");
  EXPECT_EQ(ModeOf(dir_.File("home/config")), 0700);
  EXPECT_EQ(ModeOf(dir_.File("home/config/norvane")), 0700);
  EXPECT_EQ(ModeOf(dir_.File("home")), 0755) << "a directory that exists keeps its mode";
  EXPECT_EQ(store.location().read_path, user_file) << "after a save the user's file is the one read";
}

// A regular file stands where the directory config would have to be, and the error names the
// settings file, not the directory.
TEST_F(ExclusionStoreTest, DirectoryThatCannotBeCreatedFailsAsTheFileItWouldHold) {
  dir_.Write("config", "kein Verzeichnis");
  const std::string user_file = dir_.File("config/norvane/norvane.ini");
  ExclusionStore store(SettingsLocation{user_file, user_file, true}, collator_);
  try {
    store.Save({"Neu"});
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Datei " + user_file + " kann nicht erstellt werden");
  }
  EXPECT_EQ(ReadFile(dir_.File("config")), "kein Verzeichnis");
}

// The 4000 words with their breaks take 38890 bytes, more than the 16 KiB mount holds, while the
// first save of 5 bytes fits.
TEST(ExclusionStoreFullDiskTest, ShortWriteFailsAndKeepsTheOldFile) {
  if (!testing::RunningAsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  testing::TempDir dir;
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
  const std::string path = dir.File("norvane.ini");
  Lines many;
  for (int i = 0; i < 4000; ++i) many.push_back("Wort" + std::to_string(i));
  {
    // The block destroys the store before the umount, which would fail if a file on the mount were
    // still open.
    ExclusionStore store(path, Collator::ForLocale("de_DE"));
    store.Save({"Alt"});
    EXPECT_THROW(
        try { store.Save(many); } catch (const Error& error) {
          // EXPECT_THROW checks only the type, so the text is compared here and the error thrown
          // on to it.
          EXPECT_EQ(std::string(error.what()), "Stream-Write-Fehler");
          throw;
        },
        Error);
    EXPECT_EQ(ReadFile(path), "Alt\r\n");
  }
  ::umount(dir.path().c_str());
}

struct MemoCase {
  const char* name;
  std::string text;
  Lines lines;
};

class MemoLinesTest : public ::testing::TestWithParam<MemoCase> {};

TEST_P(MemoLinesTest, SplitsTheMemoTextIntoWords) { EXPECT_EQ(MemoLines(GetParam().text), GetParam().lines); }

// A break ends a line rather than separating two: "Aber\n\nDas\n\n" gives four words, the second
// and fourth empty, and the end of the text adds no fifth.
INSTANTIATE_TEST_SUITE_P(
    Texts, MemoLinesTest,
    ::testing::Values(MemoCase{"EmptyMemoHasNoLines", "", {}},
                      MemoCase{"LastLineWithoutBreak", "Aber", {"Aber"}},
                      MemoCase{"FinalBreakAddsNoEmptyLine", "Aber\n", {"Aber"}},
                      MemoCase{"CrLfCrAndLfEndLines", "Aber\r\nDas\rDie\nDer", {"Aber", "Das", "Die", "Der"}},
                      MemoCase{"LoneBreakIsTheEmptyWord", "\n", {""}},
                      MemoCase{"EmptyLinesAreWords", "Aber\n\nDas\n\n", {"Aber", "", "Das", ""}},
                      MemoCase{"BlanksAreKept", " Die \t\n", {" Die \t"}}),
    [](const auto& info) { return std::string(info.param.name); });

// 4100 ü take 8200 bytes, of which 8192 are kept. The four characters cut off are dropped, not
// moved to a line of their own, and a line of exactly 4096 stays whole.
TEST(MemoLinesLengthTest, ALineIsCutAfter4096CharactersNeverInsideOne) {
  std::string long_line;
  for (int i = 0; i < 4100; ++i) long_line += "\xC3\xBC";  // ü
  const Lines lines = MemoLines(long_line + "\nZwar");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], long_line.substr(0, 2 * 4096));
  EXPECT_EQ(lines[1], "Zwar");
  EXPECT_EQ(MemoLines(std::string(4096, 'a')), Lines{std::string(4096, 'a')});
}

// No lines and one empty line must give different texts, as MemoLines reads the empty text as no
// lines.
TEST(MemoTextTest, GivesBackTheSameLinesEmptyOnesIncluded) {
  for (const Lines& lines : {Lines{}, Lines{""}, Lines{"Aber", "", "Das", ""}, DefaultExclusionWords()}) {
    EXPECT_EQ(MemoLines(MemoText(lines)), lines);
  }
}

}  // namespace
}  // namespace norvane
