// What a save refuses (and then leaves alone to the byte and the
// modification time), and what it keeps of the page besides its bytes:
// mode, owner, ACL and extended attributes, symbolic and hard links.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/error.h"
#include "engine/io/file_io.h"
#include "engine/keywords/keyword_line.h"
#include "engine/update/update_batch.h"
#include "tests/safety/safety_support.h"
#include "tests/support/figures.h"
#include "tests/support/temp_dir.h"

namespace norvane::safety {
namespace {

using ::norvane::testing::ReadFile;
using ::norvane::testing::RunningAsRoot;
using ::norvane::testing::TempDir;
using Kind = ChildOutcome::Kind;

constexpr std::string_view kPage = "<html><head>\r\n<meta name=\"keywords\" content=\"\">\r\n</head>Haus Garten</html>\r\n";

int refused = 0, refusal_pages_changed = 0, refusal_false_successes = 0;
int metadata_saves = 0, metadata_lost = 0;

[[maybe_unused]] ::testing::Environment* const figures_printer = testing::PrintAtEnd([] {
  std::printf("refusals: %d refused, %d pages changed, %d false successes; metadata: %d saves, %d attributes lost\n",
              refused, refusal_pages_changed, refusal_false_successes, metadata_saves, metadata_lost);
});

std::string CannotCreateMessage(const std::string& path) { return CannotCreate(path).what(); }

// Sets or clears inode flags (what chattr does); false where the file system
// has none.
bool ChangeInodeFlags(const std::string& path, int set, int clear) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                  (flags = (flags | set) & ~clear, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  ::close(fd);
  return ok;
}

// One refusal: `arrange` protects the page (or returns a reason to skip),
// `as_nobody` runs the save as nobody:nogroup, `undo` lifts the protection.
struct Refusal {
  const char* name;
  std::function<std::string(const TempDir& dir, std::string& path, std::vector<std::unique_ptr<Mount>>& mounts)>
      arrange;
  bool as_nobody = false;
  std::function<void(const std::string& path)> undo = [](const std::string&) {};
};

const Refusal kRefusals[] = {
    {"NoWriteBitEvenForRoot",
     [](const TempDir&, std::string& path, auto&) { return ::chmod(path.c_str(), 0444) == 0 ? "" : "chmod"; }},
    {"Immutable",
     [](const TempDir&, std::string& path, auto&) -> std::string {
       if (!RunningAsRoot()) return "needs root to set the immutable flag";
       return ChangeInodeFlags(path, FS_IMMUTABLE_FL, 0) ? "" : "the file system has no immutable flag";
     },
     false, [](const std::string& path) { ChangeInodeFlags(path, 0, FS_IMMUTABLE_FL); }},
    {"AppendOnly",
     [](const TempDir&, std::string& path, auto&) -> std::string {
       if (!RunningAsRoot()) return "needs root to set the append-only flag";
       return ChangeInodeFlags(path, FS_APPEND_FL, 0) ? "" : "the file system has no append-only flag";
     },
     false, [](const std::string& path) { ChangeInodeFlags(path, 0, FS_APPEND_FL); }},
    {"ReadOnlyBindMountOfDirectory",
     [](const TempDir& dir, std::string& path, auto& mounts) -> std::string {
       if (!WhyNoMounts().empty()) return WhyNoMounts();
       const std::string view = dir.File("view");
       std::string error;
       if (::mkdir(view.c_str(), 0755) != 0) return "mkdir";
       auto mount = Mount::ReadOnlyBind(dir.path() + "/pages", view, error);
       if (!mount) return error;
       mounts.push_back(std::move(mount));
       path = view + "/page.html";
       return "";
     }},
    {"ReadOnlyBindMountOfTheFileItself",
     [](const TempDir& dir, std::string& path, auto& mounts) -> std::string {
       if (!WhyNoMounts().empty()) return WhyNoMounts();
       std::string error;
       auto mount = Mount::ReadOnlyBind(dir.Write("other.html", kPage), path, error);
       if (!mount) return error;
       mounts.push_back(std::move(mount));
       return "";
     }},
    {"DirectoryTheUserCannotWrite",
     [](const TempDir& dir, std::string& path, auto&) -> std::string {
       if (!RunningAsRoot()) return "needs root to drop to nobody";
       const bool ok = ::chmod(dir.path().c_str(), 0755) == 0 && ::chmod((dir.path() + "/pages").c_str(), 0755) == 0 &&
                       ::chmod(path.c_str(), 0666) == 0;
       return ok ? "" : "chmod";
     },
     true},
    {"FileTheUserCannotWrite",
     [](const TempDir& dir, std::string& path, auto&) -> std::string {
       if (!RunningAsRoot()) return "needs root to drop to nobody";
       const bool ok = ::chmod(dir.path().c_str(), 0755) == 0 && ::chmod((dir.path() + "/pages").c_str(), 0777) == 0 &&
                       ::chmod(path.c_str(), 0644) == 0;
       return ok ? "" : "chmod";
     },
     true},
    // The user may write the page, but only its owner or the directory's may
    // rename over it.
    {"StickyDirectoryWhereNeitherFileNorDirectoryIsTheUsers",
     [](const TempDir& dir, std::string& path, auto&) -> std::string {
       if (!RunningAsRoot()) return "needs root to drop to nobody";
       // In the user's group, so only the sticky bit stands in the way.
       const bool ok = ::chmod(dir.path().c_str(), 0755) == 0 &&
                       ::chmod((dir.path() + "/pages").c_str(), 01777) == 0 && ::chmod(path.c_str(), 0666) == 0 &&
                       ::chown(path.c_str(), 0, NogroupGid()) == 0;
       return ok ? "" : "chmod";
     },
     true},
    // A user outside the page's group cannot give the copy that group: it
    // would take the access of the group's members away, or hand it to the
    // user's own group.
    {"GroupThatCannotBeKept",
     [](const TempDir& dir, std::string& path, auto&) -> std::string {
       if (!RunningAsRoot()) return "needs root to drop to nobody";
       const bool ok = ::chmod(dir.path().c_str(), 0755) == 0 && ::chmod((dir.path() + "/pages").c_str(), 0777) == 0 &&
                       ::chmod(path.c_str(), 0666) == 0;
       return ok ? "" : "chmod";
     },
     true},
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, RefusedWithCreateMessageAndPageUntouched) {
  const TempDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/pages").c_str(), 0700), 0);
  std::string path = dir.File("pages/page.html");
  dir.Write("pages/page.html", kPage);
  std::vector<std::unique_ptr<Mount>> mounts;
  if (const std::string skip = GetParam().arrange(dir, path, mounts); !skip.empty()) GTEST_SKIP() << skip;
  const FileState before = StateOf(path);

  const ChildOutcome outcome = RunInChild([&] { return !GetParam().as_nobody || BecomeNobody(); },
                                          [&] { UpdateKeywordLine(path, NoExclusions()); });
  ++refused;
  if (outcome.kind == Kind::kSucceeded) ++refusal_false_successes;
  const bool unchanged = StateOf(path) == before;
  if (!unchanged) ++refusal_pages_changed;
  GetParam().undo(path);
  EXPECT_EQ(outcome.kind, Kind::kFailed);
  EXPECT_EQ(outcome.message, CannotCreateMessage(path));
  EXPECT_TRUE(unchanged) << "bytes or modification time changed";
  EXPECT_TRUE(LeftoverTemporaryFiles(dir.path() + "/pages").empty());
}

INSTANTIATE_TEST_SUITE_P(Protections, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Paths a save cannot write through at all.
struct BadTarget {
  const char* name;
  std::function<void(const TempDir& dir, const std::string& path)> make;
};

const BadTarget kBadTargets[] = {
    {"Directory", [](const TempDir&, const std::string& path) { ::mkdir(path.c_str(), 0755); }},
    {"Fifo", [](const TempDir&, const std::string& path) { ::mkfifo(path.c_str(), 0644); }},
    {"DanglingLink", [](const TempDir&, const std::string& path) { ::symlink("missing.html", path.c_str()); }},
    {"LinkLoop", [](const TempDir&, const std::string& path) { ::symlink("page.html", path.c_str()); }},
};

class BadTargets : public ::testing::TestWithParam<BadTarget> {};

TEST_P(BadTargets, RefusedAndNothingCreated) {
  const TempDir dir;
  const std::string path = dir.File("page.html");
  GetParam().make(dir, path);
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);
  ++refused;
  try {
    SaveFileAtomically(path, kPage);
    ++refusal_false_successes;
    ADD_FAILURE() << "saved";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), CannotCreateMessage(path));
  }
  struct stat after {};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_NE(::access(dir.File("missing.html").c_str(), F_OK), 0);
  EXPECT_TRUE(LeftoverTemporaryFiles(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadTargets, ::testing::ValuesIn(kBadTargets),
                         [](const auto& info) { return std::string(info.param.name); });

// The value of an extended attribute, or nullopt when the file has none.
std::optional<std::string> Attribute(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
  if (size < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(size));
}

struct Metadata {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  std::optional<std::string> acl, user_attribute;
  bool operator==(const Metadata&) const = default;
};

Metadata MetadataOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) ADD_FAILURE() << "stat " << path;
  return {status.st_mode & 07777, status.st_uid, status.st_gid, Attribute(path, "system.posix_acl_access"),
          Attribute(path, "user.norvane")};
}

