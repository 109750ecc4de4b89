/*
 * Tests how PDFMechanism and PDFMechanismSetting are stored as keyed enum cases. Each case is a
 * dictionary with exactly one known case key; a case without payload maps to an empty dictionary,
 * and the alwaysUse payload sits under _0. Values are encoded to plist Values for comparison and
 * decoded back from both Values and bytes. When the count of known case keys is not one, the
 * decoder raises a typeMismatch error, and failing inputs are checked for it together with the
 * type name and coding path it reports.
 */
#include <gtest/gtest.h>

#include "PropertyList/Codec.hpp"
#include "TarvoSettings/PDFMechanism.hpp"

using namespace TarvoSettings;
using platform::plist::DecodingError;
using platform::plist::Dictionary;
using platform::plist::Value;

namespace {

// The payload of every case that carries no value.
const Value empty = Dictionary{};

template <typename T>
Value storedForm(const T& value) {
  return platform::plist::PropertyListEncoder().encodeToValue(value);
}

// The decoding error, or none when decoding succeeds.
template <typename T>
std::optional<DecodingError> failure(const Value& stored) {
  // Only DecodingError is caught; any other exception escapes and fails the calling test.
  try {
    (void)platform::plist::PropertyListDecoder().decodeValue<T>(stored);
    return std::nullopt;
  } catch (const DecodingError& error) {
    return error;
  }
}

}  // namespace

TEST(PDFMechanism, EachValueHasItsStoredForm) {
  EXPECT_EQ(storedForm(PDFMechanism::documentTranslation), Value(Dictionary{{"documentTranslation", empty}}));
  EXPECT_EQ(storedForm(PDFMechanism::textTranslation), Value(Dictionary{{"textTranslation", empty}}));

  struct Case {
    PDFMechanismSetting setting;
    Value stored;
  };
  const Case cases[] = {
      {PDFMechanismSetting::ask(), Dictionary{{"ask", empty}}},
      {PDFMechanismSetting::alwaysUse(PDFMechanism::documentTranslation),
       Dictionary{{"alwaysUse", Dictionary{{"_0", Dictionary{{"documentTranslation", empty}}}}}}},
      {PDFMechanismSetting::alwaysUse(PDFMechanism::textTranslation),
       Dictionary{{"alwaysUse", Dictionary{{"_0", Dictionary{{"textTranslation", empty}}}}}}},
  };
  for (const auto& [setting, stored] : cases) {
    EXPECT_EQ(storedForm(setting), stored);
    const auto bytes = platform::plist::PropertyListEncoder().encode(setting);
    // Decoding the encoded bytes through CodableTransformer gives back the same setting.
    EXPECT_EQ(CodableTransformer().decode<PDFMechanismSetting>(bytes), setting);
  }
}

