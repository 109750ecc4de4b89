/*
 * Tests the logging facade by routing each Logger through a RecordingHandler that appends to one
 * shared vector of Received entries, so a test logs and then inspects what reached the handler's
 * receive hook. The FacadeLogger fixture's factory gives every logger it makes a handler over that
 * same vector. The tests cover the level check made before lazy arguments run, the source taken
 * from the file path, the level and metadata kept per copy of a handler or logger, the deferred
 * release of lent handlers, the discarding fallback handler, metadata value kinds and the system
 * bootstrap.
 */
#include "Logging/Logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <vector>

namespace platform::logging {
namespace {

// An owned snapshot of one record as the handler saw it, so tests can compare fields after the log
// call has returned.
struct Received {
  Level level;
  std::string message;
  std::optional<Metadata> metadata;
  std::string source;
  std::string file;
  std::string function;
  unsigned line;
};

// A value handler that records what reaches it.
class RecordingHandler final : public LogHandlerBase {
 public:
  // Copies of this handler share the sink pointer, so every copy appends to the same vector the
  // fixture reads.
  explicit RecordingHandler(std::shared_ptr<std::vector<Received>> sink) : sink_(std::move(sink)) {}

  // Copies the whole handler, including the level and metadata held by the base, so later changes
  // to either side stay separate, as TheHandlerBaseKeepsMetadataAndLevelPerValue checks.
  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override { return std::make_shared<RecordingHandler>(*this); }

 private:
  // Source, file and function are copied into owned std::string values so the stored entry does
  // not depend on the record's storage.
  void receive(const LogRecord& record) const override {
    sink_->push_back({record.level, record.message, record.metadata, std::string(record.source),
                      std::string(record.file), std::string(record.function), record.line});
  }

