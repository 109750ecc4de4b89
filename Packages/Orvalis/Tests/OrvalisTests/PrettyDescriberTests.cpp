/*
 * Exercises PrettyDescriber from end to end on fixture types. Some fixtures are described by
 * Boost.Describe, others by description(), debugDescription() or reflectEnumCase hooks. Test-only
 * mirror providers rewrite, pass on or count mirrors, and Forwarding wraps the module's formatters
 * so the describer treats them as unknown. A table checks four texts per value: two layouts, each
 * with and without debug. Other tests require the default provider's walk to match a passing
 * provider and the forwarded formatters. They also check dates against the C library's TZ
 * handling, error reports on standard output, cycle markers and integer extremes.
 */
#include <gtest/gtest.h>

#include "PointLines.hpp"
#include "StandardOutputCapture.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "Orvalis/PrettyDescriber.hpp"

using namespace Orvalis;
using platform::AnyValue;
using platform::Mirror;

namespace fixtures {

// Renders over several lines as pointLines at indent 4, with its fields in declaration order.
struct Point {
  int x = 0;
  int y = 0;
};
BOOST_DESCRIBE_STRUCT(Point, (), (x, y))

struct Identifier {
  // With a single field, the non-debug rendering is just the field's text ("7"). Debug shows the
  // type and label: "Identifier(id: 7)".
  int id = 0;
};
BOOST_DESCRIBE_STRUCT(Identifier, (), (id))

struct Inner {
  int a = 0;
  int b = 0;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (a, b))

struct Outer {
  // Unlike Identifier and Wrapper, the render table expects the Outer wrapper to stay in both
  // modes around its single record field.
  Inner inner;
};
BOOST_DESCRIBE_STRUCT(Outer, (), (inner))

struct Wrapper {
  std::vector<int> items;
};
BOOST_DESCRIBE_STRUCT(Wrapper, (), (items))

struct Holder {
  // A RedactedValue field: the test expects "[REDACTED]" in its place, with the label kept.
  RedactedValue secret;
};
BOOST_DESCRIBE_STRUCT(Holder, (), (secret))

struct Note {
  std::string text;
  int lines = 0;
};
BOOST_DESCRIBE_STRUCT(Note, (), (text, lines))

struct Titled {
  // Its description() is what renders, so the member hidden never shows in any mode.
  std::string description() const { return "Titled!"; }
  int hidden = 0;
};
BOOST_DESCRIBE_STRUCT(Titled, (), (hidden))

enum class Color { red, green };
BOOST_DESCRIBE_ENUM(Color, red, green)

class Event {
 public:
  // Each factory fixes the case name that reflectEnumCase reports. Only reset has no payload, and
  // it renders as a bare ".reset".
  static Event tapped(int count) { return Event("tapped", AnyValue(count)); }
  // The payload is one tuple, yet it renders as the case's own argument list, as in ".moved(1,
  // 2)", not ".moved((1, 2))".
  static Event moved(int x, int y) { return Event("moved", AnyValue(std::tuple(x, y))); }
  static Event named(std::string name) { return Event("named", AnyValue(std::move(name))); }
  static Event reset() { return Event("reset", std::nullopt); }
  // Found by argument-dependent lookup as a friend. It hands the describer the case name and the
  // optional payload.
  friend platform::EnumCase reflectEnumCase(const Event& event) { return {event.name_, event.payload_}; }

 private:
  Event(std::string name, std::optional<AnyValue> payload) : name_(std::move(name)), payload_(std::move(payload)) {}
  std::string name_;
  std::optional<AnyValue> payload_;
};

// A case with a payload whose own description has no parenthesis.
struct Broken {
  std::string description() const { return "broken"; }
  // Reports a payload, yet the tests expect this value to render as "<< unknown error >>" and to
  // write the fatal-error report.
  friend platform::EnumCase reflectEnumCase(const Broken&) { return {"broken", AnyValue(1)}; }
};

// Held through std::shared_ptr, so it counts as an object for cycle detection. Two nodes linked to
// each other form a cycle.
class Node {
 public:
  explicit Node(std::string name) : name_(std::move(name)) {}
  void link(std::shared_ptr<Node> next) { next_ = std::move(next); }

