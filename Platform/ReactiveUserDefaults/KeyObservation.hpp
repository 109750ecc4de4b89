// Key-value observation of one user-defaults key as a stream (the reactive extensions'
// binding for user defaults).
//
//   observeWeakly(defaults, key, kind)  a publisher that, for each subscriber, gives the key's
//                                       current value first and then its value after every
//                                       change (see UserDefaults::observe), converted to the
//                                       kind. It does not keep the user-defaults object alive;
//                                       when the object goes away it gives a last absent value
//                                       and finishes. Values arrive on the thread that made
//                                       the change.
//
// Conversions (anything else, or no value, is absent):
//   boolean        a number: whether it is non-zero
//   integer        a number: its 32-bit integer value
//   string, stringList, data   a value of that kind (a list only when every element is a string)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PropertyList/Value.hpp"
#include "Streams/AnyPublisher.hpp"
#include "Streams/Map.hpp"
#include "UserDefaults/UserDefaults.hpp"

namespace platform {

namespace observed {
struct Boolean {
  using Value = bool;
};
struct Integer {
  using Value = std::int32_t;
};
struct String {
  using Value = std::string;
};
struct StringList {
  using Value = std::vector<std::string>;
};
struct Data {
  using Value = plist::Data;
};

[[nodiscard]] std::optional<bool> convert(const std::optional<plist::Value>& value, Boolean);
[[nodiscard]] std::optional<std::int32_t> convert(const std::optional<plist::Value>& value, Integer);
[[nodiscard]] std::optional<std::string> convert(const std::optional<plist::Value>& value, String);
[[nodiscard]] std::optional<std::vector<std::string>> convert(const std::optional<plist::Value>& value, StringList);
[[nodiscard]] std::optional<plist::Data> convert(const std::optional<plist::Value>& value, Data);
}  // namespace observed

// The raw observation: the stored value as the object reads it.
[[nodiscard]] AnyPublisher<std::optional<plist::Value>, Never> observeWeakly(
    const std::shared_ptr<UserDefaults>& defaults, std::string key);

template <typename Kind>
[[nodiscard]] AnyPublisher<std::optional<typename Kind::Value>, Never> observeWeakly(
    const std::shared_ptr<UserDefaults>& defaults, std::string key, Kind kind) {
  return observeWeakly(defaults, std::move(key)) |
         map([kind](const std::optional<plist::Value>& value) { return observed::convert(value, kind); }) |
         eraseToAnyPublisher();
}

}  // namespace platform
