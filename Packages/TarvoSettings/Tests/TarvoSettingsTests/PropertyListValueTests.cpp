/*
 * Tests the helpers that store a codable value in UserDefaults as binary property-list data and
 * read it back. Writing an absent value removes the key, and an encoding that fails leaves the key
 * as it was. A read that finds anything other than decodable data returns nothing and does not
 * touch the store.
 */
#include <gtest/gtest.h>

#include "TarvoSettings/CodableTransformer.hpp"
#include "TarvoSettings/PDFMechanism.hpp"
#include "TemporaryEnvironment.hpp"

using namespace TarvoSettings;
namespace plist = platform::plist;

namespace {

// Encodes nothing: its encoding always fails.
struct Unencodable {};

}  // namespace

template <>
struct platform::plist::Coding<Unencodable> {
  // Throwing here makes every encoding of the type fail, so the test can see what a failed write
  // does to an existing key.
  static void encode(Encoder&, const Unencodable&) { throw std::runtime_error("cannot encode"); }
  static Unencodable decode(const Decoder&) { return {}; }
};

class PropertyListValueTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::suite("values");
};

TEST_F(PropertyListValueTest, WritesBinaryDataThatReadsBackEqual) {
  const auto value = PDFMechanismSetting::alwaysUse(PDFMechanism::documentTranslation);
  setPropertyListValue(*defaults, std::optional(value), "pdfMechanism");
  const auto stored = defaults->dataForKey("pdfMechanism");
  ASSERT_TRUE(stored);
  // The stored data starts with the eight-byte binary property-list header.
  EXPECT_EQ(std::string(stored->begin(), stored->begin() + 8), "bplist00");
  EXPECT_EQ(propertyListValue<PDFMechanismSetting>(*defaults, "pdfMechanism"), value);
}

TEST_F(PropertyListValueTest, AbsentRemovesAndFailuresLeaveTheKeyAlone) {
  setPropertyListValue(*defaults, std::optional(PDFMechanismSetting::ask()), "pdfMechanism");
  setPropertyListValue(*defaults, std::optional<PDFMechanismSetting>(), "pdfMechanism");
  EXPECT_EQ(defaults->objectForKey("pdfMechanism"), std::nullopt);

  defaults->setObject("kept", plist::Value("before"));
  // The encoding throws, and the earlier string stays under the key.
  setPropertyListValue(*defaults, std::optional(Unencodable{}), "kept");
  EXPECT_EQ(defaults->objectForKey("kept"), plist::Value("before"));

  for (const auto& stored : {plist::Value("text"), plist::Value(3), plist::Value(plist::Data{'x'})}) {
    defaults->setObject("other", stored);
    EXPECT_EQ(propertyListValue<PDFMechanismSetting>(*defaults, "other"), std::nullopt);
    EXPECT_EQ(defaults->objectForKey("other"), stored);  // reading changes nothing
  }
}
