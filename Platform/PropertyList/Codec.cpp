#include "PropertyList/Codec.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "PropertyList/BinaryFormat.hpp"

namespace platform::plist {

namespace {

struct NodeDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// The codec library's tree code recurses; nesting beyond what a list may hold is refused
// before the text reaches it. Comments that look like tags only make this stricter.
bool nestingWithinBounds(std::string_view text) {
  int depth = 0;
  for (std::size_t index = text.find('<'); index != std::string_view::npos; index = text.find('<', index + 1)) {
    const std::string_view tag = text.substr(index + 1);
    const bool closing = tag.starts_with('/');
    const std::string_view name = closing ? tag.substr(1) : tag;
    if (!name.starts_with("array") && !name.starts_with("dict")) continue;
    if (closing) {
      depth = std::max(depth - 1, 0);  // stray closing tags must not buy extra depth
      continue;
    }
    const std::size_t end = text.find('>', index);
    if (end != std::string_view::npos && text[end - 1] == '/') continue;
    if (++depth > binary::maximumDepth) return false;
  }
  return true;
}

// XML goes through the codec library and then through its binary writer, which keeps what
// the XML text said about integers (above 2^63-1 or negative) in the integer's width; our
// binary reader then gives them the platform's meaning.
std::optional<Value> decodeXml(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!nestingWithinBounds(text)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &root);
  if (root == nullptr) return std::nullopt;
  const Node owner(root);
  char* binaryBytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &binaryBytes, &length);
  if (binaryBytes == nullptr) return std::nullopt;
  std::unique_ptr<char, void (*)(char*)> binaryOwner(binaryBytes, plist_to_bin_free);
  return binary::decode(std::span(reinterpret_cast<const std::uint8_t*>(binaryBytes), length));
}

}  // namespace

std::optional<Value> decode(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view binaryMagic = "bplist";
  if (bytes.size() >= binaryMagic.size() && std::memcmp(bytes.data(), binaryMagic.data(), binaryMagic.size()) == 0) {
    return binary::decode(bytes);
  }
  if (bytes.empty()) return std::nullopt;
  return decodeXml(bytes);
}

std::optional<Value> decode(std::string_view bytes) {
  return decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> encodeBinary(const Value& value) { return binary::encode(value); }

std::string encodeXml(const Value& value) {
  // Through the binary form, so that the codec library sees each integer's width.
  const auto bytes = binary::encode(value);
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
  const Node owner(root);
  char* text = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root, &text, &length);
  if (text == nullptr) return {};
  std::string result(text, length);
  plist_to_xml_free(text);
  return result;
}

std::optional<Dictionary> readDictionary(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  auto value = decode(bytes);
  if (!value) return std::nullopt;
  if (auto* dictionary = value->get<Dictionary>()) return std::move(*dictionary);
  return std::nullopt;
}

}  // namespace platform::plist
