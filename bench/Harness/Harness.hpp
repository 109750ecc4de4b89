// How every benchmark here measures, so that its figures can be trusted side by side.
//
//   Comparison          named contenders timed in one process, interleaved round by round (the
//                       order rotates each round), each reported as the median over rounds of
//                       the time per operation, and as a ratio to the first contender added
//   CallComparison      the same for single calls: each call timed on its own, reported as the
//                       median and the 99th percentile over every call of every round, and their
//                       ratios to the first contender; the clock's cost is in every figure (not
//                       subtracted) and printed beside them
//   interleave          the round-robin both use, for benchmarks that measure in their own way
//   threadCpuNanoseconds  the CPU time a thread (this one by default) has used, for figures of
//                       CPU per item on a background thread
//   startSecondThread   a thread parked for the life of the process: the C library and
//                       shared_ptr skip atomics in a single-threaded process, which flatters
//                       locks and reference counts that every real user of the libraries pays
//   pinToCpu            keeps the calling thread on one CPU while it measures a caller's cost
//   clockCost           the cost of one read of the steady clock, printed beside per-call figures
//   printRatio          one "ratio:" line; bench/run.sh gathers them into the final table
//
// Environment: BENCH_ROUNDS (default 15), BENCH_BATCH_MS (default 2): the rounds, and how long
// one batch of a contender should take (its size is calibrated to that once, before the rounds);
// BENCH_CALLS: the calls per round of a CallComparison.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// Keeps a value alive in the optimiser's eyes without a store to memory.
template <typename T>
inline void doNotOptimize(T&& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

inline void startSecondThread() {
  static const bool started = [] {
    // Parked in pause(): no object of ours to destroy at exit while the thread waits on it.
    std::thread([] {
      for (;;) ::pause();
    }).detach();
    return true;
  }();
  (void)started;
}

// Best effort: a machine that refuses affinity still measures, only less steadily.
inline bool pinToCpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The value below which `fraction` of the values lie (nearest rank).
inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

inline long environmentNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  const long value = std::strtol(text, nullptr, 10);
  return value > 0 ? value : fallback;
}

// Nanoseconds for one steady_clock::now(), the median of a few thousand back-to-back reads.
inline double clockCost() {
  using Clock = std::chrono::steady_clock;
  std::vector<double> samples;
  for (int round = 0; round < 15; ++round) {
    constexpr int reads = 2000;
    const auto start = Clock::now();
    for (int index = 0; index < reads; ++index) doNotOptimize(Clock::now());
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / reads);
  }
  return median(samples);
}

// Visits every contender once per round, each round starting one contender further, so that
// none always runs first (after a pause) or last.
template <typename Contenders, typename Visit>
void interleave(Contenders& contenders, long rounds, Visit&& visit) {
  for (long round = 0; round < rounds; ++round) {
    for (std::size_t offset = 0; offset < contenders.size(); ++offset) {
      visit(contenders[(offset + static_cast<std::size_t>(round)) % contenders.size()]);
    }
  }
}

// CPU time used by a thread so far; 0 when the thread's clock cannot be read.
inline double threadCpuNanoseconds(pthread_t thread = pthread_self()) {
  clockid_t clock{};
  timespec now{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
  return 1e9 * static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec);
}

// "ratio: <title> | <contender> | <figure> | <reference> | <ratio>"
inline void printRatio(const std::string& title, const std::string& contender, const std::string& figure,
                       const std::string& reference, double ratio) {
  std::printf("ratio: %s | %s | %s | %s | %.2fx\n", title.c_str(), contender.c_str(), figure.c_str(),
              reference.c_str(), ratio);
  std::fflush(stdout);
}

class Comparison {
 public:
  // `batch(n)` performs n operations; the first contender added is the reference.
  using Batch = std::function<void(std::size_t)>;

  struct Result {
    std::string name;
    double medianNanoseconds = 0;  // per operation, median over rounds
    double lowNanoseconds = 0;     // the fastest round
    double highNanoseconds = 0;    // the slowest round
    double ratio = 0;              // median / the reference's median
  };

  // `batchMilliseconds`: how long one batch should take, for contenders whose batches carry a
  // fixed cost of their own (starting helper threads); 0 takes BENCH_BATCH_MS.
  explicit Comparison(std::string title, long batchMilliseconds = 0)
      : title_(std::move(title)), batchMilliseconds_(batchMilliseconds) {
    startSecondThread();
  }

  Comparison& add(std::string name, Batch batch) {
    contenders_.push_back({std::move(name), std::move(batch), 1, {}});
    return *this;
  }

