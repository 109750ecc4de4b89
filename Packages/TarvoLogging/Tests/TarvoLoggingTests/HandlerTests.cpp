/*
 * These tests check the handlers behind the logging facade: the remote viewer handler, the crash
 * reporter handler, the fan-out handler TarvoLog, and bootstrap. The viewer tests read back the
 * frames the shared Client has queued and parse the newest one with the loopback helpers. The
 * crash reporter tests start the shared reporter once per suite with a temporary outbox, then read
 * its breadcrumb trail and the JSON event files. Bootstrap and option tests change process-wide
 * state, so each one runs in a fresh child process. The category cases are shared by both
 * handlers, so both must choose a record's category the same way.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "RecordingHandler.hpp"
#include "RemoteViewer/RemoteViewer.hpp"
#include "RemoteViewer/Testing/LoopbackViewer.hpp"
#include "TarvoLogging/Core/CrashReporterLogHandler.hpp"
#include "TarvoLogging/Core/RemoteViewerLogHandler.hpp"
#include "TarvoLogging/Core/TarvoLog.hpp"

namespace TarvoLogging {
namespace {

using platform::crashreporter::CrashReporter;
using platform::crashreporter::ReporterLevel;
using platform::remoteviewer::Client;
using testing::Received;
using testing::RecordingHandler;
namespace loopback = platform::remoteviewer::loopback;

// An absent source, used for the facade's log calls in the bootstrap test.
const std::optional<std::string> noSource;

// The part under `key` of the newest record queued in the viewer client, absent when left out.
std::optional<loopback::Part> lastQueuedPart(std::uint8_t key) {
  const auto frames = Client::shared().queuedFrames();
  if (frames.empty()) return std::nullopt;
  // Only the newest frame is parsed, so each check must follow the log call it is about.
  const loopback::Frame frame = loopback::parseFrame(frames.back());
  const loopback::Part* part = loopback::findPart(frame, key);
  return part ? std::optional(*part) : std::nullopt;
}

// The keys under which the loopback parser finds a record's parts in a frame.
constexpr std::uint8_t domainKey = 5, levelKey = 6, messageKey = 7, fileKey = 11, lineKey = 12, functionKey = 13;

TEST(RemoteViewerOptions, BehavesAsAnOptionSet) {
  using Options = RemoteViewerOptions;
  Options options{Options::bufferUntilConnected, Options::secureConnection};
  EXPECT_EQ(options.rawValue, 18u);
  // Inserting a member that is already present returns false along with the existing member, and
  // the word does not change.
  const auto [inserted, member] = options.insert(Options::secureConnection);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(member, Options::secureConnection);
  EXPECT_TRUE(options.insert(Options::logToConsole).first);
  EXPECT_EQ(options.remove(Options::logToConsole), Options::logToConsole);
  EXPECT_EQ(options.remove(Options::logToConsole), std::nullopt);
  // The first update finds browseServices missing, inserts it and returns nothing. The second
  // finds it present, returns it and keeps it, which is why the word grows from 18 to 22 and
  // subtracting it gives 18 again.
  EXPECT_EQ(options.update(Options::browseServices), std::nullopt);
  EXPECT_EQ(options.update(Options::browseServices), Options::browseServices);
  EXPECT_EQ(options.rawValue, 22u);
  EXPECT_TRUE(options.contains(Options{Options::browseServices, Options::secureConnection}));
  EXPECT_TRUE(Options::secureConnection.isSubset(options));
  EXPECT_TRUE(options.isSuperset(Options::secureConnection));
  EXPECT_TRUE(options.isDisjoint(Options::peerToPeer));
  EXPECT_TRUE(Options{}.isEmpty());
  EXPECT_EQ(options.subtracting(Options::browseServices).rawValue, 18u);
  // Set operations work on the raw word. 22 xor 68 gives 82, 22 and 6 gives 6, and adding the
  // peerToPeer bit to 22 gives 86.
  EXPECT_EQ(options.symmetricDifference(Options{Options::browseServices, Options::peerToPeer}).rawValue, 82u);
  EXPECT_EQ(options.intersection(Options(6)).rawValue, 6u);
  EXPECT_EQ(options.unionWith(Options::peerToPeer).rawValue, 86u);
  // The largest 32-bit value is accepted as it is.
  EXPECT_EQ(Options::fromInteger(4294967295LL).rawValue, 0xFFFFFFFFu);
  // A negative integer must end the process with this message rather than wrap around.
  EXPECT_DEATH((void)Options::fromInteger(-1), "not a 32-bit options word");
}

TEST(RemoteViewerLogHandler, LevelTableAndNoLevelTest) {
  const std::vector<std::pair<Level, std::optional<std::uint64_t>>> table{
      {Level::trace, 5}, {Level::debug, 4},   {Level::info, 3},          {Level::notice, 2},
      {Level::warning, 1}, {Level::error, std::nullopt /* 0 is left out */}, {Level::critical, 7}};
  const auto handler = RemoteViewerLogHandler::make();
  // A fresh handler starts at info.
  EXPECT_EQ(handler->logLevel(), Level::info);
  for (const auto& [level, expected] : table) {
    // The table expects a level part for trace, so calling log directly queues a frame even below
    // the handler's own info level.
    handler->log(level, "m", std::nullopt, "/p/Core/f.cpp", "f()", 12);
    const auto part = lastQueuedPart(levelKey);
    EXPECT_EQ(part ? std::optional(part->number()) : std::nullopt, expected) << rawValue(level);
    EXPECT_EQ(viewerLevel(level), expected ? static_cast<int>(*expected) : 0);
  }
  handler->log(Level::warning, "the text", std::nullopt, "/p/Core/f.cpp", "run()", 33);
  // The message, file, line and function are each stored in their own part, unchanged.
  EXPECT_EQ(lastQueuedPart(messageKey)->text(), "the text");
  EXPECT_EQ(lastQueuedPart(fileKey)->text(), "/p/Core/f.cpp");
  EXPECT_EQ(lastQueuedPart(lineKey)->number(), 33u);
  EXPECT_EQ(lastQueuedPart(functionKey)->text(), "run()");
}

