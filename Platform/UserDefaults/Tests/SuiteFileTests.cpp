/*
 * Tests SuiteFile on its own: where path puts a suite, how read sorts files into ok, corrupt and
 * refused, the permissions given to made folders and files, the removal of temporaries that killed
 * writers left, and how update behaves while another process holds the suite's lock. The helpers
 * build binary and XML dictionaries, the XML optionally with a UTF-8 or UTF-16 byte-order mark,
 * and read a path's permission bits without following links. Each test makes its own
 * TemporaryEnvironment, and the lock is held by the USER_DEFAULTS_WRITER helper run as a
 * ChildProcess.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "ChildProcess.hpp"
#include "Core/UntrustedFile.hpp"
#include "HostileInputs.hpp"
#include "PropertyList/Codec.hpp"
#include "TemporaryEnvironment.hpp"
#include "UserDefaults/SuiteFile.hpp"

using platform::SuiteFile;
namespace fs = std::filesystem;
namespace plist = platform::plist;

namespace {

// Makes any missing parent folders and truncates an existing file, so writeFile(file, "") leaves
// an empty file.
void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string binaryDictionary(const plist::Dictionary& values) {
  const auto bytes = plist::encodeBinary(plist::Value(values));
  return {bytes.begin(), bytes.end()};
}

// An XML suite as other programs write it: `encoding` "UTF-8" with a byte-order mark, or
// "UTF-16" in either byte order with one. The values are ASCII.
std::string xmlDictionary(const plist::Dictionary& values, const std::string& encoding, bool bigEndian = false) {
  std::string text = plist::encodeXml(plist::Value(values));
  if (encoding == "UTF-8") return "\xEF\xBB\xBF" + text;
  // Rewrites the first UTF-8 in the text, the XML declaration's encoding, so that it names the new
  // encoding.
  text.replace(text.find("UTF-8"), 5, "UTF-16");
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  // Each ASCII byte becomes two bytes: 'a' is 61 00 in little-endian and 00 61 in big-endian,
  // after the matching byte-order mark.
  for (const char character : text) {
    bytes += bigEndian ? std::string{'\0', character} : std::string{character, '\0'};
  }
  return bytes;
}

// lstat describes a link itself, not its target. The mask keeps the permission bits plus setuid,
// setgid and sticky. If the path cannot be stat'ed, the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

}  // namespace

TEST(SuiteFile, PathFollowsTheXdgConfigurationHomeAndMakesNothing) {
  TemporaryEnvironment environment;
  EXPECT_EQ(SuiteFile::path("suite"), environment.preferences() / "suite.plist");
  // path only computes the name. The first write is what creates the folders.
  EXPECT_FALSE(fs::exists(environment.root() / "config"));  // made by the first write, not by the name
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  // A relative XDG_CONFIG_HOME is ignored, and path falls back to .config under the home folder.
  EXPECT_EQ(SuiteFile::path("suite"), environment.root() / "home" / ".config" / "preferences" / "suite.plist");
}

TEST(SuiteFile, OnlyAFileReadWholeThatDoesNotParseIsCorrupt) {
  TemporaryEnvironment environment;
  const fs::path folder = environment.preferences();
  fs::create_directories(folder);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    SuiteFile::Status expected;
    plist::Dictionary values;
  };
  // Missing and well-formed dictionaries read as ok. Bytes that do not parse, or a top-level
  // array, are corrupt. Anything that is not a regular file, or is larger than the cap, is
  // refused. Every case other than ok expects empty values.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, SuiteFile::Status::ok, {}},
      {"a dictionary", [](const fs::path& file) { writeFile(file, binaryDictionary({{"a", 1}})); },
       SuiteFile::Status::ok, {{"a", 1}}},
      {"an XML dictionary", [](const fs::path& file) { writeFile(file, plist::encodeXml(plist::Dictionary{{"b", "x"}})); },
       SuiteFile::Status::ok, {{"b", "x"}}},
      {"XML with a UTF-8 byte-order mark",
       [](const fs::path& file) { writeFile(file, xmlDictionary({{"c", "y"}}, "UTF-8")); }, SuiteFile::Status::ok,
       {{"c", "y"}}},
      {"XML in UTF-16, little-endian",
       [](const fs::path& file) { writeFile(file, xmlDictionary({{"d", 2}}, "UTF-16")); }, SuiteFile::Status::ok,
       {{"d", 2}}},
      {"XML in UTF-16, big-endian",
       [](const fs::path& file) { writeFile(file, xmlDictionary({{"e", true}}, "UTF-16", true)); },
       SuiteFile::Status::ok, {{"e", true}}},
      {"no property list", [](const fs::path& file) { writeFile(file, "bplist00 but nothing more"); },
       SuiteFile::Status::corrupt, {}},
      {"an array", [](const fs::path& file) { writeFile(file, plist::encodeXml(plist::Array{1})); },
       SuiteFile::Status::corrupt, {}},
      {"empty", [](const fs::path& file) { writeFile(file, ""); }, SuiteFile::Status::corrupt, {}},
      {"XML nested 200,000 deep behind comments that hold closing tags",
       [](const fs::path& file) {
         // The key and value sit behind the nesting, and the expected result is corrupt with no
         // values, so nothing from the file is read.
         writeFile(file, plist::crafted::deeplyNestedXml(200'000, "<key>autostartMode</key><integer>2</integer>"));
       },
       SuiteFile::Status::corrupt, {}},
      {"a FIFO", [](const fs::path& file) { ::mkfifo(file.c_str(), 0600); }, SuiteFile::Status::refused, {}},
      {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
       SuiteFile::Status::refused, {}},
      {"a folder", [](const fs::path& file) { fs::create_directory(file); }, SuiteFile::Status::refused, {}},
      {"beyond the cap",
       [](const fs::path& file) {
         writeFile(file, "");
         // Extends the file to one byte past the cap, filled with zeros, without writing those
         // bytes.
         fs::resize_file(file, platform::kSettingsFileCap + 1);
       },
       SuiteFile::Status::refused, {}},
  };
  int index = 0;
  for (const auto& testCase : cases) {
    // Each case gets its own file, case0.plist to case13.plist. The missing case's file is never
    // created.
    const fs::path file = folder / ("case" + std::to_string(index++) + ".plist");
    testCase.make(file);
    const auto contents = SuiteFile(file, "case").read();
    EXPECT_EQ(contents.status, testCase.expected) << testCase.name;
    EXPECT_EQ(contents.values, testCase.values) << testCase.name;
  }
}

TEST(SuiteFile, FoldersAreMadeForTheOwnerAloneWhateverTheUmask) {
  TemporaryEnvironment environment;
  // A zero umask means the modes checked below come from SuiteFile alone. It is restored before
  // the ASSERTs so that a failure does not leave umask 0 for later tests.
  const mode_t previous = ::umask(0);
  const fs::path preferences = environment.root() / "config" / "preferences";
  const bool made = SuiteFile::createFolder(preferences);
  // Here root/missing and root/missing/config are both absent, and the expectations below require
  // a refusal that creates nothing.
  const bool madeFurtherUp = SuiteFile::createFolder(environment.root() / "missing" / "config" / "preferences");
  const auto update = SuiteFile(preferences / "suite.plist", "suite").update([](plist::Dictionary& values) {
    values["key"] = 1;
  }, SuiteFile::LockWait::bounded);
  ::umask(previous);
  ASSERT_TRUE(made);
  ASSERT_TRUE(update.written);
  for (const auto& folder : {environment.root() / "config", preferences}) EXPECT_EQ(modeOf(folder), 0700u) << folder;
  EXPECT_FALSE(madeFurtherUp);
  EXPECT_FALSE(fs::exists(environment.root() / "missing"));
  // Both the suite file and its .lock companion are created for the owner only.
  EXPECT_EQ(modeOf(preferences / "suite.plist"), 0600u);
  EXPECT_EQ(modeOf(preferences / ".suite.plist.lock"), 0600u);
  // A path below a regular file cannot become a folder, and the call returns false.
  EXPECT_FALSE(SuiteFile::createFolder(preferences / "suite.plist" / "below-a-file"));
}

TEST(SuiteFile, TheLockHolderRemovesTemporariesThatAKilledWriterLeftOfItsSuiteOnly) {
  TemporaryEnvironment environment;
  const fs::path folder = environment.preferences();
  const std::string leftover(300 * 1024, 'x');
  // Stale means exactly ".suite.plist." followed by six letters or digits. The kept names miss
  // this by suite, length, character, leading dot or a corrupt suffix.
  const char* stale[] = {".suite.plist.Ab12Cd", ".suite.plist.zzzzzz"};
  const char* kept[] = {".other.plist.Ab12Cd", ".suite.plist.Ab12C", ".suite.plist.Ab12Cde", "suite.plist.corrupt-1",
                        ".suite.plist.ab-12c", "suite.plist.Ab12Cd"};
  for (const char* name : stale) writeFile(folder / name, leftover);
  for (const char* name : kept) writeFile(folder / name, leftover);
  const auto update = SuiteFile(folder / "suite.plist", "suite").update([](plist::Dictionary&) {},
                                                                         SuiteFile::LockWait::bounded);
  ASSERT_TRUE(update.written);
  for (const char* name : stale) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  // The 6 kept files plus suite.plist and .suite.plist.lock make 8 entries.
  EXPECT_EQ(entries, std::size(kept) + 2);  // and the suite with its lock file: no temporary of ours
}

TEST(SuiteFile, AHeldLockMakesAnUpdateBusyAtOnceOrAfterTheBoundedWait) {
  TemporaryEnvironment environment;
  const fs::path file = environment.preferences() / "locked.plist";
  ChildProcess holder(USER_DEFAULTS_WRITER, {"--hold-lock", "locked", "30"});
  ASSERT_EQ(holder.readLine(), "locked");
  bool changed = false;
  const SuiteFile suite(file, "locked");
  // Both wait modes end busy without calling the change, and no suite file is created.
  for (const auto wait : {SuiteFile::LockWait::none, SuiteFile::LockWait::bounded}) {
    const auto update = suite.update([&](plist::Dictionary&) { changed = true; }, wait);
    EXPECT_FALSE(update.written);
    EXPECT_EQ(update.failure, SuiteFile::Failure::busy);
  }
  EXPECT_FALSE(changed);
  EXPECT_FALSE(fs::exists(file));
  holder.writeLine("release");
  EXPECT_EQ(holder.wait(), 0);
  // Once the holder has exited, even an update that does not wait for the lock gets it and writes.
  EXPECT_TRUE(suite.update([&](plist::Dictionary&) { changed = true; }, SuiteFile::LockWait::none).written);
  EXPECT_TRUE(changed);
}

TEST(SuiteFile, ABoundedWaitEndsWhenTheHolderLetsGo) {
  TemporaryEnvironment environment;
  const fs::path file = environment.preferences() / "released.plist";
  ChildProcess holder(USER_DEFAULTS_WRITER, {"--hold-lock", "released", "30"});
  ASSERT_EQ(holder.readLine(), "locked");
  std::optional<SuiteFile::UpdateResult> update;
  std::thread writer([&] {
    // Runs on a thread so the test can release the lock while the bounded wait is in progress.
    update = SuiteFile(file, "released").update([](plist::Dictionary& values) { values["after"] = true; },
                                                SuiteFile::LockWait::bounded);
  });
  holder.writeLine("release");
  writer.join();
  EXPECT_EQ(holder.wait(), 0);
  ASSERT_TRUE(update && update->written);
  // No file existed before, so the written values are exactly what the change added.
  EXPECT_EQ(update->written->values, (plist::Dictionary{{"after", true}}));
}
