/*
 * Tests the reflection layer, in which an AnyValue wraps a value of any type and yields a Mirror
 * with an optional display style, labelled children, several texts and a tree dump. Fixture types
 * in geometry cover each way a type is recognised: Boost.Describe structs and enums, payload enums
 * through a hidden-friend reflectEnumCase, classes with their own description methods, polymorphic
 * interfaces and shared_ptr object graphs. The larger tests are tables looped under SCOPED_TRACE,
 * so a failing row reports its name. Other tests compare double formatting with std::to_chars and
 * check type queries through as and is. They also cover child and borrowed-view lifetimes,
 * cycle-aware dumping and URL resolution.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Reflection/Reflection.hpp"

using platform::AnyValue;
using platform::DisplayStyle;
using platform::Mirror;

namespace geometry {

// Its mirror is a structure whose children are labelled x then y, in the order the describe macro
// lists them.
struct Point {
  int x = 0;
  int y = 0;
};
// The empty base list means no inherited members appear among the children.
BOOST_DESCRIBE_STRUCT(Point, (), (x, y))

enum class Color { red, green };
// Each described enumerator lets a Color print as its own name, so green shows as "green".
BOOST_DESCRIBE_ENUM(Color, red, green)

// An enumeration with payloads, the way the suite writes them: named cases, factories.
class Event {
 public:
  // The count becomes the single payload, so the mirror has one child labelled "tapped" and the
  // text is "tapped(3)".
  static Event tapped(int count) { return Event("tapped", AnyValue(count)); }
  // Both coordinates go into one tuple payload, which prints as a parenthesised list: "moved(1,
  // 2)".
  static Event moved(int x, int y) { return Event("moved", AnyValue(std::tuple(x, y))); }
  // With no payload the case prints as its bare name and its mirror has no children.
  static Event reset() { return Event("reset", std::nullopt); }
  // As a hidden friend this is found only through argument-dependent lookup on Event; it returns
  // the case name, which also labels the payload child.
  friend platform::EnumCase reflectEnumCase(const Event& event) { return {event.name_, event.payload_}; }

 private:
  // Private, so every Event comes from one of the named factories above.
  Event(std::string name, std::optional<AnyValue> payload) : name_(std::move(name)), payload_(std::move(payload)) {}
  std::string name_;
  std::optional<AnyValue> payload_;
};

// The same kind of type keeping its cases in a std::variant.
class Shape {
 public:
  // Alternative index 0 pairs with the first name given to enumCaseOf, which yields "circle(1.5)";
  // reordering Storage without reordering that name list would mislabel every case.
  static Shape circle(double radius) { return Shape(Storage(std::in_place_index<0>, radius)); }
  static Shape rectangle(int width, int height) { return Shape(Storage(std::in_place_index<1>, std::tuple(width, height))); }
  // The std::monostate alternative carries nothing, so this case prints as the bare "empty".
  static Shape empty() { return Shape(Storage(std::in_place_index<2>)); }
  friend platform::EnumCase reflectEnumCase(const Shape& shape) {
    // Names are listed by variant alternative index; the expected texts circle, rectangle and
    // empty show the index-to-name pairing.
    return platform::enumCaseOf(shape.storage_, {"circle", "rectangle", "empty"});
  }

 private:
  using Storage = std::variant<double, std::tuple<int, int>, std::monostate>;
  explicit Shape(Storage storage) : storage_(std::move(storage)) {}
  Storage storage_;
};

// Described with no members, it still has the structure style and zero children, so its mirror is
// not bare.
struct Empty {};
BOOST_DESCRIBE_STRUCT(Empty, (), ())

struct Named {
  // Named is not described, so its mirror is bare; only its texts come from these two methods.
  std::string description() const { return "named!"; }
  std::string debugDescription() const { return "Named(debug)"; }
};

// Pure virtual, so values reach it only as a base subobject or through a pointer; the tests use it
// for base lookups and dynamic type names.
struct Interface {
  virtual ~Interface() = default;
  virtual int answer() const = 0;
};

// Only value is described, and with no bases listed Interface contributes no children.
struct Adopter : Interface {
  int answer() const override { return 42; }
  int value = 1;
};
BOOST_DESCRIBE_STRUCT(Adopter, (), (value))

struct Marker {
  virtual ~Marker() = default;
};

// Adopts Marker beside Interface: seen through an Interface pointer, only its dynamic type
// tells that it is a Marker too.
struct MarkedAdopter : Adopter, Marker {};

// Node links through shared_ptr, so two nodes can point at each other and form a cycle for the
// dump test.
class Node {
 public:
  explicit Node(std::string name) : name_(std::move(name)) {}
  void link(std::shared_ptr<Node> next) { next_ = std::move(next); }
  // Dropping next_ is the only way to break a cycle and let both nodes be freed.
  void unlink() { next_.reset(); }

 private:
  std::string name_;
  std::shared_ptr<Node> next_;
  // Placed inside the class so the macro can name private members; children are labelled with the
  // raw names name_ and next_.
  BOOST_DESCRIBE_CLASS(Node, (), (), (), (name_, next_))
};

}  // namespace geometry

namespace {

// A style of nullopt means no display style; empty labels and childTexts mean the mirror has no
// children.
struct StyleCase {
  const char* name;
  AnyValue value;
  std::optional<DisplayStyle> style;
  std::vector<std::optional<std::string>> labels;
  std::vector<std::string> childTexts;
};

// Collection elements have no label, so their entries are nullopt.
std::vector<std::optional<std::string>> labelsOf(const Mirror& mirror) {
  std::vector<std::optional<std::string>> labels;
  for (const auto& child : mirror.children()) labels.push_back(child.label);
  return labels;
}

// debugText quotes strings, so a child "a" is recorded as "\"a\"".
std::vector<std::string> childTextsOf(const Mirror& mirror) {
  std::vector<std::string> texts;
  for (const auto& child : mirror.children()) texts.push_back(child.value.debugText());
  return texts;
}

}  // namespace

TEST(Reflection, BuiltInMirrorsHaveTheirStyleAndChildren) {
  using Labels = std::vector<std::optional<std::string>>;
  using Texts = std::vector<std::string>;
  const auto none = std::nullopt;
  // A set {2, 1} yields children "1", "2" in sorted order. A map entry is one unlabelled key/value
  // tuple, a null next_ shows as "nil", and a null shared_ptr gets the optional style with no
  // children.
  const std::vector<StyleCase> cases = {
      {"int", AnyValue(5), none, {}, {}},
      {"double", AnyValue(1.5), none, {}, {}},
      {"bool", AnyValue(true), none, {}, {}},
      {"string", AnyValue("text"), none, {}, {}},
      {"present optional", AnyValue(std::optional<int>(5)), DisplayStyle::optional, Labels{"some"}, Texts{"5"}},
      {"absent optional", AnyValue(std::optional<int>()), DisplayStyle::optional, {}, {}},
      {"vector", AnyValue(std::vector<int>{3, 1}), DisplayStyle::collection, Labels{none, none}, Texts{"3", "1"}},
      {"list", AnyValue(std::list<std::string>{"a"}), DisplayStyle::collection, Labels{none}, Texts{"\"a\""}},
      {"vector<bool>", AnyValue(std::vector<bool>{true, false}), DisplayStyle::collection, Labels{none, none},
       Texts{"true", "false"}},
      {"set", AnyValue(std::set<int>{2, 1}), DisplayStyle::set, Labels{none, none}, Texts{"1", "2"}},
      {"unordered set", AnyValue(std::unordered_set<int>{7}), DisplayStyle::set, Labels{none}, Texts{"7"}},
      {"map", AnyValue(std::map<std::string, int>{{"a", 1}}), DisplayStyle::dictionary, Labels{none},
       Texts{"(\"a\", 1)"}},
      {"unordered map", AnyValue(std::unordered_map<int, int>{{1, 2}}), DisplayStyle::dictionary, Labels{none},
       Texts{"(1, 2)"}},
      {"pair", AnyValue(std::pair(1, std::string("b"))), DisplayStyle::tuple, Labels{".0", ".1"},
       Texts{"1", "\"b\""}},
      {"tuple", AnyValue(std::tuple(1, 2.5, true)), DisplayStyle::tuple, Labels{".0", ".1", ".2"},
       Texts{"1", "2.5", "true"}},
      {"record", AnyValue(geometry::Point{1, 2}), DisplayStyle::structure, Labels{"x", "y"}, Texts{"1", "2"}},
      {"enum", AnyValue(geometry::Color::green), DisplayStyle::enumeration, {}, {}},
      {"payload enum", AnyValue(geometry::Event::tapped(3)), DisplayStyle::enumeration, Labels{"tapped"},
       Texts{"3"}},
      {"case without payload", AnyValue(geometry::Event::reset()), DisplayStyle::enumeration, {}, {}},
      {"object", AnyValue(std::make_shared<geometry::Node>("n")), DisplayStyle::classInstance,
       Labels{"name_", "next_"}, Texts{"\"n\"", "nil"}},
      {"null object", AnyValue(std::shared_ptr<geometry::Node>()), DisplayStyle::optional, {}, {}},
      {"opaque", AnyValue(geometry::Named{}), none, {}, {}},
      {"record without members", AnyValue(geometry::Empty{}), DisplayStyle::structure, {}, {}},
      {"path", AnyValue(std::filesystem::path("/a")), none, {}, {}},
      {"date", AnyValue(platform::Date::fromTimeIntervalSince1970(1)), none, {}, {}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const Mirror mirror = testCase.value.mirror();
    EXPECT_EQ(mirror.displayStyle(), testCase.style);
    EXPECT_EQ(labelsOf(mirror), testCase.labels);
    EXPECT_EQ(childTextsOf(mirror), testCase.childTexts);
    // A mirror is bare exactly when it has no style and no children, as in the int, opaque, path
    // and date rows; Empty has the structure style, so it is not bare.
    EXPECT_EQ(testCase.value.hasBareMirror(), !testCase.style && testCase.labels.empty());
    // A borrowed view shows the same mirror.
    const Mirror borrowed = testCase.value.borrowed().mirror();
    EXPECT_EQ(borrowed.displayStyle(), testCase.style);
    EXPECT_EQ(labelsOf(borrowed), testCase.labels);
    EXPECT_EQ(childTextsOf(borrowed), testCase.childTexts);
    EXPECT_EQ(borrowed.subjectTypeName(), mirror.subjectTypeName());
  }
}

namespace geometry {

// Each member is a different text-like or array kind, to show which ones become texts.
struct Labelled {
  std::string_view view;
  const char* pointer;
  char fixed[4];
  char full[2];
  int numbers[2];
};
BOOST_DESCRIBE_STRUCT(Labelled, (), (view, pointer, fixed, full, numbers))

}  // namespace geometry

TEST(Reflection, TextMembersOfEveryKindAreTexts) {
  // fixed holds "ab" plus a terminator and prints "ab", while full has no terminator and prints
  // both characters, "xy"; the int array prints as a collection, "[1, 2]".
  const AnyValue value{geometry::Labelled{"view", "pointer", "ab", {'x', 'y'}, {1, 2}}};
  const Mirror mirror = value.mirror();
  EXPECT_EQ(childTextsOf(mirror), (std::vector<std::string>{"\"view\"", "\"pointer\"", "\"ab\"", "\"xy\"", "[1, 2]"}));
  // The first child, a string_view, must also answer text() and not only print with quotes.
  EXPECT_NE(mirror.children()[0].value.text(), nullptr);
}

// Iterating a path yields paths, so treating it as a collection would recurse; it gets no style,
// no children, and its description is the plain path string.
TEST(Reflection, SelfSimilarRangesAreNoCollections) {
  const AnyValue path{std::filesystem::path("/tmp/a")};
  EXPECT_EQ(path.mirror().displayStyle(), std::nullopt);
  EXPECT_TRUE(path.mirror().children().empty());
  EXPECT_EQ(path.description(), "/tmp/a");
}

TEST(Reflection, TypeNamesLoseTheirNamespaces) {
  EXPECT_EQ(AnyValue(geometry::Point{}).typeName(), "Point");
  EXPECT_EQ(AnyValue(geometry::Color::red).typeName(), "Color");
  EXPECT_EQ(AnyValue(std::make_shared<geometry::Node>("n")).typeName(), "Node");
  EXPECT_EQ(AnyValue(3).typeName(), "int");
  // A string literal and a std::string report the same type name.
  EXPECT_EQ(AnyValue("x").typeName(), AnyValue(std::string("x")).typeName());
}

TEST(Reflection, SharedPointerReportsTheObjectsDynamicType) {
  // Through a base-typed pointer, typeName reports the pointee's dynamic type.
  std::shared_ptr<geometry::Interface> object = std::make_shared<geometry::Adopter>();
  EXPECT_EQ(AnyValue(object).typeName(), "Adopter");
}

TEST(Reflection, TextsFollowThePlatformsConversions) {
  struct TextCase {
    const char* name;
    AnyValue value;
    std::optional<std::string> description;
    std::optional<std::string> debugDescription;
    std::string defaultText;
    std::string debugText;
  };
  const auto none = std::nullopt;
  // Description is nullopt for types without an own text and no platform conversion. Strings
  // describe raw and debug-describe with escapes, so a quote becomes \" and a newline \n. A set
  // adds "Set(" only in debug texts, and a whole double keeps ".0".
  const std::vector<TextCase> cases = {
      {"int", AnyValue(-7), "-7", "-7", "-7", "-7"},
      {"whole double", AnyValue(1.0), "1.0", "1.0", "1.0", "1.0"},
      {"float", AnyValue(0.1F), "0.1", "0.1", "0.1", "0.1"},
      {"bool", AnyValue(false), "false", "false", "false", "false"},
      {"string", AnyValue("a\"b\n"), "a\"b\n", "\"a\\\"b\\n\"", "a\"b\n", "\"a\\\"b\\n\""},
      {"array", AnyValue(std::vector<std::string>{"a", "b"}), "[\"a\", \"b\"]", "[\"a\", \"b\"]", "[\"a\", \"b\"]",
       "[\"a\", \"b\"]"},
      {"empty array", AnyValue(std::vector<int>{}), "[]", "[]", "[]", "[]"},
      {"set", AnyValue(std::set<int>{2, 1}), "[1, 2]", "Set([1, 2])", "[1, 2]", "Set([1, 2])"},
      {"dictionary", AnyValue(std::map<std::string, int>{{"a", 1}}), "[\"a\": 1]", "[\"a\": 1]", "[\"a\": 1]",
       "[\"a\": 1]"},
      {"empty dictionary", AnyValue(std::map<int, int>{}), "[:]", "[:]", "[:]", "[:]"},
      {"present optional", AnyValue(std::optional<std::string>("a")), none, "Optional(\"a\")", "Optional(\"a\")",
       "Optional(\"a\")"},
      {"absent optional", AnyValue(std::optional<int>()), none, "nil", "nil", "nil"},
      {"record", AnyValue(geometry::Point{1, 2}), none, none, "Point(x: 1, y: 2)", "Point(x: 1, y: 2)"},
      {"tuple", AnyValue(std::tuple(1, std::string("a"))), none, none, "(1, \"a\")", "(1, \"a\")"},
      {"enum", AnyValue(geometry::Color::green), none, none, "green", "green"},
      {"case with payload", AnyValue(geometry::Event::tapped(42)), none, none, "tapped(42)", "tapped(42)"},
      {"case with two values", AnyValue(geometry::Event::moved(1, 2)), none, none, "moved(1, 2)", "moved(1, 2)"},
      {"case without payload", AnyValue(geometry::Event::reset()), none, none, "reset", "reset"},
      {"variant case", AnyValue(geometry::Shape::circle(1.5)), none, none, "circle(1.5)", "circle(1.5)"},
      {"variant case with two values", AnyValue(geometry::Shape::rectangle(2, 3)), none, none, "rectangle(2, 3)",
       "rectangle(2, 3)"},
      {"variant case without payload", AnyValue(geometry::Shape::empty()), none, none, "empty", "empty"},
      {"own texts", AnyValue(geometry::Named{}), "named!", "Named(debug)", "named!", "Named(debug)"},
      {"object", AnyValue(std::make_shared<geometry::Node>("n")), none, none, "Node", "Node"},
      {"url", AnyValue(*platform::Url::fromString("https://example.com/a")), "https://example.com/a",
       "https://example.com/a", "https://example.com/a", "https://example.com/a"},
      {"date", AnyValue(platform::Date::fromTimeIntervalSince1970(1614834367)), "2021-03-04 05:06:07 +0000",
       "2021-03-04 05:06:07 +0000", "2021-03-04 05:06:07 +0000", "2021-03-04 05:06:07 +0000"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(testCase.value.description(), testCase.description);
    EXPECT_EQ(testCase.value.debugDescription(), testCase.debugDescription);
    EXPECT_EQ(testCase.value.defaultText(), testCase.defaultText);
    EXPECT_EQ(testCase.value.debugText(), testCase.debugText);
  }
}

// The shortest text that reads back, as the standard library writes it, with the platform's
// fraction mark on whole numbers: what every double's description must be.
std::string shortestByToChars(double value) {
  // NaN yields "nan" whatever its sign bit, which matters because the test also checks every value
  // negated.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  std::string text(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

TEST(Reflection, DoublesDescribeAsTheShortestTextThatReadsBack) {
  const double limit = std::numeric_limits<double>::max();
  // Hand-picked edges: integers around 2^51 to 2^53 where spacing between doubles grows, the
  // smallest subnormal, the smallest normal, the maximum, infinity and NaN.
  std::vector<double> values = {0.0, 0.5, 1.0, 12.5, 499.5, 100.0, 1e6, 1.2e6, 1234567.0, 0.1, 0.2, 0.3,
                                0.30000000000000004, 1.0 / 3, 2.0 / 3, 4.35, 9.999999999999999, 1e-5, 1.5e-5,
                                0.000123, 1e-7, 123456.789, 1e15, 1e16, 123456789012345.6, 1e21, 1e22, 1e23,
                                0x1p51 - 1, 0x1p51, 0x1p51 + 1, 0x1p52, 0x1p53, 0x1p53 + 2, 5e-324,
                                std::numeric_limits<double>::min(), limit, std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  // A fixed seed makes the generated values the same on every run, so any failure can be
  // reproduced.
  std::mt19937_64 random(20260516);
  // Decimals as texts hold them: up to 17 digits at scales from 1e-30 to 1e30...
  for (int digitCount = 1; digitCount <= 17; ++digitCount) {
    for (int exponent = -30; exponent <= 30; ++exponent) {
      for (int sample = 0; sample < 20; ++sample) {
        std::string text;
        for (int digit = 0; digit < digitCount; ++digit) text += static_cast<char>('0' + random() % 10);
        // The value is the digits times 10^(exponent - digitCount); for digits "123" with exponent
        // 2 the text is "123e-1", which is 12.3.
        text += "e" + std::to_string(exponent - digitCount);
        const double value = std::strtod(text.c_str(), nullptr);
        // The neighbours one step toward zero and toward the maximum probe the points where the
        // shortest text changes.
        values.insert(values.end(), {value, std::nextafter(value, 0.0), std::nextafter(value, limit)});
      }
    }
  }
  // ...binary fractions, and doubles of any bit pattern.
  for (int sample = 0; sample < 20000; ++sample) {
    // Shifting a 64-bit number right by 11 to 63 bits leaves at most 53 significant bits, so the
    // integer is exact; scaling by 2^0 to 2^-59 then gives exact binary fractions.
    values.push_back(std::ldexp(static_cast<double>(random() >> (11 + random() % 53)), -static_cast<int>(random() % 60)));
    const std::uint64_t bits = random();
    double value = 0;
    // Copying random bits into a double covers subnormals, infinities and NaN payloads as well as
    // ordinary values.
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  for (const double value : values) {
    for (const double signedValue : {value, -value}) {
      // ASSERT stops at the first mismatch instead of flooding the log, and hexfloat shows the
      // exact bits of the failing value.
      ASSERT_EQ(platform::detail::formatFloatingPoint(signedValue), shortestByToChars(signedValue))
          << std::hexfloat << signedValue;
    }
  }
}

TEST(Reflection, KindsAreRecognised) {
  EXPECT_NE(AnyValue("a").text(), nullptr);
  EXPECT_EQ(AnyValue(1).text(), nullptr);
  // Shared pointers to string, const or not, also answer text(); a null one answers nullptr.
  EXPECT_EQ(*AnyValue(std::make_shared<std::string>("shared")).text(), "shared");
  EXPECT_EQ(*AnyValue(std::make_shared<const std::string>("constant")).text(), "constant");
  EXPECT_EQ(AnyValue(std::shared_ptr<std::string>()).text(), nullptr);
  EXPECT_EQ(AnyValue(platform::Url::fileURL("/tmp")).urlAbsoluteString(), "file:///tmp");
  // Text that looks like a URL is still only a string, and a plain double is no date.
  EXPECT_EQ(AnyValue("file:///tmp").urlAbsoluteString(), std::nullopt);
  EXPECT_EQ(AnyValue(platform::Date::fromTimeIntervalSince1970(12.5)).dateTimeIntervalSince1970(), 12.5);
  EXPECT_EQ(AnyValue(12.5).dateTimeIntervalSince1970(), std::nullopt);
}

TEST(Reflection, AsAnswersExactTypesAndAdoptedInterfaces) {
  const AnyValue adopter{geometry::Adopter{}};
  ASSERT_NE(adopter.as<geometry::Adopter>(), nullptr);
  // as<> also finds an adopted base, here Interface inside Adopter, not only the exact stored
  // type.
  ASSERT_NE(adopter.as<geometry::Interface>(), nullptr);
  EXPECT_EQ(adopter.as<geometry::Interface>()->answer(), 42);
  EXPECT_EQ(adopter.as<geometry::Point>(), nullptr);

  const AnyValue object{std::shared_ptr<geometry::Interface>(std::make_shared<geometry::Adopter>())};
  EXPECT_NE(object.as<geometry::Interface>(), nullptr);
  // A stored shared_ptr answers both for the pointer type itself and for its pointee.
  EXPECT_NE(object.as<std::shared_ptr<geometry::Interface>>(), nullptr);
  EXPECT_EQ(object.as<geometry::Point>(), nullptr);

  const auto marked = std::make_shared<geometry::MarkedAdopter>();
  const AnyValue throughOtherBase{std::shared_ptr<geometry::Interface>(marked)};
  // With two bases the Marker subobject sits at another address than the Interface one, so the
  // expectation uses the statically converted pointer.
  EXPECT_EQ(throughOtherBase.as<geometry::Marker>(), static_cast<const geometry::Marker*>(marked.get()));
  EXPECT_EQ(throughOtherBase.as<geometry::MarkedAdopter>(), marked.get());
  EXPECT_EQ(AnyValue(std::shared_ptr<geometry::Interface>()).as<geometry::Marker>(), nullptr);
  // A null pointer, or a dynamic type without Marker, gives nullptr rather than a wrong cast.
  EXPECT_EQ(AnyValue(std::shared_ptr<geometry::Interface>(std::make_shared<geometry::Adopter>())).as<geometry::Marker>(), nullptr);

  EXPECT_EQ(AnyValue(3).as<geometry::Interface>(), nullptr);
  EXPECT_EQ(*AnyValue(3).as<int>(), 3);
  // is<> matches exact types only; a long is not an int.
  EXPECT_FALSE(AnyValue(3L).is<int>());
}

TEST(Reflection, ChildrenOutliveTheValueTheyCameFrom) {
  std::optional<AnyValue> child;
  {
    const AnyValue whole{std::vector<std::string>{"kept alive"}};
    // The copied child keeps its element alive after whole is destroyed, so it does not point into
    // the vector's storage.
    child = whole.mirror().children().front().value;
  }
  ASSERT_NE(child->text(), nullptr);
  EXPECT_EQ(*child->text(), "kept alive");
}

TEST(Reflection, BorrowedViewsTakeNoShareOfTheValue) {
  const AnyValue whole{std::vector<geometry::Point>{{1, 2}, {3, 4}}};
  // The share count taken here must be unchanged by borrowed views, their mirrors and nested
  // children.
  const auto shares = whole.storage().use_count();
  {
    const AnyValue borrowed = whole.borrowed();
    const Mirror mirror = borrowed.mirror();
    const std::vector<Mirror::Child> children = mirror.children();
    const Mirror member = children.back().value.mirror();
    EXPECT_EQ(whole.storage().use_count(), shares);
    EXPECT_EQ(borrowed.storage().get(), whole.storage().get());
    // The second Point's first member is 3, reached entirely through borrowed values.
    EXPECT_EQ(member.children().front().value.debugText(), "3");
  }
  EXPECT_EQ(whole.storage().use_count(), shares);
}

TEST(Reflection, ProviderMirrorsKeepSubjectChildrenAndStyle) {
  const AnyValue subject{geometry::Point{1, 2}};
  // Explicit children replace the described ones, and the nullopt style replaces structure; the
  // subject's type name and type still come from the Point.
  const Mirror mirror(subject, {{"only", AnyValue(9)}}, std::nullopt);
  EXPECT_EQ(mirror.subjectTypeName(), "Point");
  EXPECT_EQ(mirror.subjectType(), typeid(geometry::Point));
  EXPECT_EQ(mirror.displayStyle(), std::nullopt);
  EXPECT_EQ(labelsOf(mirror), (std::vector<std::optional<std::string>>{"only"}));
}

TEST(Reflection, DumpShowsTheStructure) {
  // Entries with children start with ▿, leaves with -, and each level indents two spaces. An empty
  // collection is one leaf counting 0 elements, and a map entry expands as a 2-element tuple.
  EXPECT_EQ(AnyValue(geometry::Point{1, 2}).dump(), "▿ Point\n  - x: 1\n  - y: 2\n");
  EXPECT_EQ(AnyValue(std::vector<int>{}).dump(), "- 0 elements\n");
  EXPECT_EQ(AnyValue(geometry::Event::tapped(4)).dump(), "▿ Event.tapped\n  - tapped: 4\n");
  EXPECT_EQ(AnyValue(std::map<std::string, int>{{"k", 1}}).dump(),
            "▿ 1 key/value pair\n  ▿ (2 elements)\n    - .0: \"k\"\n    - .1: 1\n");
}

TEST(Reflection, DumpWritesAReferenceCycleOnce) {
  auto first = std::make_shared<geometry::Node>("a");
  auto second = std::make_shared<geometry::Node>("b");
  first->link(second);
  second->link(first);
  // Each object is numbered when first written; meeting it again prints only "Node #0" with a leaf
  // mark, so the cycle ends.
  EXPECT_EQ(AnyValue(first).dump(),
            "▿ Node #0\n"
            "  - name_: \"a\"\n"
            "  ▿ next_: Node #1\n"
            "    - name_: \"b\"\n"
            "    - next_: Node #0\n");
  second->unlink();  // break the cycle so both objects are freed
}

TEST(Reflection, URLAbsoluteStringResolvesAgainstTheBase) {
  struct ResolveCase {
    const char* base;
    const char* relative;
    const char* absolute;
  };
  // RFC 3986 section 5.4's examples, base "http://a/b/c/d;p?q".
  const std::vector<ResolveCase> cases = {
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "https://other/x", "https://other/x"},
      {"http://a", "g", "http://a/g"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.relative);
    // The relative text is parsed against the parsed base, and the resolved URL keeps the full
    // absolute form.
    const auto url = platform::Url::fromString(testCase.relative, platform::Url::fromString(testCase.base));
    // ASSERT ends the row before a failed parse is dereferenced.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(platform::absoluteString(*url), testCase.absolute);
  }
}
