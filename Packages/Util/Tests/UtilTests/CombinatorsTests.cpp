/*
 * Tests for the Util combinators and small helpers: wrapped functions with optional before and
 * after hooks, constant and flatten, catching and tryMap over Util::Result, chained reducers,
 * pairing of sequences, emptiness checks, dispatch interval conversions and the with helper. Each
 * test builds its subject from lambdas that record into a local vector or counter. It then
 * compares the recorded order and the returned values against literal expectations. The tests
 * share no state, and every captured reference points at a local of the same test.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Util/Combinators.hpp"
#include "Util/DispatchTime.hpp"
#include "Util/With.hpp"

namespace {

using platform::DispatchTimeInterval;

TEST(Wrapped, WithoutHooksBehavesAsTheFunction) {
  // With no hooks, wrapped is checked for both a one-argument and a two-argument std::function.
  const auto square = Util::wrapped(std::function<int(int)>([](int x) { return x * x; }));
  EXPECT_EQ(square(7), 49);
  const auto add = Util::wrapped(std::function<int(int, int)>([](int a, int b) { return a + b; }));
  EXPECT_EQ(add(2, 3), 5);
}

// The before hook receives the argument and the after hook receives the argument and the result,
// so each call contributes three entries in before, body, after order.
TEST(Wrapped, HooksRunAroundEachCallAndAfterSeesTheReturnedValue) {
  std::vector<std::string> calls;
  const auto f = Util::wrapped(
      std::function<int(int)>([&](int x) {
        calls.push_back("f " + std::to_string(x));
        return x + 1;
      }),
      [&](const int& x) { calls.push_back("before " + std::to_string(x)); },
      [&](const int& x, const int& result) { calls.push_back("after " + std::to_string(x) + " " + std::to_string(result)); });
  EXPECT_EQ(f(1), 2);
  EXPECT_EQ(f(5), 6);
  EXPECT_EQ(calls, (std::vector<std::string>{"before 1", "f 1", "after 1 2", "before 5", "f 5", "after 5 6"}));
}

// Passing nullptr as the after hook is accepted, and only the before hook records; the
// two-argument form hands both arguments to it separately.
TEST(Wrapped, TwoArgumentFormPassesBothArgumentsToTheHooks) {
  std::vector<std::string> calls;
  const auto f = Util::wrapped(
      std::function<std::string(std::string, int)>([](std::string text, int times) {
        std::string result;
        // Repeats text times times, so "ab" with 2 gives "abab".
        for (int i = 0; i < times; ++i) result += text;
        return result;
      }),
      [&](const std::string& text, const int& times) { calls.push_back("before " + text + std::to_string(times)); },
      nullptr);
  EXPECT_EQ(f("ab", 2), "abab");
  EXPECT_EQ(calls, (std::vector<std::string>{"before ab2"}));
}

// After captured.reset the shared int lives on only through the lambda inside f, so f(2) still
// gives 2 * 3 = 6; assigning nullptr to f releases that copy and the weak pointer expires.
TEST(Wrapped, KeepsWhatItWasBuiltFromAlive) {
  auto captured = std::make_shared<int>(3);
  std::weak_ptr<int> watch = captured;
  auto f = Util::wrapped(std::function<int(int)>([captured](int x) { return x * *captured; }));
  captured.reset();
  EXPECT_EQ(f(2), 6);
  f = nullptr;
  EXPECT_TRUE(watch.expired());
}

// The argument is ignored whatever its type: an int and a string both give "same".
TEST(Constant, ReturnsEqualValuesWhateverTheArgument) {
  const auto always = Util::constant(std::string("same"));
  EXPECT_EQ(always(1), "same");
  EXPECT_EQ(always(std::string("x")), "same");
}

// The outer function is not cached: each call invokes it again, so two calls leave outerCalls at
// 2, and f(3) returns the inner lambda's 3 * 2 = 6.
TEST(Flatten, CallsTheOuterFunctionOnEveryCall) {
  int outerCalls = 0;
  const auto f = Util::flatten([&](int x) {
    ++outerCalls;
    return [x] { return x * 2; };
  });
  EXPECT_EQ(f(2), 4);
  EXPECT_EQ(f(3), 6);
  EXPECT_EQ(outerCalls, 2);
}

TEST(Catching, MapsAThrownErrorAndSkipsMapErrorOnSuccess) {
  int mapped = 0;
  // Rethrowing the exception_ptr is the only way to reach the exception and read what() as the
  // failure value.
  const auto mapError = [&](std::exception_ptr error) {
    ++mapped;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& exception) {
      return std::string(exception.what());
    }
  };
  // On success mapError is never invoked, so mapped stays 0.
  const auto success = Util::catching(mapError, [] { return 5; });
  ASSERT_TRUE(success.isSuccess());
  EXPECT_EQ(*success.successValue(), 5);
  EXPECT_EQ(mapped, 0);

  // The trailing return type gives the throwing lambda the same int result type as the succeeding
  // one.
  const auto failure = Util::catching(mapError, []() -> int { throw std::runtime_error("broken"); });
  ASSERT_FALSE(failure.isSuccess());
  EXPECT_EQ(*failure.failureValue(), "broken");
  EXPECT_EQ(mapped, 1);
}

TEST(TryMap, OnAFailureCallsNeitherCallable) {
  using Outcome = Util::Result<int, std::string>;
  int calls = 0;
  const auto mapError = [&](std::exception_ptr) {
    ++calls;
    return std::string("mapped");
  };
  // A failure passes through unchanged, and neither mapError nor the transform runs, so calls
  // stays 0.
  const auto kept = Outcome::failure("original").tryMap(mapError, [&](int x) {
    ++calls;
    return x * 2.0;
  });
  EXPECT_EQ(*kept.failureValue(), "original");
  EXPECT_EQ(calls, 0);

  // On success the transform's double result replaces the int: 4 * 2.5 = 10.0.
  const auto doubled = Outcome::success(4).tryMap(mapError, [](int x) { return x * 2.5; });
  EXPECT_EQ(*doubled.successValue(), 10.0);
  // A throwing transform turns into a failure through mapError, which is the only callable counted
  // here, so calls ends at 1.
  const auto thrown = Outcome::success(4).tryMap(mapError, [](int) -> double { throw std::logic_error("no"); });
  EXPECT_EQ(*thrown.failureValue(), "mapped");
  EXPECT_EQ(calls, 1);
}

TEST(CombineReducers, EveryStepSeesTheOriginalStateAndTheAccumulatedOne) {
  const Util::Reducer<int, int> first = [](const int& state, const int& event) { return state + event; };
  // With no further steps the combined reducer returns what first gives: 10 + 1 = 11.
  EXPECT_EQ((Util::combineReducers<int, int>(first, {})(10, 1)), 11);

  std::vector<std::pair<int, int>> seen;
  const auto combined = Util::combineReducers<int, int>(
      first, {[&](const int& original, const int& accumulated, const int& event) {
                seen.emplace_back(original, accumulated);
                return accumulated * event;
              },
              [&](const int& original, const int& accumulated, const int&) {
                seen.emplace_back(original, accumulated);
                return accumulated - original;
              }});
  EXPECT_EQ(combined(10, 2), 14);  // (10 + 2) * 2 - 10
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{10, 12}, {10, 24}}));
}

// Elements are paired in order, and an odd count leaves a final pair whose second is nullopt.
TEST(Pairs, PairsEvenWithOddOffsetsAndPadsAnOddCount) {
  using Pairs = std::vector<std::pair<int, std::optional<int>>>;
  const std::pair<std::vector<int>, Pairs> rows[] = {
      {{}, {}},
      {{1}, {{1, std::nullopt}}},
      {{1, 2}, {{1, 2}}},
      {{1, 2, 3}, {{1, 2}, {3, std::nullopt}}},
      {{1, 2, 3, 4}, {{1, 2}, {3, 4}}},
  };
  for (const auto& [input, expected] : rows) EXPECT_EQ(Util::pairs(input), expected) << input.size() << " elements";
  const std::set<std::string> words{"a", "b", "c"};
  // The same pairing works on a std::set in its iteration order, so {"a", "b", "c"} ends with the
  // pair ("c", nullopt).
  EXPECT_EQ(Util::pairs(words).back().first, "c");
}

// isNotEmpty is checked on a vector, a string and a map.
TEST(IsNotEmpty, OfCollections) {
  EXPECT_FALSE(Util::isNotEmpty(std::vector<int>{}));
  EXPECT_TRUE(Util::isNotEmpty(std::string("x")));
  EXPECT_FALSE(Util::isNotEmpty(std::map<int, int>{}));
}

// Each unit is converted to seconds, for example 1500 ms to 1.5 and 250 µs to 0.00025, while never
// has no length and gives nullopt.
TEST(DispatchTime, TimeIntervalInSecondsForEveryUnit) {
  const std::pair<DispatchTimeInterval, std::optional<double>> rows[] = {
      {DispatchTimeInterval::seconds(3), 3.0},
      {DispatchTimeInterval::milliseconds(1500), 1.5},
      {DispatchTimeInterval::microseconds(250), 0.00025},
      {DispatchTimeInterval::nanoseconds(2'000'000'000), 2.0},
      {DispatchTimeInterval::never(), std::nullopt},
  };
  for (const auto& [interval, seconds] : rows) EXPECT_EQ(Util::timeInterval(interval), seconds);
}

// minutes multiplies by 60 and accepts negatives; limit * 60 still fits in int64, one more minute
// would not, so the result clamps to the int64 maximum and the mirrored negative case clamps to
// the minimum.
TEST(DispatchTime, MinutesAreSecondsAndSaturateOutsideTheRange) {
  EXPECT_EQ(Util::minutes(2), DispatchTimeInterval::seconds(120));
  EXPECT_EQ(Util::minutes(-1), DispatchTimeInterval::seconds(-60));
  constexpr std::int64_t limit = 153'722'867'280'912'930;
  EXPECT_EQ(Util::minutes(limit), DispatchTimeInterval::seconds(limit * 60));
  EXPECT_EQ(Util::minutes(limit + 1), DispatchTimeInterval::seconds(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(Util::minutes(-limit - 1), DispatchTimeInterval::seconds(std::numeric_limits<std::int64_t>::min()));
}

// Gives the with test an object type reached through a shared_ptr.
struct Thing : platform::Object {
  int value = 0;
};

// For value types with changes a copy and leaves the original alone; for a shared_ptr it returns
// the same pointer, so the change is visible through thing.
TEST(With, ChangesACopyOfAValueAndTheObjectItself) {
  const platform::CGRect rect{{1, 2}, {3, 4}};
  const auto moved = Util::with(rect, [](platform::CGRect& copy) { copy.origin.x = 10; });
  EXPECT_EQ(moved.origin.x, 10);
  EXPECT_EQ(rect.origin.x, 1);

  const std::vector<int> numbers{1};
  EXPECT_EQ(Util::with(numbers, [](std::vector<int>& copy) { copy.push_back(2); }).size(), 2U);
  EXPECT_EQ(numbers.size(), 1U);

  const auto thing = std::make_shared<Thing>();
  const auto returned = Util::with(thing, [](std::shared_ptr<Thing>& same) { same->value = 5; });
  EXPECT_EQ(returned, thing);
  EXPECT_EQ(thing->value, 5);
}

// An exception from the callable propagates out of with, and the static_asserts pin the With
// concept to false for int and true for std::set<int>.
TEST(With, AFailingCallablePassesItsErrorOn) {
  const platform::CGSize size{1, 1};
  EXPECT_THROW((void)Util::with(size, [](platform::CGSize&) { throw std::runtime_error("refused"); }),
               std::runtime_error);
  static_assert(!Util::With<int>);
  static_assert(Util::With<std::set<int>>);
}

}  // namespace
