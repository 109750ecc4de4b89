// Property-list data and files: binary and XML in, binary or XML out.
//
//   decode(bytes)          a Value from binary or XML property-list data (the format is
//                          detected from the data); absent for anything that is not a
//                          well-formed list, and for lists nested deeper than 512 levels.
//   encodeBinary(v)        binary property-list data ("bplist00") in the platform's layout of
//                          numbers: unsigned integers above 2^63-1 as 16 bytes, negatives as 8.
//   encodeXml(v)           XML property-list text.
//   readDictionary(path)   the dictionary of a property-list file (the platform's dictionary
//                          from the contents of a URL): absent when the file is missing,
//                          unreadable, not a property list or not a dictionary at its root.
//
// Pure functions; safe from any thread. Binary lists are read and written by this layer
// itself; XML goes through the codec library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PropertyList/Value.hpp"

namespace platform::plist {

[[nodiscard]] std::optional<Value> decode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<Value> decode(std::string_view bytes);
[[nodiscard]] std::vector<std::uint8_t> encodeBinary(const Value& value);
[[nodiscard]] std::string encodeXml(const Value& value);
[[nodiscard]] std::optional<Dictionary> readDictionary(const std::filesystem::path& path);

}  // namespace platform::plist
