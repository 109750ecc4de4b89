#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ExitDeathTest.hpp"
#include "QueueBlocker.hpp"
#include "RecordingHandler.hpp"
#include "TarvoLogging/Core/Logger.hpp"
#include "TarvoLogging/Core/TarvoLog.hpp"

namespace TarvoLogging {
namespace {

using testing::Received;
using testing::CallingHandler;
using testing::fileHandler;
using testing::QueueBlocker;
using testing::RecordingHandler;

class LoggerQueue : public ::testing::Test {
 protected:
  // A logger whose handler records into `received`; with `shared`, behind a TarvoLog (so its
  // level is the process-wide one).
  Logger makeLogger(bool sharedLevel = false) {
    auto sink = received;
    return Logger("queue tests", [sink, sharedLevel](const std::string&) -> std::shared_ptr<LogHandler> {
      auto recorder = std::make_shared<RecordingHandler>("recorder", sink, Level::info);
      if (!sharedLevel) return recorder;
      return std::make_shared<TarvoLog>(TarvoLog::Handlers{recorder});
    });
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const Received& record : *received) texts.push_back(record.message);
    return texts;
  }

  std::shared_ptr<std::vector<Received>> received = std::make_shared<std::vector<Received>>();
};

// Counts what it receives and drops it.
Logger countingLogger(const std::shared_ptr<std::atomic<long>>& count) {
  return Logger("counting", [count](const std::string&) {
    return std::make_shared<CallingHandler>([count](const Message&) { count->fetch_add(1, std::memory_order_relaxed); });
  });
}

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Sanitizers slow a thread tenfold or more and keep memory of their own.
constexpr bool underSanitizer = true;
#elif defined(__has_feature)
constexpr bool underSanitizer = __has_feature(thread_sanitizer) || __has_feature(address_sanitizer);
#else
constexpr bool underSanitizer = false;
#endif

TEST_F(LoggerQueue, TheQueueIsLabelledAndLowPriority) {
  EXPECT_EQ(loggingQueue().label(), "com.vantoro.tarvo.logging");
  EXPECT_EQ(loggingQueue().qualityOfService(), platform::QualityOfService::utility);
}

TEST_F(LoggerQueue, RecordsRunOnTheQueueAfterTheCallInOrder) {
  const Logger logger = makeLogger();
  std::atomic<bool> returned{false};
  std::atomic<bool> ranOnQueue{false};
  std::atomic<bool> ranAfterReturn{false};
  {
    QueueBlocker blocker;
    logger.info([&] {
      ranOnQueue = loggingQueue().isCurrent();
      ranAfterReturn = returned.load();
      return "A";
    });
    logger.info("B");
    returned = true;
  }
  ASSERT_TRUE(Logger::waitUntilHandled());
  EXPECT_THAT(messages(), ::testing::ElementsAre("A", "B"));
  EXPECT_TRUE(ranOnQueue);
  EXPECT_TRUE(ranAfterReturn);
}

TEST_F(LoggerQueue, EveryLevelMethodAndBothForms) {
  Logger logger = makeLogger();
  logger.setLogLevel(Level::trace);
  logger.trace("t");
  logger.debug("d", Metadata{{"k", "v"}});
  logger.info("i", std::nullopt, [] { return std::optional<std::string>("Given"); });
  logger.notice("n", NoMetadata{}, SourceLocation("/x/Explicit/file.cpp", "fn()", 21));
  logger.warning([] { return std::string("w"); }, [] { return std::optional<Metadata>(Metadata{{"a", "b"}}); });
  logger.error("e", std::nullopt, std::optional<std::string>("S"), SourceLocation("/f/G/h", "g", 2));
  logger.critical("c");
  logger.log(Level::info, "l", std::nullopt, SourceLocation("/p/Q/r.cpp", "r()", 3));
  ASSERT_TRUE(Logger::waitUntilHandled());
  ASSERT_EQ(received->size(), 8u);
  const std::vector<Level> levels{Level::trace,   Level::debug, Level::info,     Level::notice,
                                  Level::warning, Level::error, Level::critical, Level::info};
  for (std::size_t index = 0; index < levels.size(); ++index) EXPECT_EQ((*received)[index].level, levels[index]);
  EXPECT_EQ((*received)[0].source, "TarvoLoggingTests");  // the folder of the calling file
  EXPECT_EQ((*received)[0].file, __FILE__);
  EXPECT_EQ((*received)[1].metadata, (Metadata{{"k", "v"}}));
  EXPECT_EQ((*received)[2].source, "Given");
  EXPECT_EQ((*received)[3].source, "Explicit");
  EXPECT_EQ((*received)[3].function, "fn()");
  EXPECT_EQ((*received)[3].line, 21u);
  EXPECT_EQ((*received)[4].metadata, (Metadata{{"a", "b"}}));
  EXPECT_EQ((*received)[5].source, "S");
  EXPECT_EQ((*received)[7].source, "Q");
  EXPECT_EQ((*received)[7].line, 3u);
}

TEST_F(LoggerQueue, OrderAcrossThreads) {
  const Logger logger = makeLogger();
  constexpr int threads = 4;
  constexpr int perThread = 300;
  std::vector<std::thread> workers;
  for (int thread = 0; thread < threads; ++thread) {
    workers.emplace_back([&logger, thread] {
      for (int index = 0; index < perThread; ++index) {
        logger.info(std::to_string(thread) + ":" + std::to_string(index));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  logger.info("after all");  // submitted after every other record: handled last
  ASSERT_TRUE(Logger::waitUntilHandled());
  ASSERT_EQ(received->size(), static_cast<std::size_t>(threads * perThread + 1));
  std::map<int, int> next;
  for (std::size_t index = 0; index + 1 < received->size(); ++index) {
    const std::string& text = (*received)[index].message;
    const int thread = std::stoi(text.substr(0, text.find(':')));
    EXPECT_EQ(std::stoi(text.substr(text.find(':') + 1)), next[thread]++) << text;
  }
  EXPECT_EQ(received->back().message, "after all");
}

// A record too large for a place in the queue, or one whose move may throw, is held through a
// pointer; a character array is copied as it is (up to its first NUL), however long.
TEST_F(LoggerQueue, MessagesArriveAsGivenWhateverTheirForm) {
  struct ThrowingMove {
    std::string text;
    ThrowingMove(const ThrowingMove&) = default;
    ThrowingMove(ThrowingMove&& other) noexcept(false) : text(std::move(other.text)) {}
    explicit ThrowingMove(std::string given) : text(std::move(given)) {}
    std::string operator()() const { return text; }
  };
  const Logger logger = makeLogger();
  char buffer[32] = "shorter than its array";
  const std::string longText(300, 'x');
  std::array<char, 200> large{};
  large[0] = 'L';
  logger.info("a literal of more than fifteen characters");
  logger.info("a literal longer than what is copied into the record, so it becomes a string at once, which is "
              "kept beside the other arguments");
  logger.info(buffer);
  logger.info(longText);
  logger.info([large] { return std::string(large.data()); });
  logger.info(ThrowingMove("moved, perhaps throwing"));
  buffer[0] = 'S';  // after the call: the record has its own copy
  ASSERT_TRUE(Logger::waitUntilHandled());
  EXPECT_THAT(messages(), ::testing::ElementsAre(
                              "a literal of more than fifteen characters",
                              "a literal longer than what is copied into the record, so it becomes a string at once, "
                              "which is kept beside the other arguments",
                              "shorter than its array", longText, "L", "moved, perhaps throwing"));
}

TEST_F(LoggerQueue, ARecordBelowTheLevelNeverEvaluatesItsArguments) {
  const Logger logger = makeLogger();
  std::atomic<int> evaluations{0};
  logger.debug(
      [&] {
        ++evaluations;
        return "never";
      },
      [&] {
        ++evaluations;
        return std::optional<Metadata>();
      },
      [&] {
        ++evaluations;
        return std::optional<std::string>();
      });
  ASSERT_TRUE(Logger::waitUntilHandled());
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(received->empty());
}

TEST_F(LoggerQueue, ALevelChangeGovernsRecordsNotYetRun) {
  Logger logger = makeLogger(/*sharedLevel=*/true);
  const Level before = logger.logLevel();
  logger.setLogLevel(Level::info);
  {
    QueueBlocker blocker;
    logger.warning("dropped");
    logger.setLogLevel(Level::error);
    EXPECT_EQ(logger.logLevel(), Level::error);  // at once, on this thread
    logger.error("kept");
  }
  ASSERT_TRUE(Logger::waitUntilHandled());
  EXPECT_THAT(messages(), ::testing::ElementsAre("kept"));
  logger.setLogLevel(before);
}

TEST_F(LoggerQueue, MetadataActsAtOnceOnTheCallersThread) {
  Logger logger = makeLogger();
  QueueBlocker blocker;
  logger.setMetadataValue("key", MetadataValue("value"));
  EXPECT_EQ(logger.metadataValue("key"), MetadataValue("value"));
  logger.modifyMetadataValue("key", [](std::optional<MetadataValue>& value) { value.reset(); });
  EXPECT_EQ(logger.metadataValue("key"), std::nullopt);
  logger.modifyLogLevel([](Level& level) { level = Level::warning; });
  EXPECT_EQ(logger.logLevel(), Level::warning);
}

// A shared handler's own metadata changes on this thread while its records read it on the queue.
TEST_F(LoggerQueue, ASharedHandlersMetadataMayChangeWhileItsRecordsRun) {
  class SharedCategories final : public LogHandlerBase, public std::enable_shared_from_this<SharedCategories> {
   public:
    SharedCategories() : LogHandlerBase({}, Level::trace) {}
    [[nodiscard]] std::shared_ptr<LogHandler> copy() const override {
      return std::const_pointer_cast<SharedCategories>(shared_from_this());
    }
    mutable std::vector<std::string> categories;  // written on the queue only

   private:
    void receive(const LogRecord& record) const override {
      categories.push_back(chosenCategory(record.metadata, [this] { return ownMetadata(); }));
    }
  };
  const auto handler = std::make_shared<SharedCategories>();
  Logger logger("shared", [handler](const std::string&) -> std::shared_ptr<LogHandler> { return handler; });
  constexpr int records = 2000;
  for (int index = 0; index < records; ++index) {
    logger.info("m");
    logger.setMetadataValue("category", MetadataValue(index % 2 == 0 ? "even" : "odd"));
  }
  ASSERT_TRUE(Logger::waitUntilHandled());
  ASSERT_EQ(handler->categories.size(), static_cast<std::size_t>(records));
  for (const std::string& category : handler->categories) {
    EXPECT_THAT(category, ::testing::AnyOf("no category set", "even", "odd"));
  }
  EXPECT_EQ(logger.metadataValue("category"), MetadataValue("odd"));
}

TEST_F(LoggerQueue, AThrowingRecordIsDroppedAndTheQueueGoesOn) {
  const Logger logger = makeLogger();
  logger.info([]() -> std::string { throw std::runtime_error("no message"); });
  logger.info("next");
  ASSERT_TRUE(Logger::waitUntilHandled());
  EXPECT_THAT(messages(), ::testing::ElementsAre("next"));
}

TEST_F(LoggerQueue, WaitingFromARecordReturnsAtOnceAndKeepsTheOrder) {
  const Logger logger = makeLogger();
  std::atomic<bool> waited{true};
  {
    QueueBlocker blocker;
    logger.info([&] {
      waited = Logger::waitUntilHandled();
      return "first";
    });
    logger.info("second");
  }
  ASSERT_TRUE(Logger::waitUntilHandled());
  EXPECT_FALSE(waited);
  EXPECT_THAT(messages(), ::testing::ElementsAre("first", "second"));
}

// A message whose move constructor, once armed, stops until released: it shows whether
// anything moves queued records while callers are kept waiting.
struct StickyMessage {
  struct Gate {
    std::atomic<bool> armed{false};
    std::promise<void> moving;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
  };
  std::shared_ptr<Gate> gate;

  explicit StickyMessage(std::shared_ptr<Gate> shared) : gate(std::move(shared)) {}
  StickyMessage(const StickyMessage&) = default;
  StickyMessage(StickyMessage&& other) noexcept : gate(other.gate) {
    if (gate->armed.exchange(false)) {
      gate->moving.set_value();
      gate->released.wait();
    }
  }
  StickyMessage& operator=(const StickyMessage&) = delete;
  StickyMessage& operator=(StickyMessage&&) = delete;
  ~StickyMessage() = default;
  std::string operator()() const { return "sticky"; }
};

TEST_F(LoggerQueue, NoCallerWaitsWhileAnotherThreadGrowsTheQueue) {
  auto count = std::make_shared<std::atomic<long>>(0);
  const Logger logger = countingLogger(count);
  auto gate = std::make_shared<StickyMessage::Gate>();
  std::future<void> moving = gate->moving.get_future();
  QueueBlocker blocker;
  logger.info(StickyMessage(gate));
  gate->armed = true;
  // A burst behind the held queue: whatever growth it causes happens on this thread.
  std::promise<void> burstEnded;
  std::thread burst([&] {
    for (int index = 0; index < 300000; ++index) logger.info("burst record");
    burstEnded.set_value();
  });
  std::future<void> ended = burstEnded.get_future();
  for (int waited = 0; waited < 600; ++waited) {  // until a move of the sticky record or the end of the burst
    if (moving.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
    if (ended.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
  }
  std::promise<void> returned;
  std::thread other([&] {
    logger.info("other");
    returned.set_value();
  });
  const bool returnedWhileTheBurstRan =
      returned.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  gate->armed = false;
  gate->release.set_value();
  burst.join();
  other.join();
  blocker.release();
  ASSERT_TRUE(Logger::waitUntilHandled(std::chrono::seconds(120)));
  EXPECT_TRUE(returnedWhileTheBurstRan) << "a caller waited for another thread's growth of the queue";
  EXPECT_EQ(count->load(), 300002);
}

TEST_F(LoggerQueue, MemoryReturnsAfterABurst) {
  if (underSanitizer) {
    GTEST_SKIP() << "a sanitizer keeps its own shadow and bookkeeping of the burst's memory resident";
  }
  auto count = std::make_shared<std::atomic<long>>(0);
  const Logger logger = countingLogger(count);
  constexpr long records = 1000000;
  ASSERT_TRUE(Logger::waitUntilHandled());
  const long before = residentBytes();
  {
    QueueBlocker blocker;  // every record of the burst waits at once
    for (long index = 0; index < records; ++index) logger.info("burst record");
  }
  ASSERT_TRUE(Logger::waitUntilHandled(std::chrono::seconds(120)));
  const long after = residentBytes();
  EXPECT_EQ(count->load(), records);
  // A million records take well over 100 MB while queued; what stays is a few spare blocks.
  EXPECT_LT(after - before, 16L << 20) << "resident before " << (before >> 20) << " MB, after " << (after >> 20)
                                       << " MB";
}

// The record holds its logger's handler without a counted reference: a logger that goes
// away or replaces its handler keeps the old one alive until the records it queued have run.
TEST_F(LoggerQueue, AHandlerOutlivesTheRecordsOfALoggerThatLetItGo) {
  struct Lifetime {
    std::atomic<int> alive{0};
    std::atomic<int> handledByLiveHandler{0};
    std::atomic<int> handledByDeadHandler{0};
  };
  class WatchedHandler final : public LogHandlerBase {
   public:
    explicit WatchedHandler(std::shared_ptr<Lifetime> lifetime)
        : LogHandlerBase({}, Level::trace), lifetime_(std::move(lifetime)) {
      ++lifetime_->alive;
    }
    WatchedHandler(const WatchedHandler& other) : LogHandlerBase(other), lifetime_(other.lifetime_) {
      ++lifetime_->alive;
    }
    WatchedHandler& operator=(const WatchedHandler&) = delete;
    ~WatchedHandler() override {
      --lifetime_->alive;
      dead_ = true;
    }
    [[nodiscard]] std::shared_ptr<LogHandler> copy() const override { return std::make_shared<WatchedHandler>(*this); }

   private:
    void receive(const LogRecord&) const override {
      ++(dead_ ? lifetime_->handledByDeadHandler : lifetime_->handledByLiveHandler);
    }

    std::shared_ptr<Lifetime> lifetime_;
    bool dead_ = false;
  };

  auto lifetime = std::make_shared<Lifetime>();
  {
    QueueBlocker blocker;
    auto logger = std::make_unique<Logger>(
        "watched", [lifetime](const std::string&) { return std::make_shared<WatchedHandler>(lifetime); });
    logger->info("by the first handler");
    logger->setLogLevel(Level::debug);  // a value handler: the logger now holds a copy
    logger->info("by the copy");
    Logger copy = *logger;
    logger.reset();
    copy.info("through a copy of the logger");
    logger = std::make_unique<Logger>(std::move(copy));
    logger->logger.setHandler(std::make_shared<platform::logging::NoOpLogHandler>());
    EXPECT_EQ(lifetime->alive, 2);  // both handlers wait for their records
  }
  ASSERT_TRUE(Logger::waitUntilHandled());
  EXPECT_EQ(lifetime->handledByLiveHandler, 3);
  EXPECT_EQ(lifetime->handledByDeadHandler, 0);
  EXPECT_EQ(lifetime->alive, 0);  // and go once those have run
}

// A child made by fork() has the queue but not its thread: waiting there could only time out.
// The wait at exit is this same call. The child touches nothing the parent's threads may have
// held at the fork, and leaves with _Exit: a leak checker at its exit would take the memory of
// the parent's other threads for leaks.
TEST_F(LoggerQueue, AForkedChildDoesNotWaitForAQueueWithoutAThread) {
  const Logger logger = makeLogger();
  logger.info("before the fork");
  ASSERT_TRUE(Logger::waitUntilHandled());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::_Exit(Logger::waitUntilHandled(std::chrono::hours(1)) ? 1 : 0);
  // The bound only keeps the test from hanging.
  const int childDescriptor = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  pollfd ended{childDescriptor, POLLIN, 0};
  const bool endedInTime = childDescriptor >= 0 && ::poll(&ended, 1, 30000) == 1;
  if (!endedInTime) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(childDescriptor);
  ASSERT_TRUE(endedInTime) << "the child still waited for the queue after 30 s";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LoggerQueue, NoopDiscardsEverything) {
  EXPECT_EQ(Logger::noop().logger.label(), "noop");
  EXPECT_EQ(Logger::noop().logLevel(), Level::critical);
  std::atomic<bool> evaluated{false};
  Logger::noop().critical([&] {
    evaluated = true;
    return "x";
  });
  ASSERT_TRUE(Logger::waitUntilHandled());
  EXPECT_TRUE(evaluated);  // critical passes the level; the handler then discards it
}

using DrainAtExitDeathTest = testing::ExitDeathTest;

TEST_F(DrainAtExitDeathTest, EveryRecordLoggedBeforeExitArrives) {
  const std::filesystem::path output = folder_ / "records.txt";
  constexpr int count = 20000;
  EXPECT_EXIT(
      {
        const int descriptor = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const Logger logger("exit", [descriptor](const std::string&) { return fileHandler(descriptor); });
        for (int index = 0; index < count; ++index) logger.info([index] { return std::to_string(index); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream file(output);
  int expected = 0;
  for (std::string line; std::getline(file, line); ++expected) ASSERT_EQ(line, std::to_string(expected));
  EXPECT_EQ(expected, count);
}

TEST_F(DrainAtExitDeathTest, AMillionRecordsQueuedAtExitAllArrive) {
  static const std::filesystem::path output = folder_ / "count.txt";
  static auto count = std::make_shared<std::atomic<long>>(0);
  static constexpr long records = underSanitizer ? 100000 : 1000000;
  EXPECT_EXIT(
      {
        // Registered before the queue exists, so it runs after the queue's drain at exit.
        std::atexit([] { std::ofstream(output) << count->load(); });
        const Logger logger = countingLogger(count);
        for (long index = 0; index < records; ++index) logger.info("queued at exit");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  long arrived = -1;
  std::ifstream(output) >> arrived;
  EXPECT_EQ(arrived, records);
}

TEST_F(DrainAtExitDeathTest, AStuckHandlerDoesNotHoldExit) {
  EXPECT_EXIT(
      {
        const Logger logger("stuck", [](const std::string&) {
          return std::make_shared<RecordingHandler>("stuck", std::make_shared<std::vector<Received>>());
        });
        static std::promise<void> never;
        logger.info([] {
          never.get_future().wait();
          return "unreachable";
        });
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

// Past the exit bound static objects are being destroyed: no record may start then. The first
// record holds the queue beyond the bound and is let go by an exit handler that runs after it;
// the record behind it must not run, and neither must one logged from that exit handler.
TEST_F(DrainAtExitDeathTest, NoRecordRunsOnceTheExitBoundHasPassed) {
  static const std::filesystem::path output = folder_ / "records.txt";
  EXPECT_EXIT(
      {
        static std::promise<void> release;
        static const std::shared_future<void> released = release.get_future().share();
        static const int descriptor = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        static const Logger* logger = nullptr;
        // Registered before the queue exists, so it runs after the queue's drain at exit.
        std::atexit([] {
          release.set_value();
          logger->info("logged past the bound");
          loggingQueue().sync([] {});  // whatever the queue does next, it has done
          std::ofstream(output, std::ios::app) << "checked\n";
        });
        logger = new Logger("exit", [](const std::string&) { return fileHandler(descriptor); });  // kept for the exit handler
        logger->info([] {
          released.wait();
          return "held past the bound";
        });
        logger->info("queued behind it");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream file(output);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  EXPECT_THAT(lines, ::testing::ElementsAre("held past the bound", "checked"));
}

}  // namespace
}  // namespace TarvoLogging