 private:
  std::string name_;
  std::shared_ptr<Node> next_;
  // The private members are described, so their labels appear as written: "name_" and "next_".
  BOOST_DESCRIBE_CLASS(Node, (), (), (), (name_, next_))
};

// An interface like the logging layer's: the labels of the children to hide.
struct Hiding {
  virtual ~Hiding() = default;
  virtual std::set<std::string> hiddenLabels() const = 0;
};

// With HidingProvider, note renders as "[REDACTED]" because redacting lists it, and the redacting
// member itself is left out. Under the default provider all three members show.
struct Secretive : Hiding {
  std::string note = "secret";
  std::string title = "public";
  std::set<std::string> redacting = {"note"};
  std::set<std::string> hiddenLabels() const override { return redacting; }
};
BOOST_DESCRIBE_STRUCT(Secretive, (), (note, title, redacting))

const double march4th2021at050607 = 1614834367;  // 2021-03-04 05:06:07 UTC

// No texts of its own and no described members: reflection knows nothing of it.
struct Opaque {
  int hidden = 0;
};

struct Debuggable {
  // Has only debugDescription() and no described members. It is used to check that both providers
  // agree on how such a value renders.
  std::string debugDescription() const { return "Debuggable(debug)"; }
};

// Three ways of holding text (view, pointer and fixed array), which the default walk and a passing
// provider must render alike.
struct Labels {
  std::string_view view;
  const char* pointer;
  char fixed[4];
};
BOOST_DESCRIBE_STRUCT(Labels, (), (view, pointer, fixed))

enum class Plain { zero, one };

// One member of most kinds the describer handles: scalars, an optional record, a vector of
// optionals, a map of sets, a tuple, redacted, opaque and self-describing values, enums with and
// without Describe, and a path. It gives one value that covers many leaf paths at once.
struct Everything {
  int number = -3;
  double ratio = 0.1;
  float single = 2.5F;
  bool flag = true;
  char letter = 'q';
  std::optional<Point> point = Point{1, 2};
  std::vector<std::optional<int>> maybe = {1, std::nullopt};
  std::map<int, std::set<std::string>> index = {{2, {"b", "a"}}, {1, {}}};
  std::tuple<int, std::string> pair = {1, "one"};
  Holder holder;
  Opaque opaque;
  Debuggable debuggable;
  Plain plain = Plain::one;
  Color color = Color::red;
  std::filesystem::path path = "/tmp/x";
};
BOOST_DESCRIBE_STRUCT(Everything, (), (number, ratio, single, flag, letter, point, maybe, index, pair, holder, opaque,
                                       debuggable, plain, color, path))

}  // namespace fixtures

namespace {

// A provider in the way the logging layer builds one: rebuilds the children of values that
// adopt an interface, leaving out "redacting" and hiding the listed labels.
struct HidingProvider final : MirrorProvider {
  // Starts from the standard mirror, so a value that does not adopt Hiding comes back unchanged.
  // For the others, the children are rebuilt: "redacting" is dropped, a listed label gets a
  // RedactedValue in its place, and an unlabelled child passes through. Keeping displayStyle lets
  // the rebuilt mirror still render as a struct.
  Mirror reflect(const AnyValue& value) const override {
    Mirror plain = value.mirror();
    const auto* hiding = value.as<fixtures::Hiding>();
    if (hiding == nullptr) return plain;
    const auto hidden = hiding->hiddenLabels();
    std::vector<Mirror::Child> children;
    for (const auto& child : plain.children()) {
      if (child.label == "redacting") continue;
      if (child.label && hidden.contains(*child.label)) {
        children.push_back({child.label, AnyValue(RedactedValue())});
      } else {
        children.push_back(child);
      }
    }
    return Mirror(value, std::move(children), plain.displayStyle());
  }
};

// Shows one value as a struct with an unlabelled child, or a dictionary whose entries lack
// a value: mirrors no standard type has.
struct OddProvider final : MirrorProvider {
  // Point becomes a struct whose first child has no label, which renders with a "-" label. A map
  // entry, std::pair<const std::string, int>, becomes a tuple with only one child, so no key-value
  // pair can be taken from it.
  Mirror reflect(const AnyValue& value) const override {
    if (value.is<fixtures::Point>()) {
      return Mirror(value, {{std::nullopt, AnyValue(1)}, {"y", AnyValue(2)}}, platform::DisplayStyle::structure);
    }
    if (value.is<std::pair<const std::string, int>>()) {
      return Mirror(value, {{".0", AnyValue("key only")}}, platform::DisplayStyle::tuple);
    }
    return value.mirror();
  }
};

// The standard mirrors, handed out by a provider the describer does not know: the describer
// asks it for every value and keeps a share of each.
struct PassingProvider final : MirrorProvider {
  // Gives the same mirrors as DefaultMirrorProvider, but under another type, so the describer must
  // ask it for every value and keep shared mirrors.
  Mirror reflect(const AnyValue& value) const override { return value.mirror(); }
};

// Shows every int as an absent optional, and counts the values it is asked about.
struct CountingProvider final : MirrorProvider {
  // Mutable because reflect is const. Each call adds one, nested values and leaves included.
  mutable int asked = 0;
  Mirror reflect(const AnyValue& value) const override {
    ++asked;
    // An optional-style mirror with no children renders as "nil", so every int shows as nil.
    if (value.is<int>()) return Mirror(value, {}, platform::DisplayStyle::optional);
    return value.mirror();
  }
};

// The module's formatters, seen by the describer as formatters it does not know: the parts
// go through the formatter's operations one block at a time.
template <typename Base>
struct Forwarding final : Base {
  using Base::Base;
};

// The zone is fixed to UTC so date texts do not depend on the machine, and the default provider is
// used unless a test passes another.
PrettyDescriber describer(const PrettyFormatter& formatter, std::shared_ptr<const MirrorProvider> provider =
                                                                std::make_shared<DefaultMirrorProvider>()) {
  return PrettyDescriber(formatter, TimeZone::utc(), std::move(provider));
}

// One value with its four expected texts: multiline and single-line layouts, each plain and debug.
struct RenderCase {
  const char* name;
  AnyValue value;
  std::string multiline;  // indent size 4
  std::string multilineDebug;
  std::string singleline;
  std::string singlelineDebug;
};

// The Outer wrapper stays on one line while the nested Inner breaks onto indented lines.
const std::string innerLines = "Outer(inner: Inner(\n    a: 1,\n    b: 2\n))";

}  // namespace

