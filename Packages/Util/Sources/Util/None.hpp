// An empty value that can be compared, hashed and keyed-coded.
//
//   None  a record without fields: all values are equal and hash alike. Unlike std::monostate
//         it takes part in keyed coding: it encodes as an empty keyed container and decodes
//         from anything without failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "PropertyList/Coding.hpp"

namespace Util {

struct None {
  // The coding keys: none; no string and no integer converts to one.
  enum class CodingKeys {};
  [[nodiscard]] static constexpr std::optional<CodingKeys> codingKey(std::string_view) { return std::nullopt; }
  [[nodiscard]] static constexpr std::optional<CodingKeys> codingKey(std::int64_t) { return std::nullopt; }

  friend constexpr bool operator==(None, None) { return true; }
};

}  // namespace Util

template <>
struct std::hash<Util::None> {
  std::size_t operator()(Util::None) const { return 0; }
};

// An empty keyed container out; anything in, never failing.
template <>
struct platform::plist::Coding<Util::None> {
  static void encode(Encoder& encoder, Util::None) { (void)encoder.container(); }
  static Util::None decode(const Decoder&) { return {}; }
};