void ExpectSavedKeepingMetadata(const std::string& path) {
  const Metadata before = MetadataOf(path);
  UpdateKeywordLine(path, NoExclusions());
  ++metadata_saves;
  const Metadata after = MetadataOf(path);
  metadata_lost += (after.mode != before.mode) + (after.uid != before.uid) + (after.gid != before.gid) +
                   (after.acl != before.acl) + (after.user_attribute != before.user_attribute);
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.uid, before.uid);
  EXPECT_EQ(after.gid, before.gid);
  EXPECT_EQ(after.acl, before.acl);
  EXPECT_EQ(after.user_attribute, before.user_attribute);
  EXPECT_EQ(ReadFile(path), RewriteKeywordLine(kPage, NoExclusions(), path).page);
}

TEST(Metadata, ModeOwnerAclAndUserAttributeSurviveASave) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give the page to nobody:nogroup";
  const TempDir dir;
  const std::string path = dir.Write("page.html", kPage);
  ASSERT_EQ(::chown(path.c_str(), NobodyUid(), NogroupGid()), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const std::string acl = AccessAcl(0640, NobodyUid(), 6, 4);
  if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of " << dir.path() << " has no POSIX ACLs";
  }
  ASSERT_EQ(::setxattr(path.c_str(), "user.norvane", "bleibt", 6, 0), 0);
  ASSERT_EQ(MetadataOf(path).mode, 0640u);
  ExpectSavedKeepingMetadata(path);
}

