// Feedback logging: what the state difference of a reducer record costs on the logging queue,
// and what a logged reducer costs its caller when the record is below the level.
//
//   stateDiff of a 200-line state that differs in 3 lines, beside the two renderings alone
//   (the part of the work that is the describer's) and the line difference alone.
//   A reducer wrapped by logging() whose record is below the level, beside the same reducer
//   unwrapped, called from a pinned thread.
#include <cstdio>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "Harness/Harness.hpp"
#include "TarvoLogging/Core/Logger+Feedback.hpp"
#include "TarvoLogging/Core/TarvoLog.hpp"

namespace bench_fixtures {

struct Document {
  std::string title;
  std::vector<std::string> paragraphs;
  int revision = 0;
};
BOOST_DESCRIBE_STRUCT(Document, (), (title, paragraphs, revision))

struct Counter {
  int count = 0;
  std::string title = "counter";
};
BOOST_DESCRIBE_STRUCT(Counter, (), (count, title))

}  // namespace bench_fixtures

namespace {

using bench_fixtures::Counter;
using bench_fixtures::Document;

std::size_t lineCount(const std::string& text) {
  std::size_t count = 1;
  for (const char character : text) count += character == '\n';
  return count;
}

void stateDifference() {
  Document before{"Minutes", {}, 1};
  for (int index = 0; index < 194; ++index) before.paragraphs.push_back("paragraph " + std::to_string(index));
  Document after = before;
  after.paragraphs[20] = "paragraph 20, edited";
  after.paragraphs[120] = "paragraph 120, edited";
  after.revision = 2;

  const auto& describer = TarvoLogging::prettyDescriber();
  const std::string oldText = describer.describe(before, false);
  const std::string newText = describer.describe(after, false);
  std::printf("state: %zu lines, %zu bytes; difference: %zu lines\n", lineCount(oldText), oldText.size(),
              lineCount(TarvoLogging::renderingDiff(oldText, newText)));

  const platform::AnyValue oldState = before;
  const platform::AnyValue newState = after;
  bench::Comparison("stateDiff, 200 lines, 3 changed")
      .add("two renderings alone", [&](std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
          bench::doNotOptimize(describer.describe(oldState, false));
          bench::doNotOptimize(describer.describe(newState, false));
        }
      })
      .add("stateDiff (renderings and difference)", [&](std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) bench::doNotOptimize(TarvoLogging::stateDiff(oldState, newState));
      })
      .add("line difference of the renderings alone", [&](std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) bench::doNotOptimize(TarvoLogging::renderingDiff(oldText, newText));
      })
      .run();
}

void reducerBelowTheLevel() {
  bench::pinToCpu(0);
  // The bootstrapped handler's kind: its level is the process-wide one (debug until changed),
  // so trace records are below it.
  const TarvoLogging::Logger logger("bench", [](const std::string&) {
    return std::make_shared<TarvoLogging::TarvoLog>(TarvoLogging::TarvoLog::Handlers{});
  });
  const platform::Reducer<Counter, int> plain = [](const Counter& state, const int& event) {
    return Counter{state.count + event, state.title};
  };
  const platform::Reducer<Counter, int> logged = TarvoLogging::logging(logger, plain, TarvoLogging::Level::trace);

  Counter state;
  bench::Comparison("reducer call, record below the level")
      .add("plain reducer", [&](std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
          state = plain(state, 1);
          bench::doNotOptimize(state);
        }
      })
      .add("logged reducer", [&](std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
          state = logged(state, 1);
          bench::doNotOptimize(state);
        }
      })
      .run();
}

}  // namespace

int main() {
  bench::startSecondThread();
  stateDifference();
  reducerBelowTheLevel();
  return 0;
}
