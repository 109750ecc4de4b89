// The keys under which the suite's settings are stored, in two tables that are reset as wholes.
//
//   UserDefaults::Const::Key        the 19 user settings' keys.
//   UserDefaults::Const::DebugKey   the 13 debug settings' keys.
//   rawValue(key)                   the case name, which is also the stored key.
//   fromRawValue<K>(text)           the case of exactly that name (case-sensitive, no trimming);
//                                   absent for every other text.
//   allCases<K>                     every case once, in declaration order; the resets walk it.
//   std::hash<K>                    the hash of the raw value.
//   defaultsResource()              ("defaults", "plist"): the bundle resource from which
//                                   default values are registered; made once, on first use.
//
// The names come from the cases themselves (Boost.Describe), so no second list can drift from
// the enumerations. The feature switches' keys belong to neither table.
//
// Pure values and functions: safe from any thread.
#pragma once

#include <array>
#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace TarvoSettings::UserDefaults::Const {

BOOST_DEFINE_ENUM_CLASS(Key, blacklistItems, privacySaveTexts, observingDisabled, bigHintShowed,
                        shouldShowFirstLaunchScreen, singleShortcutEnabled, shortcutDisabled, keyboardShortcut,
                        trackingSession, effectiveAppearance, autostartMode, skippedLogin, documentsDefaultFolder,
                        pdfMechanism, presentedDocumentsFLE, documentsTargetLanguage, documentsTargetFormality,
                        translationBookmarksHintPresented, snapshotShortcut)

BOOST_DEFINE_ENUM_CLASS(DebugKey, customURL, customRestURL, customDocumentURL, customStatisticURL,
                        customExperimentsURL, customUpdatesURL, customURLEnabled, pasteSource, logLevel,
                        remoteLogViewerEnabled, proxymanEnabled, proxymanHostName, experimentOverrides)

template <typename K>
concept KeyTable = std::same_as<K, Key> || std::same_as<K, DebugKey>;

namespace detail {

template <KeyTable K>
using Enumerators = boost::describe::describe_enumerators<K>;

template <KeyTable K>
inline constexpr std::size_t caseCount = boost::mp11::mp_size<Enumerators<K>>::value;

// The cases run 0, 1, 2, ... in declaration order, so a case's value indexes its name.
template <KeyTable K>
inline constexpr auto names = [] {
  std::array<std::string_view, caseCount<K>> result{};
  std::size_t index = 0;
  boost::mp11::mp_for_each<Enumerators<K>>([&](auto enumerator) {
    if (static_cast<std::size_t>(enumerator.value) != index) throw "key cases must be numbered in order";
    result[index++] = enumerator.name;
  });
  return result;
}();

}  // namespace detail

template <KeyTable K>
inline constexpr auto allCases = [] {
  std::array<K, detail::caseCount<K>> result{};
  for (std::size_t index = 0; index < result.size(); ++index) result[index] = static_cast<K>(index);
  return result;
}();

template <KeyTable K>
[[nodiscard]] constexpr std::string_view rawValue(K key) {
  return detail::names<K>[static_cast<std::size_t>(key)];
}

template <KeyTable K>
[[nodiscard]] constexpr std::optional<K> fromRawValue(std::string_view text) {
  for (const K key : allCases<K>) {
    if (rawValue(key) == text) return key;
  }
  return std::nullopt;
}

}  // namespace TarvoSettings::UserDefaults::Const

namespace TarvoSettings {

struct DefaultsResource {
  std::string name;
  std::string extension;
};

[[nodiscard]] const DefaultsResource& defaultsResource();

}  // namespace TarvoSettings

template <>
struct std::hash<TarvoSettings::UserDefaults::Const::Key> {
  std::size_t operator()(TarvoSettings::UserDefaults::Const::Key key) const noexcept {
    return std::hash<std::string_view>{}(TarvoSettings::UserDefaults::Const::rawValue(key));
  }
};

template <>
struct std::hash<TarvoSettings::UserDefaults::Const::DebugKey> {
  std::size_t operator()(TarvoSettings::UserDefaults::Const::DebugKey key) const noexcept {
    return std::hash<std::string_view>{}(TarvoSettings::UserDefaults::Const::rawValue(key));
  }
};
