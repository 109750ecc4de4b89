#include "PropertyList/BinaryFormat.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>

#include "PropertyList/DecodeLimits.hpp"
#include "PropertyList/Unicode.hpp"

namespace platform::plist::binary {

namespace {

constexpr std::string_view magic = "bplist00";
constexpr std::size_t trailerSize = 32;

// ---- UTF-8 -> UTF-16 ------------------------------------------------------------------

std::u16string toUtf16(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  for (std::size_t index = 0; index < text.size();) {
    const char32_t codePoint = unicode::nextCodePoint(text, index);
    if (codePoint >= 0x10000) {
      result += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
      result += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    } else {
      result += static_cast<char16_t>(codePoint);
    }
  }
  return result;
}

// ---- writer -----------------------------------------------------------------------------

class Writer {
 public:
  std::vector<std::uint8_t> write(const Value& root) {
    flatten(root);
    objectReferenceSize_ = bytesFor(objects_.size());
    out_.assign(magic.begin(), magic.end());
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const auto& object : objects_) {
      offsets.push_back(out_.size());
      writeObject(object);
    }
    const std::uint64_t offsetTableOffset = out_.size();
    const unsigned offsetSize = bytesFor(offsetTableOffset);
    for (const auto offset : offsets) appendBigEndian(offset, offsetSize);
    out_.insert(out_.end(), 6, 0);  // unused bytes and sort version
    out_.push_back(static_cast<std::uint8_t>(offsetSize));
    out_.push_back(static_cast<std::uint8_t>(objectReferenceSize_));
    appendBigEndian(objects_.size(), 8);
    appendBigEndian(0, 8);  // the root is always the first object
    appendBigEndian(offsetTableOffset, 8);
    return std::move(out_);
  }

 private:
  // One object of the list: the value and, for collections, its children's indices.
  // A dictionary key is an object of its own: `value` is null and `key` names it.
  struct Object {
    const Value* value;
    const std::string* key;
    std::vector<std::uint64_t> references;
  };

  static unsigned bytesFor(std::uint64_t largest) {
    if (largest <= 0xFF) return 1;
    if (largest <= 0xFFFF) return 2;
    if (largest <= 0xFFFFFFFF) return 4;
    return 8;
  }

  std::uint64_t flatten(const Value& value) {
    const std::uint64_t index = objects_.size();
    objects_.push_back(Object{&value, nullptr, {}});
    if (const auto* array = value.get<Array>()) {
      std::vector<std::uint64_t> references;
      references.reserve(array->size());
      for (const auto& element : *array) references.push_back(flatten(element));
      objects_[index].references = std::move(references);
    } else if (const auto* dictionary = value.get<Dictionary>()) {
      std::vector<std::uint64_t> references;
      references.reserve(dictionary->size() * 2);
      for (const auto& [key, element] : *dictionary) {
        references.push_back(objects_.size());
        objects_.push_back(Object{nullptr, &key, {}});
      }
      for (const auto& [key, element] : *dictionary) references.push_back(flatten(element));
      objects_[index].references = std::move(references);
    }
    return index;
  }

  void appendBigEndian(std::uint64_t value, unsigned size) {
    for (unsigned byte = size; byte-- > 0;) out_.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
  }

  void appendMarker(std::uint8_t kind, std::uint64_t count) {
    if (count < 15) {
      out_.push_back(static_cast<std::uint8_t>(kind | count));
    } else {
      out_.push_back(static_cast<std::uint8_t>(kind | 0x0F));
      appendInteger(count);
    }
  }

  void appendInteger(std::int64_t value) {
    if (value < 0) {
      out_.push_back(0x13);
      appendBigEndian(static_cast<std::uint64_t>(value), 8);
      return;
    }
    appendUnsigned(static_cast<std::uint64_t>(value));
  }

