// Property-list data and files: binary and XML in, binary or XML out.
//
//   decode(bytes)          a Value from binary or XML property-list data (the format is
//                          detected from the data; XML in UTF-8, with or without a byte-order
//                          mark, or in UTF-16 of either byte order with one); absent for
//                          anything that is not a well-formed list, for lists nested deeper
//                          than 512 levels, and for lists that would take more than a small
//                          multiple of their own size in memory (32 bytes per input byte,
//                          plus 64 KiB, at most 256 MiB; every buffer the read makes counts
//                          while it lives): shared objects cannot multiply a small file.
//   encodeBinary(v)        binary property-list data ("bplist00") in the platform's layout of
//                          numbers: unsigned integers above 2^63-1 as 16 bytes, negatives as 8.
//   encodeXml(v)           XML property-list text; UIDs as the platform writes them, a
//                          dictionary of the one key "CF$UID", which decode reads back as a UID.
//   readDictionary(path)   the dictionary of a property-list file (the platform's dictionary
//                          from the contents of a URL): absent when the file is missing,
//                          unreadable, no regular file, larger than the cap (by default the
//                          cap of a settings suite), not a property list or not a dictionary
//                          at its root. Opened without blocking (Core/UntrustedFile.hpp).
//
// Pure functions; safe from any thread. Both formats are read by this layer itself, and
// binary lists written by it; XML is written through the codec library. Decoding costs time
// linear in the input and a stack depth bounded by the nesting limit.
#pragma once

#include <cstddef>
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
[[nodiscard]] std::optional<Dictionary> readDictionary(const std::filesystem::path& path, std::size_t cap);

}  // namespace platform::plist
