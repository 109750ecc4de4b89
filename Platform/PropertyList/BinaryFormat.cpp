#include "PropertyList/BinaryFormat.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace platform::plist::binary {

namespace {

constexpr std::string_view magic = "bplist00";
constexpr std::size_t trailerSize = 32;

// ---- UTF-8 <-> UTF-16 -------------------------------------------------------------------

constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes one code point; malformed sequences give U+FFFD and consume one byte.
char32_t nextCodePoint(std::string_view text, std::size_t& index) {
  const auto lead = static_cast<unsigned char>(text[index++]);
  if (lead < 0x80) return lead;
  int length = 0;
  char32_t codePoint = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 1;
    codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 2;
    codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 3;
    codePoint = lead & 0x07;
  } else {
    return replacementCharacter;
  }
  if (index + static_cast<std::size_t>(length) > text.size()) return replacementCharacter;
  for (int offset = 0; offset < length; ++offset) {
    const auto continuation = static_cast<unsigned char>(text[index + static_cast<std::size_t>(offset)]);
    if ((continuation & 0xC0) != 0x80) return replacementCharacter;
    codePoint = (codePoint << 6) | (continuation & 0x3F);
  }
  static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
  if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return replacementCharacter;
  }
  index += static_cast<std::size_t>(length);
  return codePoint;
}

