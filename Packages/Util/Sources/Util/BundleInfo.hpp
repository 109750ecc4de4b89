// Read-only facts about the running application and the documents it handles.
//
//   AppVersion        the main bundle's version strings and the machine's hardware name.
//   name, displayName, documentContentTypes   what a bundle's info dictionary says about it;
//                     displayName prefers the localized info dictionary.
//   localizedInfoDictionary   the bundle's localized info: Resources/<language>.lproj/
//                     InfoPlist.strings for the user's language (LANGUAGE, LC_ALL,
//                     LC_MESSAGES, LANG, in this order), then the bundle's development region,
//                     then "en". The file is a strings file (text, UTF-8 or UTF-16 with a byte
//                     order mark) or a property list.
//
// Everything is read afresh on each call and nothing throws: missing or ill-typed information
// gives an empty string, an empty set or an empty dictionary. Safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Bundles/Bundle.hpp"
#include "PropertyList/Value.hpp"

namespace Util {

struct AppVersion {
  AppVersion() = delete;

  // "CFBundleShortVersionString" of the main bundle when it is a string, else "".
  [[nodiscard]] static std::string version();
  // "CFBundleVersion" of the main bundle when it is a string, else "".
  [[nodiscard]] static std::string build();
  // "<version> (<build>)".
  [[nodiscard]] static std::string fullVersion();
  // uname's machine field; "N/A" when it is not valid UTF-8, "" when uname fails.
  [[nodiscard]] static std::string machine();
};

[[nodiscard]] std::string name(const platform::Bundle& bundle);
[[nodiscard]] std::string displayName(const platform::Bundle& bundle);
[[nodiscard]] std::set<std::string> documentContentTypes(const platform::Bundle& bundle);
[[nodiscard]] platform::plist::Dictionary localizedInfoDictionary(const platform::Bundle& bundle);

// The key/value pairs of a text strings file ("key" = "value"; with comments); none when the
// text is malformed.
[[nodiscard]] std::optional<platform::plist::Dictionary> parseStringsFile(std::string_view bytes);

}  // namespace Util