  std::vector<Result> run() {
    using Clock = std::chrono::steady_clock;
    const long rounds = environmentNumber("BENCH_ROUNDS", 15);
    const double batchNanoseconds =
        1e6 * static_cast<double>(batchMilliseconds_ > 0 ? batchMilliseconds_ : environmentNumber("BENCH_BATCH_MS", 2));
    auto timeBatch = [](Contender& contender) {
      const auto start = Clock::now();
      contender.batch(contender.iterations);
      return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };
    for (Contender& contender : contenders_) {
      for (double elapsed = timeBatch(contender); elapsed < batchNanoseconds && contender.iterations < (1u << 30);
           elapsed = timeBatch(contender)) {
        contender.iterations *= elapsed < batchNanoseconds / 16 ? 8 : 2;
      }
    }
    interleave(contenders_, rounds, [&](Contender& contender) {
      contender.samples.push_back(timeBatch(contender) / static_cast<double>(contender.iterations));
    });

    std::vector<Result> results;
    for (Contender& contender : contenders_) {
      const auto [low, high] = std::minmax_element(contender.samples.begin(), contender.samples.end());
      results.push_back({contender.name, median(contender.samples), *low, *high, 0});
    }
    std::printf("== %s (%ld rounds, clock read %.1f ns)\n", title_.c_str(), rounds, clockCost());
    for (Result& result : results) {
      result.ratio = result.medianNanoseconds / results.front().medianNanoseconds;
      std::printf("  %-48s %10.2f ns/op  [%8.2f .. %8.2f]  %6.2fx\n", result.name.c_str(), result.medianNanoseconds,
                  result.lowNanoseconds, result.highNanoseconds, result.ratio);
    }
    for (std::size_t index = 1; index < results.size(); ++index) {
      char figure[64];
      std::snprintf(figure, sizeof figure, "%.2f ns/op", results[index].medianNanoseconds);
      printRatio(title_, results[index].name, figure, results.front().name, results[index].ratio);
    }
    return results;
  }

 private:
  struct Contender {
    std::string name;
    Batch batch;
    std::size_t iterations;
    std::vector<double> samples;
  };

  std::string title_;
  long batchMilliseconds_;
  std::vector<Contender> contenders_;
};

class CallComparison {
 public:
  struct Result {
    std::string name;
    double medianNanoseconds = 0;  // per call, over every timed call
    double p99Nanoseconds = 0;
    double medianRatio = 0;  // to the reference's median
    double p99Ratio = 0;     // to the reference's 99th percentile
  };

  // `callsPerRound`: calls of each contender per round (BENCH_CALLS overrides it).
  explicit CallComparison(std::string title, std::size_t callsPerRound = 20000)
      : title_(std::move(title)), callsPerRound_(static_cast<std::size_t>(environmentNumber(
                                      "BENCH_CALLS", static_cast<long>(callsPerRound)))) {
    startSecondThread();
  }

  // `call()` is one operation; `settle()`, untimed, runs after each contender's round (to let
  // background work finish, so that it does not burden the next contender). The first
  // contender added is the reference.
  template <typename Call>
  CallComparison& add(std::string name, Call call, std::function<void()> settle = {}) {
    auto timed = [call = std::move(call)](std::vector<double>& samples, std::size_t count) mutable {
      using Clock = std::chrono::steady_clock;
      for (std::size_t index = 0; index < count; ++index) {
        const auto start = Clock::now();
        call();
        const auto end = Clock::now();
        samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
      }
    };
    contenders_.push_back({std::move(name), std::move(timed), std::move(settle), {}});
    return *this;
  }

  std::vector<Result> run() {
    const long rounds = environmentNumber("BENCH_ROUNDS", 15);
    std::vector<double> warmUp;
    for (Contender& contender : contenders_) {  // one untimed round each: caches, buffers, threads
      warmUp.clear();
      warmUp.reserve(callsPerRound_);
      contender.timed(warmUp, callsPerRound_);
      if (contender.settle) contender.settle();
    }
    for (Contender& contender : contenders_) contender.samples.reserve(callsPerRound_ * static_cast<std::size_t>(rounds));
    interleave(contenders_, rounds, [&](Contender& contender) {
      contender.timed(contender.samples, callsPerRound_);
      if (contender.settle) contender.settle();
    });

    std::vector<Result> results;
    for (Contender& contender : contenders_) {
      results.push_back({contender.name, median(contender.samples), percentile(contender.samples, 0.99), 0, 0});
    }
    std::printf("== %s (%ld rounds x %zu calls each, clock read %.1f ns, included in every figure)\n", title_.c_str(),
                rounds, callsPerRound_, clockCost());
    for (Result& result : results) {
      result.medianRatio = result.medianNanoseconds / results.front().medianNanoseconds;
      result.p99Ratio = result.p99Nanoseconds / results.front().p99Nanoseconds;
      std::printf("  %-60s median %8.1f ns %6.2fx   p99 %8.1f ns %6.2fx\n", result.name.c_str(), result.medianNanoseconds,
                  result.medianRatio, result.p99Nanoseconds, result.p99Ratio);
    }
    for (std::size_t index = 1; index < results.size(); ++index) {
      char figure[64];
      std::snprintf(figure, sizeof figure, "%.1f ns", results[index].medianNanoseconds);
      printRatio(title_ + ", median per call", results[index].name, figure, results.front().name,
                 results[index].medianRatio);
      std::snprintf(figure, sizeof figure, "%.1f ns", results[index].p99Nanoseconds);
      printRatio(title_ + ", p99 per call", results[index].name, figure, results.front().name, results[index].p99Ratio);
    }
    return results;
  }

 private:
  struct Contender {
    std::string name;
    std::function<void(std::vector<double>&, std::size_t)> timed;
    std::function<void()> settle;
    std::vector<double> samples;
  };

  std::string title_;
  std::size_t callsPerRound_;
  std::vector<Contender> contenders_;
};

}  // namespace bench
