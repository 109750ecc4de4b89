/*
 * Checks the keyed archiver and unarchiver against the archive layout: a top dictionary naming the
 * archiver and version, a "$top" map from keys to UIDs, and an "$objects" table that starts with
 * "$null" and whose entries point at each other by UID index. Well-formed archives come from
 * KeyedArchiver. Malformed and oversized ones are built by hand as plain property lists with the
 * helpers below, and must read as absent.
 */
#include <gtest/gtest.h>

#include "PropertyList/Codec.hpp"
#include "PropertyList/Coding.hpp"
#include "PropertyList/KeyedArchive.hpp"

using namespace platform::plist;

namespace {

// One round trip of this value covers strings, numbers, a boolean, a date, an array and data, all
// inside a dictionary.
const Value cookieLike = Dictionary{
    {"Name", "session"},
    {"Value", "abc"},
    {"Domain", ".example.com"},
    {"Path", "/"},
    {"Expires", platform::Date{700000000}},
    {"Version", 1},
    {"Secure", true},
    {"Ports", Array{80, 443}},
    {"Blob", Data{1, 2}},
};

// Encodes a hand-made layout directly as a binary property list, without the archiver, so tests
// can hand the unarchiver layouts the archiver would never write.
std::vector<std::uint8_t> archive(const Dictionary& layout) { return encodeBinary(Value(layout)); }

// The default "$top" sends "root" to UID 1, the first entry after "$null". Tests overwrite
// "$archiver" or "$version" afterwards to break one rule at a time.
Dictionary layout(Array objects, Dictionary top = {{"root", Uid{1}}}) {
  return Dictionary{{"$archiver", "NSKeyedArchiver"},
                    {"$version", 100000},
                    {"$top", std::move(top)},
                    {"$objects", std::move(objects)}};
}

// The class entry that an object's "$class" UID points at: its name, and the chain of class names
// ending in NSObject.
Value classObject(const char* name) {
  return Dictionary{{"$classname", name}, {"$classes", Array{name, "NSObject"}}};
}

}  // namespace

TEST(KeyedArchive, LayoutIsThePlatforms) {
  const auto bytes = KeyedArchiver::archivedData(cookieLike);
  ASSERT_TRUE(bytes);
  const auto root = decode(*bytes);
  ASSERT_TRUE(root);
  const auto& archive = *root->get<Dictionary>();
  EXPECT_EQ(archive.at("$archiver"), Value("NSKeyedArchiver"));
  EXPECT_EQ(archive.at("$version"), Value(100000));
  EXPECT_EQ(archive.at("$top"), Value(Dictionary{{"root", Uid{1}}}));
  const auto& objects = *archive.at("$objects").get<Array>();
  EXPECT_EQ(objects.front(), Value("$null"));
  const auto& rootObject = *objects.at(1).get<Dictionary>();
  EXPECT_EQ(rootObject.at("NS.keys").get<Array>()->size(), 9u);
  const auto classUid = rootObject.at("$class").get<Uid>()->value;
  // "$class" is itself a UID index into $objects, and here it has to reach the NSDictionary class
  // entry.
  EXPECT_EQ(objects.at(classUid), classObject("NSDictionary"));
}

TEST(KeyedArchive, RoundTripsEveryPropertyListKind) {
  const auto bytes = KeyedArchiver::archivedData(cookieLike);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(KeyedUnarchiver::unarchivedObject(*bytes, ArchiveClasses::propertyList()), cookieLike);
  // An array that holds a UID yields no archive.
  EXPECT_FALSE(KeyedArchiver::archivedData(Value(Array{Uid{3}})).has_value());
}

TEST(KeyedArchive, AnArchiveConvertedToXmlReadsBack) {
  // A cookie's archive as a property-list editor or converter leaves it: in XML, its UIDs as
  // "CF$UID" dictionaries.
  const auto binary = KeyedArchiver::archivedData(cookieLike);
  ASSERT_TRUE(binary);
  const auto layoutRead = decode(*binary);
  ASSERT_TRUE(layoutRead);
  const std::string xml = encodeXml(*layoutRead);
  // The XML writer spells each UID as a one-key CF$UID dictionary, and decoding turns those back
  // into UIDs, so the XML layout compares equal to the binary one.
  EXPECT_NE(xml.find("<key>CF$UID</key>"), std::string::npos);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  EXPECT_EQ(decode(bytes), layoutRead);
  EXPECT_EQ(KeyedUnarchiver::unarchivedObject(bytes, ArchiveClasses::propertyList()), cookieLike);
  // And back to binary, as the other direction of the same conversion.
  EXPECT_EQ(KeyedUnarchiver::unarchivedObject(encodeBinary(*decode(bytes)), ArchiveClasses::propertyList()), cookieLike);
}

TEST(KeyedArchive, ReadsOnlyAllowedClassesAllTheWayDown) {
  const auto bytes = *KeyedArchiver::archivedData(cookieLike);
  using C = ArchiveClass;
  // Without dates or arrays the dictionary holding them is refused as a whole.
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(bytes, {C::dictionary, C::string, C::number, C::data, C::array}));
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(bytes, {C::dictionary, C::string, C::number, C::data, C::date}));
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(bytes, {C::data}));
  const auto data = *KeyedArchiver::archivedData(Value(Data{9}));
  EXPECT_EQ(KeyedUnarchiver::unarchivedObject(data, {C::data}), Value(Data{9}));
  // A data root under a string-only set is refused, so the class of the root itself is checked as
  // well.
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(data, {C::string}));
}

