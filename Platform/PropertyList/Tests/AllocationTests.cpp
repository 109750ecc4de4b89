// Peak heap use while decoding crafted and ordinary lists, counted by replacing the global
// allocation functions of this test executable (its own target for that reason).
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "PropertyList/Codec.hpp"
#include "PropertyList/KeyedArchive.hpp"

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

// The key of entry `index` of the lists below, of one length so that order is plain.
std::string numberedKey(std::uint32_t index) {
  std::string digits = std::to_string(index);
  return "key" + std::string(6 - digits.size(), '0') + digits;
}

// A binary dictionary of `count` keys written in descending order, every value one shared true.
std::vector<std::uint8_t> descendingBinaryKeys(std::uint32_t count) {
  std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint64_t> offsets{out.size()};
  out.push_back(0xDF);
  out.push_back(0x12);
  appendBigEndian(out, count, 4);
  for (std::uint32_t index = 0; index < count; ++index) appendBigEndian(out, 2 + index, 4);
  for (std::uint32_t index = 0; index < count; ++index) appendBigEndian(out, 1, 4);
  offsets.push_back(out.size());
  out.push_back(0x09);
  for (std::uint32_t index = 0; index < count; ++index) {
    offsets.push_back(out.size());
    const std::string key = numberedKey(count - 1 - index);
    out.push_back(static_cast<std::uint8_t>(0x50 | key.size()));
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

std::vector<std::uint8_t> descendingXmlKeys(std::uint32_t count) {
  std::string text = "<plist version=\"1.0\"><dict>";
  for (std::uint32_t index = count; index-- > 0;) text += "<key>" + numberedKey(index) + "</key><true/>";
  text += "</dict></plist>";
  return {text.begin(), text.end()};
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
