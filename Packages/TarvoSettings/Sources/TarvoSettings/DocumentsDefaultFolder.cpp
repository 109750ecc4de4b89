/*
 * Gives a documents folder a hash over its case and URL, and codes it for property lists: State as
 * its raw integer, and the folder as a keyed container whose "state" entry picks either askAlways
 * or a directory with a decoded URL. An unknown state integer throws during decoding; it never
 * falls back to a default.
 */
#include "TarvoSettings/DocumentsDefaultFolder.hpp"

#include <string>

#include "PropertyList/Hashing.hpp"

namespace TarvoSettings {

std::size_t DocumentsDefaultFolder::hash() const {
  platform::Hasher hasher;
  // The case is combined first, so askAlways, which has no URL, never hashes like a directory.
  hasher.combine(rawValue(state()));
  if (url_) hasher.combine(static_cast<std::uint64_t>(url_->hash()));
  return hasher.finalize();
}

}  // namespace TarvoSettings

namespace platform::plist {

using TarvoSettings::DocumentsDefaultFolder;
using Keys = DocumentsDefaultFolder::CodingKeys;

void Coding<DocumentsDefaultFolder::State>::encode(Encoder& encoder, DocumentsDefaultFolder::State value) {
  encoder.singleValueContainer().encode(DocumentsDefaultFolder::rawValue(value));
}

DocumentsDefaultFolder::State Coding<DocumentsDefaultFolder::State>::decode(const Decoder& decoder) {
  const auto raw = decoder.singleValueContainer().decode<std::int64_t>();
  const auto state = DocumentsDefaultFolder::stateFromRawValue(raw);
  // Any integer but 0 or 1, for example 2, throws dataCorrupted at the decoder's coding path.
  if (!state) {
    throw DecodingError::dataCorrupted(decoder.codingPath(),
                                       "Cannot initialize State from invalid Int value " + std::to_string(raw));
  }
  return *state;
}

void Coding<DocumentsDefaultFolder>::encode(Encoder& encoder, const DocumentsDefaultFolder& value) {
  const auto& keys = DocumentsDefaultFolder::codingKeys;
  auto container = encoder.container();
  container.encode(keys.stringValue(Keys::state), value.state());
  // askAlways writes only its state, so its keyed form is { "state": 0 }.
  if (value.url()) container.encode(keys.stringValue(Keys::directoryURL), *value.url());
}

DocumentsDefaultFolder Coding<DocumentsDefaultFolder>::decode(const Decoder& decoder) {
  const auto& keys = DocumentsDefaultFolder::codingKeys;
  const auto container = decoder.container();
  // The state is decoded first; askAlways returns without reading "directoryURL", so a stray URL
  // under state 0 is ignored.
  switch (container.decode<DocumentsDefaultFolder::State>(keys.stringValue(Keys::state))) {
    case DocumentsDefaultFolder::State::askAlways:
      return DocumentsDefaultFolder::askAlways();
    case DocumentsDefaultFolder::State::directory:
      break;
  }
  return DocumentsDefaultFolder::directory(container.decode<Url>(keys.stringValue(Keys::directoryURL)));
}

}  // namespace platform::plist