// The table's expectations include several rules. A set sorts by rendered text, so {9, 10} gives
// "10" before "9". Quotes inside text are not escaped. An absent optional is "nil" even in debug.
// A non-debug date has no offset, while the debug form ends with " Z" in UTC. CR LF inside text
// gets no indent, but a lone LF does.
TEST(PrettyDescriber, RendersInBothLayoutsAndModes) {
  using fixtures::Event;
  const std::vector<RenderCase> cases = {
      {"record", fixtures::Point{1, 2}, pointLines, pointLines, "Point(x: 1, y: 2)", "Point(x: 1, y: 2)"},
      {"record with one field", fixtures::Identifier{7}, "7", "Identifier(id: 7)", "7", "Identifier(id: 7)"},
      {"one field holding a collection takes the collection's own text", fixtures::Wrapper{{1, 2}}, "[1, 2]",
       "Wrapper(items: [\n    1,\n    2\n])", "[1, 2]", "Wrapper(items: [1, 2])"},
      {"one field holding a record", fixtures::Outer{{1, 2}}, innerLines, innerLines, "Outer(inner: Inner(a: 1, b: 2))",
       "Outer(inner: Inner(a: 1, b: 2))"},
      {"present optional", std::optional<int>(5), "5", "Optional(5)", "5", "Optional(5)"},
      {"absent optional", std::optional<int>(), "nil", "nil", "nil", "nil"},
      {"optional record", std::optional(fixtures::Point{1, 2}), pointLines, "Optional(" + pointLines + ")",
       "Point(x: 1, y: 2)", "Optional(Point(x: 1, y: 2))"},
      {"set sorted", std::set<int>{3, 1, 2}, "[\n    1,\n    2,\n    3\n]", "Set([\n    1,\n    2,\n    3\n])",
       "[1, 2, 3]", "Set([1, 2, 3])"},
      {"set sorted by text", std::set<int>{9, 10}, "[\n    10,\n    9\n]", "Set([\n    10,\n    9\n])", "[10, 9]",
       "Set([10, 9])"},
      {"collection keeps order", std::vector<int>{3, 1, 2}, "[\n    3,\n    1,\n    2\n]", "[\n    3,\n    1,\n    2\n]",
       "[3, 1, 2]", "[3, 1, 2]"},
      {"empty collection", std::vector<int>{}, "[\n\n]", "[\n\n]", "[]", "[]"},
      {"collection of records", std::vector<fixtures::Point>{{1, 2}, {1, 2}},
       "[\n    Point(\n        x: 1,\n        y: 2\n    ),\n    Point(\n        x: 1,\n        y: 2\n    )\n]",
       "[\n    Point(\n        x: 1,\n        y: 2\n    ),\n    Point(\n        x: 1,\n        y: 2\n    )\n]",
       "[Point(x: 1, y: 2), Point(x: 1, y: 2)]", "[Point(x: 1, y: 2), Point(x: 1, y: 2)]"},
      {"dictionary sorted", std::map<std::string, int>{{"b", 2}, {"a", 1}}, "[\n    \"a\": 1,\n    \"b\": 2\n]",
       "[\n    \"a\": 1,\n    \"b\": 2\n]", "[\"a\": 1, \"b\": 2]", "[\"a\": 1, \"b\": 2]"},
      {"dictionary sorted by whole entry", std::map<std::string, int>{{"a", 1}, {"a b", 2}},
       "[\n    \"a b\": 2,\n    \"a\": 1\n]", "[\n    \"a b\": 2,\n    \"a\": 1\n]", "[\"a b\": 2, \"a\": 1]",
       "[\"a b\": 2, \"a\": 1]"},
      {"nested dictionary indents each level", std::map<std::string, std::vector<int>>{{"a", {1, 2}}},
       "[\n    \"a\": [\n        1,\n        2\n    ]\n]", "[\n    \"a\": [\n        1,\n        2\n    ]\n]",
       "[\"a\": [1, 2]]", "[\"a\": [1, 2]]"},
      {"optionals inside a collection", std::vector<std::optional<int>>{1, std::nullopt}, "[\n    1,\n    nil\n]",
       "[\n    Optional(1),\n    nil\n]", "[1, nil]", "[Optional(1), nil]"},
      {"text with a quote", std::string("say \"hi\""), "\"say \"hi\"\"", "\"say \"hi\"\"", "\"say \"hi\"\"",
       "\"say \"hi\"\""},
      {"tuple", std::tuple(1, std::string("a")), "(\n    1,\n    \"a\"\n)", "(\n    1,\n    \"a\"\n)", "(1, \"a\")",
       "(1, \"a\")"},
      {"case without payload", fixtures::Color::green, ".green", "Color.green", ".green", "Color.green"},
      {"reported case without payload", Event::reset(), ".reset", "Event.reset", ".reset", "Event.reset"},
      {"case carrying 42", Event::tapped(42), ".tapped(42)", "Event.tapped(42)", ".tapped(42)", "Event.tapped(42)"},
      {"case carrying a text", Event::named("a"), ".named(\"a\")", "Event.named(\"a\")", ".named(\"a\")",
       "Event.named(\"a\")"},
      {"case carrying two values", Event::moved(1, 2), ".moved(\n    1,\n    2\n)", "Event.moved(\n    1,\n    2\n)",
       ".moved(1, 2)", "Event.moved(1, 2)"},
      {"redacted", RedactedValue(), "[REDACTED]", "[REDACTED]", "[REDACTED]", "[REDACTED]"},
      {"redacted field", fixtures::Holder{}, "Holder(secret: [REDACTED])", "Holder(secret: [REDACTED])",
       "Holder(secret: [REDACTED])", "Holder(secret: [REDACTED])"},
      {"redacted element", std::vector<AnyValue>{RedactedValue(), 1}, "[\n    [REDACTED],\n    1\n]",
       "[\n    [REDACTED],\n    1\n]", "[[REDACTED], 1]", "[[REDACTED], 1]"},
      {"own description", fixtures::Titled{}, "Titled!", "Titled!", "Titled!", "Titled!"},
      {"URL", *platform::Url::fromString("https://example.com/a?b"), "https://example.com/a?b",
       "URL(\"https://example.com/a?b\")", "https://example.com/a?b", "URL(\"https://example.com/a?b\")"},
      {"date in UTC", platform::Date::fromTimeIntervalSince1970(fixtures::march4th2021at050607), "2021-03-04 05:06:07",
       "Date(\"2021-03-04 05:06:07 Z\")", "2021-03-04 05:06:07", "Date(\"2021-03-04 05:06:07 Z\")"},
      {"text with CR LF stays on its line", fixtures::Note{"a\r\nb", 2}, "Note(\n    text: \"a\r\nb\",\n    lines: 2\n)",
       "Note(\n    text: \"a\r\nb\",\n    lines: 2\n)", "Note(text: \"a\r\nb\", lines: 2)", "Note(text: \"a\r\nb\", lines: 2)"},
      {"text with LF is indented", fixtures::Note{"a\nb", 2}, "Note(\n    text: \"a\n    b\",\n    lines: 2\n)",
       "Note(\n    text: \"a\n    b\",\n    lines: 2\n)", "Note(text: \"a\nb\", lines: 2)", "Note(text: \"a\nb\", lines: 2)"},
      {"combining marks kept", std::vector<std::string>{"e\u0301"}, "[\n    \"e\u0301\"\n]", "[\n    \"e\u0301\"\n]",
       "[\"e\u0301\"]", "[\"e\u0301\"]"},
      {"set sorted after composition", std::set<std::string>{"e\u0301", "z"}, "[\n    \"z\",\n    \"e\u0301\"\n]",
       "Set([\n    \"z\",\n    \"e\u0301\"\n])", "[\"z\", \"e\u0301\"]", "Set([\"z\", \"e\u0301\"])"},
  };
  // A describer for each layout, both with the default provider and UTC.
  const auto multiline = describer(PrettyFormatter::multiline(4));
  const auto singleline = describer(PrettyFormatter::singleline());
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(multiline.describe(testCase.value, false), testCase.multiline);
    EXPECT_EQ(multiline.describe(testCase.value, true), testCase.multilineDebug);
    EXPECT_EQ(singleline.describe(testCase.value, false), testCase.singleline);
    EXPECT_EQ(singleline.describe(testCase.value, true), testCase.singlelineDebug);
  }
}

