// The binary property-list format ("bplist00"), written and read by this layer itself.
//
// Internal to the layer: callers use Codec.hpp. The platform writes integers above 2^63-1 as
// 16-byte integers, negatives as 8 bytes, and reads 16-byte integers back as unsigned; the
// codec library does neither, so this layer owns the format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "PropertyList/Value.hpp"

namespace platform::plist {
class DecodeBudget;
}

namespace platform::plist::binary {

[[nodiscard]] std::vector<std::uint8_t> encode(const Value& value);
// Absent for anything but a well-formed binary list within the bounds of DecodeLimits.hpp.
[[nodiscard]] std::optional<Value> decode(std::span<const std::uint8_t> bytes);
// The same within the given budget, which tells afterwards what the read charged.
[[nodiscard]] std::optional<Value> decode(std::span<const std::uint8_t> bytes, DecodeBudget& budget);

}  // namespace platform::plist::binary
