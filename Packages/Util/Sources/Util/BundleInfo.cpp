/*
 * Reads facts about a bundle and the running machine: version strings, names, document content
 * types and the localized info dictionary. Most lookups go through infoString, which gives an
 * empty string for a missing or non-string value. The localized lookup builds candidate languages
 * from environment variables, the development region and "en". It reads the first
 * InfoPlist.strings that exists and decodes it as a property list, or converts it with toUtf8 and
 * parses it with StringsParser. StringsParser walks a borrowed view with one cursor shared by all
 * its helpers.
 */
#include "Util/BundleInfo.hpp"

#include <sys/utsname.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "Core/UntrustedFile.hpp"
#include "PropertyList/Codec.hpp"

namespace Util {

namespace plist = platform::plist;

namespace {

// Returns "" both when the key is absent and when its value is not a string, so callers cannot
// tell the two cases apart.
std::string infoString(const platform::Bundle& bundle, std::string_view key) {
  const auto value = bundle.objectForInfoDictionaryKey(key);
  if (!value) return {};
  if (const auto* text = value->get<std::string>()) return *text;
  return {};
}

// Rejects stray continuation bytes, truncated sequences, overlong forms, values above 0x10FFFF and
// encoded surrogates; empty text passes. Example: "\xC0\x80" decodes to 0, below minimum[2] =
// 0x80, so it fails.
bool isValidUtf8(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (lead < 0x80) {
      ++index;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (index + length > text.size()) return false;
    for (std::size_t offset = 1; offset < length; ++offset) {
      const auto next = static_cast<unsigned char>(text[index + offset]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Indexed by sequence length; entries 0 and 1 are never read because a multibyte length is 2
    // to 4.
    const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < minimum[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
    index += length;
  }
  return true;
}

// "de_DE.UTF-8" -> {"de_DE", "de"}; "C" and "POSIX" name no language.
std::vector<std::string> userLanguages() {
  std::vector<std::string> languages;
  // Variables are tried in priority order. One that is unset, empty, "C" or "POSIX" falls through
  // to the next, and the first usable one ends the loop, so at most two entries come back.
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0') continue;
    std::string text = value;
    // LANGUAGE is a colon-separated priority list; the first entry decides.
    text = text.substr(0, text.find(':'));
    text = text.substr(0, text.find('.'));
    // Cutting at '.' and then '@' drops encoding and modifier: "sr_RS.UTF-8@latin" gives "sr_RS",
    // then "sr".
    text = text.substr(0, text.find('@'));
    if (text.empty() || text == "C" || text == "POSIX") continue;
    languages.push_back(text);
    // The bare language comes after the region form, so the more specific .lproj directory is
    // tried first.
    if (const auto underscore = text.find('_'); underscore != std::string::npos) {
      languages.push_back(text.substr(0, underscore));
    }
    break;
  }
  return languages;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  // Any failure of the capped read becomes nullopt, which localizedInfoDictionary treats as no
  // file for that language.
  auto contents = platform::readUntrustedFile(path, platform::kBundleFileCap);
  if (!contents.ok()) return std::nullopt;
  return std::move(contents.bytes);
}

// The upper half of the NeXTSTEP character set, which octal escapes of strings files address.
constexpr char16_t nextStepUpperHalf[128] = {
    0x00A0, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC,
    0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x00DD, 0x00DE, 0x00B5, 0x00D7, 0x00F7, 0x00A9, 0x00A1, 0x00A2, 0x00A3, 0x2044, 0x00A5, 0x0192,
    0x00A7, 0x00A4, 0x2019, 0x201C, 0x00AB, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x00AE, 0x2013, 0x2020, 0x2021,
    0x00B7, 0x00A6, 0x00B6, 0x2022, 0x201A, 0x201E, 0x201D, 0x00BB, 0x2026, 0x2030, 0x00AC, 0x00BF, 0x00B9,
    0x02CB, 0x00B4, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x00A8, 0x00B2, 0x02DA, 0x00B8, 0x00B3, 0x02DD,
    0x02DB, 0x02C7, 0x2014, 0x00B1, 0x00BC, 0x00BD, 0x00BE, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5,
    0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00C6, 0x00ED, 0x00AA, 0x00EE, 0x00EF, 0x00F0, 0x00F1,
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00E6, 0x00F9, 0x00FA, 0x00FB,
    0x0131, 0x00FC, 0x00FD, 0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x00FF, 0xFFFD, 0xFFFD};

// UTF-16 (with a byte order mark) to UTF-8; UTF-8 is passed through without its mark.
std::string toUtf8(const std::string& bytes) {
  // Only a byte order mark selects UTF-16; unmarked text is never probed for it. The mark is
  // skipped and ICU is given the endianness explicitly.
  const bool bigEndian = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
  const bool littleEndian = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  if (bigEndian || littleEndian) {
    const icu::UnicodeString text(bytes.data() + 2, static_cast<int32_t>(bytes.size() - 2), bigEndian ? "UTF-16BE" : "UTF-16LE");
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
  }
  // A UTF-8 mark is stripped; any other bytes, invalid ones included, go to the parser unchanged.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return bytes.substr(3);
  return bytes;
}

// Recursive-descent reader over a borrowed view: every helper advances index_, and any malformed
// construct makes parse return nullopt rather than a partial dictionary.
class StringsParser {
 public:
  explicit StringsParser(std::string_view text) : text_(text) {}

  // Each entry is a token, an optional "= token", then ';'. Blank or comment-only text gives an
  // empty dictionary, not nullopt. Example: `"a" = "b"; c;` gives a to b and c to c.
  std::optional<plist::Dictionary> parse() {
    plist::Dictionary::Entries entries;  // in the file's order: sorted once at the end
    skipBlanks();
    while (index_ < text_.size()) {
      auto key = token();
      if (!key) return std::nullopt;
      skipBlanks();
      std::string value = *key;  // "key"; alone means the value is the key
      if (peek() == '=') {
        ++index_;
        skipBlanks();
        auto parsed = token();
        if (!parsed) return std::nullopt;
        value = std::move(*parsed);
        skipBlanks();
      }
      // A missing ';', after the last entry as well, fails the whole file.
      if (peek() != ';') return std::nullopt;
      ++index_;
      entries.emplace_back(std::move(*key), plist::Value(std::move(value)));
      skipBlanks();
    }
    return plist::Dictionary::fromEntries(std::move(entries));  // a repeated key keeps its last value
  }

 private:
  // '\0' stands for the end of the text, so the checks against '=', ';' and '"' all fail there.
  char peek() const { return index_ < text_.size() ? text_[index_] : '\0'; }

  void skipBlanks() {
    while (index_ < text_.size()) {
      const char c = text_[index_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++index_;
      } else if (text_.substr(index_, 2) == "//") {
        while (index_ < text_.size() && text_[index_] != '\n') ++index_;
      } else if (text_.substr(index_, 2) == "/*") {
        const auto end = text_.find("*/", index_ + 2);
        index_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // Unquoted keys and values may use only these characters; any other character ends the token.
  static bool isBareCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$' || c == '/' || c == ':' || c == '-';
  }

  // A bare token fails when it is empty, e.g. at '=' or at the end. A quoted token fails when its
  // closing quote, or the character after a backslash, is missing.
  std::optional<std::string> token() {
    if (peek() != '"') {
      const std::size_t start = index_;
      while (index_ < text_.size() && isBareCharacter(text_[index_])) ++index_;
      if (index_ == start) return std::nullopt;
      return std::string(text_.substr(start, index_ - start));
    }
    ++index_;
    std::string result;
    while (index_ < text_.size()) {
      const char c = text_[index_++];
      if (c == '"') return result;
      if (c != '\\') {
        result += c;
        continue;
      }
      if (index_ >= text_.size()) return std::nullopt;
      const char escaped = text_[index_++];
      switch (escaped) {
        case 'a': result += '\a'; break;
        case 'b': result += '\b'; break;
        case 'f': result += '\f'; break;
        case 'n': result += '\n'; break;
        case 'r': result += '\r'; break;
        case 't': result += '\t'; break;
        case 'v': result += '\v'; break;
        case 'U':
        case 'u': {
          auto unit = hexUnit();
          if (!unit) return std::nullopt;
          UChar32 codePoint = *unit;
          // A pair of escapes spells one character beyond the basic plane.
          if (U16_IS_LEAD(codePoint) && (text_.substr(index_, 2) == "\\U" || text_.substr(index_, 2) == "\\u")) {
            const std::size_t secondEscape = index_;
            index_ += 2;
            const auto trail = hexUnit();
            if (trail && U16_IS_TRAIL(*trail)) {
              codePoint = U16_GET_SUPPLEMENTARY(codePoint, *trail);
            } else {
              // A successful but non-trail hexUnit has already advanced the cursor, so it is
              // restored here in both failing cases.
              index_ = secondEscape;  // not a pair: the second escape is a character of its own
            }
          }
          // A lone surrogate cannot be encoded in UTF-8, so it becomes 0xFFFD.
          if (U_IS_SURROGATE(codePoint)) codePoint = 0xFFFD;
          icu::UnicodeString(codePoint).toUTF8String(result);
          break;
        }
        default:
          if (escaped >= '0' && escaped <= '7') {
            // Up to three octal digits: a byte of the NeXTSTEP character set.
            unsigned byte = static_cast<unsigned>(escaped - '0');
            // At most three digits are read in all; a fourth digit stays in the text as a plain
            // character.
            for (int digits = 1; digits < 3 && index_ < text_.size() && text_[index_] >= '0' && text_[index_] <= '7'; ++digits) {
              byte = byte * 8 + static_cast<unsigned>(text_[index_++] - '0');
            }
            // Three octal digits reach 0777 = 511; masking keeps the low byte, so \777 gives 255.
            // Example: \101 = 65 stays ASCII, while \240 = 160 reads index 32 of the table.
            byte &= 0xFF;
            icu::UnicodeString(static_cast<UChar32>(byte < 0x80 ? byte : nextStepUpperHalf[byte - 0x80])).toUTF8String(result);
          } else {
            // Any other escaped character stands for itself, which covers \" and \\.
            result += escaped;
          }
          break;
      }
    }
    return std::nullopt;
  }

  // The four hexadecimal digits of a \U escape: one UTF-16 unit.
  std::optional<UChar32> hexUnit() {
    // Exactly four hex digits are required; too few, or a non-hex digit, fails without moving
    // index_.
    if (index_ + 4 > text_.size()) return std::nullopt;
    UChar32 unit = 0;
    for (const char digit : text_.substr(index_, 4)) {
      const int value = std::isdigit(static_cast<unsigned char>(digit)) ? digit - '0'
                        : std::isxdigit(static_cast<unsigned char>(digit))
                            ? std::tolower(static_cast<unsigned char>(digit)) - 'a' + 10
                            : -1;
      if (value < 0) return std::nullopt;
      unit = unit * 16 + value;
    }
    index_ += 4;
    return unit;
  }

  std::string_view text_;
  std::size_t index_ = 0;
};

}  // namespace

std::string AppVersion::version() { return infoString(*platform::Bundle::main(), "CFBundleShortVersionString"); }

std::string AppVersion::build() { return infoString(*platform::Bundle::main(), "CFBundleVersion"); }

// Example: version "1.2" and build "45" give "1.2 (45)"; with both missing the result is " ()".
std::string AppVersion::fullVersion() { return version() + " (" + build() + ")"; }

std::string AppVersion::machine() {
  // The empty initialiser zeroes every field, which is what lets a failed call leave machine
  // empty, and empty text counts as valid UTF-8.
  struct utsname system {};
  ::uname(&system);  // a failure leaves the field empty
  const std::string field(system.machine);
  return isValidUtf8(field) ? field : "N/A";
}

std::string name(const platform::Bundle& bundle) { return infoString(bundle, "CFBundleName"); }

std::string displayName(const platform::Bundle& bundle) {
  const auto localized = localizedInfoDictionary(bundle);
  // The localized value wins only when it is a string; otherwise the unlocalized info dictionary
  // answers.
  if (const auto found = localized.find("CFBundleDisplayName"); found != localized.end()) {
    if (const auto* text = found->second.get<std::string>()) return *text;
  }
  return infoString(bundle, "CFBundleDisplayName");
}

std::set<std::string> documentContentTypes(const platform::Bundle& bundle) {
  std::set<std::string> result;
  const auto documentTypes = bundle.objectForInfoDictionaryKey("CFBundleDocumentTypes");
  if (!documentTypes) return result;
  const auto* entries = documentTypes->get<plist::Array>();
  if (entries == nullptr) return result;
  // Only a list made wholly of dictionaries counts.
  for (const auto& entry : *entries) {
    // One non-dictionary entry anywhere empties the whole answer, even when other entries are well
    // formed.
    if (!entry.is<plist::Dictionary>()) return result;
  }
  for (const auto& entry : *entries) {
    const auto& dictionary = *entry.get<plist::Dictionary>();
    const auto types = dictionary.find("LSItemContentTypes");
    if (types == dictionary.end()) continue;
    const auto* list = types->second.get<plist::Array>();
    if (list == nullptr) continue;
    std::vector<std::string> strings;
    for (const auto& item : *list) {
      if (const auto* text = item.get<std::string>()) strings.push_back(*text);
    }
    if (strings.size() != list->size()) continue;  // a list with a non-string is no list of strings
    // The set merges duplicates across document types and keeps the names sorted.
    result.insert(strings.begin(), strings.end());
  }
  return result;
}

platform::plist::Dictionary localizedInfoDictionary(const platform::Bundle& bundle) {
  // Example: LANG=de_DE.UTF-8 and development region "fr" give de_DE, de, fr, en. A duplicate
  // candidate is simply read again.
  std::vector<std::string> candidates = userLanguages();
  const std::string developmentRegion = infoString(bundle, "CFBundleDevelopmentRegion");
  if (!developmentRegion.empty()) candidates.push_back(developmentRegion);
  candidates.emplace_back("en");
  for (const auto& language : candidates) {
    // Only a missing or unreadable file moves on to the next language.
    const auto bytes = readFile(bundle.resourcePath() / (language + ".lproj") / "InfoPlist.strings");
    if (!bytes) continue;
    // The property list form is tried first; a top level that is not a dictionary falls through to
    // the strings parser on the same bytes.
    if (auto value = plist::decode(*bytes)) {
      if (auto* dictionary = value->get<plist::Dictionary>()) return std::move(*dictionary);
    }
    if (auto parsed = parseStringsFile(toUtf8(*bytes))) return std::move(*parsed);
    return {};  // the user's localization exists but is unreadable: no other language stands in
  }
  return {};
}

// The parser borrows bytes only for this call; the entries it returns hold their own string
// copies.
std::optional<platform::plist::Dictionary> parseStringsFile(std::string_view bytes) { return StringsParser(bytes).parse(); }

}  // namespace Util
