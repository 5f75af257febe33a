// Where the settings file "norvane.ini" is read from and saved to, the same
// for the window and for norvane-cli.
//
// The program directory comes first, so a portable set-up keeps working: when
// a "norvane.ini" lies beside the executable, or the user may create files
// there, that file is read and saved. A program installed into a bin
// directory of the installation (InstallBinDirs) uses the file beside it only
// when that already exists: root's first save must not create a file there
// that no package owns and that would from then on override every user's
// own list. Otherwise the user's own file is saved, following the XDG base
// directory rules: $XDG_CONFIG_HOME/norvane/norvane.ini, by default
// ~/.config/norvane/norvane.ini. It is read when it exists; until the user's
// first save, the first directory of $XDG_CONFIG_DIRS (by default /etc/xdg)
// holding norvane/norvane.ini gives the starting list, and without any file
// the window's memo keeps its built-in words.
//
// LocateSettingsFile takes everything it decides on as arguments, so it can
// be tried on any directories; it only tests which files exist and throws
// nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane {

inline constexpr std::string_view kSettingsFileName = "norvane.ini";

// What the choice depends on. Environment variables are taken as set, the
// empty text when unset.
struct SettingsSurroundings {
  std::string program_dir;  // ProgramDir(): ends in "/", or empty for the current directory
  bool program_dir_writable = false;
  std::string home;
  std::string xdg_config_home;
  std::string xdg_config_dirs;
  // Whether program_dir is one of InstallBinDirs().
  bool installed = false;

  // The running process's: ProgramDir(), whether the user may create files
  // there, $HOME (else the home directory of the user database), the two
  // XDG variables and whether the program runs from where it is installed.
  static SettingsSurroundings OfThisProcess();
};

// The bin directories an installation puts the programs into, fixed at build
// time: the configured install prefix's and the Debian package's.
std::vector<std::string> InstallBinDirs();

// Whether `a` and `b` name the same existing directory, however they name it
// (links, a trailing "/").
bool SameDirectory(const std::string& a, const std::string& b);

struct SettingsLocation {
  // The file loaded at start-up; it need not exist (the memo then keeps its
  // built-in words).
  std::string read_path;
  // The file a save replaces or creates.
  std::string write_path;
  // Whether a save first creates write_path's missing directories (mode 0700),
  // as it does for the user's configuration directory.
  bool create_directories = false;
};

SettingsLocation LocateSettingsFile(const SettingsSurroundings& surroundings);

// Whether anything may exist at `path`: true unless the path is known to
// name nothing (no such file, or a part of it no directory). A file that
// cannot be looked at (in a directory the user may not search, behind a
// loop of links) counts as existing, so loading it reports the failure
// instead of passing it over.
bool FileExists(const std::string& path);

// Whether the user may create files in `dir` (the empty text: the current
// directory).
bool DirectoryIsWritable(const std::string& dir);

}  // namespace norvane
