// Bounds on what a reader of property-list data builds, so that hostile data can exhaust
// neither the stack nor memory. Internal to the layer.
//
//   maximumDepth           collections nested deeper than this are refused
//   maximumDecodedValues   values one read may make, shared objects counted at each use
//   DecodeBudget           the heap a read may fill at once: a small multiple of its input's size,
//                          so that an object referred to from many places cannot turn a small
//                          file into a huge tree. Readers charge every buffer before they make it
//                          (what it will hold, not what it was encoded in) and give back what a
//                          transient one was charged once it is freed
//   reserveText            room for more text, the grown buffer charged
//   reserveOneMore         room for one more element of a growing array, the same way
//   decodedDictionary      the dictionary of the entries a reader made, sorted when they are
//                          not, the sort's scratch charged while it lives
//
// Thread safety: a budget belongs to one read on one thread.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

  explicit DecodeBudget(std::size_t inputSize) : limit_(limitFor(inputSize)) {}

  // What a read of `inputSize` bytes may have allocated at once.
  [[nodiscard]] static constexpr std::uint64_t limitFor(std::size_t inputSize) {
    return std::min<std::uint64_t>(ceilingBytes, floorBytes + bytesPerInputByte * inputSize);
  }
  // Heap bytes of a std::string of this capacity: none while it fits the string's own buffer.
  [[nodiscard]] static constexpr std::uint64_t textBytes(std::uint64_t capacity) {
    return capacity < sizeof(std::string) / 2 ? 0 : capacity + 1;
  }

  // Charges the bytes; false (and nothing charged) when they exceed what is left.
  [[nodiscard]] bool spend(std::uint64_t bytes) {
    if (bytes > limit_ - charged_) return false;
    charged_ += bytes;
    peak_ = std::max(peak_, charged_);
    return true;
  }
  // Gives back what a freed buffer was charged. Only what was charged: more is a reader's bug,
  // which must never turn into more room.
  void refund(std::uint64_t bytes) {
    assert(bytes <= charged_);
    charged_ -= std::min(bytes, charged_);
  }
  // A string made with exactly `length` bytes (from a view, a copy, or std::string(length, c)).
  [[nodiscard]] bool spendText(std::uint64_t length) { return spend(textBytes(length)); }
  // `count` objects of `size` bytes in one buffer.
  [[nodiscard]] bool spendItems(std::uint64_t count, std::uint64_t size) {
    return count <= (limit_ - charged_) / size && spend(count * size);
  }
  [[nodiscard]] bool spendElements(std::uint64_t count) { return spendItems(count, sizeof(Value)); }
  [[nodiscard]] bool spendEntries(std::uint64_t count) { return spendItems(count, sizeof(Dictionary::value_type)); }

  // The most the read had charged at once: its heap's peak, as far as its readers charge.
  [[nodiscard]] std::uint64_t peak() const { return peak_; }

 private:
  std::uint64_t limit_;
  std::uint64_t charged_ = 0;  // never above limit_
  std::uint64_t peak_ = 0;
};

// Makes room in `text` for `extra` more bytes, so that appending them allocates nothing: the
// grown buffer is charged before it is made (at least twice the old one, so that appending in
// pieces stays linear; libstdc++ grows a string so itself) and the old one given back once freed.
// False when the budget cannot pay, which ends the read.
[[nodiscard]] inline bool reserveText(std::string& text, std::size_t extra, DecodeBudget& budget) {
  const std::size_t capacity = text.capacity();
  if (extra <= capacity - text.size()) return true;
  const std::size_t grown = std::max(text.size() + extra, 2 * capacity);
  if (!budget.spendText(grown)) return false;
  text.reserve(grown);
  // A library that rounds capacities up has made more than was charged: charge the rest.
  if (text.capacity() > grown && !budget.spend(text.capacity() - grown)) return false;
  budget.refund(DecodeBudget::textBytes(capacity));
  return true;
}

// Makes room in `elements` for one more, as reserveText does for text.
template <typename Element>
[[nodiscard]] bool reserveOneMore(std::vector<Element>& elements, DecodeBudget& budget) {
  const std::size_t capacity = elements.capacity();
  if (elements.size() < capacity) return true;
  const std::size_t grown = std::max<std::size_t>(1, 2 * capacity);
  if (!budget.spendItems(grown, sizeof(Element))) return false;
  elements.reserve(grown);
  budget.refund(capacity * sizeof(Element));
  return true;
}

// The dictionary of `entries`, whose keys the reader saw ascend strictly when `ascending`.
// Others are sorted (a repeated key keeping its last value), which may take a second array of
// them while it runs: nullopt when the budget cannot pay for it.
[[nodiscard]] inline std::optional<Dictionary> decodedDictionary(Dictionary::Entries entries, bool ascending,
                                                                 DecodeBudget& budget) {
  if (ascending) return Dictionary::fromAscendingEntries(std::move(entries));
  const std::size_t count = entries.size();
  if (!budget.spendEntries(count)) return std::nullopt;
  auto dictionary = Dictionary::fromEntries(std::move(entries));
  budget.refund(count * sizeof(Dictionary::value_type));
  return dictionary;
}

}  // namespace platform::plist
