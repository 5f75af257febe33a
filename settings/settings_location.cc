/*
 * Decides which exclusion-list file is loaded at start-up and which one a save writes.
 * SettingsSurroundings::OfThisProcess collects the program directory, home and XDG variables into
 * one value, and LocateSettingsFile turns that value into a pair of paths, testing the disk only
 * for which files exist. The place beside the executable is weighed first, then the user's
 * configuration directory, then the system ones, which can supply a path to read but not one to
 * write.
 */
#include "settings/settings_location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/base/program_info.h"
#include "settings/program_dir.h"

namespace norvane {
namespace {

constexpr std::string_view kSettingsSubdirectory = "norvane/";
constexpr std::string_view kDefaultConfigDirs = "/etc/xdg";

// The XDG rules ignore a relative directory in these variables.
bool IsAbsolute(std::string_view dir) { return dir.starts_with('/'); }

std::string WithSlash(std::string dir) {
  if (!dir.ends_with('/')) dir += '/';
  return dir;
}

// "/etc/xdg" and "/etc/xdg/" both give "/etc/xdg/norvane/norvane.ini", since WithSlash adds a
// slash only where none ends the text.
std::string SettingsFileIn(const std::string& config_dir) {
  return WithSlash(config_dir) + std::string(kSettingsSubdirectory) + std::string(kSettingsFileName);
}

// $XDG_CONFIG_HOME, else ~/.config; nullopt when neither is an absolute path.
std::optional<std::string> UserConfigDir(const SettingsSurroundings& surroundings) {
  // An unset variable arrives as the empty text, which is not absolute, so unset and relative
  // values both fall through to the home directory.
  if (IsAbsolute(surroundings.xdg_config_home)) return surroundings.xdg_config_home;
  if (IsAbsolute(surroundings.home)) return WithSlash(surroundings.home) + ".config";
  return std::nullopt;
}

// Keeps the list's order, which is the order of precedence. "/a::rel:/b" gives "/a" and "/b": the
// empty and the relative piece are dropped. The default replaces only an empty list, so "rel"
// alone gives no directory.
std::vector<std::string> SystemConfigDirs(std::string_view xdg_config_dirs) {
  if (xdg_config_dirs.empty()) xdg_config_dirs = kDefaultConfigDirs;
  std::vector<std::string> dirs;
  while (!xdg_config_dirs.empty()) {
    const std::size_t colon = xdg_config_dirs.find(':');
    const std::string_view dir = xdg_config_dirs.substr(0, colon);
    if (IsAbsolute(dir)) dirs.emplace_back(dir);
    // Without a further colon the rest becomes empty, which ends the loop.
    xdg_config_dirs = colon == std::string_view::npos ? std::string_view() : xdg_config_dirs.substr(colon + 1);
  }
  return dirs;
}

// The null test is needed because a std::string must not be built from a null pointer.
std::string EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

std::string HomeDirectory() {
  std::string home = EnvironmentVariable("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, and then leaves `found` null. The
  // entry's strings lie in `buffer`, so pw_dir is copied before that goes out of scope.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    home = found->pw_dir;
  }
  return home;
}

}  // namespace

std::vector<std::string> InstallBinDirs() {
  std::vector<std::string> dirs;
  std::string_view list = NORVANE_INSTALL_BINDIRS;
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    dirs.emplace_back(list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  return dirs;
}

// Device and inode number together identify a directory. A path that stat cannot resolve equals
// nothing, not even itself.
bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return ::stat(a.empty() ? "." : a.c_str(), &first) == 0 && ::stat(b.empty() ? "." : b.c_str(), &second) == 0 &&
         S_ISDIR(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

SettingsSurroundings SettingsSurroundings::OfThisProcess() {
  SettingsSurroundings surroundings;
  // Must be set first: the `installed` and `program_dir_writable` steps below both read it.
  surroundings.program_dir = ProgramDir();
  const std::vector<std::string> install_dirs = InstallBinDirs();
  surroundings.installed = std::any_of(install_dirs.begin(), install_dirs.end(), [&](const std::string& dir) {
    return SameDirectory(surroundings.program_dir, dir);
  });
  surroundings.program_dir_writable = DirectoryIsWritable(surroundings.program_dir);
  surroundings.home = HomeDirectory();
  surroundings.xdg_config_home = EnvironmentVariable("XDG_CONFIG_HOME");
  surroundings.xdg_config_dirs = EnvironmentVariable("XDG_CONFIG_DIRS");
  return surroundings;
}

SettingsLocation LocateSettingsFile(const SettingsSurroundings& surroundings) {
  const std::string portable = surroundings.program_dir + std::string(kSettingsFileName);
  const std::optional<std::string> user_config_dir = UserConfigDir(surroundings);
  // Without any home directory the user has no file of their own; the one
  // beside the program is then the only place left, and a save there reports
  // the directory as not writable.
  const bool portable_set_up = surroundings.program_dir_writable && !surroundings.installed;
  if (FileExists(portable) || portable_set_up || !user_config_dir) {
    return {portable, portable, false};
  }
  const std::string user_file = SettingsFileIn(*user_config_dir);
  // write_path stays the user's file from here on; a system file found below replaces read_path
  // alone.
  SettingsLocation location{user_file, user_file, true};
  if (FileExists(user_file)) return location;
  for (const std::string& dir : SystemConfigDirs(surroundings.xdg_config_dirs)) {
    const std::string system_file = SettingsFileIn(dir);
    if (FileExists(system_file)) {
      location.read_path = system_file;
      break;
    }
  }
  return location;
}

bool FileExists(const std::string& path) {
  struct stat status {};
  // errno is read only after stat has failed, as it means nothing after a success.
  return ::stat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool DirectoryIsWritable(const std::string& dir) {
  // Creating a file in a directory takes search permission (X_OK) as well as write permission.
  return ::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace norvane
