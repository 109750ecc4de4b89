/*
 * Exercises the platform FileManager and the free file functions (writeData, readData,
 * resourceValues, typeIdentifierForFileName) against a fresh temporary directory that each test
 * treats as HOME. The fixture creates that directory with mkdtemp, points HOME at it and clears
 * XDG_CACHE_HOME and XDG_DATA_HOME, so path lookups start from a known state. It then deletes the
 * whole tree after the test. The tests cover search-path resolution, existence checks, failures
 * thrown as SystemError with POSIX codes, creation with permissions, atomic and non-overwriting
 * writes, resource values, type identifiers and path relationships. The environment changes are
 * process-wide, so these tests are not written to run concurrently in one process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Core/Error.hpp"
#include "FileSystem/FileManager.hpp"

namespace fs = std::filesystem;
using platform::FileManager;

namespace {

// A private folder that stands in for HOME, with the XDG variables cleared.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable buffer;
    // afterwards it holds the path of the directory that was created.
    std::string pattern = (fs::temp_directory_path() / "filesystem-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // root is assigned only after mkdtemp has succeeded, so it always names the unique directory
    // that was just made.
    root = pattern;
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  // remove_all deletes everything the test left behind, including nested folders and symlinks,
  // which it removes without following.
  void TearDown() override { fs::remove_all(root); }

  // The ofstream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete on return; it truncates any existing file of that name.
  fs::path writeFile(const std::string& name, const std::string& text = "text") const {
    std::ofstream(root / name) << text;
    return root / name;
  }

  fs::path root;
  // Every test works through the same shared default manager, so anything it caches would carry
  // over from one test to the next.
  FileManager& manager = FileManager::defaultManager();
};

// The process's umask for the scope; the one before comes back after.
class ScopedUmask {
 public:
  // umask returns the previous mask, which is kept so that the destructor can restore it; copying
  // is deleted so the restore happens exactly once.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// Keeps the setuid, setgid and sticky bits as well as the rwx bits. Returns 0 when stat fails, so
// a folder that was never made fails a comparison with 0700 instead of aborting the test. stat
// follows symlinks.
mode_t permissionsOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

TEST_F(FileSystemTest, CachesFollowXdgCacheHomeElseDotCache) {
  // With XDG_CACHE_HOME unset, the caches folder is HOME/.cache. An absolute XDG value is used as
  // it is, a relative one is ignored in favour of the default, and the system domain yields no
  // folders at all.
  EXPECT_EQ(manager.urls(platform::SearchPathDirectory::cachesDirectory, platform::userDomainMask),
            std::vector<fs::path>{root / ".cache"});
  ::setenv("XDG_CACHE_HOME", (root / "elsewhere").c_str(), 1);
  EXPECT_EQ(manager.urls(platform::SearchPathDirectory::cachesDirectory, platform::userDomainMask),
            std::vector<fs::path>{root / "elsewhere"});
  ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  EXPECT_EQ(manager.urls(platform::SearchPathDirectory::cachesDirectory, platform::userDomainMask),
            std::vector<fs::path>{root / ".cache"});
  EXPECT_TRUE(manager.urls(platform::SearchPathDirectory::cachesDirectory, platform::systemDomainMask).empty());
}

TEST_F(FileSystemTest, ExistenceAndDirectoryness) {
  const auto file = writeFile("a.txt");
  // The flag starts out true, so the false expectation below proves that fileExists actually wrote
  // it; the missing-file check passes no out-pointer.
  bool isDirectory = true;
  EXPECT_TRUE(manager.fileExists(file, &isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_TRUE(manager.fileExists(root, &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_FALSE(manager.fileExists(root / "missing"));
}

TEST_F(FileSystemTest, FailuresThrowPosixErrors) {
  try {
    manager.removeItem(root / "missing");
    // FAIL only runs if removeItem returned normally, turning a missing exception into a recorded
    // failure.
    FAIL() << "no error";
  } catch (const platform::SystemError& error) {
    EXPECT_EQ(error.domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error.code(), ENOENT);
  }
  const auto file = writeFile("plain");
  // These cases cover a parent that is a regular file, a target that already exists as a file
  // (even with intermediates allowed), and a missing parent without intermediates; each must
  // throw.
  EXPECT_THROW(manager.createDirectory(file / "below", true, std::nullopt), platform::SystemError);
  EXPECT_THROW(manager.createDirectory(file, true, std::nullopt), platform::SystemError);
  EXPECT_THROW(manager.createDirectory(root / "x" / "y", false, std::nullopt), platform::SystemError);
  EXPECT_THROW((void)manager.contentsOfDirectoryAtPath(root / "missing"), platform::SystemError);
  EXPECT_THROW(manager.moveItem(root / "missing", root / "target"), platform::SystemError);
  // Unlike the other calls, contents reports a missing file as nullopt instead of throwing.
  EXPECT_EQ(manager.contents(root / "missing"), std::nullopt);
}

TEST_F(FileSystemTest, CreatesReadsMovesAndRemoves) {
  // The permissions attribute requests 0600, and the stat below checks that the file really got
  // exactly that mode.
  ASSERT_TRUE(manager.createFile(root / "new", platform::FileData{'h', 'i'}, platform::FileAttributes{{platform::posixPermissionsAttribute, 0600}}));
  EXPECT_EQ(manager.contents(root / "new"), (platform::FileData{'h', 'i'}));
  struct stat status {};
  ASSERT_EQ(::stat((root / "new").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);

  manager.createDirectory(root / "a" / "b", true, std::nullopt);
  manager.moveItem(root / "new", root / "a" / "b" / "moved");
  // The listing holds bare entry names, not full paths.
  EXPECT_EQ(manager.contentsOfDirectoryAtPath(root / "a" / "b"), std::vector<std::string>{"moved"});
  // Removing the non-empty folder a is expected to take b and moved with it.
  manager.removeItem(root / "a");
  EXPECT_FALSE(manager.fileExists(root / "a"));
}

// Under an umask that takes nothing away, folders made for the user (the XDG folders, the
// application's caches folder below them) must still be theirs alone, while folders that exist
// keep whatever mode their owner gave them.
TEST_F(FileSystemTest, FoldersMadeForTheUserArePrivateWhateverTheUmask) {
  // With a umask of 0 nothing is masked away, so any 0700 observed below must come from the mode
  // the manager chose. The destructor restores the old umask even when an ASSERT returns early.
  const ScopedUmask permissive(0);
  // A world-writable folder that exists before the manager runs; the rows below create folders
  // inside it and must leave its own mode alone.
  ASSERT_EQ(::mkdir((root / "shared").c_str(), 0777), 0);
  ::setenv("XDG_DATA_HOME", (root / "data" / "share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "shared" / "cache").c_str(), 1);
  // One row per action: a label for failure messages, the action itself, and the folders it is
  // expected to have created.
  struct Case {
    const char* label;
    std::function<void()> make;
    std::vector<fs::path> made;
  };
  // The first row creates both data and data/share because neither exists yet. The caches row
  // creates only cache because shared already exists. The third row relies on cache being present
  // from the second, so only the application folder is new.
  const Case cases[] = {
      {"application support",
       [&] { (void)manager.url(platform::SearchPathDirectory::applicationSupportDirectory, platform::userDomainMask, std::nullopt, true); },
       {root / "data", root / "data" / "share"}},
      {"caches",
       [&] { (void)manager.url(platform::SearchPathDirectory::cachesDirectory, platform::userDomainMask, std::nullopt, true); },
       {root / "shared" / "cache"}},
      {"the application's caches folder",
       [&] { manager.createDirectory(root / "shared" / "cache" / "com.vantoro.Example", true, std::nullopt); },
       {root / "shared" / "cache" / "com.vantoro.Example"}},
      {"folders below existing ones", [&] { manager.createDirectory(root / "shared" / "a" / "b", true, std::nullopt); },
       {root / "shared" / "a", root / "shared" / "a" / "b"}},
      {"one folder", [&] { manager.createDirectory(root / "single", false, std::nullopt); }, {root / "single"}},
  };
  // The rows run in order, and later rows depend on the folders made by earlier ones.
  for (const Case& row : cases) {
    ASSERT_NO_THROW(row.make()) << row.label;
    for (const auto& folder : row.made) EXPECT_EQ(permissionsOf(folder), 0700U) << row.label << ": " << folder;
  }
  // shared existed before every row, so the manager must not have changed its mode.
  EXPECT_EQ(permissionsOf(root / "shared"), 0777U) << "an existing folder keeps its mode";
  // Asked for again, they are found, not made anew.
  EXPECT_EQ(manager.url(platform::SearchPathDirectory::cachesDirectory, platform::userDomainMask, std::nullopt, true),
            root / "shared" / "cache");
}

TEST_F(FileSystemTest, WriteDataAtomicallyReplacesAndHonoursWithoutOverwriting) {
  const auto target = writeFile("data", "old");
  platform::writeData({'n', 'e', 'w'}, target, platform::atomicWrite);
  EXPECT_EQ(platform::readData(target), (platform::FileData{'n', 'e', 'w'}));
  EXPECT_THROW(platform::writeData({'x'}, target, platform::withoutOverwriting), platform::SystemError);
  // Only the target remains in root, so neither write left a temporary file behind.
  EXPECT_EQ(manager.contentsOfDirectoryAtPath(root), std::vector<std::string>{"data"});  // no temporary left
}

TEST_F(FileSystemTest, AtomicWriteIgnoresALinkPlantedAtAGuessableTemporaryName) {
  const auto victim = writeFile("victim", "precious");
  const auto target = writeFile("shared", "old");
  // Symlinks to victim are placed at the names target.tmp-<pid> and target.tmp before the write.
  // Afterwards victim must be unchanged and target must be a regular file holding the new bytes.
  for (const std::string& guess : {target.string() + ".tmp-" + std::to_string(::getpid()), target.string() + ".tmp"}) {
    std::filesystem::create_symlink(victim, guess);
  }
  platform::writeData({'n', 'e', 'w'}, target, platform::atomicWrite);
  EXPECT_EQ(platform::readData(victim), (platform::FileData{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(platform::readData(target), (platform::FileData{'n', 'e', 'w'}));
}

TEST_F(FileSystemTest, WriteWithoutOverwritingNeverTruncatesAnExistingFile) {
  const auto target = writeFile("kept", "old");
  EXPECT_THROW(platform::writeData({'x'}, target, platform::withoutOverwriting), platform::SystemError);
  // With atomicWrite added, an existing target must still make the write throw instead of being
  // replaced.
  EXPECT_THROW(platform::writeData({'x'}, target, platform::DataWritingOptions(platform::withoutOverwriting | platform::atomicWrite)),
               platform::SystemError);
  EXPECT_EQ(platform::readData(target), (platform::FileData{'o', 'l', 'd'}));
}

TEST_F(FileSystemTest, ResourceValues) {
  const auto file = writeFile("Report.DOCX");
  // Only the keys that are asked for get filled in; every other field stays nullopt.
  const auto values = platform::resourceValues(file, {platform::isDirectoryKey, platform::typeIdentifierKey});
  EXPECT_EQ(values.isDirectory, false);
  // The upper-case extension DOCX still maps to the document type, so the lookup by extension
  // ignores case.
  EXPECT_EQ(values.typeIdentifier, "org.openxmlformats.wordprocessingml.document");
  EXPECT_EQ(values.isExcludedFromBackup, std::nullopt);  // not asked for
  EXPECT_EQ(platform::resourceValues(root, {platform::typeIdentifierKey}).typeIdentifier, "public.folder");
  // A missing path throws instead of returning empty values.
  EXPECT_THROW((void)platform::resourceValues(root / "missing", {platform::isDirectoryKey}), platform::SystemError);
}

TEST_F(FileSystemTest, ExcludeFromBackupIsStoredOrReportedAsUnsupported) {
  const auto file = writeFile("cache.bin");
  platform::URLResourceValues exclude;
  exclude.isExcludedFromBackup = true;
  try {
    // On a file system without extended attributes this throws ENOTSUP, and the test ends there as
    // passed. Otherwise the flag is set, read back, cleared and read back as an explicit false
    // rather than nullopt.
    platform::setResourceValues(file, exclude);
  } catch (const platform::SystemError& error) {
    EXPECT_EQ(error.code(), ENOTSUP);  // a file system without extended attributes
    return;
  }
  EXPECT_EQ(platform::resourceValues(file, {platform::isExcludedFromBackupKey}).isExcludedFromBackup, true);
  exclude.isExcludedFromBackup = false;
  platform::setResourceValues(file, exclude);
  EXPECT_EQ(platform::resourceValues(file, {platform::isExcludedFromBackupKey}).isExcludedFromBackup, false);
}

TEST(TypeIdentifier, ByExtensionWithoutRegardToCase) {
  // HTML in upper case shows that case is ignored; both a name without an extension and an unknown
  // extension map to public.data.
  const std::pair<const char*, const char*> rows[] = {
      {"a.txt", "public.plain-text"}, {"a.HTML", "public.html"}, {"a.pdf", "com.adobe.pdf"},
      {"a.pptx", "org.openxmlformats.presentationml.presentation"}, {"a.rtf", "public.rtf"},
      {"noextension", "public.data"}, {"a.unknown", "public.data"},
  };
  for (const auto& [name, identifier] : rows) EXPECT_EQ(platform::typeIdentifierForFileName(name), identifier) << name;
}

TEST_F(FileSystemTest, Relationship) {
  manager.createDirectory(root / "dir" / "sub", true, std::nullopt);
  // The relationship is value-initialised, and each call overwrites it.
  platform::URLRelationship relationship{};
  manager.getRelationship(relationship, root / "dir", root / "dir" / "sub");
  EXPECT_EQ(relationship, platform::URLRelationship::contains);
  // dir/. counts as the same item as dir, so paths are compared after normalisation, not as raw
  // strings.
  manager.getRelationship(relationship, root / "dir", root / "dir" / "." );
  EXPECT_EQ(relationship, platform::URLRelationship::same);
  // dirt begins with the characters of dir but is reported as other, so the test is not a plain
  // string-prefix check.
  manager.getRelationship(relationship, root / "dir", root / "dirt");
  EXPECT_EQ(relationship, platform::URLRelationship::other);
}

}  // namespace
