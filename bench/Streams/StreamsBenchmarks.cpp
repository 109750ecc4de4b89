// Element throughput through the stream library: a subject feeding a sink directly, and
// through a map / scan / share chain with one or more subscribers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Streams/Streams.hpp"

namespace {

using platform::AnyCancellable;
using platform::PassthroughSubject;

void subjectToSink(benchmark::State& state) {
  PassthroughSubject<std::int64_t> subject;
  std::int64_t total = 0;
  auto cancellable = subject | platform::sink([&](const std::int64_t& value) { total += value; });
  std::int64_t value = 0;
  for (auto _ : state) subject.send(value++);
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(subjectToSink);

void mapScanShareChain(benchmark::State& state) {
  PassthroughSubject<std::int64_t> subject;
  auto chain = subject | platform::map([](std::int64_t value) { return value * 2; }) |
               platform::scan(std::int64_t{0}, [](std::int64_t sum, std::int64_t value) { return sum + value; }) |
               platform::share();
  std::vector<AnyCancellable> subscribers;
  std::int64_t total = 0;
  for (std::int64_t index = 0; index < state.range(0); ++index) {
    subscribers.push_back(chain | platform::sink([&](const std::int64_t& value) { total += value; }));
  }
  std::int64_t value = 0;
  for (auto _ : state) subject.send(value++);
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(mapScanShareChain)->Arg(1)->Arg(4);

}  // namespace