struct CategoryCase {
  const char* name;
  std::optional<Metadata> call;
  Metadata own;
  // The category name the handler must report for the case.
  std::string category;
};

std::vector<CategoryCase> categoryCases() {
  const Metadata view{{"category", "View"}};
  // The call's metadata wins whenever it is present, even when it is empty or has no category.
  // Only a plain string under "category" names the category, and a map, a list or a convertible
  // value counts as none.
  return {
      {"call names it", Metadata{{"category", "Translator"}}, {}, "Translator"},
      {"call absent, own names it", std::nullopt, view, "View"},
      {"call without category wins over own", Metadata{{"other", "x"}}, view, "no category set"},
      {"empty call wins over own", Metadata{}, view, "no category set"},
      {"nested map", Metadata{{"category", Metadata{{"a", "b"}}}}, {}, "no category set"},
      {"list", Metadata{{"category", std::vector<MetadataValue>{"View"}}}, {}, "no category set"},
      {"convertible", Metadata{{"category", MetadataValue::convertible(3)}}, {}, "no category set"},
      {"nothing anywhere", std::nullopt, {}, "no category set"},
  };
}

TEST(RemoteViewerLogHandler, DomainFromTheChosenMetadata) {
  for (const CategoryCase& testCase : categoryCases()) {
    // A new handler for each case, so the handler metadata from one case cannot reach the next.
    const auto handler = RemoteViewerLogHandler::make();
    handler->setMetadata(testCase.own);
    handler->log(Level::info, "m", testCase.call, "f", "g", 1);
    EXPECT_EQ(lastQueuedPart(domainKey)->text(), testCase.category) << testCase.name;
  }
}

TEST(RemoteViewerLogHandler, CopiesAreTheSameObject) {
  const auto handler = RemoteViewerLogHandler::make();
  const auto copy = handler->copy();
  // A change made through the copy is seen through the original, because copy returns the same
  // object, as the pointer check confirms.
  copy->setMetadataValue("category", MetadataValue("Shared"));
  EXPECT_EQ(handler->metadataValue("category"), MetadataValue("Shared"));
  EXPECT_EQ(copy.get(), handler.get());
}

class CrashReporterHandler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvologging-XXXXXX").string();
    // mkdtemp fills in the XXXXXX to make a unique folder; the outbox sits inside it, so tear-down
    // can remove both.
    outbox() = std::filesystem::path(mkdtemp(pattern.data())) / "outbox";
    // The shared reporter is started once for the whole suite, so breadcrumbs and events build up
    // across these tests.
    CrashReporter::shared().start({outbox(), 1000});
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(outbox().parent_path()); }
  static std::filesystem::path& outbox() {
    // A function-local static gives the static set-up and tear-down one shared path.
    static std::filesystem::path path;
    return path;
  }

  static std::size_t trailSize() { return CrashReporter::shared().breadcrumbs().size(); }
  // Every file in the outbox is parsed as one JSON event.
  static std::vector<nlohmann::json> events() {
    std::vector<nlohmann::json> documents;
    for (const auto& entry : std::filesystem::directory_iterator(outbox())) {
      std::ifstream file(entry.path());
      documents.push_back(nlohmann::json::parse(file));
    }
    return documents;
  }
  // The newest document (the one whose trail is longest).
  static nlohmann::json newestEvent() {
    auto documents = events();
    // The trail only grows, so the document with the most breadcrumbs is the one written last.
    return *std::max_element(documents.begin(), documents.end(), [](const auto& left, const auto& right) {
      return left["breadcrumbs"].size() < right["breadcrumbs"].size();
    });
  }
};