TEST(KeyedArchive, MalformedArchivesReadAsAbsent) {
  const auto all = ArchiveClasses::propertyList();
  const Value dictionaryClass = classObject("NSDictionary");
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
  };
  // Each layout breaks one rule. The failures are: a wrong outer value, archiver name or version;
  // a missing "$null" at index 0; a UID that points past the table or at "$null"; a class that is
  // disallowed or has no name; a dictionary that holds itself through UID 1; mismatched key and
  // object counts; and a key that is not a string.
  const Case cases[] = {
      {"no property list", {1, 2, 3}},
      {"root no dictionary", encodeBinary(Value(Array{}))},
      {"wrong archiver", [&] { auto l = layout({"$null", "x"}); l["$archiver"] = "Other"; return archive(l); }()},
      {"wrong version", [&] { auto l = layout({"$null", "x"}); l["$version"] = 1; return archive(l); }()},
      {"no $null first", archive(layout({"x", "x"}))},
      {"dangling uid", archive(layout({"$null"}, {{"root", Uid{7}}}))},
      {"null root", archive(layout({"$null"}, {{"root", Uid{0}}}))},
      {"top not a uid", archive(layout({"$null", "x"}, {{"root", "x"}}))},
      {"unknown class", archive(layout({"$null", Dictionary{{"$class", Uid{2}}}, classObject("NSURL")}))},
      {"class without name", archive(layout({"$null", Dictionary{{"$class", Uid{2}}}, Dictionary{}}))},
      {"self-containing dictionary",
       archive(layout({"$null", Dictionary{{"$class", Uid{2}}, {"NS.keys", Array{Uid{3}}}, {"NS.objects", Array{Uid{1}}}},
                       dictionaryClass, "k"}))},
      {"keys and objects differ in count",
       archive(layout({"$null", Dictionary{{"$class", Uid{2}}, {"NS.keys", Array{Uid{3}}}, {"NS.objects", Array{}}},
                       dictionaryClass, "k"}))},
      {"non-string key",
       archive(layout({"$null", Dictionary{{"$class", Uid{2}}, {"NS.keys", Array{Uid{3}}}, {"NS.objects", Array{Uid{3}}}},
                       dictionaryClass, 5}))},
  };
  for (const auto& [label, bytes] : cases) {
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(bytes, all).has_value()) << label;
  }
}

TEST(KeyedArchive, TopLevelKeysHoldIndependentObjects) {
  KeyedArchiver archiver;
  archiver.encodeObject(Value("first"), "a");
  archiver.encodeObject(Value(Data{1}), "b");
  // fromData parses the encoded archive once. Each decodeObject call then resolves one top-level
  // key with its own allowed classes.
  const auto unarchiver = KeyedUnarchiver::fromData(archiver.encodedData());
  ASSERT_TRUE(unarchiver);
  EXPECT_EQ(unarchiver->decodeObject("a", {ArchiveClass::string}), Value("first"));
  EXPECT_EQ(unarchiver->decodeObject("b", {ArchiveClass::data}), Value(Data{1}));
  // A key that is absent from $top gives no value and leaves the unarchiver usable.
  EXPECT_FALSE(unarchiver->decodeObject("missing", ArchiveClasses::propertyList()));
  EXPECT_TRUE(unarchiver->containsValue("a"));
}

TEST(KeyedArchive, SharedObjectsCannotBlowUp) {
  // Four levels of arrays, each holding its child 200 times: 1.6e9 leaves if expanded.
  const Value arrayClass = classObject("NSArray");
  Array objects{"$null"};
  constexpr std::uint64_t levels = 4;
  for (std::uint64_t level = 0; level < levels; ++level) {
    // The level at index l + 1 lists 200 UIDs to index l + 2. So the root (UID 1) reaches level 1,
    // and the last level (index 4) reaches the data leaf at index 5. All levels share the class at
    // index 6.
    objects.emplace_back(Dictionary{{"$class", Uid{levels + 2}}, {"NS.objects", Array(200, Value(Uid{level + 2}))}});
  }
  objects.emplace_back(Data(64, 7));  // the shared leaf, index levels + 1
  objects.push_back(arrayClass);      // index levels + 2
  // Fully expanded, the root would hold 200^4 = 1.6e9 copies of the 64-byte leaf, and the
  // unarchiver is expected to refuse it.
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(archive(layout(objects)), ArchiveClasses::propertyList()));
}

TEST(KeyedArchive, ArchivedKeysInAnyOrderReadSortedAndARepeatedKeyKeepsItsLastValue) {
  // NS.keys names "b", "a", "b" (objects 3, 4, 3) and NS.objects 1, 2, 3.
  const auto bytes = archive(layout(Array{"$null",
                                          Dictionary{{"$class", Uid{2}},
                                                     {"NS.keys", Array{Uid{3}, Uid{4}, Uid{3}}},
                                                     {"NS.objects", Array{Uid{5}, Uid{6}, Uid{7}}}},
                                          classObject("NSDictionary"), "b", "a", 1, 2, 3}));
  const auto value = KeyedUnarchiver::unarchivedObject(bytes, ArchiveClasses::propertyList());
  ASSERT_TRUE(value);
  const auto* dictionary = value->get<Dictionary>();
  ASSERT_NE(dictionary, nullptr);
  // The pairs are applied in order. "b" gets 1, then "a" gets 2, then "b" is overwritten by 3,
  // which leaves {a: 2, b: 3}.
  EXPECT_EQ(*dictionary, (Dictionary{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(dictionary->at("b"), Value(3));
}
