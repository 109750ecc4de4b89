/*
 * Exercises the reporter against real temporary folders: trail bounding, dropping events before
 * start, one document per event carrying the trail at capture, folder and file modes under several
 * umasks, identifier format and level names. Each test gets its own freshly made folder, which is
 * removed with everything in it at scope end. documentsIn parses every file a folder holds, so its
 * count also catches leftover files. Umask sets the process mask only for the scope in which a
 * reporter creates its files.
 */
#include "CrashReporter/CrashReporter.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace platform::crashreporter {
namespace {

class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp needs a writable buffer whose trailing XXXXXX it replaces with a unique suffix, so
    // the pattern is built as a std::string first.
    std::string pattern = (std::filesystem::temp_directory_path() / "crashreporter-XXXXXX").string();
    // mkdtemp creates the folder itself, readable only by its owner.
    path_ = mkdtemp(pattern.data());
  }
  // Removes the folder and everything the test wrote into it.
  ~TemporaryFolder() { std::filesystem::remove_all(path_); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::vector<nlohmann::json> documentsIn(const std::filesystem::path& folder) {
  std::vector<nlohmann::json> documents;
  // Before start() no outbox exists, so a missing folder counts as holding no documents.
  if (!std::filesystem::exists(folder)) return documents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path());
    // Parses every entry, so a leftover temporary file would make this throw or raise the count.
    documents.push_back(nlohmann::json::parse(file));
  }
  return documents;
}

Breadcrumb crumb(std::string message) {
  Breadcrumb breadcrumb(ReporterLevel::info, "Tests");
  breadcrumb.message = std::move(message);
  return breadcrumb;
}

TEST(CrashReporter, TrailIsBoundedAndDropsTheOldest) {
  // Constructed with a limit of 3 and never started, so breadcrumbs are kept but nothing is
  // written.
  CrashReporter reporter(3);
  for (const char* message : {"a", "b", "c", "d", "e"}) reporter.addBreadcrumb(crumb(message));
  const auto trail = reporter.breadcrumbs();
  ASSERT_EQ(trail.size(), 3u);
  EXPECT_EQ(trail[0].message, "c");
  EXPECT_EQ(trail[2].message, "e");

  TemporaryFolder folder;
  // The new limit of 2 trims the trail c, d, e at once to d, e.
  reporter.start({folder.path() / "outbox", 2});
  ASSERT_EQ(reporter.breadcrumbs().size(), 2u);
  EXPECT_EQ(reporter.breadcrumbs()[0].message, "d");
}

TEST(CrashReporter, BeforeStartEventsAreDroppedAndTheTrailKept) {
  TemporaryFolder folder;
  CrashReporter reporter;
  reporter.addBreadcrumb(crumb("kept"));
  Event event(ReporterLevel::error);
  // Dropped, yet capture still returns the event's own identifier.
  EXPECT_EQ(reporter.capture(event), event.eventId);
  EXPECT_FALSE(reporter.isStarted());
  EXPECT_EQ(reporter.breadcrumbs().size(), 1u);
  // The folder stays empty because no outbox was ever created.
  EXPECT_TRUE(documentsIn(folder.path()).empty());
}