TEST(PDFMechanism, SettingDecodingRules) {
  // The shared description used for every wrong-count failure, compared against the error text
  // below.
  const std::string keyCount(invalidNumberOfKeysDescription);
  struct Case {
    const char* label;
    Value stored;
    std::optional<PDFMechanismSetting> expected;
    std::string description;  // of the failure; empty for other decoder errors
  };
  // Only known case keys are counted: an unknown key beside ask is ignored, while a dictionary of
  // only unknown keys counts zero and fails. The contents of ask are never read, yet a number or a
  // string there still fails.
  const Case cases[] = {
      {"no entry", empty, std::nullopt, keyCount},
      {"two case keys",
       Dictionary{{"ask", empty}, {"alwaysUse", Dictionary{{"_0", Dictionary{{"textTranslation", empty}}}}}},
       std::nullopt, keyCount},
      {"other key not counted", Dictionary{{"ask", empty}, {"never", 5}}, PDFMechanismSetting::ask(), ""},
      {"only unknown keys", Dictionary{{"Ask", empty}}, std::nullopt, keyCount},
      {"ask contents not read", Dictionary{{"ask", Dictionary{{"x", 1}}}}, PDFMechanismSetting::ask(), ""},
      {"ask a number", Dictionary{{"ask", 1}}, std::nullopt, ""},
      {"ask a string", Dictionary{{"ask", "x"}}, std::nullopt, ""},
      {"alwaysUse without _0", Dictionary{{"alwaysUse", empty}}, std::nullopt, ""},
      {"alwaysUse with empty mechanism", Dictionary{{"alwaysUse", Dictionary{{"_0", empty}}}}, std::nullopt, keyCount},
      {"alwaysUse with two mechanisms",
       Dictionary{{"alwaysUse", Dictionary{{"_0", Dictionary{{"documentTranslation", empty}, {"textTranslation", empty}}}}}},
       std::nullopt, keyCount},
      {"mechanism not a dictionary", Dictionary{{"alwaysUse", Dictionary{{"_0", "textTranslation"}}}}, std::nullopt, ""},
      {"root an array", platform::plist::Array{}, std::nullopt, ""},
  };
  for (const auto& [label, stored, expected, description] : cases) {
    const auto error = failure<PDFMechanismSetting>(stored);
    // An error is expected exactly when no value is.
    EXPECT_EQ(!error.has_value(), expected.has_value()) << label;
    if (expected) {
      EXPECT_EQ(platform::plist::PropertyListDecoder().decodeValue<PDFMechanismSetting>(stored), *expected) << label;
    } else if (error && !description.empty()) {
      EXPECT_EQ(error->kind(), DecodingError::Kind::typeMismatch) << label;
      EXPECT_EQ(error->debugDescription(), description) << label;
    }
  }
}

TEST(PDFMechanism, KeyCountFailureNamesTypeAndPath) {
  const auto outer = failure<PDFMechanismSetting>(empty);
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->subject(), "PDFMechanismSetting");
  EXPECT_TRUE(outer->codingPath().empty());

  // A wrong count inside the payload names the inner type and gives the path to it: alwaysUse,
  // then _0.
  const auto inner = failure<PDFMechanismSetting>(Dictionary{{"alwaysUse", Dictionary{{"_0", empty}}}});
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->subject(), "PDFMechanism");
  EXPECT_EQ(inner->codingPath(), (platform::plist::CodingPath{"alwaysUse", "_0"}));

  const auto mechanism = failure<PDFMechanism>(Dictionary{{"documentTranslation", empty}, {"textTranslation", empty}});
  ASSERT_TRUE(mechanism);
  EXPECT_EQ(mechanism->debugDescription(), "Invalid number of keys found, expected one.");
}

TEST(PDFMechanism, EqualityHashAndKeys) {
  const auto document = PDFMechanismSetting::alwaysUse(PDFMechanism::documentTranslation);
  const auto text = PDFMechanismSetting::alwaysUse(PDFMechanism::textTranslation);
  EXPECT_NE(document, text);
  // The payload takes part in the hash, so the two alwaysUse values hash apart.
  EXPECT_NE(document.hash(), text.hash());
  EXPECT_EQ(PDFMechanismSetting::ask(), PDFMechanismSetting::ask());
  EXPECT_NE(PDFMechanismSetting::ask(), document);
  EXPECT_EQ(PDFMechanismSetting::ask().hash(), PDFMechanismSetting::ask().hash());

  EXPECT_EQ(PDFMechanismSetting::codingKeys.fromStringValue("alwaysUse"), PDFMechanismSetting::CodingKeys::alwaysUse);
  EXPECT_EQ(PDFMechanismSetting::alwaysUseCodingKeys.fromStringValue("_0"), PDFMechanismSetting::AlwaysUseCodingKeys::_0);
  // Mechanism keys are case-sensitive and have no integer form.
  EXPECT_EQ(pdfMechanismCodingKeys.fromStringValue("TextTranslation"), std::nullopt);
  EXPECT_EQ(pdfMechanismCodingKeys.fromIntValue(0), std::nullopt);
}
