// Peak heap use while decoding crafted and ordinary lists, counted by replacing the global
// allocation functions of this test executable (its own target for that reason).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "PropertyList/BinaryFormat.hpp"
#include "PropertyList/Codec.hpp"
#include "PropertyList/DecodeLimits.hpp"
#include "PropertyList/KeyedArchive.hpp"
#include "PropertyList/XmlFormat.hpp"

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
constexpr std::size_t header = alignof(std::max_align_t);

void* allocate(std::size_t size) {
  void* block = std::malloc(size + header);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t now = liveBytes.fetch_add(size) + size;
  std::size_t seen = peakBytes.load();
  while (now > seen && !peakBytes.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(block) + header;
}

void release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - header;
  liveBytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
// The forms that report failure as null (sorting takes its buffer through them): a sanitizer's
// runtime would otherwise make them, and they would come back through the functions above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }

namespace {

using namespace platform::plist;

// What a decode may add to the heap at its peak, per byte of input (plus a little).
constexpr std::size_t allowedBytesPerInputByte = 40;
constexpr std::size_t allowedSlack = 1u << 20;

// The most the heap grew above its level before the call, while the call ran.
template <typename Function>
std::size_t peakGrowth(Function&& function) {
  const std::size_t before = liveBytes.load();
  peakBytes.store(before);
  function();
  return peakBytes.load() - before;
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned size) {
  for (unsigned byte = size; byte-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
}

// A binary list of two objects: an array (or set) of `count` one-byte references to object 1,
// and object 1 itself.
std::vector<std::uint8_t> sharedByReferences(std::uint8_t collectionMarker, std::uint64_t count,
                                             const std::vector<std::uint8_t>& shared) {
  std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  const std::uint64_t arrayOffset = out.size();
  out.push_back(static_cast<std::uint8_t>(collectionMarker | 0x0F));
  out.push_back(0x13);
  appendBigEndian(out, count, 8);
  out.insert(out.end(), count, 0x01);
  const std::uint64_t sharedOffset = out.size();
  out.insert(out.end(), shared.begin(), shared.end());
  const std::uint64_t tableOffset = out.size();
  appendBigEndian(out, arrayOffset, 4);
  appendBigEndian(out, sharedOffset, 4);
  out.insert(out.end(), 6, 0);
  out.push_back(4);  // offset size
  out.push_back(1);  // reference size
  appendBigEndian(out, 2, 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, tableOffset, 8);
  return out;
}

std::vector<std::uint8_t> withCount(std::uint8_t marker, std::uint64_t count, std::uint8_t fill) {
  std::vector<std::uint8_t> object{static_cast<std::uint8_t>(marker | 0x0F), 0x13};
  appendBigEndian(object, count, 8);
  object.insert(object.end(), count, fill);
  return object;
}

// A string object of `count` UTF-16 units, each `unit`.
std::vector<std::uint8_t> utf16Object(std::uint64_t count, char16_t unit) {
  std::vector<std::uint8_t> object{0x6F, 0x13};
  appendBigEndian(object, count, 8);
  for (std::uint64_t index = 0; index < count; ++index) appendBigEndian(object, unit, 2);
  return object;
}

// A binary list of `size` bytes: an array of `references` references to one string object that
// fills the rest, made by `text` for a length.
std::vector<std::uint8_t> sharedTextOfSize(std::size_t size, std::uint64_t references,
                                           const std::function<std::vector<std::uint8_t>(std::uint64_t)>& text) {
  const std::size_t frame = sharedByReferences(0xA0, references, text(0)).size();
  const std::uint64_t bytesPerUnit = text(1).size() - text(0).size();
  return sharedByReferences(0xA0, references, text((size - frame) / bytesPerUnit));
}

// The key of entry `index` of the lists below, of one length so that order is plain.
std::string numberedKey(std::uint32_t index, std::size_t length = 9) {
  std::string digits = std::to_string(index);
  return "key" + std::string(length - 3 - digits.size(), '0') + digits;
}

// A binary dictionary of the keys in the order given, every value one shared true.
std::vector<std::uint8_t> binaryDictionaryOfKeys(const std::vector<std::string>& keys) {
  const auto count = static_cast<std::uint32_t>(keys.size());
  std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint64_t> offsets{out.size()};
  out.push_back(0xDF);
  out.push_back(0x12);
  appendBigEndian(out, count, 4);
  for (std::uint32_t index = 0; index < count; ++index) appendBigEndian(out, 2 + index, 4);
  for (std::uint32_t index = 0; index < count; ++index) appendBigEndian(out, 1, 4);
  offsets.push_back(out.size());
  out.push_back(0x09);
  for (const std::string& key : keys) {
    offsets.push_back(out.size());
    if (key.size() < 15) {
      out.push_back(static_cast<std::uint8_t>(0x50 | key.size()));
    } else {
      out.insert(out.end(), {0x5F, 0x10, static_cast<std::uint8_t>(key.size())});
    }
    out.insert(out.end(), key.begin(), key.end());
  }
  const std::uint64_t tableOffset = out.size();
  for (const auto offset : offsets) appendBigEndian(out, offset, 4);
  out.insert(out.end(), 6, 0);
  out.push_back(4);  // offset size
  out.push_back(4);  // reference size
  appendBigEndian(out, offsets.size(), 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, tableOffset, 8);
  return out;
}

// A binary dictionary of `count` keys written in descending order.
std::vector<std::uint8_t> descendingBinaryKeys(std::uint32_t count) {
  std::vector<std::string> keys;
  for (std::uint32_t index = count; index-- > 0;) keys.push_back(numberedKey(index));
  return binaryDictionaryOfKeys(keys);
}

std::vector<std::uint8_t> descendingXmlKeys(std::uint32_t count) {
  std::string text = "<plist version=\"1.0\"><dict>";
  for (std::uint32_t index = count; index-- > 0;) text += "<key>" + numberedKey(index) + "</key><true/>";
  text += "</dict></plist>";
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// An XML list of one element whose text is `count` times `piece`.
std::vector<std::uint8_t> xmlElement(std::string_view element, std::string_view piece, std::size_t count) {
  std::string text = "<plist version=\"1.0\"><" + std::string(element) + ">";
  text.reserve(text.size() + piece.size() * count + 32);
  for (std::size_t index = 0; index < count; ++index) text += piece;
  return bytesOf(text + "</" + std::string(element) + "></plist>");
}

// The text as UTF-16, little-endian, after a byte-order mark; every character below U+10000.
std::vector<std::uint8_t> littleEndianUtf16(std::u16string_view text) {
  std::vector<std::uint8_t> out{0xFF, 0xFE};
  for (const char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

}  // namespace

TEST(PropertyListAllocation, SharedObjectsCannotMultiplyASmallFile) {
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"512 KiB of data under 512 Ki references", sharedByReferences(0xA0, 512u << 10, withCount(0x40, 512u << 10, 7))},
      {"512 KiB of text under 512 Ki references", sharedByReferences(0xA0, 512u << 10, withCount(0x50, 512u << 10, 'a'))},
      {"a set of 1 Mi references to one Boolean", sharedByReferences(0xC0, 1u << 20, {0x09})},
  };
  for (const Case& crafted : cases) {
    std::optional<Value> value;
    const std::size_t growth = peakGrowth([&] { value = decode(crafted.bytes); });
    EXPECT_FALSE(value.has_value()) << crafted.label;
    EXPECT_LE(growth, allowedBytesPerInputByte * crafted.bytes.size() + allowedSlack)
        << crafted.label << ": " << crafted.bytes.size() << " bytes of input";
  }
}

TEST(PropertyListAllocation, SharedObjectsCannotMultiplyASmallArchive) {
  // An archived array whose 64 Ki elements all name one 512 KiB data object.
  constexpr std::uint64_t elements = 64u << 10;
  const Value archive = Dictionary{
      {"$archiver", "NSKeyedArchiver"},
      {"$version", 100000},
      {"$top", Dictionary{{"root", Uid{1}}}},
      {"$objects", Array{"$null", Dictionary{{"$class", Uid{2}}, {"NS.objects", Array(elements, Value(Uid{3}))}},
                         Dictionary{{"$classname", "NSArray"}, {"$classes", Array{"NSArray", "NSObject"}}},
                         Data(512u << 10, 7)}},
  };
  const auto bytes = encodeBinary(archive);
  std::optional<Value> value;
  const std::size_t growth =
      peakGrowth([&] { value = KeyedUnarchiver::unarchivedObject(bytes, ArchiveClasses::propertyList()); });
  EXPECT_FALSE(value.has_value());
  EXPECT_LE(growth, 2 * allowedBytesPerInputByte * bytes.size() + allowedSlack) << bytes.size() << " bytes of input";
}

TEST(PropertyListAllocation, OrdinaryListsStillDecodeWithinTheBound) {
  Array integers;
  for (int index = 0; index < 100000; ++index) integers.emplace_back(index);
  Dictionary entries;
  for (int index = 0; index < 20000; ++index) entries.emplace("k" + std::to_string(index), Value(index % 2 == 0));
  Value nested = Array{};
  for (int level = 0; level < 500; ++level) nested = Array{std::move(nested), "x"};
  for (const Value& value : {Value(integers), Value(entries), nested}) {
    for (const bool xml : {false, true}) {
      std::vector<std::uint8_t> bytes = encodeBinary(value);
      if (xml) {
        const auto text = encodeXml(value);
        bytes.assign(text.begin(), text.end());
      }
      std::optional<Value> decoded;
      const std::size_t growth = peakGrowth([&] { decoded = decode(bytes); });
      EXPECT_EQ(decoded, value) << (xml ? "XML" : "binary");
      EXPECT_LE(growth, allowedBytesPerInputByte * bytes.size() + allowedSlack) << (xml ? "XML" : "binary");
    }
  }
}

TEST(PropertyListAllocation, KeysOutOfOrderAreSortedWithinTheBound) {
  constexpr std::uint32_t count = 20000;
  Dictionary expected;
  for (std::uint32_t index = 0; index < count; ++index) expected.emplace(numberedKey(index), true);
  for (const auto& list : {std::pair{"binary", descendingBinaryKeys(count)}, std::pair{"XML", descendingXmlKeys(count)}}) {
    std::optional<Value> decoded;
    const std::size_t growth = peakGrowth([&] { decoded = decode(list.second); });
    EXPECT_EQ(decoded, Value(expected)) << list.first;
    EXPECT_LE(growth, allowedBytesPerInputByte * list.second.size() + allowedSlack) << list.first;
  }
}

// Every buffer a read makes is charged before it is made, so the heap never holds more than the
// budget shows charged at its peak, whatever the list does to the reader: shared text that grows
// when decoded, text and collections that grow piece by piece, text that is read and dropped.
TEST(PropertyListAllocation, TheHeapNeverHoldsMoreThanTheReadCharged) {
  enum class Format { binary, xml };
  struct Case {
    const char* label;
    Format format;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::string> ascendingKeys;
  for (std::uint32_t index = 0; index < 4000; ++index) ascendingKeys.push_back(numberedKey(index, 20));
  std::u16string wideDocument = u"<plist version=\"1.0\"><array>";
  for (int index = 0; index < 4000; ++index) wideDocument += u"<string>caf\u00e9 \u20ac</string>";
  wideDocument += u"</array></plist>";
  const Case cases[] = {
      {"Latin-1 text under references", Format::binary, sharedByReferences(0xA0, 64, withCount(0x50, 64u << 10, 0xE9))},
      {"UTF-16 text under references", Format::binary, sharedByReferences(0xA0, 64, utf16Object(32u << 10, u'\u20ac'))},
      {"keys of 20 ASCII bytes", Format::binary, binaryDictionaryOfKeys(ascendingKeys)},
      {"keys out of order", Format::binary, descendingBinaryKeys(4000)},
      {"an array that grows", Format::xml, xmlElement("array", "<true/>", 20000)},
      {"keys out of order", Format::xml, descendingXmlKeys(4000)},
      {"text of bytes that are no UTF-8", Format::xml, xmlElement("string", "\xFF", 64u << 10)},
      {"text of character references", Format::xml, xmlElement("string", "&#x20AC;&amp;", 8000)},
      {"base64 data", Format::xml, xmlElement("data", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g\n", 2000)},
      {"an integer among white space", Format::xml, xmlElement("integer", " ", 64u << 10)},
      {"a UTF-16 document", Format::xml, littleEndianUtf16(wideDocument)},
  };
  for (const Case& crafted : cases) {
    DecodeBudget budget(crafted.bytes.size());
    const std::size_t growth = peakGrowth([&] {
      (void)(crafted.format == Format::binary ? binary::decode(crafted.bytes, budget) : xml::decode(crafted.bytes, budget));
    });
    EXPECT_GT(budget.peak(), 0u) << crafted.label;
    EXPECT_LE(growth, budget.peak()) << crafted.label << (crafted.format == Format::binary ? " (binary)" : " (XML)");
  }
}

// A settings suite of 1 or 8 MiB stays within the budget Codec.hpp documents for its size (of
// which 8 MiB reaches the ceiling), above all when one string that grows as it is decoded is
// referred to from many places.
TEST(PropertyListAllocation, ListsOfOneAndEightMebibytesStayWithinTheDocumentedBudget) {
  const auto latin1 = [](std::uint64_t length) { return withCount(0x50, length, 0xE9); };
  const auto utf16 = [](std::uint64_t length) { return utf16Object(length, u'\u20ac'); };
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{8} << 20}) {
    const std::pair<const char*, std::vector<std::uint8_t>> lists[] = {
        {"binary: Latin-1 text under references", sharedTextOfSize(size, 200, latin1)},
        {"binary: UTF-16 text under references", sharedTextOfSize(size, 200, utf16)},
        {"XML: text of bytes that are no UTF-8", xmlElement("string", "\xFF", size - 64)},
        {"XML: an array that grows", xmlElement("array", "<true/>", (size - 64) / 7)},
    };
    const std::size_t documented = std::min<std::size_t>(256u << 20, (64u << 10) + 32 * size);
    for (const auto& [label, bytes] : lists) {
      ASSERT_LE(bytes.size(), size) << label;
      ASSERT_GE(bytes.size(), size - 64) << label;
      const std::string_view file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      const std::size_t growth = peakGrowth([&] { (void)decode(file); });
      EXPECT_LE(growth, documented) << label << ", " << (size >> 20) << " MiB";
    }
  }
}
