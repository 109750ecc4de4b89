// Bindings: reads and writes reach the maker's functions every time, and a member binding
// writes the whole current value back with only that member replaced.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeclarativeUI/Binding.hpp"

namespace {

using platform::Binding;

struct Point {
  int x = 0;
  int y = 0;
  // Defaulted equality lets EXPECT_EQ compare whole points.
  friend bool operator==(const Point&, const Point&) = default;
};

// A source that counts how often the binding reads and writes it.
struct Source {
  Point point;
  int reads = 0;
  // Each value the binding wrote, in order, so a test can check both how many writes happened and
  // what each one carried.
  std::vector<Point> writes;

  // The binding captures this, so the Source must outlive every binding made from it.
  Binding<Point> binding() {
    return Binding<Point>([this] {
      ++reads;
      return point;
    },
                          [this](const Point& value) {
                            writes.push_back(value);
                            point = value;
                          });
  }
};

TEST(Binding, ReadsAndWritesGoToTheMakersFunctionsEachTime) {
  Source source;
  auto binding = source.binding();
  source.point = {1, 2};
  EXPECT_EQ(binding.value(), (Point{1, 2})) << "no copy is kept: the source changed after the binding was made";
  binding.setValue({3, 4});
  EXPECT_EQ(source.point, (Point{3, 4}));
  // Only value() read the source; setValue on a whole-value binding writes without reading.
  EXPECT_EQ(source.reads, 1);
}

TEST(Binding, TheProjectionIsTheBindingItself) {
  Source source;
  auto projected = source.binding().projectedValue();
  projected.setValue({5, 6});
  EXPECT_EQ(source.binding().value(), (Point{5, 6}));
}

struct MemberCase {
  const char* name;
  // Builds a member binding for x from a whole-point binding, by member pointer in one case and by
  // accessor pair in the other.
  std::function<Binding<int>(const Binding<Point>&)> project;
};

class MemberProjection : public testing::TestWithParam<MemberCase> {};

TEST_P(MemberProjection, ReadsTheMemberAndWritesTheWholeCurrentValueBack) {
  Source source;
  auto x = GetParam().project(source.binding());
  source.point = {1, 2};
  EXPECT_EQ(x.value(), 1);
  source.point.y = 7;  // changed behind the binding's back: the write must keep it
  x.setValue(9);
  // A member write reads the whole current point {1, 7}, replaces x with 9 and writes {9, 7} back
  // once.
  EXPECT_EQ(source.writes, std::vector<Point>{(Point{9, 7})}) << "one write of the whole value";
  EXPECT_EQ(source.point, (Point{9, 7}));
}

INSTANTIATE_TEST_SUITE_P(
    Binding, MemberProjection,
    testing::Values(MemberCase{"MemberPointer", [](const Binding<Point>& whole) { return whole.member(&Point::x); }},
                    MemberCase{"AccessorPair",
                               [](const Binding<Point>& whole) {
                                 return whole.member([](const Point& point) { return point.x; },
                                                     [](Point& point, const int& x) { point.x = x; });
                               }}),
    [](const testing::TestParamInfo<MemberCase>& param) { return std::string(param.param.name); });

TEST(Binding, MemberBindingsNest) {
  struct Line {
    Point from;
    Point to;
  };
  Line line{{1, 2}, {3, 4}};
  // Captures line by reference, so each write lands in the local variable.
  Binding<Line> whole([&line] { return line; }, [&line](const Line& value) { line = value; });
  auto toY = whole.member(&Line::to).member(&Point::y);
  // Reads the whole line, replaces to.y with 8 and writes the whole line back, so from stays {1,
  // 2}.
  toY.setValue(8);
  EXPECT_EQ(line.to, (Point{3, 8}));
  EXPECT_EQ(line.from, (Point{1, 2}));
  EXPECT_EQ(toY.value(), 8);
}

}  // namespace
