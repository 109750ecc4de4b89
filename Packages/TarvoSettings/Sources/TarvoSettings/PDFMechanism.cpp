/*
 * Hashes PDFMechanismSetting and converts PDFMechanism and PDFMechanismSetting to and from keyed
 * property-list containers. Each encoder writes exactly one key naming the case, with a nested
 * container that stays empty except for alwaysUse, which holds the mechanism under "_0". Both
 * decoders first call onlyCaseKey to pick the case and then open that key's nested container, so
 * decoding alwaysUse runs PDFMechanism's decoder on the nested value.
 */
#include "TarvoSettings/PDFMechanism.hpp"

#include "PropertyList/Hashing.hpp"

namespace TarvoSettings {

// The case goes in first and the mechanism only for alwaysUse. So ask combines just 0, while
// alwaysUse(documentTranslation) combines 1 and then 0, and the two hash differently even though
// each position is 0.
std::size_t PDFMechanismSetting::hash() const {
  platform::Hasher hasher;
  hasher.combine(static_cast<std::uint64_t>(kind()));
  if (mechanism_) hasher.combine(static_cast<std::uint64_t>(*mechanism_));
  return hasher.finalize();
}

}  // namespace TarvoSettings

namespace platform::plist {

using TarvoSettings::PDFMechanism;
using TarvoSettings::PDFMechanismSetting;

namespace {

// The one key of the container that names a case; every other key is not counted.
template <typename Key, std::size_t count>
Key onlyCaseKey(const KeyedDecodingContainer& container, const TarvoSettings::CodingKeySet<Key, count>& keys,
                const char* typeName) {
  // Keys outside the case set are skipped, so {"ask": {}, "note": 1} yields ask. Two case keys, as
  // in {"ask": {}, "alwaysUse": {...}}, leave caseKeys at 2, and an empty container leaves it at
  // 0; both throw. found is therefore dereferenced only after exactly one key has set it.
  std::optional<Key> found;
  std::size_t caseKeys = 0;
  for (const auto& key : container.allKeys()) {
    if (const auto caseKey = keys.fromStringValue(key)) {
      found = caseKey;
      ++caseKeys;
    }
  }
  if (caseKeys != 1) {
    throw DecodingError::typeMismatch(typeName, container.codingPath(),
                                      std::string(TarvoSettings::invalidNumberOfKeysDescription));
  }
  return *found;
}

}  // namespace

void Coding<PDFMechanism>::encode(Encoder& encoder, PDFMechanism value) {
  auto container = encoder.container();
  // Only documentTranslation gets its own key; every other value is written under the
  // textTranslation key.
  const auto key = value == PDFMechanism::documentTranslation ? TarvoSettings::PDFMechanismCodingKeys::documentTranslation
                                                              : TarvoSettings::PDFMechanismCodingKeys::textTranslation;
  (void)container.nestedContainer(TarvoSettings::pdfMechanismCodingKeys.stringValue(key));
}

PDFMechanism Coding<PDFMechanism>::decode(const Decoder& decoder) {
  const auto container = decoder.container();
  const auto key = onlyCaseKey(container, TarvoSettings::pdfMechanismCodingKeys, "PDFMechanism");
  // The payload-free case still has to be a dictionary; its contents are not read.
  (void)container.nestedContainer(TarvoSettings::pdfMechanismCodingKeys.stringValue(key));
  return key == TarvoSettings::PDFMechanismCodingKeys::documentTranslation ? PDFMechanism::documentTranslation
                                                                           : PDFMechanism::textTranslation;
}

void Coding<PDFMechanismSetting>::encode(Encoder& encoder, const PDFMechanismSetting& value) {
  const auto& keys = PDFMechanismSetting::codingKeys;
  auto container = encoder.container();
  if (const auto mechanism = value.mechanism()) {
    auto nested = container.nestedContainer(keys.stringValue(PDFMechanismSetting::CodingKeys::alwaysUse));
    nested.encode(PDFMechanismSetting::alwaysUseCodingKeys.stringValue(PDFMechanismSetting::AlwaysUseCodingKeys::_0),
                  *mechanism);
  } else {
    (void)container.nestedContainer(keys.stringValue(PDFMechanismSetting::CodingKeys::ask));
  }
}

PDFMechanismSetting Coding<PDFMechanismSetting>::decode(const Decoder& decoder) {
  const auto& keys = PDFMechanismSetting::codingKeys;
  const auto container = decoder.container();
  const auto key = onlyCaseKey(container, keys, "PDFMechanismSetting");
  // The nested container is opened before the ask check, so even ask needs a dictionary as its
  // value.
  const auto nested = container.nestedContainer(keys.stringValue(key));
  if (key == PDFMechanismSetting::CodingKeys::ask) return PDFMechanismSetting::ask();
  return PDFMechanismSetting::alwaysUse(nested.decode<PDFMechanism>(
      PDFMechanismSetting::alwaysUseCodingKeys.stringValue(PDFMechanismSetting::AlwaysUseCodingKeys::_0)));
}

}  // namespace platform::plist
