// The XML property-list format, read by this layer itself (writing goes through the codec
// library).
//
// Internal to the layer: callers use Codec.hpp. The reader enforces the depth limit on the
// nesting it parses itself, so no text that merely looks like tags (in comments, CDATA
// sections, processing instructions or the document type) can move it, and no tree deeper
// than the limit is ever built. Text may be UTF-8 (with or without a byte-order mark) or
// UTF-16 of either byte order with a byte-order mark, as XML 1.0 requires of a reader.
// Entities of a document type are never expanded; only XML's five and character references.
// A dictionary whose one key is "CF$UID" with a non-negative integer is a keyed archive's UID,
// as the platform writes UIDs to XML.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "PropertyList/Value.hpp"

namespace platform::plist {
class DecodeBudget;
}

namespace platform::plist::xml {

// Absent for anything but a well-formed XML property list within the bounds of
// DecodeLimits.hpp.
[[nodiscard]] std::optional<Value> decode(std::span<const std::uint8_t> bytes);
// The same within the given budget, which tells afterwards what the read charged.
[[nodiscard]] std::optional<Value> decode(std::span<const std::uint8_t> bytes, DecodeBudget& budget);

}  // namespace platform::plist::xml
