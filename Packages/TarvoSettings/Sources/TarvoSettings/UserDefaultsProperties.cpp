/*
 * Implements each value form's read and write on a user-defaults object, plus registering bundle
 * defaults, rectangles kept as text, and the table resets. Each read turns whatever the key holds
 * into the form's value type, falling back to false, zero, the empty array or absent when the key
 * holds nothing or an object of another type. Writes of absent values remove the key, and only the
 * Property wrapper in the header decides whether to synchronize afterwards.
 */
#include "TarvoSettings/UserDefaultsProperties.hpp"

#include "Core/UntrustedFile.hpp"
#include "PropertyList/Codec.hpp"
#include "PropertyList/Geometry.hpp"
#include "TarvoSettings/CodableTransformer.hpp"

namespace TarvoSettings::UserDefaults {

namespace plist = platform::plist;

namespace Form {

bool Boolean::read(const Defaults& defaults, std::string_view key) { return defaults.boolForKey(key); }
void Boolean::write(Defaults& defaults, std::string_view key, bool value) { defaults.setBool(key, value); }

bool FeatureSwitch::read(const Defaults& defaults, std::string_view key) { return defaults.boolForKey(key); }
void FeatureSwitch::write(Defaults& defaults, std::string_view key, bool value) {
  defaults.setObject(key, plist::Value(value));
}

std::int64_t Integer::read(const Defaults& defaults, std::string_view key) { return defaults.integerForKey(key); }
void Integer::write(Defaults& defaults, std::string_view key, std::int64_t value) { defaults.setInteger(key, value); }

std::optional<platform::Date> OptionalDate::read(const Defaults& defaults, std::string_view key) {
  const auto object = defaults.objectForKey(key);
  if (!object) return std::nullopt;
  // get yields null for any other stored type, so a string kept under this key reads as absent
  // rather than failing.
  const auto* date = object->get<platform::Date>();
  return date != nullptr ? std::optional(*date) : std::nullopt;
}
void OptionalDate::write(Defaults& defaults, std::string_view key, std::optional<platform::Date> value) {
  defaults.setObject(key, value ? std::optional<plist::Value>(*value) : std::nullopt);
}

std::vector<std::string> StringArray::read(const Defaults& defaults, std::string_view key) {
  // A missing key, or one not holding an array of strings, gives the empty array, so callers never
  // see absent.
  return defaults.stringArrayForKey(key).value_or(std::vector<std::string>{});
}
void StringArray::write(Defaults& defaults, std::string_view key, std::vector<std::string> value) {
  // The strings are moved into the property-list array rather than copied.
  plist::Array array(std::make_move_iterator(value.begin()), std::make_move_iterator(value.end()));
  defaults.setObject(key, plist::Value(std::move(array)));
}

std::optional<std::string> OptionalString::read(const Defaults& defaults, std::string_view key) {
  return defaults.stringForKey(key);
}
void OptionalString::write(Defaults& defaults, std::string_view key, std::optional<std::string> value) {
  defaults.setObject(key, value ? std::optional<plist::Value>(std::move(*value)) : std::nullopt);
}

std::optional<plist::Data> OptionalData::read(const Defaults& defaults, std::string_view key) {
  return defaults.dataForKey(key);
}
void OptionalData::write(Defaults& defaults, std::string_view key, std::optional<plist::Data> value) {
  defaults.setObject(key, value ? std::optional<plist::Value>(std::move(*value)) : std::nullopt);
}

std::shared_ptr<KeyboardShortcut> OptionalKeyboardShortcut::read(const Defaults& defaults, std::string_view key) {
  const auto object = defaults.objectForKey(key);
  if (!object) return nullptr;
  const auto* data = object->get<plist::Data>();
  if (data == nullptr) return nullptr;
  // A decode failure becomes null, the same as no data, so a stored shortcut that no longer
  // decodes reads as unset.
  return CodableTransformer().decode<std::shared_ptr<KeyboardShortcut>>(*data).value_or(nullptr);
}
void OptionalKeyboardShortcut::write(Defaults& defaults, std::string_view key,
                                     const std::shared_ptr<KeyboardShortcut>& value) {
  // Null removes the key instead of storing an empty value.
  if (!value) {
    defaults.removeObjectForKey(key);
    return;
  }
  // The key is written only inside the encoder's callback, so a failed encoding leaves the
  // previous value in place.
  CodableTransformer().encode(value, [&](plist::Data data) { defaults.setObject(key, plist::Value(std::move(data))); });
}

}  // namespace Form

void registerDefaults(Defaults& defaults, const platform::Bundle& from) {
  const auto& resource = defaultsResource();
  const auto path = from.pathForResource(resource.name, resource.extension);
  // No such resource in the bundle: nothing registers and nothing synchronizes.
  if (!path) return;
  // A bundle's file is read like any file others can write: a FIFO or a link to a device is no
  // resource. Property-list dictionaries have string keys only, so the whole dictionary registers.
  const auto dictionary = plist::readDictionary(*path, platform::kBundleFileCap);
  if (!dictionary) return;
  // Registered values act as the fallback for keys the suite itself does not hold.
  defaults.registerDefaults(*dictionary);
  (void)defaults.synchronize();
}

std::optional<platform::CGRect> rect(const Defaults& defaults, std::string_view key) {
  // Only a string value can give a rectangle; any other stored type reads as absent.
  const auto text = defaults.stringForKey(key);
  if (!text) return std::nullopt;
  return platform::rectFromString(*text);
}

void setRect(Defaults& defaults, std::optional<platform::CGRect> rect, std::string_view key) {
  if (rect) {
    // Kept as the rectangle's text form, which rect() parses back.
    defaults.setObject(key, plist::Value(platform::stringFromRect(*rect)));
  } else {
    defaults.removeObjectForKey(key);
  }
  (void)defaults.synchronize();
}

namespace {
// Walks allCases, so a reset always covers exactly the cases declared in table K.
template <Const::KeyTable K>
void removeAll(Defaults& defaults) {
  for (const K key : Const::allCases<K>) defaults.removeObjectForKey(Const::rawValue(key));
}
}  // namespace

// Debug keys survive this reset, and settings keys survive resetDebugSettings, because each walks
// only its own table.
void resetSettings(Defaults& defaults) { removeAll<Const::Key>(defaults); }
void resetDebugSettings(Defaults& defaults) { removeAll<Const::DebugKey>(defaults); }

}  // namespace TarvoSettings::UserDefaults
