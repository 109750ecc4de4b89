/*
 * Exercises Bundle against real folders created under a fresh mkdtemp folder per test. Helpers
 * write binary-encoded Info.plist dictionaries or raw bytes into place. The tests cover parsing,
 * hostile Info.plist contents and file kinds, per-path caching, and locating the bundle around an
 * executable. atPath caches by path for the whole process, so unique folders keep one test's
 * cached objects from answering for another's.
 */
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Bundles/Bundle.hpp"
#include "Core/UntrustedFile.hpp"
#include "PropertyList/Codec.hpp"

namespace fs = std::filesystem;
using platform::Bundle;
namespace plist = platform::plist;

namespace {

// mkdtemp replaces the XXXXXX in the writable pattern buffer and creates the folder. The
// destructor removes the whole tree even when an ASSERT returns early.
struct TemporaryFolder {
  fs::path path;
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "bundle-test-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TemporaryFolder() { fs::remove_all(path); }
};

void writeFile(const fs::path& path, const std::string& bytes) {
  // Creates missing parents such as Contents or Resources before the file is written.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void writeInfo(const fs::path& bundle, const plist::Dictionary& info) {
  // The binary encoding is copied byte for byte into a string, so writeFile stores exactly what
  // the decoder will read.
  const auto bytes = plist::encodeBinary(info);
  writeFile(bundle / "Contents" / "Info.plist", std::string(bytes.begin(), bytes.end()));
}

}  // namespace

TEST(Bundle, ReadsInfoDictionaryExecutableAndResources) {
  TemporaryFolder folder;
  const fs::path app = folder.path / "Sample.app";
  writeInfo(app, {{"CFBundleIdentifier", "com.vantoro.Sample"}, {"CFBundleExecutable", "Sample"}});
  writeFile(app / "Contents" / "Resources" / "defaults.plist", "x");

  const auto bundle = Bundle::atPath(app);
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->isApplicationBundle());
  EXPECT_EQ(bundle->bundleIdentifier(), "com.vantoro.Sample");
  EXPECT_EQ(bundle->executablePath(), app / "Contents" / "MacOS" / "Sample");
  EXPECT_EQ(bundle->pathForResource("defaults", "plist"), app / "Contents" / "Resources" / "defaults.plist");
  EXPECT_EQ(bundle->pathForResource("missing", "plist"), std::nullopt);
}

TEST(Bundle, MalformedOrHostileInfoGivesNothingToRun) {
  TemporaryFolder folder;
  const fs::path corrupt = folder.path / "Corrupt.app";
  // Plain text fails to decode. The bundle still counts as an application bundle, with an empty
  // dictionary and so no executable.
  writeFile(corrupt / "Contents" / "Info.plist", "not a plist");
  const fs::path escaping = folder.path / "Escaping.app";
  // An integer identifier and an executable name containing '/' are both refused by the accessors,
  // though the dictionary itself decodes.
  writeInfo(escaping, {{"CFBundleIdentifier", 7}, {"CFBundleExecutable", "../../../bin/sh"}});

  const auto corruptBundle = Bundle::atPath(corrupt);
  ASSERT_TRUE(corruptBundle);
  EXPECT_TRUE(corruptBundle->infoDictionary().empty());
  EXPECT_EQ(corruptBundle->executablePath(), std::nullopt);

  const auto escapingBundle = Bundle::atPath(escaping);
  ASSERT_TRUE(escapingBundle);
  EXPECT_EQ(escapingBundle->bundleIdentifier(), std::nullopt);
  EXPECT_EQ(escapingBundle->executablePath(), std::nullopt);
  // Nothing.app was never created, so it is no folder and atPath gives null.
  EXPECT_FALSE(Bundle::atPath(folder.path / "Nothing.app"));
}

