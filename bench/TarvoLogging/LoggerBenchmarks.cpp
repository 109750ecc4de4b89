// What a Logger.info record costs its caller (median and 99th percentile of single calls,
// beside spdlog's asynchronous logger in the same run), and how many records the logging
// queue drains per second into a handler that discards them.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "TarvoLogging/Core/Logger.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Passes the level test, then drops the record: the queue's own cost is what is measured.
class DiscardingHandler final : public TarvoLogging::LogHandler {
 public:
  using LogHandler::log;
  void log(TarvoLogging::Level, const TarvoLogging::Message& message, const std::optional<TarvoLogging::Metadata>&,
           std::string_view, std::string_view, std::string_view, unsigned) const override {
    benchmark::DoNotOptimize(message.data());
  }
  [[nodiscard]] std::optional<TarvoLogging::MetadataValue> metadataValue(std::string_view) const override {
    return std::nullopt;
  }
  void setMetadataValue(std::string_view, std::optional<TarvoLogging::MetadataValue>) override {}
  [[nodiscard]] TarvoLogging::Metadata metadata() const override { return {}; }
  void setMetadata(TarvoLogging::Metadata) override {}
  [[nodiscard]] TarvoLogging::Level logLevel() const override { return TarvoLogging::Level::trace; }
  void setLogLevel(TarvoLogging::Level) override {}
  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override { return std::make_shared<DiscardingHandler>(); }
};

TarvoLogging::Logger discardingLogger() {
  return TarvoLogging::Logger("bench", [](const std::string&) { return std::make_shared<DiscardingHandler>(); });
}

// What timing a call that does nothing reads: the two clock reads themselves.
double clockOverheadNanoseconds() {
  static const double overhead = [] {
    std::vector<double> nanoseconds;
    for (int index = 0; index < 200000; ++index) {
      const auto start = Clock::now();
      benchmark::ClobberMemory();
      const auto end = Clock::now();
      nanoseconds.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return nanoseconds[nanoseconds.size() / 2];
  }();
  return overhead;
}

// Times every call on its own and reports the median and the 99th percentile in ns, as read
// and without the clock's own cost (clock_ns); and the median of the mean call time over
// groups of 256 calls (group_median_ns).
template <typename Call>
void timeSingleCalls(benchmark::State& state, Call&& call, const std::function<void()>& settle) {
  constexpr std::size_t callsPerBatch = 100000;
  std::vector<double> nanoseconds;
  nanoseconds.reserve(callsPerBatch * 8);
  // One untimed batch first: both loggers then run with their buffers grown.
  for (std::size_t index = 0; index < callsPerBatch; ++index) call();
  settle();
  for (auto _ : state) {
    for (std::size_t index = 0; index < callsPerBatch; ++index) {
      const auto start = Clock::now();
      call();
      const auto end = Clock::now();
      nanoseconds.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    state.PauseTiming();
    settle();
    state.ResumeTiming();
  }
  // Calls timed in groups of 256: the clock's cost and granularity vanish from the mean.
  std::vector<double> groupMeans;
  for (int group = 0; group < 400; ++group) {
    const auto start = Clock::now();
    for (int index = 0; index < 256; ++index) call();
    groupMeans.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / 256);
    if (group % 100 == 99) settle();
  }
  settle();
  std::sort(groupMeans.begin(), groupMeans.end());
  state.counters["group_median_ns"] = groupMeans[groupMeans.size() / 2];

  std::sort(nanoseconds.begin(), nanoseconds.end());
  const double overhead = clockOverheadNanoseconds();
  state.counters["clock_ns"] = overhead;
  state.counters["median_ns"] = nanoseconds[nanoseconds.size() / 2];
  state.counters["p99_ns"] = nanoseconds[nanoseconds.size() * 99 / 100];
  state.counters["net_median_ns"] = nanoseconds[nanoseconds.size() / 2] - overhead;
  state.counters["net_p99_ns"] = nanoseconds[nanoseconds.size() * 99 / 100] - overhead;
  state.SetItemsProcessed(static_cast<std::int64_t>(nanoseconds.size()));
}

void TarvoLoggerInfoDeferred(benchmark::State& state) {
  const TarvoLogging::Logger logger = discardingLogger();
  timeSingleCalls(
      state, [&] { logger.info([] { return "benchmark message"; }); },
      [] { TarvoLogging::Logger::waitUntilHandled(std::chrono::seconds(60)); });
}
BENCHMARK(TarvoLoggerInfoDeferred)->Iterations(5)->Unit(benchmark::kMillisecond);

void TarvoLoggerInfoCapturingValues(benchmark::State& state) {
  const TarvoLogging::Logger logger = discardingLogger();
  int counter = 0;
  timeSingleCalls(
      state,
      [&] {
        ++counter;
        logger.info([counter] { return "record " + std::to_string(counter); },
                    [counter] { return TarvoLogging::Metadata{{"n", TarvoLogging::MetadataValue::convertible(counter)}}; });
      },
      [] { TarvoLogging::Logger::waitUntilHandled(std::chrono::seconds(60)); });
}
BENCHMARK(TarvoLoggerInfoCapturingValues)->Iterations(5)->Unit(benchmark::kMillisecond);

void SpdlogAsyncInfo(benchmark::State& state) {
  spdlog::init_thread_pool(8192, 1);
  auto sink = std::make_shared<spdlog::sinks::null_sink_mt>();
  auto logger = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                       spdlog::async_overflow_policy::block);
  timeSingleCalls(
      state, [&] { logger->info("benchmark message"); },
      [&] {
        // Wait until the pool's queue is empty again.
        while (spdlog::thread_pool()->queue_size() != 0) std::this_thread::yield();
      });
  spdlog::shutdown();
}
BENCHMARK(SpdlogAsyncInfo)->Iterations(5)->Unit(benchmark::kMillisecond);

// Records pile up behind a held queue; then the time until all are handled is measured.
void LoggingQueueDrain(benchmark::State& state) {
  const TarvoLogging::Logger logger = discardingLogger();
  const auto records = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::promise<void> release;
    TarvoLogging::loggingQueue().async([held = release.get_future().share()] { held.wait(); });
    for (std::size_t index = 0; index < records; ++index) logger.info([] { return "benchmark message"; });
    const auto start = Clock::now();
    release.set_value();
    TarvoLogging::Logger::waitUntilHandled(std::chrono::seconds(60));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(LoggingQueueDrain)->Arg(1000000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
