// Bounds on what a reader of property-list data builds, so that hostile data can exhaust
// neither the stack nor memory. Internal to the layer.
//
//   maximumDepth           collections nested deeper than this are refused
//   maximumDecodedValues   values one read may make, shared objects counted at each use
//   DecodeBudget           the heap a read may fill: a small multiple of its input's size, so
//                          that an object referred to from many places cannot turn a small
//                          file into a huge tree; readers charge before they allocate
//   decodedDictionary      the dictionary of the entries a reader made, sorted when they are
//                          not, the sort's second array charged first
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "PropertyList/Value.hpp"

namespace platform::plist {

inline constexpr int maximumDepth = 512;
inline constexpr std::size_t maximumDecodedValues = 1u << 18;

class DecodeBudget {
 public:
  // A read may allocate this many bytes per byte of input, plus a floor for small inputs;
  // never more than the ceiling. A collection element costs its Value (40 bytes), which the
  // smallest encodings of it (3 bytes binary, 7 bytes XML) stay well within.
  static constexpr std::uint64_t bytesPerInputByte = 32;
  static constexpr std::uint64_t floorBytes = 64u << 10;
  static constexpr std::uint64_t ceilingBytes = 256u << 20;
  // What a dictionary entry costs beyond its value: its key.
  static constexpr std::uint64_t entryBytes = sizeof(Dictionary::value_type) - sizeof(Value);

  explicit DecodeBudget(std::size_t inputSize)
      : remaining_(std::min<std::uint64_t>(ceilingBytes, floorBytes + bytesPerInputByte * inputSize)) {}

  // Charges the bytes; false (and nothing charged) when they exceed what is left.
  [[nodiscard]] bool spend(std::uint64_t bytes) {
    if (bytes > remaining_) return false;
    remaining_ -= bytes;
    return true;
  }
  // Heap bytes of a string's text: none while it fits the string's own buffer.
  [[nodiscard]] bool spendText(std::uint64_t length) { return length < sizeof(std::string) / 2 || spend(length + 1); }
  [[nodiscard]] bool spendElements(std::uint64_t count) {
    return count <= remaining_ / sizeof(Value) && spend(count * sizeof(Value));
  }
  [[nodiscard]] bool spendEntries(std::uint64_t count) {
    return count <= remaining_ / (sizeof(Value) + entryBytes) && spend(count * (sizeof(Value) + entryBytes));
  }

 private:
  std::uint64_t remaining_;
};

// The dictionary of `entries`, whose keys the reader saw ascend strictly when `ascending`.
// Others are sorted (a repeated key keeping its last value), which may take a second array of
// them: nullopt when the budget cannot pay for it.
[[nodiscard]] inline std::optional<Dictionary> decodedDictionary(Dictionary::Entries entries, bool ascending,
                                                                 DecodeBudget& budget) {
  if (ascending) return Dictionary::fromAscendingEntries(std::move(entries));
  if (!budget.spendEntries(entries.size())) return std::nullopt;
  return Dictionary::fromEntries(std::move(entries));
}

}  // namespace platform::plist
