// Keyed archives of any shape: reading never crashes and makes nothing outside the allowed
// classes; a root read with every class archives again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "PropertyList/KeyedArchive.hpp"
#include "TarvoSettings/PDFMechanism.hpp"

namespace plist = platform::plist;

namespace {

// True when the value holds nothing but strings, numbers and dictionaries.
bool onlyStringsNumbersAndDictionaries(const plist::Value& value) {
  if (value.is<std::string>() || value.isNumber()) return true;
  const auto* dictionary = value.get<plist::Dictionary>();
  if (dictionary == nullptr) return false;
  for (const auto& [key, element] : *dictionary) {
    if (!onlyStringsNumbersAndDictionaries(element)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto unarchiver = plist::KeyedUnarchiver::fromData(std::span(data, size));
  if (!unarchiver) return 0;
  if (const auto root = unarchiver->decodeObject("root", plist::ArchiveClasses::propertyList())) {
    if (!plist::KeyedArchiver::archivedData(*root)) std::abort();
  }
  using C = plist::ArchiveClass;
  if (const auto restricted = unarchiver->decodeObject("root", {C::string, C::number, C::dictionary})) {
    if (!onlyStringsNumbersAndDictionaries(*restricted)) std::abort();
  }
  (void)TarvoSettings::decodePropertyListValue<TarvoSettings::PDFMechanismSetting>(*unarchiver, "root");
  return 0;
}
