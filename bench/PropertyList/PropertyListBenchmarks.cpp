// The property-list codec beside libplist, on the same bytes: a 1,000-key dictionary in the
// binary and the XML format (decode to a tree and free it; encode a tree to bytes), and each
// structured setting's stored form encoded and decoded as every read and write of the settings
// store does it.
#include <plist/plist.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Harness/Harness.hpp"
#include "PropertyList/Codec.hpp"
#include "TarvoSettings/DocumentsDefaultFolder.hpp"
#include "TarvoSettings/KeyboardShortcut.hpp"
#include "TarvoSettings/PDFMechanism.hpp"

namespace {

namespace plist = platform::plist;

struct TreeDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using Tree = std::unique_ptr<void, TreeDeleter>;

// Keys of several lengths (some beyond the short-string buffer), values of every common kind,
// a few nested dictionaries: the shape of a settings suite or an Info.plist.
plist::Value thousandKeyDictionary() {
  plist::Dictionary dictionary;
  for (int index = 0; index < 1000; ++index) {
    std::string key = "preference" + std::to_string(index) + (index % 3 == 0 ? "WithALongerName" : "");
    plist::Value value;
    switch (index % 7) {
      case 0: value = plist::Value(index * 37); break;
      case 1: value = plist::Value("the value of preference " + std::to_string(index)); break;
      case 2: value = plist::Value(index % 2 == 0); break;
      case 3: value = plist::Value(index / 7.0); break;
      case 4: value = plist::Value(plist::Data(16, static_cast<std::uint8_t>(index))); break;
      case 5: value = plist::Value(plist::Array{index, "short"}); break;
      default:
        value = plist::Value(plist::Dictionary{{"keyCode", index}, {"modifierFlags", 1 << 20}, {"title", "Translate"}});
    }
    dictionary.emplace(std::move(key), std::move(value));
  }
  return plist::Value(std::move(dictionary));
}

// A settings suite's shape: camel-case names, Booleans, integers, reals and short texts.
plist::Value thousandKeySettings() {
  static const char* const words[] = {"autostart", "privacy", "remote", "logViewer", "shortcut", "document", "folder", "mechanism"};
  plist::Dictionary dictionary;
  for (int index = 0; index < 1000; ++index) {
    std::string key = std::string(words[index % 8]) + "Setting" + std::to_string(index);
    plist::Value value;
    switch (index % 4) {
      case 0: value = plist::Value(index % 3 == 0); break;
      case 1: value = plist::Value(index * 13); break;
      case 2: value = plist::Value("mode" + std::to_string(index)); break;
      default: value = plist::Value(index * 0.25);
    }
    dictionary.emplace(std::move(key), std::move(value));
  }
  return plist::Value(std::move(dictionary));
}

Tree libplistTree(const std::vector<std::uint8_t>& binary) {
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(binary.data()), static_cast<std::uint32_t>(binary.size()), &root);
  return Tree(root);
}

// One format as both sides read and write it.
struct Format {
  std::string name;
  void (*libplistRead)(const char*, std::uint32_t, plist_t*);
  void (*libplistWrite)(plist_t, char**, std::uint32_t*);
  void (*libplistRelease)(char*);
  std::vector<std::uint8_t> bytes;  // the dictionary in this format, as this layer writes it
  std::string encoderName;
  std::function<void(const plist::Value&)> encode;
};

