// The Logger's queue beside spdlog's asynchronous logger, like for like, in one process:
//
//   caller cost   each call timed on its own, the caller pinned to one CPU and both consumers
//                 free: the same message with one integer argument (spdlog formats it on the
//                 caller, the Logger defers the formatting to its queue), and a plain text
//                 longer than 15 characters (past the short-string buffer)
//   drain CPU     the consumer thread's CPU time per record while records come at 1,000,
//                 10,000 and 100,000 per second
//   drain rate    records per second from a held queue into a handler (sink) that discards
//   burst memory  resident memory before, during and after a burst of a million records
//
// Both consumers discard: a handler that passes the level and drops the record, a sink
// without a lock (spdlog's worker is the only thread that calls it).
#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Harness/Harness.hpp"
#include "TarvoLogging/Core/Logger.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// 35 characters: past the short-string buffer. An array, as a literal is, on both sides.
constexpr char plainText[] = "benchmark message without arguments";

// Passes the level test, then drops the record.
class DiscardingHandler final : public TarvoLogging::LogHandlerBase {
 public:
  DiscardingHandler() : LogHandlerBase({}, TarvoLogging::Level::trace) {}
  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override { return std::make_shared<DiscardingHandler>(); }

 private:
  void receive(const TarvoLogging::LogRecord& record) const override { bench::doNotOptimize(record.message.data()); }
};

// spdlog's side of the same: drops every message; while `hold` is set, the next message keeps
// the worker until `release`; the message numbered `stampAt` notes the time it arrived.
class DiscardingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  std::atomic<bool> hold{false};
  std::shared_future<void> release;
  std::atomic<long> messages{0};
  std::atomic<long> stampAt{-1};
  std::atomic<Clock::rep> stamp{0};
  std::atomic<double> stampCpu{0};  // the worker's CPU time then

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    bench::doNotOptimize(message.payload.data());
    if (hold.exchange(false)) release.wait();
    if (messages.fetch_add(1, std::memory_order_relaxed) + 1 == stampAt.load(std::memory_order_relaxed)) {
      stampCpu = bench::threadCpuNanoseconds();
      stamp = Clock::now().time_since_epoch().count();
    }
  }
  void flush_() override {}
};

struct Spdlog {
  pthread_t worker{};
  std::shared_ptr<DiscardingSink> sink = std::make_shared<DiscardingSink>();
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::async_logger> logger;

