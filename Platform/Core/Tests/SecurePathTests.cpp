/*
 * Tests openSecurely and openSecurelyBeneath against a temporary tree root_/a/b/file. The table
 * test rebuilds that tree for each row and applies the row's change. It then opens the path twice:
 * once for contents, where an ok result must read back "contents", and once for metadata, which
 * opens nothing and so may answer differently. Further tests cover each target kind, links that
 * lead out of a base folder, and a descriptor that stays with the checked file after a rename.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "Core/SecurePath.hpp"
#include "Core/UntrustedFile.hpp"

namespace fs = std::filesystem;
using platform::SecureTarget;
using Status = platform::SecureFile::Status;

namespace {

// Another user, for the cases that need one (only root can give a file away).
constexpr uid_t otherUser = 12345;

void addPermissions(const fs::path& path, fs::perms added) { fs::permissions(path, added, fs::perm_options::add); }

// lchown changes the owner of a link itself, not of its target, which the row for another user's
// link needs.
void giveAway(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), otherUser, otherUser), 0) << path; }

}  // namespace

class SecurePath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "secure-path-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs this writable copy; a null result fails
    // the fixture before root_ is set.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "a" / "b");
    std::ofstream(root_ / "a" / "b" / "file") << "contents";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

// One row per way a path can break the rule or pass it; `spoil` changes the tree of SetUp
// (root_/a/b/file) and `path` is walked from "/" for the contents.
TEST_F(SecurePath, EachComponentIsOwnedByRootOrTheUserAndNoFolderOnTheWayIsWritableByOthers) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> spoil;
    const char* path;  // below root_
    Status expected;
    bool needsAnotherUser = false;
    std::optional<Status> metadataExpected = std::nullopt;  // when it differs: nothing is opened
  };
  // For example, a sticky folder writable by all passes, but the same folder holding another
  // user's entry does not. A FIFO is refused for contents yet ok for metadata. A link to /dev/zero
  // is refused for contents but untrusted for metadata.
  const Case cases[] = {
      {"as made", [](const fs::path&) {}, "a/b/file", Status::ok},
      {"missing file", [](const fs::path&) {}, "a/b/none", Status::missing},
      {"missing folder", [](const fs::path&) {}, "a/none/file", Status::missing},
      {"below a file", [](const fs::path&) {}, "a/b/file/below", Status::missing},
      {"file writable by the group", [](const fs::path& root) { addPermissions(root / "a/b/file", fs::perms::group_write); },
       "a/b/file", Status::untrusted},
      {"file writable by others", [](const fs::path& root) { addPermissions(root / "a/b/file", fs::perms::others_write); },
       "a/b/file", Status::untrusted},
      {"folder on the way writable by the group",
       [](const fs::path& root) { addPermissions(root / "a", fs::perms::group_write); }, "a/b/file", Status::untrusted},
      {"folder on the way writable by others, sticky",
       [](const fs::path& root) { addPermissions(root / "a", fs::perms::all | fs::perms::sticky_bit); }, "a/b/file",
       Status::ok},
      {"link within, relative",
       [](const fs::path& root) { fs::create_symlink("b/file", root / "a/link"); }, "a/link", Status::ok},
      {"link to a folder, then ..",
       [](const fs::path& root) { fs::create_symlink(root / "a/b", root / "a/folder-link"); }, "a/folder-link/../b/file",
       Status::ok},
      {"link into a folder writable by the group",
       [](const fs::path& root) {
         fs::create_directories(root / "open");
         addPermissions(root / "open", fs::perms::group_write);
         std::ofstream(root / "open/file") << "x";
         // The relative link climbs from a to root_/open, whose group write bit makes the path
         // untrusted though the link itself is the user's.
         fs::create_symlink("../open/file", root / "a/link");
       },
       "a/link", Status::untrusted},
      {"link to /dev/zero", [](const fs::path& root) { fs::create_symlink("/dev/zero", root / "a/zero"); }, "a/zero",
       Status::refused, false, Status::untrusted},
      {"a loop of links",
       [](const fs::path& root) {
         // Two links naming each other never resolve; both walks expect refused.
         fs::create_symlink("two", root / "a/one");
         fs::create_symlink("one", root / "a/two");
       },
       "a/one", Status::refused, false, Status::refused},
      {"a FIFO", [](const fs::path& root) { ASSERT_EQ(::mkfifo((root / "a/fifo").c_str(), 0600), 0); }, "a/fifo",
       Status::refused, false, Status::ok},
      {"a folder", [](const fs::path&) {}, "a/b", Status::refused, false, Status::ok},
      {"file of another user", [](const fs::path& root) { giveAway(root / "a/b/file"); }, "a/b/file", Status::untrusted,
       true},
      {"folder of another user", [](const fs::path& root) { giveAway(root / "a"); }, "a/b/file", Status::untrusted, true},
      {"link of another user to the user's file",
       [](const fs::path& root) {
         fs::create_symlink("b/file", root / "a/link");
         giveAway(root / "a/link");
       },
       "a/link", Status::untrusted, true},
      {"another user's entry in a sticky folder others may write",
       [](const fs::path& root) {
         addPermissions(root / "a", fs::perms::all | fs::perms::sticky_bit);
         giveAway(root / "a/b");
       },
       "a/b/file", Status::untrusted, true},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Only root can change owners, so these rows print a notice and continue rather than fail; the
    // other rows still run.
    if (testCase.needsAnotherUser && ::geteuid() != 0) {
      std::printf("skipped \"%s\": giving a file to another user takes root\n", testCase.name);
      continue;
    }
    // Each row starts from a fresh tree: TearDown removes what the previous row changed and SetUp
    // makes a new folder, so no row sees another's links or permissions.
    TearDown();
    SetUp();
    testCase.spoil(root_);
    const auto file = platform::openSecurely(root_ / testCase.path, SecureTarget::contents);
    EXPECT_EQ(file.status, testCase.expected) << file.offending;
    if (testCase.expected == Status::untrusted) {
      // An untrusted result must name the offending component by a path under root_.
      EXPECT_NE(file.offending.find(root_.string()), std::string::npos) << file.offending;
    }
    if (file.ok()) {
      EXPECT_EQ(platform::readUntrustedFile(file.descriptor.get(), 64).bytes, "contents");
    }
    const auto metadata = platform::openSecurely(root_ / testCase.path, SecureTarget::metadata);
    // Without metadataExpected both walks must agree; "a folder", for one, is refused for contents
    // but ok for metadata.
    EXPECT_EQ(metadata.status, testCase.metadataExpected.value_or(testCase.expected)) << "metadata " << metadata.offending;
  }
}

TEST_F(SecurePath, TargetsOfEachKind) {
  ASSERT_EQ(::mkfifo((root_ / "a/fifo").c_str(), 0600), 0);
  const auto folder = platform::openSecurely(root_ / "a", SecureTarget::folder);
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(S_ISDIR(folder.metadata.st_mode));
  EXPECT_EQ(platform::openSecurely(root_ / "a/b/file", SecureTarget::folder).status, Status::refused);

  // Metadata opens nothing, so it may be asked of anything.
  const auto fifo = platform::openSecurely(root_ / "a/fifo", SecureTarget::metadata);
  ASSERT_TRUE(fifo.ok());
  EXPECT_TRUE(S_ISFIFO(fifo.metadata.st_mode));
  // A metadata result carries the stat data but holds no descriptor.
  EXPECT_FALSE(fifo.descriptor.valid());

  const auto program = platform::openSecurely(root_ / "a/b/file", SecureTarget::program);
  ASSERT_TRUE(program.ok());
  EXPECT_TRUE(program.descriptor.valid());

  // A relative path is refused outright, while "/" is an acceptable folder.
  EXPECT_EQ(platform::openSecurely("relative/path", SecureTarget::metadata).status, Status::refused);
  EXPECT_EQ(platform::openSecurely("/", SecureTarget::folder).status, Status::ok);
}

TEST_F(SecurePath, BeneathAFolderLinksMustNotLeadOutOfIt) {
  fs::create_directories(root_ / "a/c");
  fs::create_symlink("../b/file", root_ / "a/c/inside");
  fs::create_symlink("../../outside", root_ / "a/c/up-and-out");
  fs::create_symlink(root_ / "a/b/file", root_ / "a/c/absolute");
  std::ofstream(root_ / "outside") << "x";
  const auto base = platform::openSecurely(root_ / "a", SecureTarget::folder);
  ASSERT_TRUE(base.ok());
  const auto beneath = [&](const char* path) {
    // Each path is resolved beneath the already opened base, which is passed with the path it was
    // opened from.
    return platform::openSecurelyBeneath(base, root_ / "a", path, SecureTarget::contents);
  };
  EXPECT_EQ(beneath("c/inside").status, Status::ok);
  EXPECT_EQ(beneath("b/../b/file").status, Status::ok);
  // Leaving a, whether through a link with .. or with an absolute target, or through a path
  // starting with .. or absolute, counts as untrusted, not missing. A .. that stays inside a is
  // ok.
  EXPECT_EQ(beneath("c/up-and-out").status, Status::untrusted);
  EXPECT_EQ(beneath("c/absolute").status, Status::untrusted);
  EXPECT_EQ(beneath("../outside").status, Status::untrusted);
  EXPECT_EQ(beneath((root_ / "a/b/file").c_str()).status, Status::untrusted);
  // An empty relative path opens the base folder itself.
  const auto itself = platform::openSecurelyBeneath(base, root_ / "a", "", SecureTarget::folder);
  EXPECT_EQ(itself.status, Status::ok);
}

// What the walk opened is the file it checked, whatever the path names afterwards.
TEST_F(SecurePath, TheDescriptorStaysWithTheCheckedFileWhenThePathChanges) {
  auto file = platform::openSecurely(root_ / "a/b/file", SecureTarget::contents);
  ASSERT_TRUE(file.ok());
  // Renaming the file and writing another at its old name must not change what the held descriptor
  // reads.
  fs::rename(root_ / "a/b/file", root_ / "a/b/aside");
  std::ofstream(root_ / "a/b/file") << "replaced";
  EXPECT_EQ(platform::readUntrustedFile(file.descriptor.get(), 64).bytes, "contents");
}
