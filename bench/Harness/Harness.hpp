// How every benchmark here measures, so that its figures can be trusted side by side.
//
//   Comparison          named contenders timed in one process, interleaved round by round (the
//                       order rotates each round), each reported as the median over rounds of
//                       the time per operation, and as a ratio to the first contender added
//   startSecondThread   a thread parked for the life of the process: the C library and
//                       shared_ptr skip atomics in a single-threaded process, which flatters
//                       locks and reference counts that every real user of the libraries pays
//   pinToCpu            keeps the calling thread on one CPU while it measures a caller's cost
//   clockCost           the cost of one read of the steady clock, printed beside per-call figures
//   printRatio          one "ratio:" line; bench/run.sh gathers them into the final table
//
// Environment: BENCH_ROUNDS (default 15), BENCH_BATCH_MS (default 2): the rounds, and how long
// one batch of a contender should take (its size is calibrated to that once, before the rounds).
#pragma once

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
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
    std::thread([] {
      // Never destroyed: destroying a condition variable a thread waits on blocks exit.
      static auto* mutex = new std::mutex;
      static auto* never = new std::condition_variable;
      std::unique_lock lock(*mutex);
      never->wait(lock, [] { return false; });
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

  explicit Comparison(std::string title) : title_(std::move(title)) { startSecondThread(); }

  Comparison& add(std::string name, Batch batch) {
    contenders_.push_back({std::move(name), std::move(batch), 1, {}});
    return *this;
  }

  std::vector<Result> run() {
    using Clock = std::chrono::steady_clock;
    const long rounds = environmentNumber("BENCH_ROUNDS", 15);
    const double batchNanoseconds = 1e6 * static_cast<double>(environmentNumber("BENCH_BATCH_MS", 2));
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
    for (long round = 0; round < rounds; ++round) {
      for (std::size_t offset = 0; offset < contenders_.size(); ++offset) {
        Contender& contender = contenders_[(offset + static_cast<std::size_t>(round)) % contenders_.size()];
        contender.samples.push_back(timeBatch(contender) / static_cast<double>(contender.iterations));
      }
    }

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
  std::vector<Contender> contenders_;
};

}  // namespace bench
