#include <gtest/gtest.h>

#include "PropertyList/Codec.hpp"

using namespace platform::plist;

TEST(PropertyListCodec, BinaryRoundTripKeepsEveryKind) {
  const Value value = Dictionary{
      {"bool", true},
      {"integer", -42},
      {"real", 2.5},
      {"string", "gr\u00fc\u00df"},
      {"data", Data{0, 1, 255}},
      {"array", Array{1, "two", Dictionary{{"three", 3}}}},
  };
  const auto bytes = encodeBinary(value);
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
  EXPECT_EQ(decode(bytes), value);
  EXPECT_EQ(decode(encodeXml(value)), value);
}

TEST(PropertyListCodec, GarbageDecodesAsAbsent) {
  for (std::string_view input : {"", "bplist00", "bplist00\xff\xff\xff", "<plist><dict><key>a</key>", "hello"}) {
    EXPECT_FALSE(decode(input).has_value()) << input;
  }
}

TEST(PropertyListValue, IntegerValueOfNumbersOnly) {
  EXPECT_EQ(Value(true).integerValue(), 1);
  EXPECT_EQ(Value(2.9).integerValue(), 2);
  EXPECT_EQ(Value(-2.9).integerValue(), -2);
  EXPECT_EQ(Value(7).integerValue(), 7);
  EXPECT_EQ(Value("2").integerValue(), std::nullopt);
  EXPECT_EQ(Value(Array{}).integerValue(), std::nullopt);
}