TEST_F(CrashReporterHandler, LevelTable) {
  struct Row {
    Level level;
    std::optional<ReporterLevel> breadcrumb;
    bool event;
  };
  // Trace and debug leave no trace. Info and notice become info breadcrumbs, and warning becomes a
  // warning breadcrumb. Error and critical also write an event, with the breadcrumb levels error
  // and fatal.
  const std::vector<Row> table{{Level::trace, std::nullopt, false},       {Level::debug, std::nullopt, false},
                               {Level::info, ReporterLevel::info, false},   {Level::notice, ReporterLevel::info, false},
                               {Level::warning, ReporterLevel::warning, false}, {Level::error, ReporterLevel::error, true},
                               {Level::critical, ReporterLevel::fatal, true}};
  CrashReporterLogHandler handler;
  for (const Row& row : table) {
    // The counts are taken before each call, so each row checks only what that one call added.
    const std::size_t crumbs = CrashReporter::shared().breadcrumbs().size();
    const std::size_t documents = events().size();
    handler.log(row.level, "m", std::nullopt, "f", "g", 1);
    const auto trail = CrashReporter::shared().breadcrumbs();
    EXPECT_EQ(trail.size(), crumbs + (row.breadcrumb ? 1 : 0)) << rawValue(row.level);
    if (row.breadcrumb) {
      EXPECT_EQ(trail.back().level, *row.breadcrumb);
    }
    EXPECT_EQ(events().size(), documents + (row.event ? 1 : 0)) << rawValue(row.level);
    if (row.event) {
      // The event's level text must match the raw value of the breadcrumb's level.
      EXPECT_EQ(newestEvent()["level"], platform::crashreporter::rawValue(*row.breadcrumb));
    }
  }
}

TEST_F(CrashReporterHandler, FixedThresholdIgnoresLogLevel) {
  CrashReporterLogHandler handler;
  // Even at trace, the handler drops debug, because its threshold is fixed and does not follow the
  // log level.
  handler.setLogLevel(Level::trace);
  const std::size_t crumbs = trailSize();
  handler.log(Level::debug, "m", std::nullopt, "f", "g", 1);
  EXPECT_EQ(trailSize(), crumbs);
  handler.setLogLevel(Level::error);
  // With the log level at error, notice still passes and becomes an info breadcrumb.
  handler.log(Level::notice, "m", std::nullopt, "f", "g", 1);
  EXPECT_EQ(trailSize(), crumbs + 1);
  EXPECT_EQ(CrashReporter::shared().breadcrumbs().back().level, ReporterLevel::info);
}

TEST_F(CrashReporterHandler, BreadcrumbMessageIsFileLineAndText) {
  CrashReporterLogHandler handler;
  const std::size_t documents = events().size();
  handler.log(Level::warning, "T", std::nullopt, "/P/Core/x.cpp", "f", 42);
  // The breadcrumb message is "file:line text", and a warning writes no event.
  EXPECT_EQ(CrashReporter::shared().breadcrumbs().back().message, "/P/Core/x.cpp:42 T");
  EXPECT_EQ(events().size(), documents);
}

TEST_F(CrashReporterHandler, CategoryFromTheChosenMetadata) {
  for (const CategoryCase& testCase : categoryCases()) {
    // Here the handler's own metadata is given at construction rather than set afterwards.
    CrashReporterLogHandler handler(testCase.own);
    handler.log(Level::info, "m", testCase.call, "f", "g", 1);
    EXPECT_EQ(CrashReporter::shared().breadcrumbs().back().category, testCase.category) << testCase.name;
  }
}

