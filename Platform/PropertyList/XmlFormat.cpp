#include "PropertyList/XmlFormat.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "PropertyList/DecodeLimits.hpp"
#include "PropertyList/Unicode.hpp"

namespace platform::plist::xml {

namespace {

// ---- text encoding ------------------------------------------------------------------------

// The document as UTF-8: the bytes themselves (after a UTF-8 byte-order mark), or UTF-16 with
// a byte-order mark transcoded into `storage`, unpaired surrogates as U+FFFD, its exact size
// charged first. Absent for UTF-16 of an odd length and when the budget cannot pay.
std::optional<std::string_view> asUtf8(std::span<const std::uint8_t> bytes, std::string& storage,
                                       DecodeBudget& budget) {
  const auto* data = bytes.data();
  const std::size_t size = bytes.size();
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    return std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3);
  }
  const bool bigEndian = size >= 2 && data[0] == 0xFE && data[1] == 0xFF;
  const bool littleEndian = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
  if (!bigEndian && !littleEndian) return std::string_view(reinterpret_cast<const char*>(data), size);
  if (size % 2 != 0) return std::nullopt;
  const std::uint8_t* units = data + 2;  // after the byte-order mark
  const auto unitAt = [&](std::size_t index) {
    const std::uint8_t* unit = units + 2 * index;
    return bigEndian ? static_cast<char16_t>((unit[0] << 8) | unit[1]) : static_cast<char16_t>((unit[1] << 8) | unit[0]);
  };
  const std::size_t count = (size - 2) / 2;
  std::size_t length = 0;
  unicode::forEachUtf16CodePoint(count, unitAt, [&](char32_t codePoint) { length += unicode::utf8Length(codePoint); });
  if (!budget.spendText(length)) return std::nullopt;
  storage = std::string(length, '\0');
  char* out = storage.data();
  unicode::forEachUtf16CodePoint(count, unitAt, [&](char32_t codePoint) { out = unicode::writeUtf8(out, codePoint); });
  return std::string_view(storage);
}

// ---- the text of simple elements -----------------------------------------------------------

