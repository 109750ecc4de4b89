// Runs inside UtilBundleTests.app: the main bundle's identifier is com.vantoro.UtilBundleTests.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Util/FileManager.hpp"

namespace fs = std::filesystem;

namespace {

// Expected as the last path component of the caches directory.
constexpr const char* bundleIdentifier = "com.vantoro.UtilBundleTests";

// The real file manager, with every call that applicationCachesDirectory makes recorded and
// the answers of urls and createDirectory open to replacement.
class RecordingFileManager : public Util::SystemFileManager {
 public:
  // Names of the overridden calls in the order they happened, appended by record and cleared by
  // the tests between checks.
  std::vector<std::string> calls;
  // When set, urls answers with this instead of asking the system; an empty vector stands for no
  // caches folder at all.
  std::optional<std::vector<Path>> cachesOverride;
  // Makes createDirectory throw an EACCES SystemError before attempting the real creation.
  bool failCreation = false;
  // Replaces resourceValues; an empty URLResourceValues lacks the isDirectory key.
  std::optional<platform::URLResourceValues> valuesOverride;

  std::vector<Path> urls(platform::SearchPathDirectory directory, unsigned domainMask) const override {
    record("urls");
    if (cachesOverride) return *cachesOverride;
    return SystemFileManager::urls(directory, domainMask);
  }
  bool fileExists(const Path& path, bool* isDirectory) const override {
    record("fileExists");
    return SystemFileManager::fileExists(path, isDirectory);
  }
  void createDirectory(const Path& url, bool intermediate, const std::optional<platform::FileAttributes>& attributes) override {
    record("createDirectory");
    if (failCreation) throw platform::SystemError::posix(EACCES, url.string());
    SystemFileManager::createDirectory(url, intermediate, attributes);
  }

 protected:
  platform::URLResourceValues resourceValues(const Path& url, const std::set<platform::URLResourceKey>& keys) const override {
    if (valuesOverride) return *valuesOverride;
    return SystemFileManager::resourceValues(url, keys);
  }

 private:
  // The overrides are const, so appending to calls needs the const_cast.
  void record(const char* call) const { const_cast<RecordingFileManager*>(this)->calls.emplace_back(call); }
};

class FileManagerTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in the buffer itself, hence pattern.data(); HOME and
  // XDG_CACHE_HOME are then pointed into the fresh root so the caches directory resolves under
  // root / "cache".
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "util-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  RecordingFileManager manager;
};

// The first call finds nothing and creates the directory; the second finds it, so createDirectory
// is not called again.
TEST_F(FileManagerTest, CachesDirectoryIsCreatedOnceAndThenFound) {
  const fs::path expected = root / "cache" / bundleIdentifier;
  EXPECT_EQ(manager.applicationCachesDirectory(), expected);
  EXPECT_EQ(manager.calls, (std::vector<std::string>{"urls", "fileExists", "createDirectory"}));
  EXPECT_TRUE(fs::is_directory(expected));

  manager.calls.clear();
  EXPECT_EQ(manager.applicationCachesDirectory(), expected);
  EXPECT_EQ(manager.calls, (std::vector<std::string>{"urls", "fileExists"}));
}

// An empty list of caches folders raises cantGetTemporaryDirectory with code 1 and stops right
// after urls.
TEST_F(FileManagerTest, NoCachesFolderFailsWithoutAskingAnythingElse) {
  manager.cachesOverride = std::vector<fs::path>{};
  try {
    (void)manager.applicationCachesDirectory();
    FAIL() << "no error";
  } catch (const Util::FileManagerError& error) {
    EXPECT_EQ(error, Util::FileManagerError::cantGetTemporaryDirectory());
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.domain(), "Util.FileManagerError");
  }
  EXPECT_EQ(manager.calls, std::vector<std::string>{"urls"});
}

// A plain file at the directory path is not taken as the directory: creation is attempted, and its
// failure reaches the caller, whether it comes from the system or from failCreation with EACCES.
TEST_F(FileManagerTest, AFileInPlaceOfTheDirectoryIsHandedToCreationWhoseFailurePassesOn) {
  fs::create_directories(root / "cache");
  std::ofstream(root / "cache" / bundleIdentifier) << "in the way";
  EXPECT_THROW((void)manager.applicationCachesDirectory(), platform::SystemError);  // the real creation fails
  EXPECT_EQ(manager.calls.back(), "createDirectory");

  manager.failCreation = true;
  fs::remove(root / "cache" / bundleIdentifier);
  try {
    (void)manager.applicationCachesDirectory();
    FAIL() << "no error";
  } catch (const platform::SystemError& error) {
    EXPECT_EQ(error.code(), EACCES);
  }
  manager.failCreation = false;  // nothing was remembered: the next call succeeds
  EXPECT_EQ(manager.applicationCachesDirectory(), root / "cache" / bundleIdentifier);
}

// A file gives false and a directory true, a missing path throws SystemError, and resource values
// without the isDirectory key raise missingKey with code 0.
TEST_F(FileManagerTest, IsDirectory) {
  std::ofstream(root / "file") << "x";
  EXPECT_FALSE(manager.isDirectory(root / "file"));
  EXPECT_TRUE(manager.isDirectory(root));
  EXPECT_THROW((void)manager.isDirectory(root / "missing"), platform::SystemError);

  manager.valuesOverride = platform::URLResourceValues{};
  try {
    (void)manager.isDirectory(root);
    FAIL() << "no error";
  } catch (const Util::FileManagerError& error) {
    EXPECT_EQ(error, Util::FileManagerError::missingKey(platform::isDirectoryKey));
    EXPECT_EQ(error.code(), 0);
  }
}

// excludeFromBackup on an existing file either sets the attribute, read back through
// resourceValues, or throws ENOTSUP, in which case the test ends early.
TEST_F(FileManagerTest, ExcludeFromBackup) {
  manager.excludeFromBackup(root / "missing");  // nothing there: nothing happens, nothing is reported
  EXPECT_FALSE(fs::exists(root / "missing"));

  std::ofstream(root / "cached") << "x";
  try {
    manager.excludeFromBackup(root / "cached");
  } catch (const platform::SystemError& error) {
    EXPECT_EQ(error.code(), ENOTSUP);  // a file system without extended attributes reports it
    return;
  }
  EXPECT_EQ(platform::resourceValues(root / "cached", {platform::isExcludedFromBackupKey}).isExcludedFromBackup, true);
}

// write and contents round-trip the bytes; with reading options a missing file throws, while the
// overload without options returns nullopt.
TEST_F(FileManagerTest, ContentsAndWriteGoThroughTheData) {
  manager.write({'a', 'b'}, root / "data", platform::atomicWrite);
  EXPECT_EQ(manager.contents(root / "data", platform::noReadingOptions), (platform::FileData{'a', 'b'}));
  EXPECT_THROW((void)manager.contents(root / "missing", platform::noReadingOptions), platform::SystemError);
  EXPECT_EQ(manager.contents(root / "missing"), std::nullopt);
}

}  // namespace
