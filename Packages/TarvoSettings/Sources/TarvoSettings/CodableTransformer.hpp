// Property-list coding of the settings' structured values.
//
//   CodableTransformer         value -> binary property-list data -> value; every failure
//                              reads as absent (decode) or as the callback not being called
//                              (encode). Stateless: each call makes its own coder.
//   setPropertyListValue       the same data stored under a user-defaults key (absent removes
//   propertyListValue          the key, no synchronize), and read back from one.
//   encodePropertyListValue    the same data stored under a key of a keyed archive,
//   decodePropertyListValue    and read back from one, restricted to data objects.
//   CodingKeySet               the string keys of a keyed form: names in declaration order,
//                              exact matching, no integer form.
//
// Safe from any thread. Unlike the coders of the property-list layer, nothing here throws.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "PropertyList/Coding.hpp"
#include "PropertyList/KeyedArchive.hpp"
#include "UserDefaults/UserDefaults.hpp"

namespace TarvoSettings {

namespace plist = platform::plist;

struct CodableTransformer {
  // The decoded value; absent for empty data, data that is no property list, and any
  // decoding failure (the error is dropped).
  template <plist::Decodable T>
  [[nodiscard]] std::optional<T> decode(std::span<const std::uint8_t> data) const {
    try {
      return plist::PropertyListDecoder().decode<T>(data);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // Calls `then` once, synchronously, with the binary property-list data of the value; on an
  // encoding failure returns without calling it.
  template <plist::Encodable T, std::invocable<std::vector<std::uint8_t>> Then>
  void encode(const T& value, Then&& then) const {
    std::vector<std::uint8_t> data;
    try {
      data = plist::PropertyListEncoder().encode(value);
    } catch (const std::exception&) {
      return;
    }
    std::forward<Then>(then)(std::move(data));
  }
};

// Absent removes the key; a value is stored as its binary property-list data. When encoding
// fails, what the key held stays. Does not synchronize.
template <plist::Encodable T>
void setPropertyListValue(platform::UserDefaults& defaults, const std::optional<T>& value, std::string_view key) {
  if (!value) {
    defaults.removeObjectForKey(key);
    return;
  }
  CodableTransformer().encode(*value, [&](std::vector<std::uint8_t> data) {
    defaults.setObject(key, plist::Value(std::move(data)));
  });
}

// The value decoded from the data object under the key (registered defaults included);
// absent for no object, an object that is no data, or data that does not decode.
template <plist::Decodable T>
[[nodiscard]] std::optional<T> propertyListValue(const platform::UserDefaults& defaults, std::string_view key) {
  const auto data = defaults.dataForKey(key);
  if (!data) return std::nullopt;
  return CodableTransformer().decode<T>(*data);
}

// Stores the value's property-list data as a data object under the key; stores nothing when
// encoding fails.
template <plist::Encodable T>
void encodePropertyListValue(plist::KeyedArchiver& coder, const T& value, std::string_view key) {
  CodableTransformer().encode(value, [&](std::vector<std::uint8_t> data) {
    coder.encodeObject(plist::Value(std::move(data)), key);
  });
}

// The value stored under the key: absent when the key holds no data object or the data does
// not decode. No class but data is ever read from the archive.
template <plist::Decodable T>
[[nodiscard]] std::optional<T> decodePropertyListValue(const plist::KeyedUnarchiver& coder, std::string_view key) {
  const auto object = coder.decodeObject(key, {plist::ArchiveClass::data});
  if (!object) return std::nullopt;
  const auto* data = object->get<plist::Data>();
  if (data == nullptr) return std::nullopt;
  return CodableTransformer().decode<T>(*data);
}

template <typename Key, std::size_t count>
struct CodingKeySet {
  std::array<std::string_view, count> names;

  [[nodiscard]] constexpr std::string_view stringValue(Key key) const {
    return names[static_cast<std::size_t>(key)];
  }
  // Exact, case-sensitive match; absent for every other text.
  [[nodiscard]] constexpr std::optional<Key> fromStringValue(std::string_view text) const {
    for (std::size_t index = 0; index < count; ++index) {
      if (names[index] == text) return static_cast<Key>(index);
    }
    return std::nullopt;
  }
  [[nodiscard]] static constexpr std::optional<int> intValue(Key) { return std::nullopt; }
  [[nodiscard]] static constexpr std::optional<Key> fromIntValue(int) { return std::nullopt; }
};

}  // namespace TarvoSettings
