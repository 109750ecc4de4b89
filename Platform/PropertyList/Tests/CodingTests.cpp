/*
 * Tests the keyed coding layer, which maps user types to property-list values through Coding
 * specializations. Each specialization writes through Encoder::container and reads through
 * Decoder::container. PropertyListEncoder and PropertyListDecoder run them to and from a Value or
 * encoded bytes. Failures throw DecodingError, which carries a kind, the coding path of the
 * failing key, a domain and code, and readable descriptions.
 */
#include <gtest/gtest.h>

#include "PropertyList/Codec.hpp"
#include "PropertyList/Coding.hpp"

using namespace platform::plist;

namespace {

// A small record with its coding beside it, as every user type does it.
struct Sample {
  std::uint16_t code = 0;
  std::string name;
  std::optional<double> ratio;
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace

template <>
struct platform::plist::Coding<Sample> {
  // encodeIfPresent leaves the key out when ratio is empty, which the round-trip test checks.
  static void encode(Encoder& encoder, const Sample& value) {
    auto container = encoder.container();
    container.encode("code", value.code);
    container.encode("name", value.name);
    container.encodeIfPresent("ratio", value.ratio);
  }
  static Sample decode(const Decoder& decoder) {
    const auto container = decoder.container();
    // Members of a braced initializer are evaluated left to right. "code" is therefore read before
    // "name", and a record missing both fails on "code" first.
    return Sample{container.decode<std::uint16_t>("code"), container.decode<std::string>("name"),
                  container.decodeIfPresent<double>("ratio")};
  }
};

namespace {

// A value that writes an empty keyed container and reads nothing, whatever it is given.
struct Nothing {};

}  // namespace

template <>
struct platform::plist::Coding<Nothing> {
  // The container is opened and dropped without writes; the tests expect this to encode as an
  // empty dictionary. decode ignores its input, so any value is accepted.
  static void encode(Encoder& encoder, const Nothing&) { (void)encoder.container(); }
  static Nothing decode(const Decoder&) { return {}; }
};

namespace {

// Writes into a nested container after its parent has written keys on both sides of it.
struct Interleaved {};

}  // namespace

template <>
struct platform::plist::Coding<Interleaved> {
  static void encode(Encoder& encoder, const Interleaved&) {
    auto container = encoder.container();
    // Both nested containers are taken before the parent gets its 80 other keys, so their handles
    // must stay usable while the parent dictionary grows.
    auto nested = container.nestedContainer("middle");
    auto deeper = nested.nestedContainer("inner");
    for (int index = 0; index < 40; ++index) {
      container.encode("after" + std::to_string(index), index);
      container.encode("before" + std::to_string(index), index);
      nested.encode("key" + std::to_string(index), index);
    }
    deeper.encode("last", std::string("written"));
  }
  static Interleaved decode(const Decoder&) { return {}; }
};

namespace {

// Returns the error thrown for value. If decoding succeeds, it records a test failure and returns
// an empty dataCorrupted error, so the caller's checks can still run.
DecodingError decodingFailure(const Value& value) {
  try {
    (void)PropertyListDecoder().decodeValue<Sample>(value);
  } catch (const DecodingError& error) {
    return error;
  }
  ADD_FAILURE() << "decoding succeeded";
  return DecodingError::dataCorrupted({}, "");
}

}  // namespace

TEST(KeyedCoding, RecordRoundTripsThroughBinaryData) {
  const Sample sample{513, "name", 0.25};
  const auto bytes = PropertyListEncoder().encode(sample);
  // The bytes decode to a plain dictionary, with the uint16 written as an ordinary integer.
  EXPECT_EQ(decode(bytes), Value(Dictionary{{"code", 513}, {"name", "name"}, {"ratio", 0.25}}));
  EXPECT_EQ(PropertyListDecoder().decode<Sample>(bytes), sample);
  // Absent optionals write no key at all.
  EXPECT_EQ(PropertyListEncoder().encodeToValue(Sample{1, "n", std::nullopt}),
            Value(Dictionary{{"code", 1}, {"name", "n"}}));
}

TEST(KeyedCoding, FailuresCarryKindPathAndPlatformCodes) {
  using Kind = DecodingError::Kind;
  struct Case {
    const char* label;
    Value input;
    Kind kind;
    CodingPath path;
  };
  // Type mismatches, out-of-range numbers and absent values report the key that failed. A missing
  // key and a non-dictionary root report an empty path.
  const Case cases[] = {
      {"root no dictionary", Array{}, Kind::typeMismatch, {}},
      {"missing key", Dictionary{{"name", "n"}}, Kind::keyNotFound, {}},
      {"boolean is no integer", Dictionary{{"code", true}, {"name", "n"}}, Kind::typeMismatch, {"code"}},
      {"string is no integer", Dictionary{{"code", "1"}, {"name", "n"}}, Kind::typeMismatch, {"code"}},
      {"out of range", Dictionary{{"code", 65536}, {"name", "n"}}, Kind::dataCorrupted, {"code"}},
      {"negative unsigned", Dictionary{{"code", -1}, {"name", "n"}}, Kind::dataCorrupted, {"code"}},
      {"fractional real", Dictionary{{"code", 1.5}, {"name", "n"}}, Kind::dataCorrupted, {"code"}},
      {"null value", Dictionary{{"code", 1}, {"name", "$null"}}, Kind::valueNotFound, {"name"}},
      {"integer is no string", Dictionary{{"code", 1}, {"name", 5}}, Kind::typeMismatch, {"name"}},
  };
  for (const auto& [label, input, kind, path] : cases) {
    const auto error = decodingFailure(input);
    EXPECT_EQ(error.kind(), kind) << label;
    EXPECT_EQ(error.codingPath(), path) << label;
    EXPECT_EQ(error.domain(), "NSCocoaErrorDomain") << label;
    // Missing keys and absent values expect code 4865; the other kinds expect 4864.
    const long expectedCode = kind == Kind::keyNotFound || kind == Kind::valueNotFound ? 4865 : 4864;
    EXPECT_EQ(error.code(), expectedCode) << label;
    EXPECT_FALSE(error.debugDescription().empty()) << label;
  }
  // subject names the missing key; description renders kind, type, path and message in the form
  // shown.
  EXPECT_EQ(decodingFailure(Dictionary{{"name", "n"}}).subject(), "code");
  EXPECT_EQ(decodingFailure(Dictionary{{"code", 1}, {"name", "n"}, {"ratio", "x"}}).description(),
            "typeMismatch(Double, Context(codingPath: [\"ratio\"], debugDescription: "
            "\"Expected to decode Double but found a string instead.\"))");
}

TEST(KeyedCoding, IntegersAcceptEveryExactRepresentation) {
  const auto decodeAs = [](const Value& value) { return PropertyListDecoder().decodeValue<std::uint64_t>(value); };
  EXPECT_EQ(decodeAs(Value(std::uint64_t{18446744073709551615ULL})), 18446744073709551615ULL);
  // A real with no fraction is accepted for an integer type.
  EXPECT_EQ(decodeAs(Value(3.0)), 3u);
  EXPECT_EQ(PropertyListDecoder().decodeValue<std::int8_t>(Value(-128)), -128);
  EXPECT_THROW((void)PropertyListDecoder().decodeValue<std::int8_t>(Value(128)), DecodingError);
  // 2^63 is out of range for int64, whether given as an integer or as a real, just as 128 is for
  // int8.
  EXPECT_THROW((void)PropertyListDecoder().decodeValue<std::int64_t>(Value(std::uint64_t{1} << 63)), DecodingError);
  EXPECT_THROW((void)PropertyListDecoder().decodeValue<std::int64_t>(Value(9223372036854775808.0)), DecodingError);
  EXPECT_EQ(PropertyListDecoder().decodeValue<double>(Value(7)), 7.0);
  // Integer 1 is refused as a bool, even though integerValue reads true as 1.
  EXPECT_THROW((void)PropertyListDecoder().decodeValue<bool>(Value(1)), DecodingError);
}

TEST(KeyedCoding, GarbageDataIsCorrupt) {
  const std::string garbage = "not a property list";
  try {
    (void)PropertyListDecoder().decode<Sample>(
        std::span(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()));
    // Reached only if decoding did not throw.
    FAIL();
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_TRUE(error.codingPath().empty());
  }
}

TEST(KeyedCoding, UrlKeyedFormHasRelativeAndBaseOnlyWhenPresent) {
  const auto base = platform::Url::fromString("http://x/a/");
  const auto plain = *platform::Url::fromString("file:///Users/me/");
  const auto relative = *platform::Url::fromString("b", base);
  // An absolute URL encodes only "relative". A relative one adds "base" in the same keyed form,
  // nested.
  EXPECT_EQ(PropertyListEncoder().encodeToValue(plain), Value(Dictionary{{"relative", "file:///Users/me/"}}));
  EXPECT_EQ(PropertyListEncoder().encodeToValue(relative),
            Value(Dictionary{{"relative", "b"}, {"base", Dictionary{{"relative", "http://x/a/"}}}}));
  EXPECT_EQ(PropertyListDecoder().decodeValue<platform::Url>(PropertyListEncoder().encodeToValue(relative)), relative);

  // Rejected: no "relative", text that does not parse, a non-string, a bare string instead of a
  // dictionary, and a base given as a string.
  const Value malformed[] = {Dictionary{}, Dictionary{{"relative", "has space"}}, Dictionary{{"relative", 3}},
                             Value("file:///plain/string"),
                             Dictionary{{"relative", "b"}, {"base", "http://x/"}}};
  for (const auto& value : malformed) {
    EXPECT_THROW((void)PropertyListDecoder().decodeValue<platform::Url>(value), DecodingError);
  }
}

TEST(KeyedCoding, EmptyKeyedFormEncodesAsEmptyDictionaryAndAcceptsAnything) {
  EXPECT_EQ(PropertyListEncoder().encodeToValue(Nothing{}), Value(Dictionary{}));
  const auto bytes = PropertyListEncoder().encode(Nothing{});
  EXPECT_EQ(decode(bytes), Value(Dictionary{}));
  for (const Value& input : {Value(Array{1}), Value("x"), Value(Dictionary{{"a", 1}})}) {
    EXPECT_NO_THROW((void)PropertyListDecoder().decodeValue<Nothing>(input));
  }
}

TEST(KeyedCoding, NestedContainersStayUsableWhileTheirParentsGrow) {
  const Value encoded = PropertyListEncoder().encodeToValue(Interleaved{});
  const auto* root = encoded.get<Dictionary>();
  ASSERT_NE(root, nullptr);
  // The root holds "middle" plus forty "after" and forty "before" keys, 81 in all; "middle" holds
  // "inner" plus forty keys, 41 in all.
  EXPECT_EQ(root->size(), 81u);
  const auto* middle = root->at("middle").get<Dictionary>();
  ASSERT_NE(middle, nullptr);
  EXPECT_EQ(middle->size(), 41u);
  for (int index = 0; index < 40; ++index) {
    EXPECT_EQ(root->at("after" + std::to_string(index)), Value(index));
    EXPECT_EQ(middle->at("key" + std::to_string(index)), Value(index));
  }
  EXPECT_EQ(middle->at("inner"), Value(Dictionary{{"last", "written"}}));
}
