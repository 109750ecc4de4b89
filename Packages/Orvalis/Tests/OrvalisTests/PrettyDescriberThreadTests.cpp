/*
 * Checks that one const PrettyDescriber can serve four threads at once. Each thread describes the
 * same AnyValue holding 50 points, and every result must equal the text the main thread produced
 * first.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Orvalis/PrettyDescriber.hpp"

namespace {

struct Point {
  int x = 0;
  int y = 0;
};
BOOST_DESCRIBE_STRUCT(Point, (), (x, y))

}  // namespace

TEST(PrettyDescriberThreads, OneDescriberServesSeveralThreadsAtOnce) {
  const Orvalis::PrettyDescriber describer(Orvalis::PrettyFormatter::multiline(4), Orvalis::TimeZone::utc(),
                                           std::make_shared<Orvalis::DefaultMirrorProvider>());
  const std::vector<Point> points(50, Point{1, 2});
  const platform::AnyValue value(points);
  const std::string expected = describer.describe(value, false);
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  // Each lambda captures its own result slot by reference, so the threads write separate strings
  // and share only the describer and the value.
  for (auto& result : results) threads.emplace_back([&] { result = describer.describe(value, false); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}
