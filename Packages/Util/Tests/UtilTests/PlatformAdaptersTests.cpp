/*
 * Tests for adapters between Util and the platform layer: closures installed as a control's target
 * action, writing to pasteboards, cookie archiving through keyed archive property lists, and
 * property list coding of None and CGEventFlags. Each test builds its own control, pasteboard or
 * cookie. It checks only what the platform side shows afterwards: the action name, associated
 * objects, declared types, stored strings or decoded values.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PropertyList/Codec.hpp"
#include "PropertyList/Coding.hpp"
#include "PropertyList/KeyedArchive.hpp"
#include "Util/CookieArchive.hpp"
#include "Util/EventFlags.hpp"
#include "Util/None.hpp"
#include "Util/PasteboardWriting.hpp"
#include "Util/TargetAction.hpp"

namespace {

namespace plist = platform::plist;
namespace Key = platform::HTTPCookiePropertyKey;

TEST(SetAction, TheCallableRunsOncePerAction) {
  auto control = std::make_shared<platform::Control>();
  int runs = 0;
  // setAction installs the action "execute"; each sendAction runs the callable once and reports
  // true.
  Util::setAction(*control, [&] { ++runs; });
  EXPECT_EQ(control->action(), "execute");
  EXPECT_TRUE(control->sendAction());
  EXPECT_TRUE(control->sendAction());
  EXPECT_EQ(runs, 2);
}

// The container holding the callable is owned through the control's association, so replacing it
// with a second setAction releases the first capture and only "second" runs.
TEST(SetAction, ASecondCallReplacesAndReleasesTheFirstContainer) {
  auto control = std::make_shared<platform::Control>();
  auto firstCapture = std::make_shared<int>(0);
  std::weak_ptr<int> firstAlive = firstCapture;
  std::vector<std::string> ran;
  Util::setAction(*control, [&ran, firstCapture] { ran.push_back("first"); });
  firstCapture.reset();
  EXPECT_FALSE(firstAlive.expired());  // kept alive by the association alone

  Util::setAction(*control, [&] { ran.push_back("second"); });
  EXPECT_TRUE(firstAlive.expired());
  control->sendAction();
  EXPECT_EQ(ran, std::vector<std::string>{"second"});
}

// The container returned by target() expires once the association is replaced, so target() does
// not own it; the plain Object put in its place does not answer "execute", so sendAction returns
// false.
TEST(SetActionContainer, ReplacesOnlyTheAssociation) {
  auto control = std::make_shared<platform::Control>();
  int runs = 0;
  Util::setAction(*control, [&] { ++runs; });
  auto target = control->target();
  std::weak_ptr<platform::Object> installed = target;
  target.reset();

  auto other = std::make_shared<platform::Object>();
  Util::setActionContainer(*control, other);
  EXPECT_EQ(control->associatedObject(Util::actionContainerKey), other);
  EXPECT_TRUE(installed.expired());  // nothing else kept the first container alive
  EXPECT_EQ(control->action(), "execute");
  EXPECT_FALSE(control->sendAction());
  EXPECT_EQ(runs, 0);
}

// Only the selector without a colon is answered, and the type cannot be default-constructed, so a
// container always holds a callable.
TEST(ActionContainer, ExecuteAnswersTheExecuteMessage) {
  int runs = 0;
  Util::ActionContainer container([&] { ++runs; });
  EXPECT_TRUE(container.respondsToSelector("execute"));
  EXPECT_FALSE(container.tryToPerform("execute:", nullptr));
  EXPECT_TRUE(container.tryToPerform("execute", nullptr));
  EXPECT_EQ(runs, 1);
  static_assert(!std::is_default_constructible_v<Util::ActionContainer>);
}

// write clears earlier contents, declares the string type first and the extra types after it in
// their given order, and stores the text under the string type.
TEST(PasteboardWrite, TheStringTypeComesFirst) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> rows[] = {
      {{}, {platform::pasteboardTypeString}},
      {{"com.vantoro.source", "public.html"}, {platform::pasteboardTypeString, "com.vantoro.source", "public.html"}},
  };
  for (const auto& [extra, declared] : rows) {
    platform::Pasteboard pasteboard("tests.write");
    pasteboard.setString("stale", "stale.type");
    Util::write(pasteboard, "hello", extra);
    EXPECT_EQ(pasteboard.types(), declared);
    EXPECT_EQ(pasteboard.stringForType(platform::pasteboardTypeString), "hello");
    EXPECT_EQ(pasteboard.stringForType("stale.type"), std::nullopt);
  }
  // withName gives the same named pasteboard on each lookup, so a second lookup sees the written
  // string.
  Util::write(*platform::Pasteboard::withName("tests.named"), "shared", {});
  EXPECT_EQ(platform::Pasteboard::withName("tests.named")->stringForType(platform::pasteboardTypeString), "shared");
}

// The archive is a property list whose root dictionary names "NSKeyedArchiver" as $archiver;
// decoding restores name, value, domain, path and the expiry date.
TEST(CookieArchive, RoundTripKeepsNameValueDomainAndPath) {
  const auto cookie = platform::HTTPCookie::withProperties({{Key::name, "session"},
                                                            {Key::value, "a=b"},
                                                            {Key::domain, ".example.org"},
                                                            {Key::path, "/app"},
                                                            {Key::expires, plist::Date{123.5}},
                                                            {Key::version, "1"}});
  ASSERT_TRUE(cookie.has_value());
  const auto data = Util::archivedData(*cookie);
  ASSERT_TRUE(data.has_value());
  const auto decoded = plist::decode(std::span<const std::uint8_t>(*data));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->get<plist::Dictionary>()->at("$archiver"), plist::Value("NSKeyedArchiver"));

  const auto back = Util::cookieFromArchivedData(*data);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->name(), "session");
  EXPECT_EQ(back->value(), "a=b");
  EXPECT_EQ(back->domain(), ".example.org");
  EXPECT_EQ(back->path(), "/app");
  EXPECT_EQ(back->expiresDate(), plist::Date{123.5});
}

TEST(CookieArchive, RejectsWhatIsNoArchiveOfACookieDictionary) {
  const auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  // Each row fails for a different reason: no bytes, no property list, a property list that is not
  // a keyed archive, a keyed archive whose root is not a dictionary, or a dictionary without a
  // path.
  const std::pair<const char*, std::vector<std::uint8_t>> rows[] = {
      {"empty", {}},
      {"text", bytes("no archive at all")},
      {"plain property list", plist::encodeBinary(plist::Value(plist::Dictionary{{Key::name, "x"}}))},
      {"root is a string", plist::KeyedArchiver::archivedData(plist::Value("session")).value()},
      {"root is a list", plist::KeyedArchiver::archivedData(plist::Value(plist::Array{"a"})).value()},
      {"dictionary without a path",
       plist::KeyedArchiver::archivedData(plist::Value(plist::Dictionary{{Key::name, "n"}, {Key::value, "v"}, {Key::domain, "d"}}))
           .value()},
  };
  for (const auto& [why, data] : rows) EXPECT_FALSE(Util::cookieFromArchivedData(data).has_value()) << why;
}

// None encodes as an empty dictionary and decodes from a value of any kind without throwing; it
// offers no coding key for a string or an int.
TEST(NoneCoding, EncodesAnEmptyKeyedContainerAndDecodesFromAnything) {
  EXPECT_EQ(plist::PropertyListEncoder().encodeToValue(Util::None{}), plist::Value(plist::Dictionary{}));
  for (const plist::Value& input : {plist::Value(plist::Dictionary{{"x", 1}}), plist::Value(plist::Array{1, 2}),
                                    plist::Value("text"), plist::Value(3)}) {
    EXPECT_NO_THROW((void)plist::PropertyListDecoder().decodeValue<Util::None>(input));
  }
  EXPECT_EQ(Util::None::codingKey("anything"), std::nullopt);
  EXPECT_EQ(Util::None::codingKey(0), std::nullopt);
}

// The flags encode as one number equal to their raw bits, here maskCommand's 1048576; all 64 bits
// set survive the round trip, while a string is rejected with DecodingError.
TEST(EventFlagsCoding, OneUnsignedNumberBothWays) {
  const platform::CGEventFlags command{platform::CGEventFlags::maskCommand};
  const auto encoded = plist::PropertyListEncoder().encodeToValue(command);
  EXPECT_EQ(encoded, plist::Value(1048576));
  EXPECT_EQ(plist::PropertyListDecoder().decodeValue<platform::CGEventFlags>(encoded), command);
  const platform::CGEventFlags all{~0ULL};
  EXPECT_EQ(plist::PropertyListDecoder().decodeValue<platform::CGEventFlags>(plist::PropertyListEncoder().encodeToValue(all)),
            all);
  EXPECT_THROW((void)plist::PropertyListDecoder().decodeValue<platform::CGEventFlags>(plist::Value("1")),
               plist::DecodingError);
}

}  // namespace
