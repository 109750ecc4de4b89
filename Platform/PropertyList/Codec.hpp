// Property-list files and data: binary and XML in, binary or XML out.
//
//   decode(bytes)      a Value from binary or XML property-list data (the format is detected
//                      from the data); absent for anything that is not a well-formed list.
//   encodeBinary(v)    binary property-list data ("bplist00").
//   encodeXml(v)       XML property-list text.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PropertyList/Value.hpp"

namespace platform::plist {

[[nodiscard]] std::optional<Value> decode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<Value> decode(std::string_view bytes);
[[nodiscard]] std::vector<std::uint8_t> encodeBinary(const Value& value);
[[nodiscard]] std::string encodeXml(const Value& value);

}  // namespace platform::plist
