#include "settings/settings_location.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

// A fake installation: a program directory, a home directory and two system
// configuration directories, none of them the machine's own.
class FakeSurroundings {
 public:
  FakeSurroundings() {
    for (const char* dir : {"bin", "home", "xdg1", "xdg2"}) std::filesystem::create_directory(dir_.File(dir));
  }

  std::string Path(std::string_view relative) const { return dir_.File(relative); }

  // Creates the file and its directories.
  void Put(std::string_view relative) const {
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    dir_.Write(relative, "Wort\r\n");
  }

  SettingsSurroundings Surroundings(bool program_dir_writable, bool installed) const {
    return {Path("bin/"), program_dir_writable, Path("home"), "", Path("xdg1") + ":" + Path("xdg2"), installed};
  }

 private:
  testing::TempDir dir_;
};

constexpr std::string_view kBeside = "bin/norvane.ini";
constexpr std::string_view kUser = "home/.config/norvane/norvane.ini";
constexpr std::string_view kSystem = "xdg2/norvane/norvane.ini";

struct LocationCase {
  bool file_beside;
  bool program_dir_writable;
  bool user_file;
  bool system_file;
  std::string_view read;
  std::string_view written;
  // In a bin directory of the installation, not a build tree or an unpacked
  // folder.
  bool installed = false;
};

std::string CaseName(const LocationCase& c) {
  return std::string(c.installed ? "Installed" : "") + (c.file_beside ? "Beside" : "NoneBeside") +
         (c.program_dir_writable ? "Writable" : "Protected") + (c.user_file ? "User" : "NoUser") +
         (c.system_file ? "System" : "NoSystem");
}

class LocateSettingsFileTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(LocateSettingsFileTest, ReadsAndWritesTheFileTheRuleNames) {
  const LocationCase& c = GetParam();
  FakeSurroundings fake;
  if (c.file_beside) fake.Put(kBeside);
  if (c.user_file) fake.Put(kUser);
  if (c.system_file) fake.Put(kSystem);
  const SettingsLocation location = LocateSettingsFile(fake.Surroundings(c.program_dir_writable, c.installed));
  EXPECT_EQ(location.read_path, fake.Path(c.read));
  EXPECT_EQ(location.write_path, fake.Path(c.written));
  EXPECT_EQ(location.create_directories, c.written == kUser) << "only the user's directory is created";
}

// Without any file the user's file is the one to read: it does not exist, so
// the memo keeps its built-in words.
INSTANTIATE_TEST_SUITE_P(
    AllSituations, LocateSettingsFileTest,
    ::testing::Values(
        // beside, writable, user, system: read, written
        LocationCase{true, true, true, true, kBeside, kBeside},
        LocationCase{true, true, true, false, kBeside, kBeside},
        LocationCase{true, true, false, true, kBeside, kBeside},
        LocationCase{true, true, false, false, kBeside, kBeside},
        LocationCase{true, false, true, true, kBeside, kBeside},
        LocationCase{true, false, true, false, kBeside, kBeside},
        LocationCase{true, false, false, true, kBeside, kBeside},
        LocationCase{true, false, false, false, kBeside, kBeside},
        LocationCase{false, true, true, true, kBeside, kBeside},
        LocationCase{false, true, true, false, kBeside, kBeside},
        LocationCase{false, true, false, true, kBeside, kBeside},
        LocationCase{false, true, false, false, kBeside, kBeside},
        LocationCase{false, false, true, true, kUser, kUser},
        LocationCase{false, false, true, false, kUser, kUser},
        LocationCase{false, false, false, true, kSystem, kUser},
        LocationCase{false, false, false, false, kUser, kUser},
        // An installed program writes beside itself only into a file that
        // is there: root, who may write into /usr/bin, gets a file of its
        // own like every user.
        LocationCase{true, true, true, true, kBeside, kBeside, true},
        LocationCase{true, false, false, false, kBeside, kBeside, true},
        LocationCase{false, true, true, true, kUser, kUser, true},
        LocationCase{false, true, false, true, kSystem, kUser, true},
        LocationCase{false, true, false, false, kUser, kUser, true},
        LocationCase{false, false, true, false, kUser, kUser, true},
        LocationCase{false, false, false, false, kUser, kUser, true}),
    [](const auto& info) { return CaseName(info.param); });

// How the XDG variables and the home directory are read, for a program in a
// protected directory without a file beside it.
struct EnvironmentCase {
  const char* name;
  std::string_view home;             // relative to the fake root; "" for none
  std::string_view xdg_config_home;  // relative to the fake root unless it starts with '!' (taken as it is)
  std::string_view xdg_config_dirs;  // ':'-separated, each relative to the fake root unless starting with '!'
  std::vector<std::string_view> files;
  std::string_view read;
  std::string_view written;
};

std::string Resolve(const FakeSurroundings& fake, std::string_view dir) {
  if (dir.empty()) return "";
  if (dir.starts_with('!')) return std::string(dir.substr(1));
  return fake.Path(dir);
}

std::string ResolveList(const FakeSurroundings& fake, std::string_view dirs) {
  std::string resolved;
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
    if (start > 0) resolved += ':';
    resolved += Resolve(fake, dirs.substr(start, colon - start));
    start = colon + 1;
  }
  return dirs.empty() ? "" : resolved;
}

class SettingsEnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(SettingsEnvironmentTest, FollowsTheXdgRules) {
  const EnvironmentCase& c = GetParam();
  FakeSurroundings fake;
  for (std::string_view file : c.files) fake.Put(file);
  const SettingsSurroundings surroundings{fake.Path("bin/"), false, Resolve(fake, c.home),
                                          Resolve(fake, c.xdg_config_home), ResolveList(fake, c.xdg_config_dirs)};
  // From the fake root a relative directory would find the fake files, so a
  // relative one that is not ignored shows.
  const std::filesystem::path original_dir = std::filesystem::current_path();
  std::filesystem::current_path(fake.Path(""));
  const SettingsLocation location = LocateSettingsFile(surroundings);
  std::filesystem::current_path(original_dir);
  EXPECT_EQ(location.read_path, fake.Path(c.read));
  EXPECT_EQ(location.write_path, fake.Path(c.written));
}

INSTANTIATE_TEST_SUITE_P(
    Variables, SettingsEnvironmentTest,
    ::testing::Values(
        EnvironmentCase{"ConfigHomeReplacesDotConfig", "home", "cfg", "xdg1", {}, "cfg/norvane/norvane.ini",
                        "cfg/norvane/norvane.ini"},
        EnvironmentCase{"ConfigHomeWithTrailingSlash", "home", "cfg/", "xdg1", {}, "cfg/norvane/norvane.ini",
                        "cfg/norvane/norvane.ini"},
        EnvironmentCase{"RelativeConfigHomeIsIgnored", "home", "!cfg", "xdg1", {}, kUser, kUser},
        EnvironmentCase{"FileUnderDotConfigIsNotReadWhenConfigHomeIsSet",
                        "home", "cfg", "xdg1", {kUser}, "cfg/norvane/norvane.ini", "cfg/norvane/norvane.ini"},
        EnvironmentCase{"FirstSystemDirectoryHoldingTheFileWins",
                        "home", "", "xdg1:xdg2", {"xdg1/norvane/norvane.ini", kSystem},
                        "xdg1/norvane/norvane.ini", kUser},
        EnvironmentCase{"SystemDirectoriesWithoutTheFileArePassedOver", "home", "", "xdg1::xdg2", {kSystem}, kSystem,
                        kUser},
        EnvironmentCase{"RelativeSystemDirectoryIsIgnored", "home", "", "!xdg2:xdg1", {kSystem}, kUser, kUser},
        // Without a home the user has no file; the one beside the program is
        // the only place left.
        EnvironmentCase{"NoHomeNoConfigHome", "", "", "xdg1", {}, kBeside, kBeside},
        EnvironmentCase{"NoHomeButConfigHome", "", "cfg", "xdg1", {}, "cfg/norvane/norvane.ini",
                        "cfg/norvane/norvane.ini"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsEnvironmentDefaultTest, WithoutConfigDirsTheSystemFileComesFromEtcXdg) {
  if (FileExists("/etc/xdg/norvane/norvane.ini")) GTEST_SKIP() << "this machine has a system-wide list";
  FakeSurroundings fake;
  const SettingsLocation location = LocateSettingsFile({fake.Path("bin/"), false, fake.Path("home"), "", ""});
  EXPECT_EQ(location.read_path, fake.Path(kUser)) << "no file under /etc/xdg, so none is read";
}

TEST(SameDirectoryTest, TellsOneDirectoryHoweverItIsNamed) {
  testing::TempDir dir;
  for (const char* name : {"bin", "anderes"}) std::filesystem::create_directory(dir.File(name));
  std::filesystem::create_directory_symlink(dir.File("bin"), dir.File("verweis"));
  dir.Write("datei", "");
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {dir.File("bin"), dir.File("bin"), true},
      {dir.File("bin/"), dir.File("bin"), true},
      {dir.File("verweis/"), dir.File("bin"), true},
      {dir.File("anderes/../bin"), dir.File("bin/"), true},
      {dir.File("anderes"), dir.File("bin"), false},
      {dir.File("fehlt"), dir.File("fehlt"), false},
      {dir.File("datei"), dir.File("datei"), false},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(SameDirectory(a, b), same) << a << " " << b;
}

TEST(DirectoryIsWritableTest, TellsWhetherTheUserMayCreateFilesThere) {
  testing::TempDir dir;
  EXPECT_TRUE(DirectoryIsWritable(dir.path()));
  EXPECT_TRUE(DirectoryIsWritable(dir.path() + "/"));
  EXPECT_FALSE(DirectoryIsWritable(dir.File("fehlt")));
  const std::string locked = dir.File("geschuetzt");
  std::filesystem::create_directory(locked);
  if (testing::RunningAsRoot()) {
    // Root may write into any directory, but not on a read-only mount.
    if (::mount("tmpfs", locked.c_str(), "tmpfs", MS_RDONLY, "size=16k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
    EXPECT_FALSE(DirectoryIsWritable(locked));
    ::umount(locked.c_str());
  } else {
    ::chmod(locked.c_str(), 0555);
    EXPECT_FALSE(DirectoryIsWritable(locked));
  }
}

}  // namespace
}  // namespace norvane