// The same instant, 05:06:07 UTC, renders at +9 hours in Tokyo as 14:06:07. In New York (-5 hours
// in March) it renders as 00:06:07 on the same date.
TEST(PrettyDescriber, DatesRenderInTheDescribersTimeZone) {
  const AnyValue date = platform::Date::fromTimeIntervalSince1970(fixtures::march4th2021at050607);
  const PrettyDescriber tokyo(PrettyFormatter::singleline(), TimeZone("Asia/Tokyo"),
                              std::make_shared<DefaultMirrorProvider>());
  EXPECT_EQ(tokyo.describe(date, false), "2021-03-04 14:06:07");
  EXPECT_EQ(tokyo.describe(date, true), "Date(\"2021-03-04 14:06:07 +09:00\")");
  const PrettyDescriber newYork(PrettyFormatter::singleline(), TimeZone("America/New_York"),
                                std::make_shared<DefaultMirrorProvider>());
  EXPECT_EQ(newYork.describe(date, true), "Date(\"2021-03-04 00:06:07 -05:00\")");
}

// The describer's own path for its known formatters ("streamed") must match the path where the
// parts go through the formatter's operations ("joined"). The values target the spots where the
// two could differ. These are blank, leading and trailing line feeds, lone CR and CR LF, empty
// nested containers, and keys that imitate entry text ("a\": 1"), which affects whole-entry
// sorting. Composed and decomposed keys, sets, tuples, optionals and enum payloads are covered
// too.
TEST(PrettyDescriber, WritesWhatItsFormattersJoinForTheSameParts) {
  using Strings = std::vector<std::string>;
  const std::vector<AnyValue> values = {
      AnyValue(std::string("one\ntwo")),
      AnyValue(Strings{"a\n\nb", "\nlead", "trail\n", "", "c\r\nd", "e\r", "\r\n", "\n\r\n\n"}),
      AnyValue(std::vector<Strings>{{}, {"x\ny"}, {}, {"e\r"}}),
      AnyValue(std::vector<std::vector<Strings>>{{{}}, {{"deep\nline"}, {}}}),
      AnyValue(Strings{}),
      AnyValue(fixtures::Wrapper{{1, 2, 3}}),
      AnyValue(std::vector<fixtures::Wrapper>{{{}}, {{4}}}),
      AnyValue(fixtures::Note{"first\n\nsecond\r", 2}),
      AnyValue(std::vector<fixtures::Note>{{"n\r", 0}, {"", 1}}),
      AnyValue(fixtures::Outer{{1, 2}}),
      AnyValue(std::map<std::string, Strings>{{"k\ney", {"v\n1", "v2"}}, {"a", {}}, {"\u00e9", {"\r"}}}),
      AnyValue(std::map<int, Strings>{{9, {"n"}}, {10, {}}, {1, {"a\nb"}}, {100, {"1"}}}),
      AnyValue(std::map<std::string, int>{{"a", 1}, {"a\": 1", 5}, {"a\": ", 0}}),
      AnyValue(std::map<std::string, std::map<std::string, int>>{
          {"a", {{"x", 1}, {"x y", 2}, {"x:", 3}}}, {"a b", {{"z\r", 3}}}, {"b", {}}, {"\u00e9", {{"e\u0301", 4}}}}),
      AnyValue(std::set<std::string>{"b\nb", "a", ""}),
      AnyValue(std::tuple(1, std::string("t\nu"), Strings{"p", "q"})),
      AnyValue(std::optional<Strings>(Strings{"o\np"})),
      AnyValue(std::vector<fixtures::Event>{fixtures::Event::moved(1, 2), fixtures::Event::named("x\ny"), fixtures::Event::reset()}),
  };
  // The indent sizes include zero, a negative and an odd size, next to the usual 4.
  for (const std::int64_t indent : {4, 0, -2, 3}) {
    const PrettyDescriber streamed(PrettyFormatter::multiline(indent), TimeZone::utc(), std::make_shared<DefaultMirrorProvider>());
    // A copy that differs only in its formatter, so any difference in output comes from the
    // formatter path alone.
    PrettyDescriber joined = streamed;
    joined.formatter = std::make_shared<Forwarding<MultilineFormatter>>(indent);
    for (const auto& value : values) {
      for (const bool debug : {false, true}) {
        EXPECT_EQ(streamed.describe(value, debug), joined.describe(value, debug)) << "indent " << indent << ": " << value.dump();
      }
    }
  }
  const PrettyDescriber streamed(PrettyFormatter::singleline(), TimeZone::utc(), std::make_shared<DefaultMirrorProvider>());
  PrettyDescriber joined = streamed;
  joined.formatter = std::make_shared<Forwarding<SinglelineFormatter>>();
  for (const auto& value : values) {
    for (const bool debug : {false, true}) EXPECT_EQ(streamed.describe(value, debug), joined.describe(value, debug)) << value.dump();
  }
}