  void appendUnsigned(std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out_.push_back(0x14);  // 16 bytes, high half zero: the platform's unsigned form
      appendBigEndian(0, 8);
      appendBigEndian(value, 8);
      return;
    }
    const unsigned size = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFF ? 4 : 8;
    out_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(size)));
    appendBigEndian(value, size);
  }

  void appendString(std::string_view text) {
    if (unicode::isAscii(text.data(), text.size())) {
      appendMarker(0x50, text.size());
      out_.insert(out_.end(), text.begin(), text.end());
      return;
    }
    const std::u16string units = toUtf16(text);
    appendMarker(0x60, units.size());
    for (const char16_t unit : units) appendBigEndian(unit, 2);
  }

  void writeObject(const Object& object) {
    if (object.value == nullptr) {
      appendString(*object.key);
      return;
    }
    std::visit(
        [&](const auto& content) {
          using T = std::decay_t<decltype(content)>;
          if constexpr (std::is_same_v<T, bool>) {
            out_.push_back(content ? 0x09 : 0x08);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            appendInteger(content);
          } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            appendUnsigned(content);
          } else if constexpr (std::is_same_v<T, double>) {
            out_.push_back(0x23);
            appendBigEndian(std::bit_cast<std::uint64_t>(content), 8);
          } else if constexpr (std::is_same_v<T, std::string>) {
            appendString(content);
          } else if constexpr (std::is_same_v<T, Data>) {
            appendMarker(0x40, content.size());
            out_.insert(out_.end(), content.begin(), content.end());
          } else if constexpr (std::is_same_v<T, Date>) {
            out_.push_back(0x33);
            appendBigEndian(std::bit_cast<std::uint64_t>(content.timeIntervalSinceReferenceDate), 8);
          } else if constexpr (std::is_same_v<T, Array>) {
            appendMarker(0xA0, object.references.size());
            for (const auto reference : object.references) appendBigEndian(reference, objectReferenceSize_);
          } else if constexpr (std::is_same_v<T, Dictionary>) {
            appendMarker(0xD0, object.references.size() / 2);
            for (const auto reference : object.references) appendBigEndian(reference, objectReferenceSize_);
          } else {
            static_assert(std::is_same_v<T, Uid>);
            const unsigned size = bytesFor(content.value);
            out_.push_back(static_cast<std::uint8_t>(0x80 | (size - 1)));
            appendBigEndian(content.value, size);
          }
        },
        object.value->storage());
  }

  std::vector<Object> objects_;
  unsigned objectReferenceSize_ = 1;
  std::vector<std::uint8_t> out_;
};

// ---- reader -----------------------------------------------------------------------------

