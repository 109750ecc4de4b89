// Runs inside UtilBundleTests.app, whose Info.plist and localizations lie next to it.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdlib>
#include <string>

#include "Util/BundleInfo.hpp"

namespace {

// Sets the language variables for one test and restores none of the user's: tests own them.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(variable);
  }
  static void setLanguage(const char* value) { ::setenv("LANG", value, 1); }
  const platform::Bundle& bundle = *platform::Bundle::main();
};

TEST(AppVersion, ReadsTheMainBundleAndTreatsANonStringAsMissing) {
  EXPECT_EQ(Util::AppVersion::version(), "2.4");
  EXPECT_EQ(Util::AppVersion::build(), "");  // CFBundleVersion is an integer here
  EXPECT_EQ(Util::AppVersion::fullVersion(), "2.4 ()");
}

TEST(AppVersion, MachineIsUnamesMachineField) {
  struct utsname system {};
  ASSERT_EQ(::uname(&system), 0);
  EXPECT_EQ(Util::AppVersion::machine(), system.machine);
}

TEST_F(LanguageTest, NameFromTheInfoDictionary) { EXPECT_EQ(Util::name(bundle), "UtilBundleTests"); }

TEST_F(LanguageTest, DisplayNamePrefersTheUsersLocalization) {
  const std::pair<const char*, const char*> rows[] = {
      {"de_DE.UTF-8", "Util-Tests \"auf\" Deutsch"},  // text strings file, region falls back to the language
      {"fr_FR.UTF-8", "Tests ütiles"},                // UTF-16 strings file
      {"xx", "Util Bundle Tests"},                      // localized value is no string
      {"it_IT.UTF-8", "Util Bundle Tests"},             // no such localization
      {"C", "Util Bundle Tests"},
  };
  for (const auto& [language, expected] : rows) {
    setLanguage(language);
    EXPECT_EQ(Util::displayName(bundle), expected) << language;
  }
}

TEST_F(LanguageTest, LanguageVariableTakesPrecedence) {
  ::setenv("LANGUAGE", "fr:de", 1);
  setLanguage("de_DE.UTF-8");
  EXPECT_EQ(Util::displayName(bundle), "Tests ütiles");
}

TEST(DocumentContentTypes, JoinsTheListsOnceAndSkipsEntriesWithoutOne) {
  EXPECT_EQ(Util::documentContentTypes(*platform::Bundle::main()),
            (std::set<std::string>{"public.plain-text", "public.html", "com.adobe.pdf"}));
}

TEST(StringsFile, ParsesEscapesCommentsAndBareWords) {
  const auto parsed = Util::parseStringsFile(R"(/* c */ "a\n" = "x\"y\\"; b = c; "only";  "u" = "\U00e9";)");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->at("a\n"), platform::plist::Value("x\"y\\"));
  EXPECT_EQ(parsed->at("b"), platform::plist::Value("c"));
  EXPECT_EQ(parsed->at("only"), platform::plist::Value("only"));
  EXPECT_EQ(parsed->at("u"), platform::plist::Value("\xC3\xA9"));
  for (const char* malformed : {R"("a" = "b")", R"("a" = ;)", R"("open = "b";)", R"("a" = "\U12";)"}) {
    EXPECT_FALSE(Util::parseStringsFile(malformed).has_value()) << malformed;
  }
}

TEST(StringsFile, KeysInAnyOrderAndARepeatedKeyKeepsItsLastValue) {
  EXPECT_EQ(Util::parseStringsFile(R"("z" = "1"; "a" = "2"; "z" = "3";)"),
            (platform::plist::Dictionary{{"a", "2"}, {"z", "3"}}));
}

TEST(StringsFile, DecodesSurrogatePairsAndOctalEscapes) {
  const struct {
    const char* escaped;
    const char* utf8;
  } cases[] = {
      {R"(\UD83D\UDE00)", "\xF0\x9F\x98\x80"},       // a pair of \U escapes is one character
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},       // hexadecimal digits in either case
      {R"(\UD83Dx)", "\xEF\xBF\xBDx"},              // a lone half is a replacement character
      {R"(\UDE00)", "\xEF\xBF\xBD"},
      {R"(\UD83D\U0041)", "\xEF\xBF\xBD" "A"},        // a half before another escape keeps that one
      {R"(\UD83D\UD83D\UDE00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(\101\102C)", "ABC"},                         // octal: up to three digits
      {R"(\0101)", "\x08" "1"},                        // the fourth digit is text
      {R"(\7)", "\a"},
      {R"(\355)", "\xC3\xB3"},                         // the NeXTSTEP upper half: o acute
      {R"(\a\b\f\v)", "\a\b\f\v"},
  };
  for (const auto& [escaped, utf8] : cases) {
    const auto parsed = Util::parseStringsFile("\"k\" = \"" + std::string(escaped) + "\";");
    ASSERT_TRUE(parsed.has_value()) << escaped;
    EXPECT_EQ(parsed->at("k"), platform::plist::Value(std::string(utf8))) << escaped;
  }
}

}  // namespace