// Info.plist from a folder others may write: what is no regular file, or larger than any real
// one, reads as no info dictionary, and never blocks or reads on without end.
TEST(Bundle, AnInfoPlistThatIsNoRegularFileOrTooLargeGivesNoInfoDictionary) {
  TemporaryFolder folder;
  struct Case {
    const char* name;
    std::function<void(const fs::path& info)> make;
  };
  // Each case puts something there that the reader must refuse without hanging. Opening a FIFO
  // blocks, /dev/zero never ends, and a folder is no file. The last case is a valid plist padded
  // past kBundleFileCap inside an XML comment, so only its size rejects it.
  const Case cases[] = {
      {"FIFO", [](const fs::path& info) { ASSERT_EQ(::mkfifo(info.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& info) { fs::create_symlink("/dev/zero", info); }},
      {"folder", [](const fs::path& info) { fs::create_directory(info); }},
      {"beyond the cap",
       [](const fs::path& info) {
         std::ofstream(info) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                             << "<string>x</string></dict></plist><!--" << std::string(platform::kBundleFileCap, ' ')
                             << "-->";
       }},
  };
  ::alarm(60);  // a read that blocks ends this test binary instead of hanging it
  for (const auto& testCase : cases) {
    const fs::path app = folder.path / (std::string(testCase.name) + ".app");
    fs::create_directories(app / "Contents");
    // readInfoDictionary bypasses the cache, so it sees the same hostile file that atPath then
    // reads.
    testCase.make(app / "Contents" / "Info.plist");
    EXPECT_EQ(Bundle::readInfoDictionary(app), std::nullopt) << testCase.name;
    const auto bundle = Bundle::atPath(app);
    ASSERT_TRUE(bundle) << testCase.name;
    // The file exists in every case, so its status is not missing and the folder still counts as
    // an application bundle.
    EXPECT_TRUE(bundle->isApplicationBundle()) << testCase.name;
    EXPECT_TRUE(bundle->infoDictionary().empty()) << testCase.name;
    EXPECT_EQ(bundle->executablePath(), std::nullopt) << testCase.name;
  }
  ::alarm(0);
}

// As the platform keeps its bundle objects: one per path, read once.
TEST(Bundle, OneObjectPerPathReadOnce) {
  TemporaryFolder folder;
  const fs::path app = folder.path / "Once.app";
  writeInfo(app, {{"CFBundleIdentifier", "com.vantoro.Once"}});
  const auto first = Bundle::atPath(app);
  // Rewritten after the first atPath. The cached object keeps the old identifier, while
  // readInfoDictionary sees the new one.
  writeInfo(app, {{"CFBundleIdentifier", "com.vantoro.Changed"}});
  EXPECT_EQ(Bundle::atPath(app), first);
  EXPECT_EQ(first->bundleIdentifier(), "com.vantoro.Once");
  EXPECT_EQ(Bundle::readInfoDictionary(app)->at("CFBundleIdentifier"), plist::Value("com.vantoro.Changed"));
  const fs::path flat = folder.path / "Flat";
  fs::create_directories(flat);
  EXPECT_FALSE(Bundle::atPath(flat)->isApplicationBundle());
  // A null result is never cached, so a repeated lookup of a missing folder checks the disk again
  // and is still null.
  EXPECT_FALSE(Bundle::atPath(folder.path / "Nothing.app"));
}

TEST(Bundle, FindsTheBundleAroundAnExecutable) {
  EXPECT_EQ(Bundle::bundlePathContainingExecutable("/a/X.app/Contents/MacOS/x"), fs::path("/a/X.app"));
  EXPECT_EQ(Bundle::bundlePathContainingExecutable("/a/X/Contents/MacOS/x"), std::nullopt);
  EXPECT_EQ(Bundle::bundlePathContainingExecutable("/a/X.app/Contents/x"), std::nullopt);
  // The test binary lies in no .app, so main() falls back to its folder as a flat bundle.
  EXPECT_TRUE(Bundle::main());  // the test binary's folder, a flat bundle
  EXPECT_FALSE(Bundle::main()->isApplicationBundle());
}
