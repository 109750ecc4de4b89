// Element throughput through the stream library, beside a plain loop doing the same arithmetic
// (the reference): a passthrough subject feeding map -> scan -> sink, the subject feeding a
// sink alone, the same chain once another thread has sent into it (so the sending thread no
// longer owns the subject's delivery and takes a compare-and-swap per element), and map ->
// scan -> share() with four subscribers (figures per element and subscriber). All on the
// calling thread, after a second thread was started, so every atomic and lock costs what it
// costs in a real program.
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "Harness/Harness.hpp"
#include "Streams/Streams.hpp"

namespace {

using platform::AnyCancellable;
using platform::PassthroughSubject;

constexpr std::int64_t subscribers = 4;

auto doubled() {
  return platform::map([](std::int64_t value) { return value * 2; });
}
auto summed() {
  return platform::scan(std::int64_t{0}, [](std::int64_t sum, std::int64_t value) { return sum + value; });
}

// The same arithmetic without the library: double, running sum, add into a total.
void plainLoop(std::size_t elements, std::int64_t consumers, std::int64_t& total) {
  std::int64_t sum = 0;
  for (std::size_t index = 0; index < elements; ++index) {
    std::int64_t value = static_cast<std::int64_t>(index);
    bench::doNotOptimize(value);
    sum += value * 2;
    for (std::int64_t consumer = 0; consumer < consumers; ++consumer) {
      std::int64_t seen = sum;
      bench::doNotOptimize(seen);
      total += seen;
    }
  }
}

}  // namespace

int main() {
  std::int64_t total = 0;

  {
    PassthroughSubject<std::int64_t> chained;
    auto chain = chained | doubled() | summed() | platform::sink([&](const std::int64_t& value) { total += value; });
    PassthroughSubject<std::int64_t> direct;
    auto alone = direct | platform::sink([&](const std::int64_t& value) { total += value; });
    PassthroughSubject<std::int64_t> shared;
    auto sharedChain = shared | doubled() | summed() | platform::sink([&](const std::int64_t& value) { total += value; });
    shared.send(0);
    std::thread([&] { shared.send(0); }).join();

    bench::Comparison("Streams: one element, subject -> map -> scan -> sink")
        .add("plain loop, same arithmetic", [&](std::size_t count) { plainLoop(count, 1, total); })
        .add("subject -> map -> scan -> sink",
             [&](std::size_t count) {
               for (std::size_t index = 0; index < count; ++index) chained.send(static_cast<std::int64_t>(index));
             })
        .add("subject -> sink",
             [&](std::size_t count) {
               for (std::size_t index = 0; index < count; ++index) direct.send(static_cast<std::int64_t>(index));
             })
        .add("subject -> map -> scan -> sink, sent from two threads before",
             [&](std::size_t count) {
               for (std::size_t index = 0; index < count; ++index) shared.send(static_cast<std::int64_t>(index));
             })
        .run();
  }

  {
    PassthroughSubject<std::int64_t> subject;
    auto shared = subject | doubled() | summed() | platform::share();
    std::vector<AnyCancellable> sinks;
    for (std::int64_t index = 0; index < subscribers; ++index) {
      sinks.push_back(shared | platform::sink([&](const std::int64_t& value) { total += value; }));
    }
    // One operation is one element reaching one subscriber.
    const auto elementsFor = [](std::size_t deliveries) { return (deliveries + subscribers - 1) / subscribers; };
    bench::Comparison("Streams: per element and subscriber, map -> scan -> share() with 4 subscribers")
        .add("plain loop, same arithmetic", [&](std::size_t count) { plainLoop(elementsFor(count), subscribers, total); })
        .add("subject -> map -> scan -> share -> 4 sinks",
             [&](std::size_t count) {
               const std::size_t elements = elementsFor(count);
               for (std::size_t index = 0; index < elements; ++index) subject.send(static_cast<std::int64_t>(index));
             })
        .run();
  }

  bench::doNotOptimize(total);
  return 0;
}