constexpr bool isSpace(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Decimal or "0x" hexadecimal, with an optional sign: negatives down to -2^63, positives up to
// 2^64-1 (above 2^63-1 read as unsigned, as the platform reads them).
std::optional<Value> parseInteger(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (!negative) return Value(magnitude);
  constexpr std::uint64_t smallestMagnitude = std::uint64_t{1} << 63;
  if (magnitude > smallestMagnitude) return std::nullopt;
  return Value(static_cast<std::int64_t>(~magnitude + 1));  // two's complement, -2^63 included
}

// A decimal real, "nan", or "inf"/"infinity" with an optional sign, in any case.
std::optional<Value> parseReal(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return Value(value);
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
constexpr std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

constexpr unsigned daysInMonth(std::int64_t year, unsigned month) {
  constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// ISO 8601 in UTC as the platform writes it, "2001-01-01T00:00:00Z"; later fields may be left
// out, as the format allows ("2001-01Z"), the seconds may have a fraction and the "Z" may be
// missing.
std::optional<Value> parseDate(std::string_view text) {
  text = trimmed(text);
  std::size_t position = 0;
  const auto number = [&](std::size_t digits, std::int64_t& value) {
    if (text.size() - position < digits) return false;
    const char* begin = text.data() + position;
    const auto [end, error] = std::from_chars(begin, begin + digits, value);
    if (error != std::errc{} || end != begin + digits || *begin == '-' || *begin == '+') return false;
    position += digits;
    return true;
  };
  const auto field = [&](char separator, std::int64_t& value) {
    if (position >= text.size() || text[position] != separator) return false;
    ++position;
    return number(2, value);
  };
  std::int64_t year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  if (!number(4, year)) return std::nullopt;
  // Each field only after the one before it; a field cut short is left over and refused below.
  (void)(field('-', month) && field('-', day) && field('T', hour) && field(':', minute) && field(':', second));
  double fraction = 0;
  if (position < text.size() && text[position] == '.') {
    const std::size_t start = position;
    ++position;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') ++position;
    if (position == start + 1) return std::nullopt;
    std::from_chars(text.data() + start, text.data() + position, fraction);
  }
  if (position < text.size() && text[position] == 'Z') ++position;
  if (position != text.size()) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                            daysFromCivil(2001, 1, 1);
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return Value(Date{static_cast<double>(seconds) + fraction});
}

// Base64 with white space anywhere; padding may be left out. Absent for any other character,
// and when the budget cannot pay for the bytes (charged at their exact count before they are
// made).
std::optional<Data> parseData(std::string_view text, DecodeBudget& budget) {
  static constexpr auto alphabet = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    constexpr std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t index = 0; index < digits.size(); ++index) {
      values[static_cast<unsigned char>(digits[index])] = static_cast<std::int8_t>(index);
    }
    for (const char space : {' ', '\t', '\n', '\r'}) values[static_cast<unsigned char>(space)] = -2;
    values['='] = -3;
    return values;
  }();
  std::size_t digits = 0;
  for (const char character : text) digits += alphabet[static_cast<unsigned char>(character)] >= 0 ? 1 : 0;
  const std::size_t size = digits * 6 / 8;  // every full byte of six bits a digit
  if (!budget.spend(size)) return std::nullopt;
  Data bytes;
  bytes.reserve(size);
  std::uint32_t buffer = 0;
  int bits = 0;
  bool padded = false;
  for (const char character : text) {
    const std::int8_t value = alphabet[static_cast<unsigned char>(character)];
    if (value == -2) continue;
    if (value == -3) {
      padded = true;
      continue;
    }
    if (value < 0 || padded) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  return bytes;
}

// ---- the parser -----------------------------------------------------------------------------

struct Tag {
  std::string_view name;
  bool closing = false;  // </name>
  bool empty = false;    // <name/>
};

constexpr bool isNameStart(char character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') || character == '_' ||
         character == ':' || static_cast<unsigned char>(character) >= 0x80;
}

constexpr bool isNameCharacter(char character) {
  return isNameStart(character) || (character >= '0' && character <= '9') || character == '-' || character == '.';
}

// A recursive descent over the elements; only array and dict recurse, and never deeper than
// the depth limit, so the stack stays small whatever the text holds. Every buffer it makes is
// charged to the budget first: text as it grows, arrays and dictionaries as they grow, and the
// text of numbers, dates and data given back once read.
class Parser {
 public:
  Parser(std::string_view text, DecodeBudget& budget) : text_(text), budget_(budget) {}

  std::optional<Value> document() {
    Tag tag;
    if (!skipMisc(true) || !nextTag(tag) || tag.closing) return std::nullopt;
    Value root;
    if (tag.name == "plist") {
      Tag inner;
      Tag end;
      if (tag.empty || !nextTag(inner) || inner.closing || !readValue(inner, root, 0)) return std::nullopt;
      if (!nextTag(end) || !end.closing || end.name != "plist") return std::nullopt;
    } else if (!readValue(tag, root, 0)) {
      return std::nullopt;
    }
    if (!skipMisc(false) || position_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  bool startsWith(std::string_view prefix) const { return text_.substr(position_).starts_with(prefix); }

  // Moves past `terminator`, searched from `from`; false when the text ends first.
  bool skipPast(std::size_t from, std::string_view terminator) {
    const std::size_t found = text_.find(terminator, from);
    if (found == std::string_view::npos) return false;
    position_ = found + terminator.size();
    return true;
  }

  // Comments and processing instructions at the current position, if any; false when one
  // never ends.
  bool skipCommentOrInstruction(bool& skipped) {
    skipped = true;
    if (startsWith("<!--")) return skipPast(position_ + 4, "-->");
    if (startsWith("<?")) return skipPast(position_ + 2, "?>");
    skipped = false;
    return true;
  }

  // White space, comments and processing instructions, and before the root also the document
  // type declaration, whose internal subset is skipped without being interpreted.
  bool skipMisc(bool beforeRoot) {
    for (;;) {
      while (position_ < text_.size() && isSpace(text_[position_])) ++position_;
      bool skipped = false;
      if (!skipCommentOrInstruction(skipped)) return false;
      if (skipped) continue;
      if (beforeRoot && startsWith("<!DOCTYPE")) {
        if (!skipDocumentType()) return false;
        continue;
      }
      return true;
    }
  }

  bool skipDocumentType() {
    position_ += 9;
    int brackets = 0;
    while (position_ < text_.size()) {
      const char character = text_[position_];
      if (character == '"' || character == '\'') {
        if (!skipPast(position_ + 1, std::string_view(&character, 1))) return false;
        continue;
      }
      bool skipped = false;
      if (!skipCommentOrInstruction(skipped)) return false;
      if (skipped) continue;
      ++position_;
      if (character == '[') ++brackets;
      if (character == ']') --brackets;
      if (character == '>' && brackets <= 0) return true;
    }
    return false;
  }

  // The next tag of element content: white space, comments and processing instructions are
  // skipped; any other text or markup makes it fail.
  bool nextTag(Tag& tag) {
    if (!skipMisc(false) || position_ >= text_.size() || text_[position_] != '<') return false;
    return readTag(tag);
  }

  bool readName(std::string_view& name) {
    const std::size_t start = position_;
    if (position_ >= text_.size() || !isNameStart(text_[position_])) return false;
    while (position_ < text_.size() && isNameCharacter(text_[position_])) ++position_;
    name = text_.substr(start, position_ - start);
    return true;
  }

  bool skipSpace() {
    const std::size_t start = position_;
    while (position_ < text_.size() && isSpace(text_[position_])) ++position_;
    return position_ != start;
  }

  bool consume(char character) {
    if (position_ >= text_.size() || text_[position_] != character) return false;
    ++position_;
    return true;
  }

  // A start, end or empty-element tag at '<'; attributes are checked for form and ignored.
  bool readTag(Tag& tag) {
    ++position_;
    tag.closing = consume('/');
    tag.empty = false;
    if (!readName(tag.name)) return false;
    if (tag.closing) {
      skipSpace();
      return consume('>');
    }
    for (;;) {
      const bool spaced = skipSpace();
      if (consume('>')) return true;
      if (startsWith("/>")) {
        position_ += 2;
        tag.empty = true;
        return true;
      }
      std::string_view attribute;
      if (!spaced || !readName(attribute)) return false;
      skipSpace();
      if (!consume('=')) return false;
      skipSpace();
      if (position_ >= text_.size() || (text_[position_] != '"' && text_[position_] != '\'')) return false;
      const std::size_t end = text_.find(text_[position_], position_ + 1);
      if (end == std::string_view::npos || text_.substr(position_, end - position_).find('<') != std::string_view::npos) {
        return false;
      }
      position_ = end + 1;
    }
  }

  // "&lt;", "&gt;", "&amp;", "&quot;", "&apos;" and character references at '&'.
  bool readReference(std::string& text) {
    const std::size_t end = text_.find(';', position_);
    if (end == std::string_view::npos || end - position_ > 12) return false;
    const std::string_view name = text_.substr(position_ + 1, end - position_ - 1);
    position_ = end + 1;
    static constexpr std::pair<std::string_view, char> named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, character] : named) {
      if (name == entity) {
        text += character;
        return true;
      }
    }
    if (name.size() < 2 || name.front() != '#') return false;
    const bool hexadecimal = name[1] == 'x';
    const std::string_view digits = name.substr(hexadecimal ? 2 : 1);
    std::uint32_t codePoint = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), codePoint, hexadecimal ? 16 : 10);
    if (digits.empty() || error != std::errc{} || stop != digits.data() + digits.size()) return false;
    if (codePoint == 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
    unicode::appendUtf8(text, codePoint);
    return true;
  }

  // Appends raw text, sanitized, to `text` once the budget has paid for the room.
  bool appendText(std::string& text, std::string_view raw) {
    if (!reserveText(text, unicode::sanitizedLength(raw), budget_)) return false;
    unicode::appendSanitized(text, raw);
    return true;
  }

  // The character data of an element up to its end tag: references resolved, CDATA sections
  // taken as they are, comments and processing instructions left out; an element inside fails.
  bool readText(std::string_view name, std::string& text) {
    constexpr std::size_t longestReference = 4;  // the UTF-8 of one code point
    for (;;) {
      std::size_t stop = position_;
      while (stop < text_.size() && text_[stop] != '<' && text_[stop] != '&') ++stop;
      if (stop == text_.size()) return false;
      if (!appendText(text, text_.substr(position_, stop - position_))) return false;
      position_ = stop;
      if (text_[position_] == '&') {
        if (!reserveText(text, longestReference, budget_) || !readReference(text)) return false;
        continue;
      }
      if (startsWith("<![CDATA[")) {
        const std::size_t start = position_ + 9;
        if (!skipPast(start, "]]>") || !appendText(text, text_.substr(start, position_ - 3 - start))) return false;
        continue;
      }
      bool skipped = false;
      if (!skipCommentOrInstruction(skipped)) return false;
      if (skipped) continue;
      Tag end;
      return readTag(end) && end.closing && end.name == name;
    }
  }

  bool readValue(const Tag& tag, Value& out, int depth) {
    if (depth > maximumDepth || ++decodedValues_ > maximumDecodedValues) return false;
    const std::string_view name = tag.name;
    if (name == "dict") return readDictionary(tag, out, depth);
    if (name == "array") return readArray(tag, out, depth);
    const bool simple = name == "string" || name == "key" || name == "integer" || name == "real" ||
                        name == "true" || name == "false" || name == "date" || name == "data";
    if (!simple) return false;
    std::string text;  // charged as it grows
    if (!tag.empty && !readText(name, text)) return false;
    if (name == "string" || name == "key") {
      out.emplace<std::string>(std::move(text));
      return true;
    }
    const bool read = readScalar(name, text, out);
    release(text);
    return read;
  }

  // A simple element other than a string, from its text.
  bool readScalar(std::string_view name, std::string_view text, Value& out) {
    if (name == "true" || name == "false") {
      if (!trimmed(text).empty()) return false;
      out = Value(name == "true");
      return true;
    }
    std::optional<Value> value;
    if (name == "integer") {
      value = parseInteger(text);
    } else if (name == "real") {
      value = parseReal(text);
    } else if (name == "date") {
      value = parseDate(text);
    } else if (auto bytes = parseData(text, budget_)) {
      value = Value(std::move(*bytes));
    }
    if (!value) return false;
    out = std::move(*value);
    return true;
  }

  // Frees text that was read and dropped, and gives back what it was charged.
  void release(std::string& text) {
    const auto charged = DecodeBudget::textBytes(text.capacity());
    std::string().swap(text);
    budget_.refund(charged);
  }

  // Hands each element of the content of `parent` to `child`, up to the parent's end tag;
  // false for any other end tag, for text, and when `child` fails.
  template <typename Child>
  bool readChildren(const Tag& parent, Child&& child) {
    while (!parent.empty) {
      Tag tag;
      if (!nextTag(tag)) return false;
      if (tag.closing) return tag.name == parent.name;
      if (!child(tag)) return false;
    }
    return true;
  }

  bool readArray(const Tag& tag, Value& out, int depth) {
    Array array;
    const bool read = readChildren(tag, [&](const Tag& element) {
      return reserveOneMore(array, budget_) && readValue(element, array.emplace_back(), depth + 1);
    });
    if (!read) return false;
    out = Value(std::move(array));
    return true;
  }

  bool readDictionary(const Tag& tag, Value& out, int depth) {
    Dictionary::Entries entries;
    bool ascending = true;
    const bool read = readChildren(tag, [&](const Tag& keyTag) {
      std::string key;  // charged as it grows
      if (keyTag.name != "key" || (!keyTag.empty && !readText("key", key))) return false;
      if (!reserveOneMore(entries, budget_)) return false;
      Tag valueTag;
      if (!nextTag(valueTag) || valueTag.closing) return false;
      ascending = ascending && (entries.empty() || Dictionary::keyBefore(entries.back().first, key));
      auto& entry = entries.emplace_back(std::move(key), Value());
      return readValue(valueTag, entry.second, depth + 1);
    });
    if (!read) return false;
    // Keys usually come sorted; a repeated key keeps its last value.
    auto dictionary = decodedDictionary(std::move(entries), ascending, budget_);
    if (!dictionary) return false;
    if (const auto uid = archiveUid(*dictionary)) {
      out = Value(*uid);
    } else {
      out = Value(std::move(*dictionary));
    }
    return true;
  }

  // The platform's XML form of a UID: a dictionary of the one key "CF$UID".
  static std::optional<Uid> archiveUid(const Dictionary& dictionary) {
    if (dictionary.size() != 1 || dictionary.begin()->first != "CF$UID") return std::nullopt;
    const Value& value = dictionary.begin()->second;
    if (const auto* integer = value.get<std::int64_t>(); integer != nullptr && *integer >= 0) {
      return Uid{static_cast<std::uint64_t>(*integer)};
    }
    if (const auto* large = value.get<std::uint64_t>()) return Uid{*large};
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t position_ = 0;
  DecodeBudget& budget_;
  std::size_t decodedValues_ = 0;
};

}  // namespace

std::optional<Value> decode(std::span<const std::uint8_t> bytes) {
  DecodeBudget budget(bytes.size());
  return decode(bytes, budget);
}

std::optional<Value> decode(std::span<const std::uint8_t> bytes, DecodeBudget& budget) {
  std::string transcoded;
  const auto text = asUtf8(bytes, transcoded, budget);
  if (!text) return std::nullopt;
  return Parser(*text, budget).document();
}

}  // namespace platform::plist::xml
