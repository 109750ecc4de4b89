#include "Util/BundleInfo.hpp"

#include <sys/utsname.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "PropertyList/Codec.hpp"

namespace Util {

namespace plist = platform::plist;

namespace {

std::string infoString(const platform::Bundle& bundle, std::string_view key) {
  const auto value = bundle.objectForInfoDictionaryKey(key);
  if (!value) return {};
  if (const auto* text = value->get<std::string>()) return *text;
  return {};
}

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
    const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < minimum[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
    index += length;
  }
  return true;
}

// "de_DE.UTF-8" -> {"de_DE", "de"}; "C" and "POSIX" name no language.
std::vector<std::string> userLanguages() {
  std::vector<std::string> languages;
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0') continue;
    std::string text = value;
    // LANGUAGE is a colon-separated priority list; the first entry decides.
    text = text.substr(0, text.find(':'));
    text = text.substr(0, text.find('.'));
    text = text.substr(0, text.find('@'));
    if (text.empty() || text == "C" || text == "POSIX") continue;
    languages.push_back(text);
    if (const auto underscore = text.find('_'); underscore != std::string::npos) {
      languages.push_back(text.substr(0, underscore));
    }
    break;
  }
  return languages;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// UTF-16 (with a byte order mark) to UTF-8; UTF-8 is passed through without its mark.
std::string toUtf8(const std::string& bytes) {
  const bool bigEndian = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
  const bool littleEndian = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  if (bigEndian || littleEndian) {
    const icu::UnicodeString text(bytes.data() + 2, static_cast<int32_t>(bytes.size() - 2), bigEndian ? "UTF-16BE" : "UTF-16LE");
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
  }
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return bytes.substr(3);
  return bytes;
}

class StringsParser {
 public:
  explicit StringsParser(std::string_view text) : text_(text) {}

  std::optional<plist::Dictionary> parse() {
    plist::Dictionary result;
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
      if (peek() != ';') return std::nullopt;
      ++index_;
      result.insert_or_assign(std::move(*key), plist::Value(std::move(value)));
      skipBlanks();
    }
    return result;
  }

 private:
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

  static bool isBareCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$' || c == '/' || c == ':' || c == '-';
  }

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
        case 'n': result += '\n'; break;
        case 't': result += '\t'; break;
        case 'r': result += '\r'; break;
        case 'U':
        case 'u': {
          if (index_ + 4 > text_.size()) return std::nullopt;
          const std::string hex(text_.substr(index_, 4));
          char* end = nullptr;
          const auto unit = static_cast<UChar32>(std::strtol(hex.c_str(), &end, 16));
          if (end != hex.c_str() + 4) return std::nullopt;
          index_ += 4;
          icu::UnicodeString(unit).toUTF8String(result);
          break;
        }
        default: result += escaped; break;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t index_ = 0;
};

}  // namespace

std::string AppVersion::version() { return infoString(*platform::Bundle::main(), "CFBundleShortVersionString"); }

std::string AppVersion::build() { return infoString(*platform::Bundle::main(), "CFBundleVersion"); }

std::string AppVersion::fullVersion() { return version() + " (" + build() + ")"; }

std::string AppVersion::machine() {
  struct utsname system {};
  ::uname(&system);  // a failure leaves the field empty
  const std::string field(system.machine);
  return isValidUtf8(field) ? field : "N/A";
}

std::string name(const platform::Bundle& bundle) { return infoString(bundle, "CFBundleName"); }

std::string displayName(const platform::Bundle& bundle) {
  const auto localized = localizedInfoDictionary(bundle);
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
    result.insert(strings.begin(), strings.end());
  }
  return result;
}

platform::plist::Dictionary localizedInfoDictionary(const platform::Bundle& bundle) {
  std::vector<std::string> candidates = userLanguages();
  const std::string developmentRegion = infoString(bundle, "CFBundleDevelopmentRegion");
  if (!developmentRegion.empty()) candidates.push_back(developmentRegion);
  candidates.emplace_back("en");
  for (const auto& language : candidates) {
    const auto bytes = readFile(bundle.resourcePath() / (language + ".lproj") / "InfoPlist.strings");
    if (!bytes) continue;
    if (auto value = plist::decode(*bytes)) {
      if (auto* dictionary = value->get<plist::Dictionary>()) return std::move(*dictionary);
    }
    if (auto parsed = parseStringsFile(toUtf8(*bytes))) return std::move(*parsed);
    return {};  // the user's localization exists but is unreadable: no other language stands in
  }
  return {};
}

std::optional<platform::plist::Dictionary> parseStringsFile(std::string_view bytes) { return StringsParser(bytes).parse(); }

}  // namespace Util
