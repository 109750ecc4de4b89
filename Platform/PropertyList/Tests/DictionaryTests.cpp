/*
 * Tests Dictionary against std::string ordering and a std::map kept beside it. keyBefore must
 * agree with std::string's < over awkward keys. A long random sequence of writes must leave
 * Dictionary and std::map with the same entries in the same order. The constructors and
 * fromEntries are checked for which value of a repeated key survives, and missing keys for lookup
 * behaviour.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "PropertyList/Value.hpp"

using namespace platform::plist;

namespace {

// Keys that differ in the places an ordering can get wrong: the empty key, prefixes, bytes
// above 0x7F, case, and differences before, at and after an eight-byte boundary.
const std::vector<std::string> orderingKeys = {
    "",          "a",          "ab",         "b",          "Z",         "z",
    "abcdefg",   "abcdefgh",   "abcdefgg",   "abcdefgi",   "abcdefgh\x01", "abcdefgh\x80",
    "\xc3\xa9",  "e\xcc\x81",  "\x7f",       "\x80",       "\xff",      "abcdefghijklmnop",
    "abcdefghijklmnoq", "abcdefghijklmnopq", std::string("a\0b", 3), std::string("a\0", 2),
};

// Lists entries in iteration order for comparison with the model. Every value these tests store is
// an int, so the dereferenced integerValue always holds one.
std::vector<std::pair<std::string, int>> contents(const Dictionary& dictionary) {
  std::vector<std::pair<std::string, int>> entries;
  for (const auto& [key, value] : dictionary) entries.emplace_back(key, static_cast<int>(*value.integerValue()));
  return entries;
}

std::vector<std::pair<std::string, int>> contents(const std::map<std::string, int, std::less<>>& model) {
  return {model.begin(), model.end()};
}

}  // namespace

TEST(PropertyListDictionary, KeyOrderIsTheOrderOfStrings) {
  for (const auto& left : orderingKeys) {
    for (const auto& right : orderingKeys) {
      // std::string compares bytes as unsigned char, so "\x80" and "\xff" sort after "\x7f" and
      // "z". Likewise "a\0" sorts after "a" but before "a\0b".
      EXPECT_EQ(Dictionary::keyBefore(left, right), left < right) << testing::PrintToString(left) << " before "
                                                                   << testing::PrintToString(right);
    }
  }
}

// Every writing operation, applied in a long random sequence to the dictionary and to a
// std::map beside it: after each, both hold the same entries in the same order.
TEST(PropertyListDictionary, BehavesAsASortedMapUnderEveryOperation) {
  Dictionary dictionary;
  std::map<std::string, int, std::less<>> model;
  // A fixed seed makes the sequence, and so any failing step number, reproducible.
  std::mt19937 random(20261216);
  for (int step = 0; step < 3000; ++step) {
    const std::string& key = orderingKeys[random() % orderingKeys.size()];
    const int value = static_cast<int>(random() % 1000);
    switch (random() % 7) {
      case 0:
        EXPECT_EQ(dictionary.insert_or_assign(key, value).second, model.insert_or_assign(key, value).second);
        break;
      case 1:
        EXPECT_EQ(dictionary.try_emplace(key, value).second, model.try_emplace(key, value).second);
        break;
      case 2:
        EXPECT_EQ(dictionary.emplace(key, value).second, model.emplace(key, value).second);
        break;
      case 3:
        dictionary[key] = value;
        model[key] = value;
        break;
      case 4:
        EXPECT_EQ(dictionary.erase(key), model.erase(key));
        break;
      case 5:
        // Erase through an iterator. The key is present in the model too, since both held the same
        // entries after the previous step.
        if (const auto found = dictionary.find(key); found != dictionary.end()) {
          dictionary.erase(found);
          model.erase(model.find(key));
        }
        break;
      default:
        EXPECT_EQ(dictionary.insert({key, value}).second, model.insert({key, value}).second);
    }
    // ASSERT stops at the first divergence, so the reported step is the operation that caused it.
    ASSERT_EQ(contents(dictionary), contents(model)) << "after step " << step;
  }
  for (const auto& key : orderingKeys) {
    const auto found = dictionary.find(key);
    EXPECT_EQ(found != dictionary.end(), model.contains(key));
    EXPECT_EQ(dictionary.count(key), model.count(key));
    // Dictionary iterators support subtraction, so bound positions are compared as counts from
    // begin.
    EXPECT_EQ(dictionary.lower_bound(key) - dictionary.begin(), std::distance(model.begin(), model.lower_bound(key)));
    EXPECT_EQ(dictionary.upper_bound(key) - dictionary.begin(), std::distance(model.begin(), model.upper_bound(key)));
  }
}

TEST(PropertyListDictionary, RepeatedKeysKeepTheFirstWhenConstructedAndTheLastFromEntries) {
  struct Case {
    const char* label;
    std::vector<Dictionary::value_type> entries;
    Dictionary::Entries constructed;  // what the constructors make
    Dictionary::Entries fromEntries;
  };
  const Case cases[] = {
      {"in order", {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}},
      {"reversed", {{"c", 3}, {"b", 2}, {"a", 1}}, {{"a", 1}, {"b", 2}, {"c", 3}}, {{"a", 1}, {"b", 2}, {"c", 3}}},
      {"repeated in a row", {{"a", 1}, {"a", 2}, {"a", 3}}, {{"a", 1}}, {{"a", 3}}},
      {"repeated apart", {{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}}, {{"a", 2}, {"b", 1}}, {{"a", 4}, {"b", 3}}},
      {"none", {}, {}, {}},
  };
  for (const Case& test : cases) {
    // The range constructor keeps the first value of a repeated key, as std::map's insert does;
    // fromEntries keeps the last.
    const Dictionary constructed(test.entries.begin(), test.entries.end());
    EXPECT_EQ(Dictionary::Entries(constructed.begin(), constructed.end()), test.constructed) << test.label;
    const Dictionary fromEntries = Dictionary::fromEntries(test.entries);
    EXPECT_EQ(Dictionary::Entries(fromEntries.begin(), fromEntries.end()), test.fromEntries) << test.label;
    for (const auto& [key, value] : test.fromEntries) EXPECT_EQ(fromEntries.at(key), value) << test.label;
  }
  // The initializer list also keeps the first value: "b" stays 1.
  EXPECT_EQ((Dictionary{{"b", 1}, {"a", 2}, {"b", 3}}), (Dictionary{{"a", 2}, {"b", 1}}));
}

TEST(PropertyListDictionary, LookupOfAMissingKey) {
  const Dictionary dictionary{{"a", 1}, {"c", 3}};
  // Probes sort before the first key, between keys, after the last, differ from a key only in
  // case, and extend a key. at throws std::out_of_range for each.
  for (const std::string_view missing : {"", "b", "d", "A", "aa"}) {
    EXPECT_EQ(dictionary.find(missing), dictionary.end()) << missing;
    EXPECT_FALSE(dictionary.contains(missing)) << missing;
    EXPECT_THROW((void)dictionary.at(missing), std::out_of_range) << missing;
  }
}