void appendUtf8(std::string& text, char32_t codePoint) {
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (codePoint >> 18));
    text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::u16string toUtf16(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  for (std::size_t index = 0; index < text.size();) {
    const char32_t codePoint = nextCodePoint(text, index);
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
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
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

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<Value> read() {
    if (bytes_.size() < magic.size() + trailerSize) return std::nullopt;
    if (std::memcmp(bytes_.data(), magic.data(), magic.size()) != 0) return std::nullopt;
    const std::size_t trailer = bytes_.size() - trailerSize;
    offsetSize_ = bytes_[trailer + 6];
    referenceSize_ = bytes_[trailer + 7];
    const std::uint64_t objectCount = bigEndian(trailer + 8, 8);
    const std::uint64_t topObject = bigEndian(trailer + 16, 8);
    offsetTableOffset_ = bigEndian(trailer + 24, 8);
    if (!validSize(offsetSize_) || !validSize(referenceSize_)) return std::nullopt;
    if (objectCount == 0 || topObject >= objectCount) return std::nullopt;
    if (offsetTableOffset_ < magic.size() || offsetTableOffset_ > trailer) return std::nullopt;
    if (objectCount > (trailer - offsetTableOffset_) / offsetSize_) return std::nullopt;
    // References wider than needed for the count are allowed; indices beyond it are not.
    objectCount_ = objectCount;
    onPath_.assign(objectCount, false);
    return readObject(topObject, 0);
  }

 private:
  static bool validSize(unsigned size) { return size == 1 || size == 2 || size == 4 || size == 8; }

  std::uint64_t bigEndian(std::size_t offset, unsigned size) const {
    std::uint64_t value = 0;
    for (unsigned byte = 0; byte < size; ++byte) value = (value << 8) | bytes_[offset + byte];
    return value;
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
  std::optional<std::uint64_t> count(std::uint8_t marker, std::uint64_t& cursor) const {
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

  std::optional<Value> readInteger(std::uint8_t marker, std::uint64_t cursor) const {
    const unsigned exponent = marker & 0x0F;
    if (exponent > 4) return std::nullopt;
    const unsigned size = 1u << exponent;
    if (!fits(cursor, size)) return std::nullopt;
    if (size == 16) {
      const std::uint64_t high = bigEndian(cursor, 8);
      const std::uint64_t low = bigEndian(cursor + 8, 8);
      if (high == 0) return Value(low);  // unsigned, as the platform reads it
      // A sign-extended negative written by a 128-bit writer still fits in 64 bits.
      if (high == ~std::uint64_t{0} && (low >> 63) != 0) return Value(static_cast<std::int64_t>(low));
      return std::nullopt;
    }
    // 1, 2 and 4 bytes are unsigned, 8 bytes signed: the cast gives both.
    return Value(static_cast<std::int64_t>(bigEndian(cursor, size)));
  }

  std::optional<Value> readObject(std::uint64_t index, int depth) {
    if (depth > maximumDepth || ++decodedValues_ > maximumDecodedValues) return std::nullopt;
    const auto offset = objectOffset(index);
    if (!offset) return std::nullopt;
    const std::uint8_t marker = bytes_[*offset];
    std::uint64_t cursor = *offset + 1;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08) return Value(false);
        if (marker == 0x09) return Value(true);
        return std::nullopt;  // null and fill bytes hold no property-list value
      case 0x1:
        return readInteger(marker, cursor);
      case 0x2: {
        if (marker == 0x22 && fits(cursor, 4)) {
          return Value(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(cursor, 4)))));
        }
        if (marker == 0x23 && fits(cursor, 8)) return Value(std::bit_cast<double>(bigEndian(cursor, 8)));
        return std::nullopt;
      }
      case 0x3:
        if (marker == 0x33 && fits(cursor, 8)) return Value(Date{std::bit_cast<double>(bigEndian(cursor, 8))});
        return std::nullopt;
      case 0x4: {
        const auto length = count(marker, cursor);
        if (!length || !fits(cursor, *length)) return std::nullopt;
        if (!spend(*length)) return std::nullopt;
        const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(cursor);
        return Value(Data(begin, begin + static_cast<std::ptrdiff_t>(*length)));
      }
      case 0x5: {
        const auto length = count(marker, cursor);
        if (!length || !fits(cursor, *length) || !spend(*length)) return std::nullopt;
        std::string text;
        text.reserve(*length);
        // Bytes above 0x7F are not ASCII; read them as Latin-1 rather than passing on bad UTF-8.
        for (std::uint64_t byte = 0; byte < *length; ++byte) appendUtf8(text, bytes_[cursor + byte]);
        return Value(std::move(text));
      }
      case 0x6: {
        const auto length = count(marker, cursor);
        if (!length || *length > offsetTableOffset_ / 2 || !fits(cursor, *length * 2) || !spend(*length * 2)) {
          return std::nullopt;
        }
        std::string text;
        text.reserve(*length);
        for (std::uint64_t unit = 0; unit < *length; ++unit) {
          char32_t codePoint = static_cast<char32_t>(bigEndian(cursor + unit * 2, 2));
          if (codePoint >= 0xD800 && codePoint <= 0xDBFF && unit + 1 < *length) {
            const auto low = static_cast<char32_t>(bigEndian(cursor + (unit + 1) * 2, 2));
            if (low >= 0xDC00 && low <= 0xDFFF) {
              codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
              ++unit;
            }
          }
          if (codePoint >= 0xD800 && codePoint <= 0xDFFF) codePoint = replacementCharacter;
          appendUtf8(text, codePoint);
        }
        return Value(std::move(text));
      }
      case 0x8: {
        const unsigned size = (marker & 0x0F) + 1u;
        if (size > 8 || !fits(cursor, size)) return std::nullopt;
        return Value(Uid{bigEndian(cursor, size)});
      }
      case 0xA:
      case 0xC: {  // a set has no kind of its own here: it reads as an array
        const auto length = count(marker, cursor);
        if (!length || *length > offsetTableOffset_ / referenceSize_ || !fits(cursor, *length * referenceSize_)) {
          return std::nullopt;
        }
        if (!enter(index)) return std::nullopt;
        Array array;
        array.reserve(*length);
        for (std::uint64_t element = 0; element < *length; ++element) {
          auto value = readObject(bigEndian(cursor + element * referenceSize_, referenceSize_), depth + 1);
          if (!value) return std::nullopt;
          array.push_back(std::move(*value));
        }
        leave(index);
        return Value(std::move(array));
      }
      case 0xD: {
        const auto length = count(marker, cursor);
        if (!length || *length > offsetTableOffset_ / (2u * referenceSize_) ||
            !fits(cursor, *length * 2 * referenceSize_)) {
          return std::nullopt;
        }
        if (!enter(index)) return std::nullopt;
        Dictionary dictionary;
        const std::uint64_t valuesStart = cursor + *length * referenceSize_;
        for (std::uint64_t entry = 0; entry < *length; ++entry) {
          auto key = readObject(bigEndian(cursor + entry * referenceSize_, referenceSize_), depth + 1);
          if (!key || !key->is<std::string>()) return std::nullopt;
          auto value = readObject(bigEndian(valuesStart + entry * referenceSize_, referenceSize_), depth + 1);
          if (!value) return std::nullopt;
          dictionary.insert_or_assign(std::move(*key->get<std::string>()), std::move(*value));
        }
        leave(index);
        return Value(std::move(dictionary));
      }
      default:
        return std::nullopt;
    }
  }

  // Shared objects are copied into every place that refers to them; this bounds the copies.
  bool spend(std::uint64_t bytes) {
    if (bytes > maximumDecodedBytes - decodedBytes_) return false;
    decodedBytes_ += bytes;
    return true;
  }

  // A collection that contains itself, directly or not, is malformed.
  bool enter(std::uint64_t index) {
    if (onPath_[index]) return false;
    onPath_[index] = true;
    return true;
  }
  void leave(std::uint64_t index) { onPath_[index] = false; }

  std::span<const std::uint8_t> bytes_;
  unsigned offsetSize_ = 0;
  unsigned referenceSize_ = 0;
  std::uint64_t offsetTableOffset_ = 0;
  std::uint64_t objectCount_ = 0;
  std::size_t decodedValues_ = 0;
  std::uint64_t decodedBytes_ = 0;
  std::vector<bool> onPath_;
};

}  // namespace

std::vector<std::uint8_t> encode(const Value& value) { return Writer().write(value); }

std::optional<Value> decode(std::span<const std::uint8_t> bytes) { return Reader(bytes).read(); }

}  // namespace platform::plist::binary
