// UTF-8 helpers shared by the layer's readers and writers. Internal to the layer.
//
//   nextCodePoint(text, index)   one code point of UTF-8; a malformed sequence gives U+FFFD
//                                and consumes one byte
//   utf8Length(codePoint)        the bytes of a code point (at most U+10FFFF, no surrogate)
//                                as UTF-8
//   writeUtf8(out, codePoint)    writes those bytes at `out`; returns the end of what it wrote
//   appendUtf8(text, codePoint)  appends them to `text`
//   forEachUtf16CodePoint(count, unitAt, visit)
//                                the code points of `count` UTF-16 units (unitAt(i) gives unit
//                                i): surrogate pairs joined, unpaired surrogates as U+FFFD
//   isAscii(bytes, count)        whether no byte has its high bit set, a word at a time
//   sanitizedLength(raw)         the bytes appendSanitized adds for `raw`, so that readers can
//                                size (and charge) the text before they make it
//   appendSanitized(text, raw)   raw bytes as UTF-8, malformed sequences replaced by U+FFFD
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform::plist::unicode {

inline constexpr char32_t replacementCharacter = 0xFFFD;

inline char32_t nextCodePoint(std::string_view text, std::size_t& index) {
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

inline constexpr std::size_t utf8Length(char32_t codePoint) {
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

inline char* writeUtf8(char* out, char32_t codePoint) {
  if (codePoint < 0x80) {
    *out++ = static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

inline void appendUtf8(std::string& text, char32_t codePoint) {
  char bytes[4];
  text.append(bytes, static_cast<std::size_t>(writeUtf8(bytes, codePoint) - bytes));
}

template <typename UnitAt, typename Visit>
void forEachUtf16CodePoint(std::size_t count, UnitAt&& unitAt, Visit&& visit) {
  for (std::size_t unit = 0; unit < count; ++unit) {
    auto codePoint = static_cast<char32_t>(unitAt(unit));
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF && unit + 1 < count) {
      const auto low = static_cast<char32_t>(unitAt(unit + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        ++unit;
      }
    }
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) codePoint = replacementCharacter;
    visit(codePoint);
  }
}

inline bool isAscii(const void* bytes, std::size_t count) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  std::uint64_t seen = 0;
  std::size_t index = 0;
  for (; index + 8 <= count; index += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + index, 8);
    seen |= word;
  }
  for (; index < count; ++index) seen |= data[index];
  return (seen & 0x8080808080808080ULL) == 0;
}

inline std::size_t sanitizedLength(std::string_view raw) {
  if (isAscii(raw.data(), raw.size())) return raw.size();
  std::size_t length = 0;
  for (std::size_t index = 0; index < raw.size();) length += utf8Length(nextCodePoint(raw, index));
  return length;
}

inline void appendSanitized(std::string& text, std::string_view raw) {
  if (isAscii(raw.data(), raw.size())) {
    text.append(raw);
    return;
  }
  for (std::size_t index = 0; index < raw.size();) appendUtf8(text, nextCodePoint(raw, index));
}

}  // namespace platform::plist::unicode