// Saves by a user other than root, who can keep the page's group only when
// it is one of theirs and then becomes the page's owner.
struct UnprivilegedSave {
  const char* name;
  bool page_of_nobody;  // else root's, in nobody's group
  mode_t mode;
};

void PrintTo(const UnprivilegedSave& save, std::ostream* out) { *out << save.name; }

class UnprivilegedSaves : public ::testing::TestWithParam<UnprivilegedSave> {};

TEST_P(UnprivilegedSaves, KeepTheGroupAndTheModeAndNeverWidenAccess) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to set up pages of several users and drop to nobody";
  const TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("pages").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.File("pages").c_str(), 0777), 0);
  const std::string path = dir.Write("pages/page.html", kPage);
  ASSERT_EQ(::chown(path.c_str(), GetParam().page_of_nobody ? NobodyUid() : 0, NogroupGid()), 0);
  ASSERT_EQ(::chmod(path.c_str(), GetParam().mode), 0);

  const ChildOutcome outcome = RunInChild(BecomeNobody, [&] { UpdateKeywordLine(path, NoExclusions()); });
  ++metadata_saves;
  ASSERT_EQ(outcome.kind, Kind::kSucceeded) << outcome.message;
  const Metadata after = MetadataOf(path);
  metadata_lost += (after.mode != GetParam().mode) + (after.gid != NogroupGid());
  EXPECT_EQ(after.mode, GetParam().mode);
  EXPECT_EQ(after.gid, NogroupGid());
  EXPECT_EQ(after.uid, NobodyUid()) << "the saving user owns the new copy";
  EXPECT_EQ(ReadFile(path), RewriteKeywordLine(kPage, NoExclusions(), path).page);
}

