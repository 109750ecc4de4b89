#include "PropertyList/Codec.hpp"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace platform::plist {

namespace {

struct NodeDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

constexpr int maximumDepth = 512;  // deeper lists are refused rather than risking the stack

plist_t toNode(const Value& value) {
  return std::visit(
      [](const auto& content) -> plist_t {
        using T = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<T, bool>) {
          return plist_new_bool(content ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          return plist_new_uint(static_cast<std::uint64_t>(content));
        } else if constexpr (std::is_same_v<T, double>) {
          return plist_new_real(content);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return plist_new_string(content.c_str());
        } else if constexpr (std::is_same_v<T, Data>) {
          return plist_new_data(reinterpret_cast<const char*>(content.data()), content.size());
        } else if constexpr (std::is_same_v<T, Date>) {
          const double seconds = std::floor(content.timeIntervalSinceReferenceDate);
          const auto microseconds = static_cast<std::int32_t>(
              std::lround((content.timeIntervalSinceReferenceDate - seconds) * 1e6));
          return plist_new_date(static_cast<std::int32_t>(seconds), microseconds);
        } else if constexpr (std::is_same_v<T, Array>) {
          plist_t array = plist_new_array();
          for (const auto& element : content) plist_array_append_item(array, toNode(element));
          return array;
        } else if constexpr (std::is_same_v<T, Dictionary>) {
          plist_t dictionary = plist_new_dict();
          for (const auto& [key, element] : content) plist_dict_set_item(dictionary, key.c_str(), toNode(element));
          return dictionary;
        } else {
          static_assert(std::is_same_v<T, Uid>);
          return plist_new_uid(content.value);
        }
      },
      value.storage());
}

std::optional<Value> fromNode(plist_t node, int depth) {
  if (node == nullptr || depth > maximumDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t boolean = 0;
      plist_get_bool_val(node, &boolean);
      return Value(boolean != 0);
    }
    case PLIST_UINT: {
      std::uint64_t integer = 0;
      plist_get_uint_val(node, &integer);
      // Eight-byte integers are signed in the format.
      return Value(static_cast<std::int64_t>(integer));
    }
    case PLIST_REAL: {
      double real = 0;
      plist_get_real_val(node, &real);
      return Value(real);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      std::string result = text != nullptr ? text : "";
      std::free(text);
      return Value(std::move(result));
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      std::uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      Data data(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
      std::free(bytes);
      return Value(std::move(data));
    }
    case PLIST_DATE: {
      std::int32_t seconds = 0;
      std::int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return Value(Date{seconds + microseconds / 1e6});
    }
    case PLIST_ARRAY: {
      Array array;
      const std::uint32_t size = plist_array_get_size(node);
      array.reserve(size);
      for (std::uint32_t index = 0; index < size; ++index) {
        auto element = fromNode(plist_array_get_item(node, index), depth + 1);
        if (!element) return std::nullopt;
        array.push_back(std::move(*element));
      }
      return Value(std::move(array));
    }
    case PLIST_DICT: {
      Dictionary dictionary;
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        if (key == nullptr) break;
        std::string name = key;
        std::free(key);
        auto element = fromNode(item, depth + 1);
        if (!element) {
          std::free(iterator);
          return std::nullopt;
        }
        dictionary.insert_or_assign(std::move(name), std::move(*element));
      }
      std::free(iterator);
      return Value(std::move(dictionary));
    }
    case PLIST_UID: {
      std::uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      return Value(Uid{uid});
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Value> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
  const Node owner(root);
  return fromNode(root, 0);
}

std::optional<Value> decode(std::string_view bytes) {
  return decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> encodeBinary(const Value& value) {
  const Node root(toNode(value));
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root.get(), &bytes, &length);
  std::vector<std::uint8_t> result(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
  plist_to_bin_free(bytes);
  return result;
}

std::string encodeXml(const Value& value) {
  const Node root(toNode(value));
  char* text = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &text, &length);
  std::string result(text, length);
  plist_to_xml_free(text);
  return result;
}

}  // namespace platform::plist