// The default provider's values are walked without asking it (it would give the standard
// mirror) and borrowed from the value described; any other provider is asked for every value.
TEST(PrettyDescriber, DefaultProviderRendersAsAnyProviderGivingTheSameMirrors) {
  using Strings = std::vector<std::string>;
  // Two nodes that point at each other form the cycle case, and the held node is also reached
  // through a weak_ptr.
  auto cycleStart = std::make_shared<fixtures::Node>("a");
  auto cycleEnd = std::make_shared<fixtures::Node>("b");
  cycleStart->link(cycleEnd);
  cycleEnd->link(cycleStart);
  auto object = std::make_shared<fixtures::Node>("held");
  const std::vector<AnyValue> values = {
      AnyValue(0), AnyValue(-42), AnyValue(0.5), AnyValue(-1e-7), AnyValue(1e21), AnyValue(0.1F), AnyValue(true),
      AnyValue('c'), AnyValue(std::string("a\nb\r\nc")), AnyValue(std::string()),
      AnyValue(*platform::Url::fromString("https://example.com/a?b")),
      AnyValue(platform::Date::fromTimeIntervalSince1970(fixtures::march4th2021at050607)),
      AnyValue(std::filesystem::path("/tmp/y")), AnyValue(fixtures::Opaque{}), AnyValue(std::monostate{}),
      AnyValue(fixtures::Debuggable{}),
      AnyValue(fixtures::Titled{}), AnyValue(fixtures::Plain::zero), AnyValue(fixtures::Color::green),
      AnyValue(fixtures::Identifier{7}), AnyValue(fixtures::Wrapper{{1, 2}}), AnyValue(fixtures::Outer{{1, 2}}),
      AnyValue(fixtures::Labels{"view", "pointer", "ab"}), AnyValue(fixtures::Everything{}),
      AnyValue(std::vector<fixtures::Everything>(2)), AnyValue(std::vector<bool>{true, false}),
      AnyValue(std::set<double>{2.5, -1}), AnyValue(std::map<std::string, Strings>{{"k", {"v\n1"}}, {"a", {}}}),
      AnyValue(std::pair(1, fixtures::Point{3, 4})), AnyValue(std::optional<int>()), AnyValue(std::optional<std::string>("x")),
      AnyValue(object), AnyValue(std::shared_ptr<fixtures::Node>()), AnyValue(std::weak_ptr<fixtures::Node>(object)),
      AnyValue(cycleStart), AnyValue(fixtures::Event::moved(1, 2)), AnyValue(fixtures::Event::named("n")),
      AnyValue(fixtures::Event::reset()), AnyValue(RedactedValue()), AnyValue(fixtures::Holder{}),
      AnyValue(std::vector<AnyValue>{RedactedValue(), 1, std::string("s")}),
      AnyValue(std::vector<AnyValue>{fixtures::Broken{}, 1}),
  };
  // The default walk is compared against PassingProvider and against the forwarded formatters, in
  // all three layouts.
  for (const auto& formatter : {PrettyFormatter::multiline(4), PrettyFormatter::multiline(0), PrettyFormatter::singleline()}) {
    const auto standard = describer(formatter);
    const auto passing = describer(formatter, std::make_shared<PassingProvider>());
    PrettyDescriber standardThroughFormatter = standard;
    if (formatter.indentSize()) {
      standardThroughFormatter.formatter = std::make_shared<Forwarding<MultilineFormatter>>(*formatter.indentSize());
    } else {
      standardThroughFormatter.formatter = std::make_shared<Forwarding<SinglelineFormatter>>();
    }
    for (const auto& value : values) {
      for (const bool debug : {false, true}) {
        // Captures standard output around the default describer, so the error report (Broken
        // writes one) must also match what the passing provider writes.
        StandardOutputCapture standardReport;
        const std::string text = standard.describe(value, debug);
        const std::string report = standardReport.text();
        StandardOutputCapture passingReport;
        EXPECT_EQ(text, passing.describe(value, debug)) << value.dump();
        EXPECT_EQ(report, passingReport.text());
        EXPECT_EQ(text, standardThroughFormatter.describe(value, debug)) << value.dump();
      }
    }
  }
  // Breaks the cycle so the two nodes stop holding each other and are freed when the test ends.
  cycleEnd->link(nullptr);
}

