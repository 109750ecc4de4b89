// Category metadata, the log output stream and printing a publisher into the log.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "RecordingHandler.hpp"
#include "RemoteViewer/RemoteViewer.hpp"
#include "RemoteViewer/Testing/LoopbackViewer.hpp"
#include "Streams/Just.hpp"
#include "Streams/Sink.hpp"
#include "TarvoLogging/Core/Category.hpp"
#include "TarvoLogging/Core/LogOutputStream.hpp"
#include "TarvoLogging/Core/RemoteViewerLogHandler.hpp"

namespace TarvoLogging {
namespace {

using testing::Received;
using testing::RecordingHandler;

// The domain of the newest record queued in the viewer client.
std::string lastViewerDomain() {
  constexpr std::uint8_t domainKey = 5;
  namespace loopback = platform::remoteviewer::loopback;
  // Parses only the newest queued frame. The placeholder texts make a failed comparison show
  // whether the record was missing or only its part.
  const auto frames = platform::remoteviewer::Client::shared().queuedFrames();
  if (frames.empty()) return "<no record>";
  const loopback::Frame frame = loopback::parseFrame(frames.back());
  const loopback::Part* part = loopback::findPart(frame, domainKey);
  return part ? part->text() : "<no domain>";
}

class LogOutput : public ::testing::Test {
 protected:
  // Every handler the factory builds holds its own reference to the fixture's vector, so the
  // records of all loggers from this fixture land in one list, in handling order.
  Logger makeLogger() {
    auto sink = received_;
    return Logger("log output", [sink](const std::string&) { return std::make_shared<RecordingHandler>("r", sink); });
  }
  // Every record handled so far.
  std::vector<Received> handled() {
    // Waits for the logging queue first, so the copy includes records that were still pending when
    // the test called this.
    EXPECT_TRUE(Logger::waitUntilHandled());
    return *received_;
  }
  // Each record is stamped with the stream's own write location rather than the test's call site,
  // whatever text the stream wrote.
  static void expectFromTheStream(const Received& record) {
    EXPECT_EQ(record.function, "write(_:)");
    EXPECT_EQ(record.line, 21u);
    EXPECT_EQ(record.source, "Core");
    EXPECT_TRUE(record.file.ends_with("/Core/LogOutputStream.cpp")) << record.file;
  }