TEST_F(CrashReporterHandler, ErrorEventCarriesTheCallsMetadataAlone) {
  CrashReporterLogHandler handler;
  const Metadata metadata{{"category", "Translator"}, {"error", "boom"}};
  handler.log(Level::error, "failed", metadata, "f", "g", 1);
  EXPECT_EQ(CrashReporter::shared().breadcrumbs().back().category, "Translator");
  nlohmann::json event = newestEvent();
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["message"]["formatted"], "failed");
  // The event's extra holds the call's metadata and nothing else.
  EXPECT_EQ(event["extra"], (nlohmann::json{{"category", "Translator"}, {"error", "boom"}}));
  EXPECT_EQ(event["platform"], "cocoa");

  CrashReporterLogHandler viewHandler(Metadata{{"category", "View"}});
  viewHandler.log(Level::critical, "fatal one", std::nullopt, "f", "g", 1);
  EXPECT_EQ(CrashReporter::shared().breadcrumbs().back().category, "View");
  event = newestEvent();
  EXPECT_EQ(event["level"], "fatal");
  // Without call metadata, the event has no extra key, even though the handler's own metadata
  // named the category.
  EXPECT_FALSE(event.contains("extra"));
}

TEST(ExtraData, KeepsEveryKindOfValue) {
  const Metadata metadata{{"text", "a"},
                          {"number", MetadataValue::convertible(5)},
                          {"map", Metadata{{"k", "v"}}},
                          {"list", std::vector<MetadataValue>{"x", "y"}}};
  // A convertible number is kept as its text, "5", and nested maps and lists keep their shape.
  EXPECT_EQ(nlohmann::json(extraData(metadata)),
            (nlohmann::json{{"text", "a"}, {"number", "5"}, {"map", {{"k", "v"}}}, {"list", {"x", "y"}}}));
}

TEST(TarvoLog, FansOutUnchangedInListOrderWithoutALevelTest) {
  auto received = std::make_shared<std::vector<Received>>();
  // Both handlers sit at critical, yet both receive a trace record, because TarvoLog forwards
  // without testing the level.
  TarvoLog log({std::make_shared<RecordingHandler>("first", received, Level::critical),
                std::make_shared<RecordingHandler>("second", received, Level::critical)});
  // The log's own metadata is never merged in; each record carries only the call's metadata, or
  // none.
  log.setMetadataValue("own", MetadataValue("never forwarded"));
  const Metadata metadata{{"category", "View"}};
  log.log(Level::trace, "text", metadata, "Source", "/a/B/c.cpp", "fn()", 9);
  log.log(Level::info, "bare", std::nullopt, "S", "file", "fn", 0);
  ASSERT_EQ(received->size(), 4u);
  // Handlers receive each record in list order.
  EXPECT_EQ((*received)[0].handler, "first");
  EXPECT_EQ((*received)[1].handler, "second");
  for (int index : {0, 1}) {
    const Received& record = (*received)[index];
    EXPECT_EQ(record.level, Level::trace);
    EXPECT_EQ(record.message, "text");
    EXPECT_EQ(record.metadata, metadata);
    EXPECT_EQ(record.source, "Source");
    EXPECT_EQ(record.file, "/a/B/c.cpp");
    EXPECT_EQ(record.function, "fn()");
    EXPECT_EQ(record.line, 9u);
  }
  EXPECT_EQ((*received)[2].metadata, std::nullopt);
  EXPECT_EQ((*received)[3].metadata, std::nullopt);
  // An empty handler list must accept a record without failing.
  TarvoLog({}).log(Level::critical, "nobody", std::nullopt, "S", "f", "g", 1);
}

TEST(TarvoLog, ValueHandlersInTheListAreCopiedWithIt) {
  auto received = std::make_shared<std::vector<Received>>();
  TarvoLog original({std::make_shared<RecordingHandler>("value", received), RemoteViewerLogHandler::make()});
  TarvoLog copy = original;
  copy.modifyLogHandlers([](TarvoLog::Handlers& handlers) {
    // The RecordingHandler is a value copied with the list, so the original stays unchanged. The
    // viewer handler is shared, so the change shows through the original too.
    for (auto& handler : handlers) handler->setMetadataValue("k", MetadataValue("changed"));
  });
  EXPECT_EQ(original.logHandlers()[0]->metadataValue("k"), std::nullopt);
  EXPECT_EQ(original.logHandlers()[1]->metadataValue("k"), MetadataValue("changed"));  // shared object
}

TEST(TarvoLog, OneLevelSharedByEveryValue) {
  TarvoLog first({});
  const TarvoLog second({});
  const Level before = first.logLevel();
  // The level is shared by every TarvoLog and by the handler makeHandler returns; it is reset at
  // the end because other tests share it.
  first.setLogLevel(Level::trace);
  EXPECT_EQ(second.logLevel(), Level::trace);
  EXPECT_EQ(makeHandler(true).logLevel(), Level::trace);
  first.setLogLevel(before);
}

