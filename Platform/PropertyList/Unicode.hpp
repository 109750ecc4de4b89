// UTF-8 helpers shared by the layer's readers and writers. Internal to the layer.
//
//   nextCodePoint(text, index)   one code point of UTF-8; a malformed sequence gives U+FFFD
//                                and consumes one byte
//   appendUtf8(text, codePoint)  a code point (at most U+10FFFF, no surrogate) as UTF-8
//   isAscii(bytes, count)        whether no byte has its high bit set, a word at a time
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

inline void appendUtf8(std::string& text, char32_t codePoint) {
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (codePoint >> 6)), static_cast<char>(0x80 | (codePoint & 0x3F))};
    text.append(bytes, 2);
  } else if (codePoint < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (codePoint >> 12)), static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (codePoint & 0x3F))};
    text.append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | (codePoint >> 18)), static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)), static_cast<char>(0x80 | (codePoint & 0x3F))};
    text.append(bytes, 4);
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

inline void appendSanitized(std::string& text, std::string_view raw) {
  if (isAscii(raw.data(), raw.size())) {
    text.append(raw);
    return;
  }
  for (std::size_t index = 0; index < raw.size();) appendUtf8(text, nextCodePoint(raw, index));
}

}  // namespace platform::plist::unicode