 private:
  std::shared_ptr<std::vector<Received>> received_ = std::make_shared<std::vector<Received>>();
};

TEST(Category, AMapWithTheOneKeyCategory) {
  EXPECT_EQ(category("Translator"), translatorCategory());
  EXPECT_EQ(category(""), (Metadata{{"category", ""}}));
  // Captureless lambdas convert to plain function pointers, which lets one table pair each
  // ready-made accessor with its expected name.
  const std::vector<std::pair<const Metadata* (*)(), const char*>> constants{
      {[] { return &trackingCategory(); }, "Tracking"},
      {[] { return &pasteboardObserverCategory(); }, "PasteboardObserver"},
      {[] { return &javaScriptBridgeCategory(); }, "JavaScriptBridge"},
      {[] { return &appCoordinatorCategory(); }, "AppCoordinator"},
      {[] { return &documentDownloadQueueCategory(); }, "DocumentDownloadQueue"},
      {[] { return &documentStoreCategory(); }, "DocumentStore"},
      {[] { return &pasteboardSystemCategory(); }, "PasteboardSystem"},
      {[] { return &documentQuotaSystemCategory(); }, "DocumentQuotaSystem"},
      {[] { return &translatorCategory(); }, "Translator"},
      {[] { return &viewCategory(); }, "View"},
      {[] { return &appUpdaterCategory(); }, "AppUpdater"},
      {[] { return &quickTranslateCategory(); }, "QuickTranslate"},
      {[] { return &quickTranslateCoordinatorCategory(); }, "QuickTranslateCoordinator"},
      {[] { return &accessibilityCategory(); }, "Accessibility"},
      {[] { return &loginSSOCategory(); }, "LoginSSO"},
      {[] { return &loginSystemCategory(); }, "LoginSystem"},
      {[] { return &loginFacadeCategory(); }, "LoginFacade"},
      {[] { return &cookieSynchronizerCategory(); }, "CookieSynchronizer"},
      {[] { return &accountLegacySystemCategory(); }, "AccountLegacySystem"},
      {[] { return &accountSSOSystemCategory(); }, "AccountSSOSystem"},
      {[] { return &shortcutSettingsCategory(); }, "ShortcutSettings"},
      {[] { return &pdfSystemCategory(); }, "PDFSystem"},
  };
  for (const auto& [constant, name] : constants) {
    EXPECT_EQ(*constant(), (Metadata{{"category", name}})) << name;
    // Two calls return the same address, so each accessor hands out one stored map instead of
    // building a new one.
    EXPECT_EQ(constant(), constant()) << name;  // one map, kept
  }
}

TEST(Category, ReadyMadeMapsAreMadeOnceWhicheverThreadComesFirst) {
  std::vector<const Metadata*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t index = 0; index < seen.size(); ++index) {
    // Eight threads race to make the first call; all of them returning one address shows that a
    // single map was built.
    threads.emplace_back([&seen, index] { seen[index] = &quickTranslateCoordinatorCategory(); });
  }
  for (auto& thread : threads) thread.join();
  for (const Metadata* map : seen) EXPECT_EQ(map, seen.front());
  EXPECT_EQ(*seen.front(), category("QuickTranslateCoordinator"));
}

TEST(Category, TheNameBecomesTheRemoteViewersDomain) {
  const auto handler = RemoteViewerLogHandler::make();
  // Both a freshly built map and the ready-made one must set the viewer record's domain to the
  // category name.
  for (const Metadata& metadata : {category("Translator"), translatorCategory()}) {
    handler->log(Level::info, "m", metadata, "f", "g", 1);
    EXPECT_EQ(lastViewerDomain(), "Translator");
  }
}

TEST_F(LogOutput, EmptyTextAndALoneLineFeedLogNothingAnythingElseOneRecord) {
  struct Case {
    const char* text;
    bool logged;
  };
  // Only the empty text and a lone line feed are skipped. Two line feeds or a single space are
  // logged, and the text is never trimmed.
  const std::vector<Case> cases{{"", false},  {"\n", false},     {"\n\n", true},
                                {" ", true},  {"a line", true},  {"two\nlines", true}};
  const Metadata metadata = category("Stream");
  const LogOutputStream stream{makeLogger(), Level::notice, metadata};
  std::vector<std::string> expected;
  for (const Case& testCase : cases) {
    stream.write(testCase.text);
    if (testCase.logged) expected.push_back(testCase.text);
  }
  std::vector<std::string> messages;
  for (const Received& record : handled()) {
    messages.push_back(record.message);
    EXPECT_EQ(record.level, Level::notice);
    EXPECT_EQ(record.metadata, metadata);
    expectFromTheStream(record);
  }
  EXPECT_EQ(messages, expected);
}

// What the library's print writes, collected line by line.
struct CollectedLines {
  // Held through a shared pointer, so every copy of this collector appends to one string.
  std::shared_ptr<std::string> text = std::make_shared<std::string>();
  void write(std::string_view part) const { *text += part; }
  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::size_t start = 0;
    // Returns only lines ended by a line feed; an unterminated tail is dropped.
    for (std::size_t end = text->find('\n'); end != std::string::npos; end = text->find('\n', start)) {
      result.push_back(text->substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
};

TEST_F(LogOutput, APrintedPublisherGivesOneRecordPerPrintedLine) {
  CollectedLines printed;
  // A reference run through the library's print gives the lines that the logging print must
  // reproduce.
  auto reference = platform::just(7) | platform::print("events", printed) | platform::sink([](int) {});
  ASSERT_GE(printed.lines().size(), 3u);  // subscription, demand, value, finish at least

  std::vector<int> values;
  // The same pipeline with the logging print, which must both pass the value downstream and log
  // it.
  auto logged = platform::just(7) | print("events", makeLogger(), Level::warning, viewCategory()) |
                platform::sink([&](int value) { values.push_back(value); });
  EXPECT_EQ(values, std::vector<int>{7});  // the stream passes unchanged

  std::vector<std::string> messages;
  for (const Received& record : handled()) {
    messages.push_back(record.message);
    EXPECT_EQ(record.level, Level::warning);
    EXPECT_EQ(record.metadata, viewCategory());
    expectFromTheStream(record);
  }
  // There must be one record per printed line, each without its line feed, in the same order.
  EXPECT_EQ(messages, printed.lines());
}

TEST_F(LogOutput, AbsentMetadataLeavesTheViewerHandlersOwnDomain) {
  const auto viewer = RemoteViewerLogHandler::make();
  viewer->setMetadata(category("OwnDomain"));
  // The factory hands back the same handler every time, so the metadata set on it above stays in
  // effect.
  const Logger logger("viewer", [viewer](const std::string&) -> std::shared_ptr<LogHandler> { return viewer; });
  const LogOutputStream stream{logger, Level::error, std::nullopt};
  stream.write("without metadata");
  EXPECT_TRUE(Logger::waitUntilHandled());
  // With no metadata on the record, the handler's own category still names the viewer domain.
  EXPECT_EQ(lastViewerDomain(), "OwnDomain");

  const LogOutputStream recorded{makeLogger(), Level::error, std::nullopt};
  recorded.write("absent");
  const auto records = handled();
  ASSERT_EQ(records.size(), 1u);
  // The record carries std::nullopt rather than an empty map.
  EXPECT_EQ(records.front().metadata, std::nullopt);
}

}  // namespace
}  // namespace TarvoLogging