// Each bootstrap runs in a child process: the facade accepts one per process. The child is a
// fresh run of this binary, as the viewer client's thread makes forking unsafe.
class BootstrapDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the child as a fresh run of the binary instead of forking a process
  // that has threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
using RemoteViewerLogHandlerDeathTest = BootstrapDeathTest;

TEST_F(BootstrapDeathTest, DiscoveryEnabledLeavesTheClientAtItsDefaults) {
  // The child checks every condition and exits with 1 on any failure. It checks the client's
  // options and buffer limit, the two handlers (crash reporter first, then the viewer), that each
  // logger has its own viewer handler, that the level starts at debug and drops trace, that the
  // logger's own metadata is kept out of the record's domain, and that the level is shared across
  // loggers.
  EXPECT_EXIT(
      {
        bootstrap(true);
        platform::logging::Logger first("first");
        const platform::logging::Logger second("another label");
        const auto& log = dynamic_cast<const TarvoLog&>(first.handler());
        const auto& other = dynamic_cast<const TarvoLog&>(second.handler());
        bool ok = Client::shared().options() == 126 && Client::shared().bufferLimit() == 0;
        ok = ok && log.logHandlers().size() == 2 && other.logHandlers().size() == 2;
        ok = ok && dynamic_cast<const CrashReporterLogHandler*>(log.logHandlers()[0].get()) != nullptr;
        ok = ok && dynamic_cast<const RemoteViewerLogHandler*>(log.logHandlers()[1].get()) != nullptr;
        ok = ok && dynamic_cast<const CrashReporterLogHandler*>(other.logHandlers()[0].get()) != nullptr;
        ok = ok && log.logHandlers()[1] != other.logHandlers()[1];  // one viewer handler per logger
        ok = ok && first.logLevel() == Level::debug;
        const std::size_t queued = Client::shared().queuedFrames().size();
        first.log(Level::trace, "dropped", std::nullopt, noSource, "f", "g", 1);
        ok = ok && Client::shared().queuedFrames().size() == queued;
        first.log(Level::debug, "passes", std::nullopt, noSource, "f", "g", 1);
        ok = ok && Client::shared().queuedFrames().size() == queued + 1;
        first.setMetadataValue("category", MetadataValue("View"));
        first.log(Level::info, "own metadata stays out", std::nullopt, noSource, "f", "g", 1);
        ok = ok && lastQueuedPart(domainKey)->text() == "no category set";
        ok = ok && first.metadataValue("category") == MetadataValue("View");
        ok = ok && second.metadataValue("category") == std::nullopt;
        first.setLogLevel(Level::trace);
        ok = ok && second.logLevel() == Level::trace;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(BootstrapDeathTest, DiscoveryDisabledSetsOptions18AndCap5000OnEveryLogger) {
  // After the settings are changed by hand, making a second logger must set options 18 and a cap
  // of 5000 again.
  EXPECT_EXIT(
      {
        bootstrap(false);
        const platform::logging::Logger first("first");
        bool ok = Client::shared().options() == 18 && Client::shared().bufferLimit() == 5000;
        Client::shared().setOptions(1);
        Client::shared().setBufferLimit(7);
        const platform::logging::Logger second("second");
        ok = ok && Client::shared().options() == 18 && Client::shared().bufferLimit() == 5000;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RemoteViewerLogHandlerDeathTest, MakeSetsOptionsThenCapAndAbsentArgumentsChangeNothing) {
  // A make call without arguments keeps what is set, and an absent options argument keeps the
  // options while a given cap replaces the limit. When only options are given, the previous cap
  // stays.
  EXPECT_EXIT(
      {
        Client::shared().setOptions(126);
        Client::shared().setBufferLimit(0);
        (void)RemoteViewerLogHandler::make();
        bool ok = Client::shared().options() == 126 && Client::shared().bufferLimit() == 0;
        (void)RemoteViewerLogHandler::make(RemoteViewerOptions(18), 5000);
        ok = ok && Client::shared().options() == 18 && Client::shared().bufferLimit() == 5000;
        (void)RemoteViewerLogHandler::make(std::nullopt, 3);
        ok = ok && Client::shared().options() == 18 && Client::shared().bufferLimit() == 3;
        (void)RemoteViewerLogHandler::make(RemoteViewerOptions{RemoteViewerOptions::logToConsole,
                                                               RemoteViewerOptions::captureConsole});
        ok = ok && Client::shared().options() == 1 && Client::shared().bufferLimit() == 3;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace TarvoLogging