// Reads the object graph straight into the values it makes: every object read into the place
// that holds it, dictionary keys straight into the entry. An object referred to from several
// places is read at each; a collection that contains itself recurses until the depth limit.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, DecodeBudget& budget) : bytes_(bytes), budget_(budget) {}

  std::optional<Value> read() {
    if (bytes_.size() < magic.size() + trailerSize) return std::nullopt;
    if (std::memcmp(bytes_.data(), magic.data(), magic.size()) != 0) return std::nullopt;
    const std::size_t trailer = bytes_.size() - trailerSize;
    offsetSize_ = bytes_[trailer + 6];
    referenceSize_ = bytes_[trailer + 7];
    const std::uint64_t objectCount = bigEndian(trailer + 8, 8);
    const std::uint64_t topObject = bigEndian(trailer + 16, 8);
    offsetTableOffset_ = bigEndian(trailer + 24, 8);
    // Any width from 1 to 8 bytes; writers pick the narrowest that holds the largest value.
    if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8) return std::nullopt;
    if (objectCount == 0 || topObject >= objectCount) return std::nullopt;
    if (offsetTableOffset_ < magic.size() || offsetTableOffset_ > trailer) return std::nullopt;
    if (objectCount > (trailer - offsetTableOffset_) / offsetSize_) return std::nullopt;
    // References wider than needed for the count are allowed; indices beyond it are not.
    objectCount_ = objectCount;
    Value root;
    if (!readObject(topObject, 0, root)) return std::nullopt;
    return root;
  }

 private:
  // `size` (1 to 8) bytes at `offset`, which lies before the trailer: its 32 bytes make one
  // 8-byte load always safe, and a shift drops what lies beyond the number.
  std::uint64_t bigEndian(std::size_t offset, unsigned size) const {
    std::uint64_t word;
    std::memcpy(&word, bytes_.data() + offset, 8);
    return __builtin_bswap64(word) >> (64 - 8 * size);
  }

  // Whether `length` bytes at `offset` in the object area are ASCII: whole words, the last one
  // loaded past the end (the offset table and trailer follow) with those bytes masked off.
  bool isAscii(std::uint64_t offset, std::uint64_t length) const {
    const std::uint8_t* data = bytes_.data() + offset;
    std::uint64_t seen = 0;
    std::uint64_t word;
    for (; length >= 8; length -= 8, data += 8) {
      std::memcpy(&word, data, 8);
      seen |= word;
    }
    if (length > 0) {
      std::memcpy(&word, data, 8);
      const std::uint64_t all = ~std::uint64_t{0};
      seen |= word & (std::endian::native == std::endian::little ? all >> (64 - 8 * length) : all << (64 - 8 * length));
    }
    return (seen & 0x8080808080808080ULL) == 0;
  }

  // The object area ends where the offset table begins.
  bool fits(std::uint64_t offset, std::uint64_t length) const {
    return offset <= offsetTableOffset_ && length <= offsetTableOffset_ - offset;
  }

  std::optional<std::uint64_t> objectOffset(std::uint64_t index) const {
    if (index >= objectCount_) return std::nullopt;
    const std::uint64_t offset = bigEndian(offsetTableOffset_ + index * offsetSize_, offsetSize_);
    if (offset < magic.size() || offset >= offsetTableOffset_) return std::nullopt;
    return offset;
  }

  // The element count after a marker: the low nibble, or a following integer when it is 0xF.
  // `cursor` moves past the count.
  [[gnu::always_inline]] std::optional<std::uint64_t> count(std::uint8_t marker, std::uint64_t& cursor) const {
    const unsigned nibble = marker & 0x0F;
    if (nibble != 0x0F) return nibble;
    if (!fits(cursor, 1)) return std::nullopt;
    const std::uint8_t integerMarker = bytes_[cursor];
    if ((integerMarker & 0xF0) != 0x10) return std::nullopt;
    const unsigned size = 1u << (integerMarker & 0x0F);
    if (size > 8 || !fits(cursor + 1, size)) return std::nullopt;
    const std::uint64_t value = bigEndian(cursor + 1, size);
    cursor += 1 + size;
    return value;
  }

  bool readInteger(std::uint8_t marker, std::uint64_t cursor, Value& out) const {
    const unsigned exponent = marker & 0x0F;
    if (exponent > 4) return false;
    const unsigned size = 1u << exponent;
    if (!fits(cursor, size)) return false;
    if (size == 16) {
      const std::uint64_t high = bigEndian(cursor, 8);
      const std::uint64_t low = bigEndian(cursor + 8, 8);
      if (high == 0) {
        out = Value(low);  // unsigned, as the platform reads it (or signed when it fits)
        return true;
      }
      // A sign-extended negative written by a 128-bit writer still fits in 64 bits.
      if (high == ~std::uint64_t{0} && (low >> 63) != 0) {
        out.emplace<std::int64_t>(static_cast<std::int64_t>(low));
        return true;
      }
      return false;
    }
    // 1, 2 and 4 bytes are unsigned, 8 bytes signed: the cast gives both.
    out.emplace<std::int64_t>(static_cast<std::int64_t>(bigEndian(cursor, size)));
    return true;
  }

  // A string object's text. ASCII stands for itself and is only pointed at; anything else
  // (bytes above 0x7F, UTF-16) is decoded into `decoded`, and `isDecoded` says so. Either is
  // charged as the string it becomes: the view's length, or the decoded text's, found by a
  // first pass so that the string is made once at its exact size.
  [[gnu::always_inline]] bool readString(std::uint8_t marker, std::uint64_t cursor, std::string_view& text,
                                         std::string& decoded, bool& isDecoded) {
    const auto length = count(marker, cursor);
    if (!length) return false;
    isDecoded = false;
    if ((marker >> 4) == 0x5) {
      if (!fits(cursor, *length)) return false;
      const auto* begin = bytes_.data() + cursor;
      if (isAscii(cursor, *length)) {
        if (!budget_.spendText(*length)) return false;
        text = std::string_view(reinterpret_cast<const char*>(begin), *length);
        return true;
      }
      // Bytes above 0x7F are not ASCII; read them as Latin-1 rather than passing on bad UTF-8:
      // each takes two bytes of UTF-8.
      std::uint64_t size = *length;
      for (std::uint64_t byte = 0; byte < *length; ++byte) size += begin[byte] >> 7;
      if (!budget_.spendText(size)) return false;
      decoded = std::string(size, '\0');
      char* out = decoded.data();
      for (std::uint64_t byte = 0; byte < *length; ++byte) out = unicode::writeUtf8(out, begin[byte]);
    } else if ((marker >> 4) == 0x6) {
      if (*length > offsetTableOffset_ / 2 || !fits(cursor, *length * 2)) return false;
      const auto unitAt = [&](std::size_t unit) { return bigEndian(cursor + unit * 2, 2); };
      std::uint64_t size = 0;
      unicode::forEachUtf16CodePoint(*length, unitAt, [&](char32_t codePoint) { size += unicode::utf8Length(codePoint); });
      if (!budget_.spendText(size)) return false;
      decoded = std::string(size, '\0');
      char* out = decoded.data();
      unicode::forEachUtf16CodePoint(*length, unitAt, [&](char32_t codePoint) { out = unicode::writeUtf8(out, codePoint); });
    } else {
      return false;
    }
    text = decoded;
    isDecoded = true;
    return true;
  }

  // Where an object starts, once its place in the graph is known to be acceptable.
  std::optional<std::uint64_t> enterObject(std::uint64_t index, int depth) {
    if (depth > maximumDepth || ++decodedValues_ > maximumDecodedValues) return std::nullopt;
    return objectOffset(index);
  }

  // Scalars are read where they are referred to; collections in functions of their own, through
  // which the reading recurses.
  [[gnu::always_inline]] bool readObject(std::uint64_t index, int depth, Value& out) {
    const auto offset = enterObject(index, depth);
    if (!offset) return false;
    const std::uint8_t marker = bytes_[*offset];
    std::uint64_t cursor = *offset + 1;
    switch (marker >> 4) {
      case 0x0:
        if (marker != 0x08 && marker != 0x09) return false;  // null and fill hold no value
        out.emplace<bool>(marker == 0x09);
        return true;
      case 0x1:
        return readInteger(marker, cursor, out);
      case 0x2:
        if (marker == 0x22 && fits(cursor, 4)) {
          out.emplace<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(cursor, 4))));
          return true;
        }
        if (marker == 0x23 && fits(cursor, 8)) {
          out.emplace<double>(std::bit_cast<double>(bigEndian(cursor, 8)));
          return true;
        }
        return false;
      case 0x3:
        if (marker != 0x33 || !fits(cursor, 8)) return false;
        out.emplace<Date>(Date{std::bit_cast<double>(bigEndian(cursor, 8))});
        return true;
      case 0x4: {
        const auto length = count(marker, cursor);
        if (!length || !fits(cursor, *length) || !budget_.spend(*length)) return false;
        const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(cursor);
        out.emplace<Data>(begin, begin + static_cast<std::ptrdiff_t>(*length));
        return true;
      }
      case 0x5:
      case 0x6: {
        std::string_view text;
        std::string decoded;
        bool isDecoded = false;
        if (!readString(marker, cursor, text, decoded, isDecoded)) return false;
        if (isDecoded) {
          out.emplace<std::string>(std::move(decoded));
        } else {
          out.emplace<std::string>(text);
        }
        return true;
      }
      case 0x8: {
        const unsigned size = (marker & 0x0F) + 1u;
        if (size > 8 || !fits(cursor, size)) return false;
        out.emplace<Uid>(Uid{bigEndian(cursor, size)});
        return true;
      }
      case 0xA:
      case 0xC:  // a set has no kind of its own here: it reads as an array
        return readArray(marker, cursor, depth, out);
      case 0xD:
        return readDictionary(marker, cursor, depth, out);
      default:
        return false;
    }
  }

  [[gnu::noinline]] bool readArray(std::uint8_t marker, std::uint64_t cursor, int depth, Value& out) {
    const auto length = count(marker, cursor);
    if (!length || *length > offsetTableOffset_ / referenceSize_ || !fits(cursor, *length * referenceSize_) ||
        !budget_.spendElements(*length)) {
      return false;
    }
    Array& array = out.emplace<Array>(*length);
    for (std::uint64_t element = 0; element < *length; ++element) {
      if (!readObject(bigEndian(cursor + element * referenceSize_, referenceSize_), depth + 1, array[element])) {
        return false;
      }
    }
    return true;
  }

  [[gnu::noinline]] bool readDictionary(std::uint8_t marker, std::uint64_t cursor, int depth, Value& out) {
    const auto length = count(marker, cursor);
    if (!length || *length > offsetTableOffset_ / (2u * referenceSize_) ||
        !fits(cursor, *length * 2 * referenceSize_) || !budget_.spendEntries(*length)) {
      return false;
    }
    Dictionary::Entries entries(*length);
    const std::uint64_t valuesStart = cursor + *length * referenceSize_;
    // Writers sort the keys; whether these are is seen while each key is at hand.
    bool ascending = true;
    for (std::uint64_t index = 0; index < *length; ++index) {
      auto& entry = entries[index];
      // Keys count against the budget with their entries, not as values: the XML reader counts
      // values only, so a dictionary it reads must read back from its binary form.
      const auto keyOffset = depth + 1 > maximumDepth
                                 ? std::nullopt
                                 : objectOffset(bigEndian(cursor + index * referenceSize_, referenceSize_));
      std::string_view key;
      std::string decoded;
      bool isDecoded = false;
      if (!keyOffset || !readString(bytes_[*keyOffset], *keyOffset + 1, key, decoded, isDecoded)) return false;
      // A new string of the key's exact length, as charged (assigning into the entry's empty one
      // would round its capacity up).
      entry.first = isDecoded ? std::move(decoded) : std::string(key);
      ascending = ascending && (index == 0 || Dictionary::keyBefore(entries[index - 1].first, entry.first));
      if (!readObject(bigEndian(valuesStart + index * referenceSize_, referenceSize_), depth + 1, entry.second)) {
        return false;
      }
    }
    auto dictionary = decodedDictionary(std::move(entries), ascending, budget_);
    if (!dictionary) return false;
    out.emplace<Dictionary>(std::move(*dictionary));
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  DecodeBudget& budget_;
  unsigned offsetSize_ = 0;
  unsigned referenceSize_ = 0;
  std::uint64_t offsetTableOffset_ = 0;
  std::uint64_t objectCount_ = 0;
  std::size_t decodedValues_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encode(const Value& value) { return Writer().write(value); }

std::optional<Value> decode(std::span<const std::uint8_t> bytes) {
  DecodeBudget budget(bytes.size());
  return decode(bytes, budget);
}

std::optional<Value> decode(std::span<const std::uint8_t> bytes, DecodeBudget& budget) {
  return Reader(bytes, budget).read();
}

}  // namespace platform::plist::binary
