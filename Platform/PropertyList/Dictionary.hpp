// The dictionary of property-list values (Value.hpp names it Dictionary): string keys in sorted
// order, one entry per key, the entries side by side in one array.
//
//   Interface   std::map's as far as its users need it: iteration in key order over
//               std::pair<std::string, Value> entries, find/contains/count/at/lower_bound/
//               upper_bound by anything that converts to std::string_view, operator[],
//               insert, emplace, try_emplace, insert_or_assign, erase, ==. Unlike std::map's,
//               an entry's key may be changed through an iterator, which breaks the order:
//               never do it.
//   Building    the initializer-list and range constructors take entries in any order and keep
//               the first of a repeated key, as std::map does; fromEntries takes them in any
//               order and keeps the last, as writing them one after the other would;
//               fromAscendingEntries takes entries already in order.
//
// Costs: lookup is a binary search; an insertion after the last key is amortised constant, one
// anywhere else, and an erasure, moves the entries after it; fromEntries is linear for entries
// in order and O(n log n) otherwise. Any insertion or erasure invalidates every iterator and
// reference into the dictionary (unlike std::map's). One allocation holds every entry, so that
// building, copying and freeing a dictionary costs a few allocations rather than one per entry.
//
// Thread safety: a plain value; distinct objects are independent, a shared one is read-only.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace platform::plist {

template <typename Mapped>
class BasicDictionary {
 public:
  using key_type = std::string;
  using mapped_type = Mapped;
  using value_type = std::pair<std::string, Mapped>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using Entries = std::vector<value_type>;
  using iterator = typename Entries::iterator;
  using const_iterator = typename Entries::const_iterator;

  BasicDictionary() = default;
  BasicDictionary(std::initializer_list<value_type> entries) : entries_(entries) { normalize(Repeated::keepFirst); }
  template <std::input_iterator Iterator>
  BasicDictionary(Iterator first, Iterator last) : entries_(first, last) {
    normalize(Repeated::keepFirst);
  }

  // Entries in any order; a repeated key keeps its last value.
  [[nodiscard]] static BasicDictionary fromEntries(Entries entries) {
    BasicDictionary dictionary;
    dictionary.entries_ = std::move(entries);
    dictionary.normalize(Repeated::keepLast);
    return dictionary;
  }
  // Entries whose keys ascend strictly (isStrictlyAscending), taken over as they are: for
  // readers that saw the order while they made the entries.
  [[nodiscard]] static BasicDictionary fromAscendingEntries(Entries entries) {
    assert(isStrictlyAscending(entries));
    BasicDictionary dictionary;
    dictionary.entries_ = std::move(entries);
    return dictionary;
  }
  // Whether the keys ascend strictly: what fromEntries takes over without sorting.
  [[nodiscard]] static bool isStrictlyAscending(const Entries& entries) {
    return std::adjacent_find(entries.begin(), entries.end(), [](const value_type& left, const value_type& right) {
             return !keyBefore(left.first, right.first);
           }) == entries.end();
  }
  // The order of keys: std::string's (bytes compared as unsigned), eight bytes at a time and
  // without a call, as keys that share long prefixes are compared on every lookup and insertion.
  [[nodiscard]] static bool keyBefore(std::string_view left, std::string_view right) noexcept {
    const std::size_t common = std::min(left.size(), right.size());
    if (common < 8) {
      for (std::size_t index = 0; index < common; ++index) {
        const auto leftByte = static_cast<unsigned char>(left[index]);
        const auto rightByte = static_cast<unsigned char>(right[index]);
        if (leftByte != rightByte) return leftByte < rightByte;
      }
      return left.size() < right.size();
    }
    // Whole words, the last one ending where the shorter key ends (overlapping bytes already
    // found equal, which change nothing).
    for (std::size_t index = 0;; index += 8) {
      if (index + 8 > common) index = common - 8;
      std::uint64_t leftWord;
      std::uint64_t rightWord;
      std::memcpy(&leftWord, left.data() + index, 8);
      std::memcpy(&rightWord, right.data() + index, 8);
      if (leftWord != rightWord) {
        if constexpr (std::endian::native == std::endian::little) {
          leftWord = __builtin_bswap64(leftWord);
          rightWord = __builtin_bswap64(rightWord);
        }
        return leftWord < rightWord;
      }
      if (index + 8 == common) return left.size() < right.size();
    }
  }

  [[nodiscard]] iterator begin() noexcept { return entries_.begin(); }
  [[nodiscard]] iterator end() noexcept { return entries_.end(); }
  [[nodiscard]] const_iterator begin() const noexcept { return entries_.begin(); }
  [[nodiscard]] const_iterator end() const noexcept { return entries_.end(); }
  [[nodiscard]] const_iterator cbegin() const noexcept { return entries_.cbegin(); }
  [[nodiscard]] const_iterator cend() const noexcept { return entries_.cend(); }

  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  [[nodiscard]] size_type size() const noexcept { return entries_.size(); }
  void clear() noexcept { entries_.clear(); }
  void reserve(size_type count) { entries_.reserve(count); }