  explicit Spdlog(std::size_t queueSize) {
    std::promise<pthread_t> started;
    pool = std::make_shared<spdlog::details::thread_pool>(queueSize, 1,
                                                          [&started] { started.set_value(pthread_self()); });
    worker = started.get_future().get();
    logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::block);
  }
  // Until the worker has taken every message (polled: spdlog offers no wait).
  void settle() const {
    while (pool->queue_size() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
};

void settleLogger() { TarvoLogging::Logger::waitUntilHandled(std::chrono::seconds(60)); }

pthread_t drainThread() {
  pthread_t thread{};
  TarvoLogging::loggingQueue().sync([&thread] { thread = pthread_self(); });
  return thread;
}

// The calls, as the benchmark's lines name them.
//   with one integer: spdlog   logger->info("benchmark message {}", n)
//                     Logger   logger.info([n] { return fmt::format("benchmark message {}", n); })
//   plain text:       spdlog   logger->info("benchmark message without arguments")
//                     Logger   logger.info("benchmark message without arguments")
void callerCost(const TarvoLogging::Logger& logger, Spdlog& reference) {
  int counter = 0;
  bench::CallComparison("Caller, message with one integer argument")
      .add(
          "spdlog async logger (formats on the caller)",
          [&] { reference.logger->info("benchmark message {}", ++counter); }, [&] { reference.settle(); })
      .add(
          "Logger (formats on its queue)",
          [&] { logger.info([n = ++counter] { return fmt::format("benchmark message {}", n); }); }, settleLogger)
      .run();
  bench::CallComparison("Caller, plain text of 35 characters")
      .add(
          "spdlog async logger", [&] { reference.logger->info(plainText); }, [&] { reference.settle(); })
      .add(
          "Logger", [&] { logger.info(plainText); }, settleLogger)
      .run();
}

// Logs `count` records at `perSecond` (absolute deadlines, so late wake-ups do not slow the
// rate), lets the consumer finish, and returns its CPU time per record.
template <typename LogOne, typename Settle>
double consumerCpuPerRecord(pthread_t consumer, long perSecond, long count, LogOne&& logOne, Settle&& settle) {
  settle();
  const double before = bench::threadCpuNanoseconds(consumer);
  const auto period = std::chrono::nanoseconds(1'000'000'000 / perSecond);
  auto next = Clock::now();
  for (long index = 0; index < count; ++index) {
    next += period;
    const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(next);
    const timespec deadline{static_cast<time_t>(seconds.time_since_epoch().count()),
                            static_cast<long>((next - seconds).count())};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    logOne();
  }
  settle();
  return (bench::threadCpuNanoseconds(consumer) - before) / static_cast<double>(count);
}

void drainCpu(const TarvoLogging::Logger& logger, Spdlog& reference) {
  const pthread_t drain = drainThread();
  prctl(PR_SET_TIMERSLACK, 1000UL);  // pace 10 µs periods closely
  const long rounds = std::max(3L, bench::environmentNumber("BENCH_ROUNDS", 15) / 5);
  std::printf("== Consumer CPU per record at a steady rate (%ld rounds of 2,000 or more records each, medians)\n",
              rounds);
  for (const long perSecond : {1000L, 10000L, 100000L}) {
    const long count = std::max(2000L, perSecond / 2);  // at least 2 s at the lowest rate
    std::vector<double> tarvo;
    std::vector<double> spdlogSide;
    int counter = 0;
    std::vector<std::function<void()>> contenders{
        [&] {
          tarvo.push_back(consumerCpuPerRecord(
              drain, perSecond, count,
              [&] { logger.info([n = ++counter] { return fmt::format("benchmark message {}", n); }); }, settleLogger));
        },
        [&] {
          spdlogSide.push_back(consumerCpuPerRecord(
              reference.worker, perSecond, count, [&] { reference.logger->info("benchmark message {}", ++counter); },
              [&] { reference.settle(); }));
        }};
    bench::interleave(contenders, rounds, [](const std::function<void()>& measure) { measure(); });
    const double tarvoMedian = bench::median(tarvo);
    const double spdlogMedian = bench::median(spdlogSide);
    std::printf("  %6ld records/s: Logger drain thread %7.2f µs per record, spdlog worker %7.2f µs per record\n",
                perSecond, tarvoMedian / 1000, spdlogMedian / 1000);
    char title[96];
    char figure[64];
    std::snprintf(title, sizeof title, "Consumer CPU per record at %ld records/s", perSecond);
    std::snprintf(figure, sizeof figure, "%.2f µs", tarvoMedian / 1000);
    bench::printRatio(title, "Logger drain thread", figure, "spdlog async worker", tarvoMedian / spdlogMedian);
  }
  prctl(PR_SET_TIMERSLACK, 0UL);
}

// From the release of the held consumer until it handles the last record.
struct DrainTime {
  double seconds = 0;
  double cpuSeconds = 0;  // the consumer thread's CPU time in that span
};

DrainTime tarvoDrainTime(const TarvoLogging::Logger& logger, pthread_t drain, long records) {
  std::promise<void> release;
  TarvoLogging::loggingQueue().async([held = release.get_future().share()] { held.wait(); });
  for (long index = 0; index < records - 1; ++index) logger.info(plainText);
  std::atomic<Clock::rep> lastHandled{0};
  std::atomic<double> lastCpu{0};
  logger.info([&lastHandled, &lastCpu] {
    lastCpu = bench::threadCpuNanoseconds();
    lastHandled = Clock::now().time_since_epoch().count();
    return std::string(plainText);
  });
  const double cpuBefore = bench::threadCpuNanoseconds(drain);
  const auto start = Clock::now();
  release.set_value();
  settleLogger();
  return {std::chrono::duration<double>(Clock::duration(lastHandled.load()) - start.time_since_epoch()).count(),
          (lastCpu.load() - cpuBefore) / 1e9};
}

DrainTime spdlogDrainTime(Spdlog& reference, long records) {
  std::promise<void> release;
  reference.sink->release = release.get_future().share();
  reference.sink->stamp = 0;
  reference.sink->hold = true;
  reference.logger->info("hold");  // keeps the worker in the sink
  while (reference.pool->queue_size() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  for (long index = 0; index < records; ++index) reference.logger->info(plainText);
  reference.sink->stampAt = reference.sink->messages.load() + records + 1;  // the hold message counts once freed
  const double cpuBefore = bench::threadCpuNanoseconds(reference.worker);
  const auto start = Clock::now();
  release.set_value();
  while (reference.sink->stamp.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  return {std::chrono::duration<double>(Clock::duration(reference.sink->stamp.load()) - start.time_since_epoch()).count(),
          (reference.sink->stampCpu.load() - cpuBefore) / 1e9};
}

void drainRate(const TarvoLogging::Logger& logger, Spdlog& reference, long records) {
  const pthread_t drain = drainThread();
  const long rounds = std::max(5L, bench::environmentNumber("BENCH_ROUNDS", 15) / 2);
  std::vector<double> tarvo;
  std::vector<double> tarvoCpu;
  std::vector<double> spdlogSide;
  std::vector<double> spdlogCpu;
  auto measureTarvo = [&] {
    const DrainTime time = tarvoDrainTime(logger, drain, records);
    tarvo.push_back(time.seconds);
    tarvoCpu.push_back(time.cpuSeconds);
  };
  auto measureSpdlog = [&] {
    const DrainTime time = spdlogDrainTime(reference, records);
    spdlogSide.push_back(time.seconds);
    spdlogCpu.push_back(time.cpuSeconds);
  };
  std::vector<std::function<void()>> contenders{measureTarvo, measureSpdlog};
  bench::interleave(contenders, rounds, [](const std::function<void()>& measure) { measure(); });
  const double tarvoRate = static_cast<double>(records) / bench::median(tarvo);
  const double spdlogRate = static_cast<double>(records) / bench::median(spdlogSide);
  std::printf("== Drain rate from a held queue of %ld records into a discarding consumer (%ld rounds, medians)\n",
              records, rounds);
  const double tarvoCpuPerRecord = 1e9 * bench::median(tarvoCpu) / static_cast<double>(records);
  const double spdlogCpuPerRecord = 1e9 * bench::median(spdlogCpu) / static_cast<double>(records);
  std::printf("  Logger %.1f M records/s (its thread's CPU: %.1f ns per record), spdlog async %.1f M records/s (%.1f ns)\n",
              tarvoRate / 1e6, tarvoCpuPerRecord, spdlogRate / 1e6, spdlogCpuPerRecord);
  std::printf("  (the drain thread runs at utility priority: on a busy machine it gets less of a CPU than spdlog's)\n");
  char figure[64];
  std::snprintf(figure, sizeof figure, "%.1f M records/s", tarvoRate / 1e6);
  bench::printRatio("Drain of a held queue, wall time per record", "Logger drain thread", figure, "spdlog async worker",
                    spdlogRate / tarvoRate);
  std::snprintf(figure, sizeof figure, "%.1f ns (%.1f M records/s)", tarvoCpuPerRecord, 1e3 / tarvoCpuPerRecord);
  bench::printRatio("Drain of a held queue, consumer CPU per record", "Logger drain thread", figure,
                    "spdlog async worker", tarvoCpuPerRecord / spdlogCpuPerRecord);
}

long residentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  long size = 0;
  long resident = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// A million records queued at once behind a held queue, then drained: what the process keeps.
void burstMemory(const TarvoLogging::Logger& logger) {
  constexpr long records = 1000000;
  settleLogger();
  const long before = residentBytes();
  std::promise<void> release;
  TarvoLogging::loggingQueue().async([held = release.get_future().share()] { held.wait(); });
  for (long index = 0; index < records; ++index) logger.info(plainText);
  const long peak = residentBytes();
  release.set_value();
  settleLogger();
  const long after = residentBytes();
  constexpr double megabyte = 1 << 20;
  std::printf("== Resident memory around a burst of %ld records: before %.1f MB, queued %.1f MB, after %.1f MB\n",
              records, static_cast<double>(before) / megabyte, static_cast<double>(peak) / megabyte,
              static_cast<double>(after) / megabyte);
  char figure[96];
  std::snprintf(figure, sizeof figure, "%.1f MB (queued: %.1f MB)", static_cast<double>(after) / megabyte,
                static_cast<double>(peak) / megabyte);
  char reference[64];
  std::snprintf(reference, sizeof reference, "before: %.1f MB", static_cast<double>(before) / megabyte);
  bench::printRatio("Resident memory after a burst of 1,000,000 records", "Logger, once drained", figure, reference,
                    static_cast<double>(after) / static_cast<double>(before));
}

}  // namespace

int main() {
  bench::startSecondThread();
  constexpr long drainRecords = 200000;
  // Both consumers start before the caller is pinned: a thread inherits its creator's CPUs.
  const TarvoLogging::Logger logger("bench", [](const std::string&) { return std::make_shared<DiscardingHandler>(); });
  logger.info("start");
  settleLogger();
  Spdlog reference(drainRecords + 16);
  if (!bench::pinToCpu(sched_getcpu())) std::printf("(the caller could not be pinned to one CPU)\n");

  callerCost(logger, reference);
  drainCpu(logger, reference);
  drainRate(logger, reference, drainRecords);
  burstMemory(logger);
  reference.logger.reset();
  reference.pool.reset();
}
