// The exclusion list: its default words, the settings file "norvane.ini"
// (where it lives: settings_location.h), and the three moments at which the
// list and the window's memo are synchronised (start-up, saving, each
// generation).
//
// ExclusionStore owns `Exclusions`, the application-wide sorted list
// (duplicates ignored, the first one met stays) handed to the keyword engine.
// Its words are text (UTF-8). Errors are norvane::Error with the German
// message; the store catches none.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/words/collator.h"
#include "engine/words/word_list.h"
#include "settings/settings_location.h"

namespace norvane {

// The memo's initial lines: the 95 default words in their order (UTF-8).
const std::vector<std::string>& DefaultExclusionWords();

// The memo's text as lines: split at CR, LF or CR LF; a line break at the
// very end adds no empty line; each line is cut to its first 4096
// characters; lines are never trimmed, and an empty line is the empty word.
std::vector<std::string> MemoLines(std::string_view memo_text);

// The memo's text for `lines`: every line followed by a line break.
std::string MemoText(const std::vector<std::string>& lines);

// The words of an exclusion file's bytes, one word per line, lines ending in
// CR, LF or CR LF: UTF-8 after a UTF-8 byte order mark; else UTF-8 when the
// bytes are valid UTF-8 holding a multi-byte sequence (as a Linux editor
// writes a list), windows-1252 otherwise.
std::vector<std::string> ExclusionWordsOf(std::string_view bytes);

// An exclusion list holds at most this many bytes, and a line at most
// kMaxExclusionLineBytes of them: a list is some thousand words, and a file
// far beyond that (/dev/zero, a page given by mistake) would otherwise be
// read until memory runs out.
inline constexpr std::size_t kMaxExclusionListBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxExclusionLineBytes = std::size_t{1} << 20;

// ExclusionWordsOf for the bytes of the list `name`. Throws
// ExclusionListTooLong(name) when they lie beyond the bounds above.
std::vector<std::string> ExclusionListWordsOf(std::string_view bytes, const std::string& name);

// Reads an exclusion file (ExclusionListWordsOf). Throws CannotOpen(path) or
// ExclusionListTooLong(path).
std::vector<std::string> ReadExclusionFile(const std::string& path);

// Writes `words` all-or-nothing: windows-1252 with CR LF after every line, or,
// when a word has no windows-1252 form or those bytes would read back as
// UTF-8, UTF-8 after a byte order mark.
// Throws CannotCreate(path) or StreamWriteError().
void WriteExclusionFile(const std::string& path, const std::vector<std::string>& words);

class ExclusionStore {
 public:
  explicit ExclusionStore(SettingsLocation location, std::shared_ptr<const Collator> collator = Collator::Default());

  // One settings file, both read and saved; a save creates no directory.
  explicit ExclusionStore(const std::string& settings_path,
                          std::shared_ptr<const Collator> collator = Collator::Default());

  // `Exclusions`: empty until Load, Save or Refresh fills it.
  const WordList& exclusions() const { return exclusions_; }
  const SettingsLocation& location() const { return location_; }

  // Start-up load. When the file to read exists, loads it into Exclusions
  // and returns the lines the memo must show now (Exclusions' words);
  // otherwise returns nullopt: Exclusions stays empty, the memo keeps the
  // default words. Throws CannotOpen (Exclusions then stays empty).
  std::optional<std::vector<std::string>> Load();

  // Save: Exclusions := memo lines, then writes the file to save (creating
  // its directories first when the location asks for it) and returns the
  // lines the memo must show (the list as stored); from then on that file is
  // also the one read. On a failure the exception (CannotCreate,
  // StreamWriteError) propagates with Exclusions already replaced.
  std::vector<std::string> Save(const std::vector<std::string>& memo_lines);

  // Generation refresh: Exclusions := memo lines. The memo is left alone.
  void Refresh(const std::vector<std::string>& memo_lines);

 private:
  SettingsLocation location_;
  WordList exclusions_;
};

}  // namespace norvane