// Four asks: the vector, the Point, and its ints x and y. The ints then render as "nil". A bare
// int given in debug mode also renders as "nil", not "Optional(...)".
TEST(PrettyDescriber, CustomProviderIsAskedForEveryValueLeavesIncluded) {
  const auto provider = std::make_shared<CountingProvider>();
  const auto singleline = describer(PrettyFormatter::singleline(), provider);
  EXPECT_EQ(singleline.describe(std::vector<fixtures::Point>{{1, 2}}, false), "[Point(x: nil, y: nil)]");
  EXPECT_EQ(provider->asked, 4);
  EXPECT_EQ(singleline.describe(5, true), "nil");
}

// What the C library makes of the process's TZ for one instant, in the debug form of a date.
std::string cLibraryRendering(double timeIntervalSince1970) {
  ::tzset();
  const auto seconds = static_cast<std::time_t>(timeIntervalSince1970);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  const int offset = static_cast<int>(local.tm_gmtoff);
  char zone[32] = "Z";
  if (offset != 0) {
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 3600, std::abs(offset) % 3600 / 60);
  }
  return "Date(\"" + std::string(text) + " " + zone + "\")";
}

// Sets TZ to each form, renders two instants with TimeZone::current() and compares them with the C
// library. TZ is restored at the end, since TZ is process-wide. Cases that name a database zone
// are skipped when the zone database is missing. An empty TZ is expected to give "UTC".
TEST(TimeZone, CurrentRendersAsTheCLibraryDoesForEveryFormOfTz) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> original = saved ? std::optional<std::string>(saved) : std::nullopt;
  const bool database = std::filesystem::exists("/usr/share/zoneinfo/Asia/Kolkata");
  const struct {
    const char* tz;  // nullptr: unset
    bool needsDatabase;
    const char* identifier;  // nullptr: not checked
  } cases[] = {
      {"JST-9", false, "JST-9"},
      {"<-03>3", false, "<-03>3"},
      {"EST5EDT,M3.2.0,M11.1.0", false, nullptr},
      {"", false, "UTC"},
      {":/usr/share/zoneinfo/Asia/Kolkata", true, "Asia/Kolkata"},
      {":Asia/Kolkata", true, "Asia/Kolkata"},
      {"Asia/Kolkata", true, "Asia/Kolkata"},
      {"America/New_York", true, "America/New_York"},
      {":/etc/localtime", false, nullptr},
      {nullptr, false, nullptr},
  };
  // The second instant is 130 days later, in July, so zones with daylight saving (EST5EDT, New
  // York) are checked at both of their offsets.
  const double winter = fixtures::march4th2021at050607, summer = winter + 130 * 86400.0;
  for (const auto& [tz, needsDatabase, identifier] : cases) {
    if (needsDatabase && !database) continue;
    if (tz) ::setenv("TZ", tz, 1); else ::unsetenv("TZ");
    const TimeZone zone = TimeZone::current();
    const PrettyDescriber describer(PrettyFormatter::singleline(), zone, std::make_shared<DefaultMirrorProvider>());
    for (const double instant : {winter, summer}) {
      EXPECT_EQ(describer.describe(AnyValue(platform::Date::fromTimeIntervalSince1970(instant)), true), cLibraryRendering(instant))
          << (tz ? tz : "(unset)");
    }
    if (identifier) {
      EXPECT_EQ(zone.identifier(), identifier) << tz;
    }
  }
  if (original) ::setenv("TZ", original->c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

// The report is a blank line and a rule of 57 dashes, then the heading and another rule. The
// error's errorDescription and the request to report at issueTrackerAddress follow, with a closing
// rule and a blank line. Meanwhile the failing element renders in place and the next element still
// renders.
TEST(PrettyDescriber, UnknownErrorReportsAndRendersInPlace) {
  const auto singleline = describer(PrettyFormatter::singleline());
  StandardOutputCapture capture;
  EXPECT_EQ(singleline.describe(std::vector<AnyValue>{fixtures::Broken{}, 1}, false), "[<< unknown error >>, 1]");
  const std::string rule(57, '-');
  const std::string expected = "\n" + rule + "\nFatal error in Orvalis.\n" + rule + "\nUnknown error:\n" +
                               AnyValue(fixtures::Broken{}).dump() + "\nPlease report issue from below:\n" +
                               std::string(issueTrackerAddress()) + "\n" + rule + "\n\n";
  EXPECT_EQ(capture.text(), expected);
  EXPECT_FALSE(issueTrackerAddress().empty());
}

// The map entry yields no key and value, so the whole dictionary renders as
// failedExtractKeyValue's description, "<< unknown error >>". The report carries the case's own
// heading.
TEST(PrettyDescriber, EntryWithoutValueFailsTheWholeDictionary) {
  const auto singleline = describer(PrettyFormatter::singleline(), std::make_shared<OddProvider>());
  StandardOutputCapture capture;
  const std::map<std::string, int> dictionary{{"a", 1}};
  EXPECT_EQ(singleline.describe(std::vector<AnyValue>{dictionary, 2}, false), "[<< unknown error >>, 2]");
  EXPECT_NE(capture.text().find("\nExtract key or value is failed:\n" + AnyValue(dictionary).dump()), std::string::npos);
}

TEST(PrettyDescriber, UnlabelledChildOfAnObjectGetsADash) {
  const auto singleline = describer(PrettyFormatter::singleline(), std::make_shared<OddProvider>());
  // The unlabelled first child from OddProvider gets "-" as its label.
  EXPECT_EQ(singleline.describe(fixtures::Point{}, false), "Point(-: 1, y: 2)");
}

// The provider's rewrite applies to nested values as well, as shown by the Secretive inside a
// vector.
TEST(PrettyDescriber, ProviderRebuildsChildrenAtAnyDepth) {
  const auto singleline = describer(PrettyFormatter::singleline(), std::make_shared<HidingProvider>());
  EXPECT_EQ(singleline.describe(fixtures::Secretive{}, false), "Secretive(note: [REDACTED], title: \"public\")");
  EXPECT_EQ(singleline.describe(std::vector<fixtures::Secretive>(1), false),
            "[Secretive(note: [REDACTED], title: \"public\")]");
}

// The second visit to first, inside its own rendering, gives the marker. The same object twice as
// siblings is rendered in full both times, and a null next_ renders as "nil". Each test unlinks
// its nodes at the end to free the cycle.
TEST(PrettyDescriber, ReferenceCycleRendersAMarker) {
  auto first = std::make_shared<fixtures::Node>("a");
  auto second = std::make_shared<fixtures::Node>("b");
  first->link(second);
  second->link(first);
  const auto singleline = describer(PrettyFormatter::singleline());
  EXPECT_EQ(singleline.describe(first, false),
            "Node(name_: \"a\", next_: Node(name_: \"b\", next_: << cycle: Node >>))");
  // The same object twice side by side is no cycle.
  const auto shared = std::make_shared<fixtures::Node>("c");
  EXPECT_EQ(singleline.describe(std::vector{shared, shared}, false),
            "[Node(name_: \"c\", next_: nil), Node(name_: \"c\", next_: nil)]");
  second->link(nullptr);
}

// The codes are the case positions 0, 1 and 2. failedExtractKeyValue shares "<< unknown error >>"
// as its description but has its own errorDescription heading. "- 1\n" is the dump of the value 1,
// and localizedDescription equals errorDescription.
TEST(PrettyDescriber, ErrorTexts) {
  struct ErrorCase {
    PrettyDescriberError error;
    std::string description;
    std::string errorDescriptionStart;
    long code;
  };
  const std::vector<ErrorCase> cases = {
      {PrettyDescriberError::notSupported(1), "<< not supported >>", "Not supported:\n", 0},
      {PrettyDescriberError::failedExtractKeyValue(1), "<< unknown error >>", "Extract key or value is failed:\n", 1},
      {PrettyDescriberError::unknownError(1), "<< unknown error >>", "Unknown error:\n", 2},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.description);
    EXPECT_EQ(testCase.error.description(), testCase.description);
    EXPECT_EQ(testCase.error.errorDescription(), testCase.errorDescriptionStart + "- 1\n");
    EXPECT_EQ(testCase.error.localizedDescription(), testCase.errorDescriptionStart + "- 1\n");
    EXPECT_EQ(testCase.error.code(), testCase.code);
  }
}

