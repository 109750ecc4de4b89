/*
 * Checks how DocumentsDefaultFolder round-trips through the binary property-list data that
 * CodableTransformer reads and writes: askAlways is stored as state 0, and a directory as state 1
 * plus a directoryURL dictionary. Cases are written as plist Values. They are encoded to binary
 * before decoding and parsed back after encoding, so each test compares plain Values. A table of
 * malformed forms pins down which inputs decode to no value. The last test covers equality,
 * hashing, raw states and coding keys.
 */
#include <gtest/gtest.h>

#include "PropertyList/Codec.hpp"
#include "TarvoSettings/DocumentsDefaultFolder.hpp"

using namespace TarvoSettings;
using platform::Url;
using platform::plist::Dictionary;
using platform::plist::Value;

namespace {

const Url documents = Url::fileURL("/home/me/Documents", true);
const Value documentsForm = Dictionary{{"relative", "file:///home/me/Documents/"}};

std::optional<DocumentsDefaultFolder> decodeStored(const Value& stored) {
  return CodableTransformer().decode<DocumentsDefaultFolder>(platform::plist::encodeBinary(stored));
}

// Stays empty if encode never calls back, so a failed encoding compares unequal to every expected
// Value.
std::optional<Value> storedForm(const DocumentsDefaultFolder& folder) {
  std::optional<Value> stored;
  CodableTransformer().encode(folder, [&](std::vector<std::uint8_t> data) { stored = platform::plist::decode(data); });
  return stored;
}

}  // namespace

TEST(DocumentsDefaultFolder, EncodesToItsStoredFormAndBack) {
  struct Case {
    DocumentsDefaultFolder folder;
    Value stored;
  };
  // A relative URL keeps its relative part and stores its base as a nested dictionary of the same
  // shape.
  const Case cases[] = {
      {DocumentsDefaultFolder::askAlways(), Dictionary{{"state", 0}}},
      {DocumentsDefaultFolder::directory(documents), Dictionary{{"state", 1}, {"directoryURL", documentsForm}}},
      {DocumentsDefaultFolder::directory(*Url::fromString("Sub", Url::fromString("file:///base/"))),
       Dictionary{{"state", 1},
                  {"directoryURL", Dictionary{{"relative", "Sub"}, {"base", Dictionary{{"relative", "file:///base/"}}}}}}},
  };
  for (const auto& [folder, stored] : cases) {
    EXPECT_EQ(storedForm(folder), stored);
    EXPECT_EQ(decodeStored(stored), folder);
  }
}

TEST(DocumentsDefaultFolder, DecodingRules) {
  struct Case {
    const char* label;
    Value stored;
    std::optional<DocumentsDefaultFolder> expected;
  };
  // Only state 0 and 1 are accepted, and only as integers: false and the string 0 both fail. For
  // state 0 directoryURL is never examined, so even the number 5 there is accepted; for state 1 it
  // must be a dictionary whose relative string parses as a URL.
  const Case cases[] = {
      {"askAlways ignores directoryURL", Dictionary{{"state", 0}, {"directoryURL", documentsForm}},
       DocumentsDefaultFolder::askAlways()},
      {"askAlways ignores a malformed directoryURL", Dictionary{{"state", 0}, {"directoryURL", 5}},
       DocumentsDefaultFolder::askAlways()},
      {"extra keys", Dictionary{{"state", 1}, {"directoryURL", documentsForm}, {"other", true}},
       DocumentsDefaultFolder::directory(documents)},
      {"directory without URL", Dictionary{{"state", 1}}, std::nullopt},
      {"URL as plain string", Dictionary{{"state", 1}, {"directoryURL", "file:///home/me/"}}, std::nullopt},
      {"URL not a URL", Dictionary{{"state", 1}, {"directoryURL", Dictionary{{"relative", "a b"}}}}, std::nullopt},
      {"state 2", Dictionary{{"state", 2}}, std::nullopt},
      {"state -1", Dictionary{{"state", -1}}, std::nullopt},
      {"state missing", Dictionary{{"directoryURL", documentsForm}}, std::nullopt},
      {"state string", Dictionary{{"state", "0"}}, std::nullopt},
      {"state Boolean", Dictionary{{"state", false}}, std::nullopt},
      {"root not a dictionary", Value(0), std::nullopt},
  };
  for (const auto& [label, stored, expected] : cases) {
    EXPECT_EQ(decodeStored(stored), expected) << label;
  }
}

TEST(DocumentsDefaultFolder, BytesThatAreNoPropertyListDecodeAsAbsent) {
  const std::vector<std::uint8_t> inputs[] = {{}, {'b', 'p', 'l', 'i', 's', 't', '0', '0'}, {0xff, 0x00, 0x13}};
  for (const auto& bytes : inputs) {
    EXPECT_FALSE(CodableTransformer().decode<DocumentsDefaultFolder>(bytes).has_value());
  }
}

TEST(DocumentsDefaultFolder, EqualityHashAndKeys) {
  const auto other = DocumentsDefaultFolder::directory(Url::fileURL("/tmp", true));
  EXPECT_NE(DocumentsDefaultFolder::directory(documents), other);
  EXPECT_NE(DocumentsDefaultFolder::directory(documents), DocumentsDefaultFolder::askAlways());
  EXPECT_EQ(DocumentsDefaultFolder::directory(documents).hash(), DocumentsDefaultFolder::directory(documents).hash());
  EXPECT_NE(DocumentsDefaultFolder::askAlways().hash(), other.hash());

  // The raw value 2 has no state, which matches the decode failure for state 2 above.
  EXPECT_EQ(DocumentsDefaultFolder::stateFromRawValue(1), DocumentsDefaultFolder::State::directory);
  EXPECT_EQ(DocumentsDefaultFolder::stateFromRawValue(2), std::nullopt);
  const auto& keys = DocumentsDefaultFolder::codingKeys;
  // Key lookup is by exact, case-sensitive name, and the keys carry no integer values.
  EXPECT_EQ(keys.fromStringValue("directoryURL"), DocumentsDefaultFolder::CodingKeys::directoryURL);
  EXPECT_EQ(keys.fromStringValue("State"), std::nullopt);
  EXPECT_EQ(keys.fromIntValue(1), std::nullopt);
}
