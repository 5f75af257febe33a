// Site profiles: the file "norvane.toml" that chooses, for the pages of its
// folder and below, how their keywords are made (engine/keywords/
// rewrite_options.h), which words the site excludes besides the user's
// list, and which pages are left alone.
//
// A page's profile is found as an .editorconfig is: the "norvane.toml" of
// the page's folder, then that of each parent folder up to the root of the
// file system; a file that says `root = true` ends the search. Of the files
// found, the nearest that sets a key gives its value. The keys and their
// values (the first being the plain rewrite):
//
//   line-endings = "crlf" | "keep"      capitals = "ascii" | "unicode"
//   entities = "keep" | "decode"         skip = [] of "comments", "script", "style"
//   existing = "keep" | "regenerate"     order = "alphabetical" | "frequency"
//   max = 0 (no limit) or N              comment = true | false
//   missing-tag = "error" | "insert"     root = false | true
//   exclude-words = ["Wort", ...]        exclusion-file = "datei.txt"
//   exclude = ["muster", ...]
//
// exclusion-file names a file of words as the exclusion list's file is
// written, relative to the profile's folder; exclude holds page patterns as
// norvane-cli's --exclude takes them, matched against the page's path below
// the profile's folder. Each key may also be given as a ProfileLayer of its
// own (norvane-cli's options of the same names), which wins over every file.
//
// Every failure is an Error with a German message that names the profile
// file and, for a wrong key or value, its line.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io/descriptors.h"
#include "engine/keywords/rewrite_options.h"
#include "engine/words/word_list.h"

namespace norvane {

inline constexpr std::string_view kProfileFileName = "norvane.toml";

// The keys one profile file, or the command line, sets.
struct ProfileLayer {
  std::optional<LineEndings> line_endings;
  std::optional<Capitals> capitals;
  std::optional<Entities> entities;
  std::optional<SkipParts> skip;
  std::optional<ExistingKeywords> existing;
  std::optional<WordOrder> order;
  std::optional<std::size_t> max;
  std::optional<bool> comment;
  std::optional<MissingTag> missing_tag;
  std::optional<std::vector<std::string>> exclude_words;  // UTF-8
  std::optional<std::string> exclusion_file;               // a path as the file system takes it
  std::optional<std::vector<std::string>> exclude;
  std::string folder;  // where exclude's patterns and exclusion-file start from
  bool root = false;
  std::string name;  // the file's name in messages; empty for the command line
};

// The keys of the profile `text`, read from the file `name` in `folder`.
// Throws Error («Profil NAME, Zeile N: ...») for TOML it cannot read, an
// unknown key, or a value of the wrong type or outside its choices.
ProfileLayer ParseProfile(std::string_view text, const std::string& name, const std::string& folder);

// Sets the key `key` (a name as in the file) to `value` as written on a
// command line: a choice by its name, a number, "true" or "false", a list
// with its items separated by ",". Returns false for an unknown key; throws
// Error («Ungültiger Wert ...») for a wrong value.
bool SetProfileKey(ProfileLayer& layer, std::string_view key, std::string_view value);

// The keys a command line can set, in the order of the list above; exclude
// is not among them (norvane-cli's --exclude adds patterns of its own).
const std::vector<std::string_view>& ProfileKeys();

// What applies to one page.
struct SiteProfile {
  RewriteOptions options;
  std::vector<std::string> exclude_words;  // from exclude-words and exclusion-file
  std::vector<std::string> exclude;        // page patterns, each below its folder
  std::vector<std::string> exclude_folders;
  std::vector<std::string> files;          // the profile files that count, nearest first
  // The user's list with the site's words added; the user's list itself
  // when the site adds none.
  std::shared_ptr<const WordList> exclusions;

  // Whether `page` (a path as the lookup was given it) matches a pattern
  // of `exclude` below that pattern's folder.
  bool Excludes(const std::string& page) const;
};

// Finds and reads the profiles of pages, each file once. Not safe to use
// from two threads at once.
class ProfileLookup {
 public:
  // `command_line` wins over every file; without `use_files` no file is
  // looked for. `exclusions` is the user's list; it must outlive the lookup.
  ProfileLookup(ProfileLayer command_line, bool use_files, const WordList& exclusions);
  ~ProfileLookup();

  // The profile of the page at `page_path` ("-": a page in the current
  // folder). Throws Error for a profile file that cannot be read or is
  // wrong, and for an exclusion file that cannot be read.
  std::shared_ptr<const SiteProfile> ForPage(const std::string& page_path);

 private:
  // The files that count for the folder `absolute` (named `shown` in
  // messages), nearest first.
  const std::vector<const ProfileLayer*>& LayersOf(const std::string& absolute, const std::string& shown);
  const ProfileLayer* FileLayer(const std::string& folder, bool holds_file, const std::string& shown,
                                std::size_t levels_up);
  std::vector<bool> HoldProfileFiles(const std::vector<std::string>& folders);
  std::shared_ptr<const SiteProfile> Resolve(const std::vector<const ProfileLayer*>& layers);

  ProfileLayer command_line_;
  bool use_files_;
  const WordList& exclusions_;
  std::shared_ptr<const WordList> user_list_;
  std::map<std::string, std::unique_ptr<ProfileLayer>> files_;  // by absolute path; null: none there
  std::map<std::string, std::shared_ptr<const SiteProfile>> folders_;  // by absolute folder
  std::map<std::string, std::shared_ptr<const SiteProfile>> by_written_folder_;  // by a page's path up to its last slash
  std::map<std::string, std::vector<const ProfileLayer*>> chains_;  // the files that count, by absolute folder
  FileDescriptor last_folder_;    // the folder looked at last (O_PATH), to open the next one from
  std::string last_folder_name_;  // its absolute name
};

}  // namespace norvane