  std::shared_ptr<std::vector<Received>> sink_;
};

class FacadeLogger : public testing::Test {
 protected:
  Logger makeLogger() {
    // The factory ignores the label it is given and builds a fresh handler over the fixture's
    // vector.
    return Logger("test", [&](const std::string&) { return std::make_shared<RecordingHandler>(received); });
  }
  std::shared_ptr<std::vector<Received>> received = std::make_shared<std::vector<Received>>();
};

// The source is the text between the last slash and the one before it, and "n/a" when there are
// fewer than two slashes.
TEST(SourceFromFilePath, IsTheFolderBetweenTheLastTwoSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/src/Core/Sync.txt", "Core"},
      {"Packages/TarvoLogging/Sources/TarvoLogging/Core/Logger.cpp", "Core"},
      {"Core/File.cpp", "n/a"},
      {"File.cpp", "n/a"},
      {"", "n/a"},
      {"/File.cpp", "n/a"},
      {"//File.cpp", ""},
      {"/a/b/", "b"},
  };
  // For example, in "/a/b/" the last two slashes enclose "b", while "//File.cpp" has two adjacent
  // slashes and so yields an empty source.
  for (const auto& [path, source] : cases) EXPECT_EQ(sourceFromFilePath(path), source) << path;
}

TEST_F(FacadeLogger, LevelTestComesBeforeAnyDeferredArgumentIsEvaluated) {
  Logger logger = makeLogger();
  int evaluations = 0;
  // Wraps a value in a lambda that counts each call, so the test can see whether the logger
  // evaluated a deferred argument.
  auto counted = [&](auto value) {
    return [&evaluations, value] {
      ++evaluations;
      return value;
    };
  };
  // Debug is below the default info level, so none of the three lambdas may run.
  logger.log(Level::debug, counted(std::string("below")), counted(std::optional<Metadata>()),
             counted(std::optional<std::string>()), "/a/Core/f.cpp", "f()", 1);
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(received->empty());
  logger.log(Level::info, counted(std::string("at")), counted(std::optional<Metadata>()),
             counted(std::optional<std::string>()), "/a/Core/f.cpp", "f()", 1);
  // At info, the message, metadata and source lambdas each run exactly once: 3 evaluations.
  EXPECT_EQ(evaluations, 3);
  ASSERT_EQ(received->size(), 1u);
}

TEST_F(FacadeLogger, AbsentSourceBecomesTheFileFolderAndArgumentsPassUnchanged) {
  Logger logger = makeLogger();
  const Metadata metadata{{"category", "View"}};
  // With no source given, "/x/Views/V.cpp" yields "Views" from its last folder.
  logger.log(Level::error, "text", std::optional(metadata), std::optional<std::string>(), "/x/Views/V.cpp", "v()", 7);
  // The message here is a lambda and the source is given, so "Given" overrides the file path's
  // folder.
  logger.log(Level::critical, [] { return "lazy"; }, std::nullopt, std::optional<std::string>("Given"), "/x/Views/V.cpp",
             "v()", 8);
  ASSERT_EQ(received->size(), 2u);
  EXPECT_EQ((*received)[0].source, "Views");
  EXPECT_EQ((*received)[0].metadata, metadata);
  EXPECT_EQ((*received)[0].message, "text");
  EXPECT_EQ((*received)[0].line, 7u);
  EXPECT_EQ((*received)[1].source, "Given");
  EXPECT_EQ((*received)[1].metadata, std::nullopt);
  EXPECT_EQ((*received)[1].level, Level::critical);
}

TEST_F(FacadeLogger, BothLogRequirementsOfTheHandlerBaseReachItsOneHook) {
  static_assert(std::is_abstract_v<LogHandler> && std::is_abstract_v<LogHandlerBase>);
  Logger logger = makeLogger();
  logger.log(Level::info, "a", std::nullopt, std::optional<std::string>("S"), "/p/Q/f.cpp", "f", 1);
  // The overload without a source argument derives it from the path, giving "Q".
  logger.handler().log(Level::info, "b", std::nullopt, "/p/Q/f.cpp", "f", 2);            // (2)
  // The overload with a source passes "Given" through and keeps the file path unchanged.
  logger.handler().log(Level::info, "c", std::nullopt, "Given", "/p/Q/f.cpp", "f", 3);   // (1)
  ASSERT_EQ(received->size(), 3u);
  EXPECT_EQ((*received)[0].source, "S");
  EXPECT_EQ((*received)[1].source, "Q");  // (2) takes the source from the file path
  EXPECT_EQ((*received)[1].message, "b");
  EXPECT_EQ((*received)[1].line, 2u);
  EXPECT_EQ((*received)[2].source, "Given");
  EXPECT_EQ((*received)[2].file, "/p/Q/f.cpp");
}

TEST_F(FacadeLogger, TheHandlerBaseKeepsMetadataAndLevelPerValue) {
  // A handler built directly, without a logger, starts at the info level with no metadata.
  RecordingHandler handler(received);
  EXPECT_EQ(handler.logLevel(), Level::info);
  EXPECT_TRUE(handler.metadata().empty());
  handler.setMetadata(Metadata{{"a", "1"}, {"b", "2"}});
  // Setting a key to nullopt removes it, leaving only "a", and then "c" after the next line.
  handler.setMetadataValue("b", std::nullopt);
  handler.setMetadataValue("c", MetadataValue("3"));
  handler.setLogLevel(Level::warning);
  // The copy is taken at the warning level with {a:1, c:3}; the changes made afterwards must not
  // reach it.
  const auto copy = handler.copy();
  handler.setMetadataValue("a", MetadataValue("changed"));
  handler.setLogLevel(Level::trace);
  EXPECT_EQ(copy->metadata(), (Metadata{{"a", "1"}, {"c", "3"}}));
  EXPECT_EQ(copy->logLevel(), Level::warning);
  EXPECT_EQ(handler.metadataValue("a"), MetadataValue("changed"));
  EXPECT_EQ(handler.metadataValue("b"), std::nullopt);
  EXPECT_EQ(handler.logLevel(), Level::trace);
}

TEST_F(FacadeLogger, CopiesKeepTheirOwnHandlerValue) {
  Logger original = makeLogger();
  original.setMetadataValue("key", MetadataValue("one"));
  // Copying the logger gives the copy its own handler value, so the next two changes stay out of
  // the original.
  Logger copy = original;
  copy.setMetadataValue("key", MetadataValue("two"));
  copy.setLogLevel(Level::trace);
  EXPECT_EQ(original.metadataValue("key"), MetadataValue("one"));
  EXPECT_EQ(original.logLevel(), Level::info);
  EXPECT_EQ(copy.metadataValue("key"), MetadataValue("two"));
  copy.setMetadataValue("key", std::nullopt);
  EXPECT_EQ(copy.metadataValue("key"), std::nullopt);
  // Modifies the copy's handler metadata in place; "key" was removed above, so only "m" remains.
  copy.modifyHandler([](LogHandler& handler) { handler.modifyMetadata([](Metadata& map) { map.emplace("m", "v"); }); });
  EXPECT_EQ(copy.handler().metadata(), (Metadata{{"m", "v"}}));
}

// The deferred release receives a logger's reference exactly when the logger lent its handler
// and then drops that handler, whichever way it drops it.
std::vector<std::shared_ptr<LogHandler>>* deferredReleases = nullptr;

// Each case runs steps on two fresh loggers, destroys both and then counts the handler references
// that went through the release callback.
TEST_F(FacadeLogger, ALoggerThatLentItsHandlerDropsItThroughTheDeferredRelease) {
  struct Case {
    const char* name;
    std::function<void(Logger& lent, Logger& other)> steps;  // then both are destroyed
    std::size_t released;                                   // references that went through the release
  };
  const std::vector<Case> cases{
      {"nothing lent", [](Logger&, Logger&) {}, 0},
      {"lent, then destroyed", [](Logger& lent, Logger&) { (void)lent.lendHandler(); }, 1},
      {"lent twice, then destroyed", [](Logger& lent, Logger&) { (void)lent.lendHandler(), (void)lent.lendHandler(); }, 1},
      {"lent, then its level changed (a new handler, not lent)",
       [](Logger& lent, Logger&) {
         (void)lent.lendHandler();
         // Changing the level replaces the lent handler with a new, unlent one, and that change
         // releases the old handler; destroying the logger releases nothing more.
         lent.setLogLevel(Level::trace);
       },
       1},
      {"lent, then its metadata changed, then lent again",
       [](Logger& lent, Logger&) {
         (void)lent.lendHandler();
         // The metadata change releases the first lent handler, and the second lend marks the new
         // handler, which is released when the logger is destroyed: 2 in all.
         lent.setMetadataValue("key", MetadataValue("value"));
         (void)lent.lendHandler();
       },
       2},
      {"lent, then another handler set",
       [](Logger& lent, Logger&) {
         (void)lent.lendHandler();
         lent.setHandler(std::make_shared<NoOpLogHandler>());
       },
       1},
      {"lent, then copied (the copy lent nothing)",
       [](Logger& lent, Logger&) {
         (void)lent.lendHandler();
         // The copy never lent anything, so only the original's lent handler goes through the
         // release.
         const Logger copy = lent;
       },
       1},
      {"lent, then moved away (the new owner releases it)",
       [](Logger& lent, Logger&) {
         (void)lent.lendHandler();
         // The lent state moves with the handler, so it is released once, by the new owner, and
         // not by the moved-from logger.
         const Logger owner = std::move(lent);
       },
       1},
      {"lent, then assigned another logger",
       [](Logger& lent, Logger& other) {
         (void)lent.lendHandler();
         lent = other;
       },
       1},
      {"both lent, then one moved onto the other",
       [](Logger& lent, Logger& other) {
         (void)lent.lendHandler();
         (void)other.lendHandler();
         // The move assignment drops other's lent handler, which counts as 1, and other then holds
         // the lent handler it received and releases it on destruction, which counts as 2.
         other = std::move(lent);
       },
       2},
  };
  std::vector<std::shared_ptr<LogHandler>> released;
  deferredReleases = &released;
  // The lambda captures nothing and reaches the test's vector through the namespace-level pointer.
  Logger::setDeferredRelease([](std::shared_ptr<LogHandler> handler) { deferredReleases->push_back(std::move(handler)); });
  for (const Case& testCase : cases) {
    released.clear();
    {
      Logger lent = makeLogger();
      Logger other = makeLogger();
      testCase.steps(lent, other);
    }
    EXPECT_EQ(released.size(), testCase.released) << testCase.name;
    // Every released reference must still point at a handler.
    for (const auto& handler : released) EXPECT_NE(handler, nullptr) << testCase.name;
  }
  // Clears the process-wide callback and the pointer so later tests do not push into this test's
  // destroyed vector.
  Logger::setDeferredRelease(nullptr);
  deferredReleases = nullptr;
}

TEST_F(FacadeLogger, FactoryThatMakesNoHandlerGivesADiscardingOne) {
  // A factory that returns a null handler leaves the logger with a discarding handler, which
  // reports the critical level, as NoOpLogHandler does.
  Logger logger("none", [](const std::string&) { return std::shared_ptr<LogHandler>(); });
  logger.log(Level::critical, "x", std::nullopt, std::optional<std::string>(), "f", "g", 1);
  EXPECT_EQ(logger.logLevel(), Level::critical);
}

TEST(NoOpLogHandler, DiscardsEverything) {
  NoOpLogHandler handler;
  // The setters are ignored: the level stays critical and no metadata is kept.
  handler.setLogLevel(Level::trace);
  handler.setMetadataValue("a", MetadataValue("b"));
  EXPECT_EQ(handler.logLevel(), Level::critical);
  EXPECT_EQ(handler.metadataValue("a"), std::nullopt);
  EXPECT_TRUE(handler.metadata().empty());
}

TEST(MetadataValue, KindsDescriptionsAndEquality) {
  struct Point {
    int x;
    [[nodiscard]] std::string description() const { return "(" + std::to_string(x) + ")"; }
  };
  const MetadataValue text("v");
  // A convertible value keeps its kind, so 42 is not a string even though its description is "42".
  const MetadataValue number = MetadataValue::convertible(42);
  // A type with its own description() member is described through it, which gives "(3)".
  const MetadataValue point = MetadataValue::convertible(Point{3});
  const MetadataValue list(std::vector<MetadataValue>{"a", number});
  const MetadataValue map(Metadata{{"k", "v"}, {"n", list}});
  EXPECT_EQ(text.kind(), MetadataValue::Kind::string);
  EXPECT_EQ(number.kind(), MetadataValue::Kind::stringConvertible);
  EXPECT_EQ(list.kind(), MetadataValue::Kind::array);
  EXPECT_EQ(map.kind(), MetadataValue::Kind::dictionary);
  EXPECT_EQ(number.description(), "42");
  EXPECT_EQ(point.description(), "(3)");
  // In descriptions, strings are quoted and convertibles are written bare.
  EXPECT_EQ(list.description(), "[\"a\", 42]");
  EXPECT_EQ(map.description(), "[\"k\": \"v\", \"n\": [\"a\", 42]]");
  // string() gives a pointer only for the string kind and null for the other kinds.
  EXPECT_EQ(text.string() != nullptr, true);
  EXPECT_EQ(number.string(), nullptr);
  EXPECT_NE(text, MetadataValue("42"));
  EXPECT_NE(number, MetadataValue("42"));  // a string and a convertible never compare equal
  EXPECT_EQ(map, MetadataValue(Metadata{{"k", "v"}, {"n", list}}));
}

// The block runs in a child process. A wrong first delivery exits with 2, and surviving the second
// bootstrap exits with 0, so only an abort carrying the expected message passes.
TEST(LoggingSystemDeathTest, BootstrapInstallsTheFactoryAndASecondOneStopsTheProcess) {
  EXPECT_EXIT(
      {
        auto received = std::make_shared<std::vector<Received>>();
        LoggingSystem::bootstrap([received](const std::string&) {
          return std::make_shared<RecordingHandler>(received);
        });
        Logger logger("any");
        logger.log(Level::warning, "m", std::nullopt, std::optional<std::string>(), "f", "g", 1);
        if (received->size() != 1) std::exit(2);
        LoggingSystem::bootstrap([](const std::string&) { return std::make_shared<NoOpLogHandler>(); });
        std::exit(0);
      },
      testing::KilledBySignal(SIGABRT), "only be initialized once");
}

// The bootstrap in the death test ran in a child process, so in this process loggers still use the
// standard error default.
TEST(LoggingSystem, BeforeTheBootstrapLoggersWriteToStandardError) {
  Logger logger("early");
  EXPECT_EQ(logger.logLevel(), Level::info);
  testing::internal::CaptureStderr();
  logger.log(Level::notice, "hello", std::nullopt, std::optional<std::string>(), "/a/B/c.cpp", "f", 1);
  // The line reads level, label, then the source taken from "/a/B/c.cpp" in brackets, then the
  // message; notice passes the default info level.
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("notice early: [B] hello"));
}

}  // namespace
}  // namespace platform::logging