INSTANTIATE_TEST_SUITE_P(Pages, UnprivilegedSaves,
                         ::testing::Values(UnprivilegedSave{"OwnPage", true, 0640},
                                           UnprivilegedSave{"GroupWritablePageOfAnother", false, 0664},
                                           UnprivilegedSave{"PrivateGroupPageOfAnother", false, 0660}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Metadata, SetGidAndOddModeBitsSurviveASave) {
  const TempDir dir;
  const std::string path = dir.Write("page.html", kPage);
  ASSERT_EQ(::chmod(path.c_str(), 02604), 0);
  ExpectSavedKeepingMetadata(path);
}

// A directory's default ACL hands an access ACL to every file made in it,
// the temporary file included; a page that had none must not gain one.
TEST(Metadata, NoAclIsInheritedByAPageThatHadNone) {
  const TempDir dir;
  const std::string acl = AccessAcl(0755, NobodyUid(), 7, 7);
  if (::setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of " << dir.path() << " has no POSIX ACLs";
  }
  const std::string path = dir.Write("page.html", kPage);
  ASSERT_TRUE(Attribute(path, "system.posix_acl_access").has_value());
  ASSERT_EQ(::removexattr(path.c_str(), "system.posix_acl_access"), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ExpectSavedKeepingMetadata(path);
}

TEST(Links, SymlinkedPageIsWrittenThroughAndStaysALink) {
  const TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
  const std::string target = dir.Write("real/page.html", kPage);
  const std::string link = dir.File("link.html");
  ASSERT_EQ(::symlink("real/page.html", link.c_str()), 0);
  UpdateKeywordLine(link, NoExclusions());
  struct stat status {};
  ASSERT_EQ(::lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  char text[256] = {};
  ASSERT_GT(::readlink(link.c_str(), text, sizeof text - 1), 0);
  EXPECT_STREQ(text, "real/page.html");
  EXPECT_EQ(ReadFile(target), RewriteKeywordLine(kPage, NoExclusions(), target).page);
  EXPECT_TRUE(LeftoverTemporaryFiles(dir.path()).empty());
  EXPECT_TRUE(LeftoverTemporaryFiles(dir.File("real")).empty());
}

TEST(Links, OtherHardLinksKeepTheOldPage) {
  const TempDir dir;
  const std::string path = dir.Write("page.html", kPage);
  const std::string other = dir.File("other.html");
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  UpdateKeywordLine(path, NoExclusions());
  EXPECT_EQ(ReadFile(path), RewriteKeywordLine(kPage, NoExclusions(), path).page);
  EXPECT_EQ(ReadFile(other), kPage);
}

TEST(NewFile, IsCreatedWithTheUmaskLikeAnyNewFile) {
  const TempDir dir;
  const std::string path = dir.File("neu.ini");
  const mode_t old_mask = ::umask(027);
  SaveFileAtomically(path, "Wort\r\n");
  ::umask(old_mask);
  EXPECT_EQ(ReadFile(path), "Wort\r\n");
  EXPECT_EQ(MetadataOf(path).mode, 0640u);
}

}  // namespace
}  // namespace norvane::safety