  [[nodiscard]] iterator lower_bound(std::string_view key) { return std::lower_bound(begin(), end(), key, KeyBefore{}); }
  [[nodiscard]] const_iterator lower_bound(std::string_view key) const {
    return std::lower_bound(begin(), end(), key, KeyBefore{});
  }
  [[nodiscard]] iterator upper_bound(std::string_view key) { return std::upper_bound(begin(), end(), key, KeyAfter{}); }
  [[nodiscard]] const_iterator upper_bound(std::string_view key) const {
    return std::upper_bound(begin(), end(), key, KeyAfter{});
  }
  [[nodiscard]] iterator find(std::string_view key) {
    const auto place = lower_bound(key);
    return place != end() && place->first == key ? place : end();
  }
  [[nodiscard]] const_iterator find(std::string_view key) const {
    const auto place = lower_bound(key);
    return place != end() && place->first == key ? place : end();
  }
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != end(); }
  [[nodiscard]] size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }
  [[nodiscard]] Mapped& at(std::string_view key) { return const_cast<Mapped&>(std::as_const(*this).at(key)); }
  [[nodiscard]] const Mapped& at(std::string_view key) const {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("plist::Dictionary::at: no such key");
    return found->second;
  }

  template <typename Key>
  Mapped& operator[](Key&& key) {
    return try_emplace(std::forward<Key>(key)).first->second;
  }

  // The key's entry made from the arguments, unless the key has one (then nothing is made).
  template <typename Key, typename... Arguments>
  std::pair<iterator, bool> try_emplace(Key&& key, Arguments&&... arguments) {
    const std::string_view view(key);
    const auto place = insertionPlace(view);
    if (place != end() && place->first == view) return {place, false};
    return {entries_.emplace(place, std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                             std::forward_as_tuple(std::forward<Arguments>(arguments)...)),
            true};
  }
  template <typename Key, typename Assigned>
  std::pair<iterator, bool> insert_or_assign(Key&& key, Assigned&& value) {
    const std::string_view view(key);
    const auto place = insertionPlace(view);
    if (place != end() && place->first == view) {
      place->second = std::forward<Assigned>(value);
      return {place, false};
    }
    return {entries_.emplace(place, std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                             std::forward_as_tuple(std::forward<Assigned>(value))),
            true};
  }
  template <typename... Arguments>
  std::pair<iterator, bool> emplace(Arguments&&... arguments) {
    value_type entry(std::forward<Arguments>(arguments)...);
    return try_emplace(std::move(entry.first), std::move(entry.second));
  }
  // The hint is not needed: an entry after the last key is found first anyway.
  template <typename... Arguments>
  iterator emplace_hint(const_iterator, Arguments&&... arguments) {
    return emplace(std::forward<Arguments>(arguments)...).first;
  }
  std::pair<iterator, bool> insert(const value_type& entry) { return try_emplace(entry.first, entry.second); }
  std::pair<iterator, bool> insert(value_type&& entry) { return try_emplace(std::move(entry.first), std::move(entry.second)); }
  template <std::input_iterator Iterator>
  void insert(Iterator first, Iterator last) {
    for (; first != last; ++first) insert(*first);
  }
  void insert(std::initializer_list<value_type> entries) { insert(entries.begin(), entries.end()); }

  iterator erase(const_iterator place) { return entries_.erase(place); }
  iterator erase(iterator place) { return entries_.erase(place); }
  iterator erase(const_iterator first, const_iterator last) { return entries_.erase(first, last); }
  size_type erase(std::string_view key) {
    const auto found = find(key);
    if (found == end()) return 0;
    entries_.erase(found);
    return 1;
  }

  void swap(BasicDictionary& other) noexcept { entries_.swap(other.entries_); }
  friend void swap(BasicDictionary& left, BasicDictionary& right) noexcept { left.swap(right); }

  // Written out rather than defaulted: a defaulted one is checked where Value is still incomplete.
  friend bool operator==(const BasicDictionary& left, const BasicDictionary& right) {
    return left.entries_ == right.entries_;
  }

 private:
  enum class Repeated { keepFirst, keepLast };

  struct KeyBefore {
    bool operator()(const value_type& entry, std::string_view key) const { return keyBefore(entry.first, key); }
  };
  struct KeyAfter {
    bool operator()(std::string_view key, const value_type& entry) const { return keyBefore(key, entry.first); }
  };

  // Where the key's entry is or would go; keys usually arrive in order, so the end is tried first.
  iterator insertionPlace(std::string_view key) {
    if (entries_.empty() || keyBefore(entries_.back().first, key)) return end();
    return lower_bound(key);
  }

  // Sorts by key and drops repeated keys; defined out of the class so that the users of the one
  // dictionary instantiated in the library call its copy.
  void normalize(Repeated repeated);

  Entries entries_;
};

template <typename Mapped>
void BasicDictionary<Mapped>::normalize(Repeated repeated) {
  if (isStrictlyAscending(entries_)) return;
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const value_type& left, const value_type& right) { return keyBefore(left.first, right.first); });
  auto kept = entries_.begin();
  for (auto run = entries_.begin(); run != entries_.end();) {
    auto next = std::next(run);
    while (next != entries_.end() && next->first == run->first) ++next;
    const auto chosen = repeated == Repeated::keepLast ? std::prev(next) : run;
    if (kept != chosen) *kept = std::move(*chosen);
    ++kept;
    run = next;
  }
  entries_.erase(kept, entries_.end());
}

}  // namespace platform::plist