void compareCodecs(const std::string& shape, const plist::Value& value) {
  const std::vector<std::uint8_t> binary = plist::encodeBinary(value);
  const std::string xml = plist::encodeXml(value);
  const Tree tree = libplistTree(binary);
  if (!tree || plist::decode(binary) != value || plist::decode(xml) != value) {
    std::fprintf(stderr, "the benchmark's dictionary does not round-trip\n");
    std::exit(1);
  }
  const Format formats[] = {
      {"binary", plist_from_bin, plist_to_bin, plist_to_bin_free, binary, "plist::encodeBinary",
       [](const plist::Value& input) { bench::doNotOptimize(plist::encodeBinary(input)); }},
      {"XML", plist_from_xml, plist_to_xml, plist_to_xml_free, {xml.begin(), xml.end()}, "plist::encodeXml",
       [](const plist::Value& input) { bench::doNotOptimize(plist::encodeXml(input)); }},
  };
  for (const Format& format : formats) {
    const auto* text = reinterpret_cast<const char*>(format.bytes.data());
    const auto length = static_cast<std::uint32_t>(format.bytes.size());
    bench::Comparison decoding("property list: " + format.name + " decode of " + shape);
    decoding
        .add("libplist (read + plist_free)",
             [&](std::size_t count) {
               for (std::size_t index = 0; index < count; ++index) {
                 plist_t root = nullptr;
                 format.libplistRead(text, length, &root);
                 bench::doNotOptimize(Tree(root));
               }
             })
        .add("plist::decode", [&](std::size_t count) {
          for (std::size_t index = 0; index < count; ++index) bench::doNotOptimize(plist::decode(format.bytes));
        });
    if (format.name == "binary") {
      // What any decoder into this representation pays at least: the same dictionary built
      // from memory, each entry inserted at the end (its key and a copy of its value).
      decoding.add("the same dictionary built from memory", [&](std::size_t count) {
        const auto& entries = *value.get<plist::Dictionary>();
        for (std::size_t index = 0; index < count; ++index) {
          plist::Dictionary copy;
          for (const auto& [key, element] : entries) copy.emplace_hint(copy.end(), key, element);
          bench::doNotOptimize(copy);
        }
      });
    }
    decoding.run();

    bench::Comparison("property list: " + format.name + " encode of " + shape)
        .add("libplist (write + free)",
             [&](std::size_t count) {
               for (std::size_t index = 0; index < count; ++index) {
                 char* bytes = nullptr;
                 std::uint32_t size = 0;
                 format.libplistWrite(tree.get(), &bytes, &size);
                 bench::doNotOptimize(bytes);
                 format.libplistRelease(bytes);
               }
             })
        .add(format.encoderName,
             [&](std::size_t count) {
               for (std::size_t index = 0; index < count; ++index) format.encode(value);
             })
        .run();
  }
}

// One structured setting through its stored form, beside libplist writing and reading the
// same property list.
template <typename T>
void compareStoredForm(const std::string& title, const T& setting) {
  const TarvoSettings::CodableTransformer transformer;
  std::vector<std::uint8_t> stored;
  transformer.encode(setting, [&](std::vector<std::uint8_t> data) { stored = std::move(data); });
  const Tree tree = libplistTree(stored);
  bench::Comparison("stored form of " + title + ": encode, then decode")
      .add("libplist plist_to_bin + plist_from_bin",
           [&](std::size_t count) {
             for (std::size_t index = 0; index < count; ++index) {
               char* bytes = nullptr;
               std::uint32_t length = 0;
               plist_to_bin(tree.get(), &bytes, &length);
               plist_t root = nullptr;
               plist_from_bin(bytes, length, &root);
               bench::doNotOptimize(Tree(root));
               plist_to_bin_free(bytes);
             }
           })
      .add("CodableTransformer",
           [&](std::size_t count) {
             for (std::size_t index = 0; index < count; ++index) {
               transformer.encode(setting, [&](std::vector<std::uint8_t> data) {
                 bench::doNotOptimize(transformer.decode<T>(data));
               });
             }
           })
      .run();
}

}  // namespace

int main() {
  compareCodecs("1,000 keys of mixed values", thousandKeyDictionary());
  compareCodecs("1,000 keys of settings", thousandKeySettings());
  compareStoredForm("a keyboard shortcut",
                    std::make_shared<TarvoSettings::KeyboardShortcut>(49, TarvoSettings::CGEventFlags{0x100000}));
  compareStoredForm("the documents default folder", TarvoSettings::DocumentsDefaultFolder::directory(
                                                        platform::Url::fileURL("/home/me/Documents", true)));
  compareStoredForm("the PDF mechanism setting",
                    TarvoSettings::PDFMechanismSetting::alwaysUse(TarvoSettings::PDFMechanism::textTranslation));
  return 0;
}