// The constructor builds a MultilineFormatter carrying the requested indent, or a
// SinglelineFormatter, and keeps the time zone it was given.
TEST(PrettyDescriber, ConstructorBuildsTheChosenFormatter) {
  const auto multiline = describer(PrettyFormatter::multiline(2));
  const auto* formatter = dynamic_cast<const MultilineFormatter*>(multiline.formatter.get());
  ASSERT_NE(formatter, nullptr);
  EXPECT_EQ(formatter->indentSize(), 2);
  EXPECT_NE(dynamic_cast<const SinglelineFormatter*>(describer(PrettyFormatter::singleline()).formatter.get()), nullptr);
  EXPECT_EQ(multiline.timeZone, TimeZone::utc());
}

// Integers of every width and sign are written as their description, extremes included.
TEST(PrettyDescriber, IntegersRenderAsTheirDescription) {
  // Extremes of each width and sign, a short and a char. Each must render exactly as the value's
  // own description and debugDescription, with no overflow or sign change.
  const std::vector<AnyValue> integers = {
      AnyValue(std::numeric_limits<int>::min()),           AnyValue(std::numeric_limits<int>::max()),
      AnyValue(std::numeric_limits<long>::min()),          AnyValue(std::numeric_limits<long long>::max()),
      AnyValue(std::numeric_limits<unsigned>::max()),      AnyValue(std::numeric_limits<unsigned long>::max()),
      AnyValue(std::numeric_limits<unsigned long long>::max()), AnyValue(0), AnyValue(short{-7}), AnyValue('7'),
  };
  for (const auto& formatter : {PrettyFormatter::multiline(4), PrettyFormatter::singleline()}) {
    const auto standard = describer(formatter);
    for (const auto& integer : integers) {
      EXPECT_EQ(standard.describe(integer, false), *integer.description());
      EXPECT_EQ(standard.describe(integer, true), *integer.debugDescription());
    }
    EXPECT_EQ(standard.describe(std::vector<long>{-1, 20, 300}, false),
              formatter.indentSize() ? "[\n    -1,\n    20,\n    300\n]" : "[-1, 20, 300]");
  }
}