TEST(CrashReporter, StartedItWritesOneDocumentPerEventWithTheTrailAtCapture) {
  TemporaryFolder folder;
  const auto outbox = folder.path() / "outbox";
  CrashReporter reporter;
  reporter.start({outbox});
  reporter.addBreadcrumb(crumb("first"));
  Event event(ReporterLevel::fatal);
  event.message = ReporterMessage{"went wrong"};
  event.extra = nlohmann::json::object_t{{"category", "Translator"}, {"list", nlohmann::json::array({"a", 1})}};
  event.platform = "cocoa";
  const std::string identifier = reporter.capture(event);
  // Added after the first capture, so only the second document sees it.
  reporter.addBreadcrumb(crumb("after"));
  Event bare(ReporterLevel::error);
  reporter.capture(bare);

  ASSERT_TRUE(std::filesystem::exists(outbox / (identifier + ".json")));
  std::ifstream file(outbox / (identifier + ".json"));
  const auto json = nlohmann::json::parse(file);
  EXPECT_EQ(json["event_id"], identifier);
  EXPECT_EQ(json["level"], "fatal");
  EXPECT_EQ(json["message"]["formatted"], "went wrong");
  EXPECT_EQ(json["extra"]["category"], "Translator");
  EXPECT_EQ(json["extra"]["list"][1], 1);
  EXPECT_EQ(json["platform"], "cocoa");
  // The first document holds only "first": its trail was copied at capture.
  ASSERT_EQ(json["breadcrumbs"].size(), 1u);
  EXPECT_EQ(json["breadcrumbs"][0]["message"], "first");
  EXPECT_EQ(json["breadcrumbs"][0]["level"], "info");
  EXPECT_EQ(json["breadcrumbs"][0]["category"], "Tests");
  EXPECT_EQ(documentsIn(outbox).size(), 2u);
  std::ifstream bareFile(outbox / (bare.eventId + ".json"));
  const auto bareJson = nlohmann::json::parse(bareFile);
  EXPECT_FALSE(bareJson.contains("extra"));
  EXPECT_FALSE(bareJson.contains("message"));
  // The second document holds both breadcrumbs, "first" and "after".
  EXPECT_EQ(bareJson["breadcrumbs"].size(), 2u);
}

mode_t permissionsOf(const std::filesystem::path& path) {
  struct stat status {};
  // lstat does not follow links; on failure the value returned equals none of the modes the tests
  // expect.
  if (::lstat(path.c_str(), &status) != 0) return 07777;
  return status.st_mode & 07777;
}

// Restores the process's umask when the test ends.
class Umask {
 public:
  // umask returns the previous mask, which the destructor puts back.
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

TEST(CrashReporter, TheOutboxAndItsDocumentsAreTheUsersAloneWhateverTheUmask) {
  // A mask of 0 withholds nothing and 077 withholds every group and other bit; each must still end
  // up at exactly 0700 and 0600.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    TemporaryFolder folder;
    const auto outbox = folder.path() / "reports" / "outbox";
    std::string identifier;
    {
      Umask umask(mask);
      // Created inside the masked scope, so start() and capture() run with that mask.
      CrashReporter reporter;
      reporter.start({outbox});
      identifier = reporter.capture(Event(ReporterLevel::error));
    }
    // The intermediate folder is checked too, not only the outbox.
    EXPECT_EQ(permissionsOf(folder.path() / "reports"), 0700u);
    EXPECT_EQ(permissionsOf(outbox), 0700u);
    EXPECT_EQ(permissionsOf(outbox / (identifier + ".json")), 0600u);
    // Exactly one file means the temporary document was renamed and nothing else was left behind.
    EXPECT_EQ(documentsIn(outbox).size(), 1u);
  }
}

TEST(CrashReporter, EventIdentifiersAreFreshRandomUuids) {
  std::set<std::string> seen;
  auto isUuidVersion4 = [](const std::string& text) {
    if (text.size() != 32 || text.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    // Digit 12 is the version digit and digit 16 the variant digit, matching the bits
    // randomIdentifier forces.
    return text[12] == '4' && std::string_view("89ab").find(text[16]) != std::string_view::npos;
  };
  for (int index = 0; index < 100; ++index) {
    Event event(ReporterLevel::error);
    EXPECT_TRUE(isUuidVersion4(event.eventId)) << event.eventId;
    seen.insert(event.eventId);
  }
  // 100 distinct identifiers in the set means no two events received the same one.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(CrashReporter, LevelNames) {
  const std::vector<std::pair<ReporterLevel, std::string>> table{{ReporterLevel::debug, "debug"},
                                                                 {ReporterLevel::info, "info"},
                                                                 {ReporterLevel::warning, "warning"},
                                                                 {ReporterLevel::error, "error"},
                                                                 {ReporterLevel::fatal, "fatal"}};
  for (const auto& [level, name] : table) EXPECT_EQ(rawValue(level), name);
  // Pins the numeric scale so that fatal stays 5.
  EXPECT_EQ(static_cast<int>(ReporterLevel::fatal), 5);
}

}  // namespace
}  // namespace platform::crashreporter
