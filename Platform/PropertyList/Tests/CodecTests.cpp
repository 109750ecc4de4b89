/*
 * Tests the property-list codec: binary and XML round trips, rejection of malformed or hostile
 * input, and reading dictionaries from files. Binary inputs are built by hand with Assembly, which
 * lays out the header, raw object bodies, offset table and trailer, so each case can corrupt
 * exactly one field. Malformed input must decode to an empty optional, not to a partial value.
 * Decoded values are compared whole against values built from Dictionary, Array and Data.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "PropertyList/Codec.hpp"

using namespace platform::plist;

TEST(PropertyListCodec, BinaryRoundTripKeepsEveryKind) {
  // The dictionary holds one entry of each kind, nested collections included, so one round trip
  // through each encoding covers them all.
  const Value value = Dictionary{
      {"bool", true},
      {"integer", -42},
      {"real", 2.5},
      {"string", "gr\u00fc\u00df"},
      {"data", Data{0, 1, 255}},
      {"array", Array{1, "two", Dictionary{{"three", 3}}}},
  };
  const auto bytes = encodeBinary(value);
  ASSERT_GE(bytes.size(), 8u);
  // The binary encoder must write the same eight-byte header that Assembly writes for hand-built
  // inputs.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
  EXPECT_EQ(decode(bytes), value);
  // The same value also goes through XML, so both encoders must agree with the one decode
  // function.
  EXPECT_EQ(decode(encodeXml(value)), value);
}

TEST(PropertyListCodec, GarbageDecodesAsAbsent) {
  // Covers empty input, a bare header with no trailer, a truncated binary body, unclosed XML and
  // text in neither format; each must yield no value at all.
  for (std::string_view input : {"", "bplist00", "bplist00\xff\xff\xff", "<plist><dict><key>a</key>", "hello"}) {
    EXPECT_FALSE(decode(input).has_value()) << input;
  }
}

// integerValue truncates reals toward zero (2.9 to 2, -2.9 to -2) and maps true to 1. Strings and
// collections give nullopt, even when the string's text is a number.
TEST(PropertyListValue, IntegerValueOfNumbersOnly) {
  EXPECT_EQ(Value(true).integerValue(), 1);
  EXPECT_EQ(Value(2.9).integerValue(), 2);
  EXPECT_EQ(Value(-2.9).integerValue(), -2);
  EXPECT_EQ(Value(7).integerValue(), 7);
  EXPECT_EQ(Value("2").integerValue(), std::nullopt);
  EXPECT_EQ(Value(Array{}).integerValue(), std::nullopt);
}

namespace {

// A binary list from raw object bodies, one-byte references and offsets unless told otherwise.
struct Assembly {
  Assembly(std::vector<std::vector<std::uint8_t>> objects_, std::uint64_t top_ = 0, std::uint8_t offsetSize_ = 1,
           std::uint8_t referenceSize_ = 1, std::optional<std::uint64_t> objectCount_ = std::nullopt,
           std::optional<std::uint64_t> firstOffset_ = std::nullopt)
      : objects(std::move(objects_)), top(top_), offsetSize(offsetSize_), referenceSize(referenceSize_),
        objectCount(objectCount_), firstOffset(firstOffset_) {}

  // Each body is appended as given, and its start position becomes its offset-table entry, so
  // object i is referenced by index i.
  std::vector<std::vector<std::uint8_t>> objects;
  // Root object index written into the trailer; nothing checks it against the object count, so a
  // case can point it past the end.
  std::uint64_t top;
  std::uint8_t offsetSize;
  // Written into the trailer only: bytes() never uses referenceSize itself, so object bodies must
  // already carry references of this width.
  std::uint8_t referenceSize;
  // Overrides the object count in the trailer; when empty, objects.size() is written.
  std::optional<std::uint64_t> objectCount;
  // Replaces the offset of object 0 only, leaving the object where it is.
  std::optional<std::uint64_t> firstOffset;

  // Writes header, bodies, offset table, then a 32-byte trailer: six zero bytes, the two widths,
  // and big-endian eight-byte object count, top index and table offset. For one object {0x08}, the
  // header is at 0..7 and the object at 8. The table at 9 holds the single byte 8, and the trailer
  // runs from 10 to 41, 42 bytes in all.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
      offsets.push_back(out.size());
      out.insert(out.end(), object.begin(), object.end());
    }
    // Applied after the real offsets are recorded, so only the table entry is wrong. In the
    // single-object cases, 2 lands inside the magic text and 9 on the table's own start.
    if (firstOffset && !offsets.empty()) offsets[0] = *firstOffset;
    const std::uint64_t tableOffset = out.size();
    // Writes size bytes, most significant first. Positions of 8 or more are written as zero
    // instead of shifting, since shifting a 64-bit value by 64 or more bits is undefined; this
    // lets the size-9 cases produce a leading zero byte followed by the full value.
    const auto bigEndian = [&](std::uint64_t value, unsigned size) {
      for (unsigned byte = size; byte-- > 0;) out.push_back(byte < 8 ? static_cast<std::uint8_t>(value >> (8 * byte)) : 0);
    };
    for (const auto offset : offsets) bigEndian(offset, offsetSize);
    out.insert(out.end(), 6, 0);
    out.push_back(offsetSize);
    out.push_back(referenceSize);
    bigEndian(objectCount.value_or(objects.size()), 8);
    bigEndian(top, 8);
    bigEndian(tableOffset, 8);
    return out;
  }
};

}  // namespace

// Each case breaks one rule and must decode to nothing: cycles, a reference or top index past the
// end, counts running past the data, offsets outside the object area, widths outside 1 to 8, a
// non-string key, and markers or integer widths the reader rejects.
TEST(PropertyListBinary, HostileStructuresReadAsAbsent) {
  struct Case {
    const char* label;
    Assembly assembly;
  };
  const Case cases[] = {
      {"array containing itself", {{{0xA1, 0x00}}}},
      {"cycle through a dictionary", {{{0xD1, 0x01, 0x02}, {0x51, 'k'}, {0xA1, 0x00}}}},
      {"reference beyond the objects", {{{0xA1, 0x05}}}},
      {"top beyond the objects", {{{0x08}}, 3}},
      {"huge array count", {{{0xAF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}}},
      {"string running into the offset table", {{{0x5F, 0x10, 0xFF, 'a'}}}},
      {"data count that is no integer", {{{0x4F, 0x51, 'x'}}}},
      {"offset into the header", {{{0x08}}, 0, 1, 1, std::nullopt, 2}},
      {"offset into the offset table", {{{0x08}}, 0, 1, 1, std::nullopt, 9}},
      {"object count beyond the table", {{{0x08}}, 0, 1, 1, 1000}},
      {"no objects", {{{0x08}}, 0, 1, 1, 0}},
      {"offset size 0", {{{0x08}}, 0, 0}},
      {"offset size 9", {{{0x08}}, 0, 9}},
      {"reference size 0", {{{0x08}}, 0, 1, 0}},
      {"reference size 9", {{{0x08}}, 0, 1, 9}},
      {"dictionary key not a string", {{{0xD1, 0x01, 0x01}, {0x10, 0x01}}}},
      {"null object", {{{0x00}}}},
      {"fill byte", {{{0x0F}}}},
      {"unknown marker", {{{0x70}}}},
      {"16-byte integer beyond 64 bits", {{{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}}},
      {"32-byte integer", {{{0x15, 0}}}},
      {"truncated real", {{{0x23, 0x40}}}},
  };
  for (const auto& [label, assembly] : cases) {
    EXPECT_FALSE(decode(assembly.bytes()).has_value()) << label;
  }
}

// For every pair of widths from 1 to 8, the same five-object list is rebuilt, so big-endian
// offsets and references of each size are read.
TEST(PropertyListBinary, OffsetsAndReferencesOfAnyWidthFromOneToEight) {
  // { "k": [true, "x"] } with every combination of widths.
  const Value expected = Dictionary{{"k", Array{true, "x"}}};
  for (std::uint8_t offsetSize = 1; offsetSize <= 8; ++offsetSize) {
    for (std::uint8_t referenceSize = 1; referenceSize <= 8; ++referenceSize) {
      // Writes the marker and then each reference as referenceSize big-endian bytes, zero-filling
      // above eight bytes as Assembly does, so bodies match the width declared in the trailer.
      const auto collection = [&](std::uint8_t marker, std::initializer_list<std::uint64_t> references) {
        std::vector<std::uint8_t> object{marker};
        for (const auto reference : references) {
          for (unsigned byte = referenceSize; byte-- > 0;) {
            object.push_back(byte < 8 ? static_cast<std::uint8_t>(reference >> (8 * byte)) : 0);
          }
        }
        return object;
      };
      // Object 0 is the dictionary referring to key 1 and value 2; object 2 is the array referring
      // to 3 and 4. Every reference therefore stays below the count of five at any width.
      const Assembly assembly({collection(0xD1, {1, 2}), {0x51, 'k'}, collection(0xA2, {3, 4}), {0x09}, {0x51, 'x'}},
                              0, offsetSize, referenceSize);
      EXPECT_EQ(decode(assembly.bytes()), expected)
          << "offsets of " << int{offsetSize} << " bytes, references of " << int{referenceSize};
    }
  }
}

// Writers sort keys, but nothing in either format makes them: any order reads as the sorted
// dictionary, and a repeated key keeps its last value, in both formats.
TEST(PropertyListCodec, KeysInAnyOrderReadSortedAndARepeatedKeyKeepsItsLastValue) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::int64_t>> entries;  // as they stand in the list
    Dictionary expected;
  };
  const Case cases[] = {
      {"reversed", {{"b", 1}, {"a", 2}}, {{"a", 2}, {"b", 1}}},
      {"repeated", {{"a", 1}, {"a", 2}}, {{"a", 2}}},
      {"repeated apart", {{"b", 1}, {"a", 2}, {"b", 3}}, {{"a", 2}, {"b", 3}}},
      {"apart after eight bytes", {{"preferenceB", 1}, {"preferenceA", 2}}, {{"preferenceA", 2}, {"preferenceB", 1}}},
      {"non-ASCII after ASCII", {{"\u00e9", 1}, {"z", 2}}, {{"z", 2}, {"\u00e9", 1}}},
  };
  for (const Case& test : cases) {
    // Binary: the dictionary, then each key and each value as objects of their own.
    std::vector<std::vector<std::uint8_t>> objects{{static_cast<std::uint8_t>(0xD0 | test.entries.size())}};
    for (std::size_t index = 0; index < test.entries.size(); ++index) {
      objects[0].push_back(static_cast<std::uint8_t>(1 + index));
    }
    for (std::size_t index = 0; index < test.entries.size(); ++index) {
      objects[0].push_back(static_cast<std::uint8_t>(1 + test.entries.size() + index));
    }
    std::string xml = "<plist version=\"1.0\"><dict>";
    for (const auto& [key, value] : test.entries) {
      const bool ascii = key.find_first_of("\x80\xc3") == std::string::npos;
      // An ASCII key becomes a string object whose marker carries the length in its low bits;
      // "preferenceB" is 11 bytes, giving 0x5B.
      std::string keyObject(1, static_cast<char>(0x50 | key.size()));
      keyObject += key;
      if (!ascii) keyObject = {'\x61', '\x00', '\xE9'};  // the one non-ASCII key of the table, in UTF-16
      objects.emplace_back(keyObject.begin(), keyObject.end());
      xml += "<key>" + key + "</key><integer>" + std::to_string(value) + "</integer>";
    }
    // One-byte integer bodies, which hold the value only because every value in the table is 1, 2
    // or 3.
    for (const auto& [key, value] : test.entries) objects.push_back({0x10, static_cast<std::uint8_t>(value)});
    xml += "</dict></plist>";

    // The same expectations are checked on the binary and the XML form, so both parsers must sort
    // and deduplicate alike.
    for (const auto& decoded : {decode(Assembly(objects).bytes()), decode(xml)}) {
      ASSERT_TRUE(decoded.has_value()) << test.label;
      const auto* dictionary = decoded->get<Dictionary>();
      ASSERT_NE(dictionary, nullptr) << test.label;
      EXPECT_EQ(*dictionary, test.expected) << test.label;
      // Beyond whole equality, each key is looked up, so searches that depend on the sorted order
      // are exercised as well.
      for (const auto& [key, value] : test.expected) {
        ASSERT_TRUE(dictionary->contains(key)) << test.label << ": " << key;
        EXPECT_EQ(dictionary->at(key), value) << test.label << ": " << key;
      }
    }
  }
}

TEST(PropertyListBinary, IntegersHaveThePlatformsMeaning) {
  struct Case {
    std::vector<std::uint8_t> object;
    Value expected;
  };
  // Integers of one, two and four bytes read as unsigned, and eight-byte ones as signed.
  // Sixteen-byte ones read as the unsigned low half when the high half is zero, and as signed when
  // it is all ones.
  const Case cases[] = {
      {{0x10, 0xFF}, Value(255)},
      {{0x11, 0xFF, 0xFF}, Value(65535)},
      {{0x12, 0xFF, 0xFF, 0xFF, 0xFF}, Value(4294967295)},
      {{0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Value(-1)},
      {{0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Value(std::uint64_t{UINT64_MAX})},
      {{0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, Value(5)},
      {{0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, Value(-2)},
  };
  for (const auto& [object, expected] : cases) {
    EXPECT_EQ(decode(Assembly{{object}}.bytes()), expected);
  }
  // Written back in the platform's widths.
  const auto large = encodeBinary(Value(std::uint64_t{1} << 63));
  EXPECT_EQ(large[8], 0x14);
  EXPECT_EQ(encodeBinary(Value(-1))[8], 0x13);
  EXPECT_EQ(decode(encodeBinary(Value(std::uint64_t{1} << 63))), Value(std::uint64_t{1} << 63));
}

TEST(PropertyListBinary, SharedObjectsAreBoundedAndDepthIsLimited) {
  // Each array refers twice to the next: 2^40 values if expanded.
  Assembly doubling({});
  constexpr int levels = 40;
  for (int level = 0; level < levels; ++level) {
    const auto next = static_cast<std::uint8_t>(level + 1);
    doubling.objects.push_back({0xA2, next, next});
  }
  doubling.objects.push_back({0x08});
  EXPECT_FALSE(decode(doubling.bytes()).has_value());

  // Wraps an empty array depth times.
  const auto nested = [](int depth) {
    Value value = Array{};
    for (int level = 0; level < depth; ++level) value = Array{std::move(value)};
    return value;
  };
  // 500 levels must still decode and 600 must not, in binary here and in XML below, so the depth
  // limit lies between them.
  EXPECT_EQ(decode(encodeBinary(nested(500))), nested(500));
  EXPECT_FALSE(decode(encodeBinary(nested(600))).has_value());
  std::string deepXml = "<plist>";
  for (int level = 0; level < 600; ++level) deepXml += "<array>";
  for (int level = 0; level < 600; ++level) deepXml += "</array>";
  EXPECT_FALSE(decode(deepXml + "</plist>").has_value());
  // Stray closing tags ahead of the deep nesting must fail too.
  EXPECT_FALSE(decode("<plist></array></array>" + deepXml + "</plist>").has_value());
}

TEST(PropertyListBinary, StringsInBothEncodings) {
  // é takes two UTF-8 bytes, and U+1F600 takes four bytes and a UTF-16 surrogate pair, so both
  // string encodings are exercised.
  const std::string unicode = "\u00e9\U0001F600z";
  EXPECT_EQ(decode(encodeBinary(Value(unicode))), Value(unicode));
  // An unpaired surrogate reads as the replacement character; bytes above 0x7F in an ASCII
  // string read as Latin-1.
  EXPECT_EQ(decode(Assembly{{{0x62, 0xD8, 0x00, 0x00, 'a'}}}.bytes()), Value("\uFFFDa"));
  EXPECT_EQ(decode(Assembly{{{0x51, 0xE9}}}.bytes()), Value("\u00e9"));
  // Invalid UTF-8 is written as replacement characters rather than as broken UTF-16.
  EXPECT_EQ(decode(encodeBinary(Value(std::string("a\xff")))), Value("a\uFFFD"));
}

// Text above INT64_MAX reads as unsigned, while negative text and INT64_MAX itself read as signed.
// UINT64_MAX written to XML must read back unchanged.
TEST(PropertyListXml, IntegersAboveInt64ReadUnsignedAndNegativesSigned) {
  const auto value = decode(std::string_view(
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>18446744073709551615</integer>"
      "<integer>-1</integer><integer>9223372036854775807</integer></array></plist>"));
  EXPECT_EQ(value, Value(Array{std::uint64_t{UINT64_MAX}, -1, INT64_MAX}));
  EXPECT_EQ(decode(encodeXml(Value(std::uint64_t{UINT64_MAX}))), Value(std::uint64_t{UINT64_MAX}));
}

TEST(PropertyListFiles, ReadDictionaryOnlyFromDictionaryLists) {
  // The process id in the folder name keeps concurrent test runs from sharing files.
  const auto folder = std::filesystem::temp_directory_path() / ("plist-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // Returns the written path, so each call feeds readDictionary directly.
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  };
  const auto binary = encodeBinary(Value(Dictionary{{"a", 1}}));
  EXPECT_EQ(readDictionary(write("binary.plist", std::string(binary.begin(), binary.end()))), (Dictionary{{"a", 1}}));
  EXPECT_EQ(readDictionary(write("xml.plist", encodeXml(Value(Dictionary{{"b", "x"}})))), (Dictionary{{"b", "x"}}));
  // A valid list whose root is an array yields no dictionary, as do junk text and a missing file.
  EXPECT_FALSE(readDictionary(write("array.plist", encodeXml(Value(Array{})))));
  EXPECT_FALSE(readDictionary(write("junk.plist", "junk")));
  EXPECT_FALSE(readDictionary(folder / "missing.plist"));

  // Files that are no regular files, or too large, are never read: a FIFO without a writer
  // would block an ordinary open for good, a link to /dev/zero never ends.
  ASSERT_EQ(::mkfifo((folder / "fifo.plist").c_str(), 0600), 0);
  EXPECT_FALSE(readDictionary(folder / "fifo.plist"));
  std::filesystem::create_symlink("/dev/zero", folder / "zero.plist");
  EXPECT_FALSE(readDictionary(folder / "zero.plist"));
  const auto large = write("large.plist", encodeXml(Value(Dictionary{{"text", std::string(4096, 'x')}})));
  // The second argument caps the accepted size. The file holds over 4096 bytes of text, so a 1024
  // cap rejects it and an 8192 cap reads it.
  EXPECT_FALSE(readDictionary(large, 1024));
  EXPECT_TRUE(readDictionary(large, 8192));
  // Removes the FIFO and symlink too, so a rerun with the same process id can create them again.
  std::filesystem::remove_all(folder);
}
