// Keyed archives in the platform's layout, for property-list objects.
//
//   KeyedArchiver     writes objects under keys; the result is a binary property list
//                     { "$archiver": "NSKeyedArchiver", "$version": 100000,
//                       "$top": { key: UID, ... }, "$objects": [ "$null", ... ] }.
//   KeyedUnarchiver   reads objects back, restricted to the classes the caller allows.
//   ArchiveClasses    the set of classes a read may produce: string, number, data, date,
//                     array, dictionary (the platform's NSString, NSNumber, NSData, NSDate,
//                     NSArray, NSDictionary and their mutable forms).
//
// Objects are plist::Values: strings, numbers and data stand inline in "$objects" as the
// platform writes them; dates, arrays and dictionaries are class objects with "$class",
// "NS.time", "NS.objects" and "NS.keys". A read never makes anything of a class it was not
// allowed, nor of any class outside the list above; a collection is allowed only with all
// its contents. Cycles, dangling UIDs and overly deep or large graphs read as absent. However
// often objects are shared, fromData holds at most what decode may make of the archive (Codec.hpp:
// 32 bytes per byte of it, plus 64 KiB), and each decodeObject allocates at most as much again.
//
// Thread safety: distinct objects are independent; an unarchiver is read-only after
// construction and may be shared; an archiver must not be shared while written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PropertyList/Value.hpp"

namespace platform::plist {

enum class ArchiveClass : unsigned { string = 1, number = 2, data = 4, date = 8, array = 16, dictionary = 32 };

class ArchiveClasses {
 public:
  constexpr ArchiveClasses(std::initializer_list<ArchiveClass> classes) {
    for (const auto archiveClass : classes) bits_ |= static_cast<unsigned>(archiveClass);
  }
  // Every class a property list can hold.
  [[nodiscard]] static constexpr ArchiveClasses propertyList() {
    return {ArchiveClass::string, ArchiveClass::number, ArchiveClass::data,
            ArchiveClass::date,   ArchiveClass::array,  ArchiveClass::dictionary};
  }
  [[nodiscard]] constexpr bool contains(ArchiveClass archiveClass) const {
    return (bits_ & static_cast<unsigned>(archiveClass)) != 0;
  }

 private:
  unsigned bits_ = 0;
};

class KeyedArchiver {
 public:
  KeyedArchiver();

  // Archives the object under the key of the top level, replacing what the key held.
  // Throws EncodingError for a value no archive can hold (a UID).
  void encodeObject(const Value& object, std::string_view key);
  // The archive so far, as binary property-list data; the archiver stays usable.
  [[nodiscard]] std::vector<std::uint8_t> encodedData() const;

  // An archive whose root object, under "root", is the given one; absent for a value no
  // archive can hold.
  [[nodiscard]] static std::optional<std::vector<std::uint8_t>> archivedData(const Value& rootObject);

 private:
  Uid add(const Value& object);
  Uid classReference(std::string_view className, std::string_view superclassName);

  Array objects_;
  Dictionary top_;
  std::map<std::string, Uid, std::less<>> uniqueStrings_;
  std::map<std::string, Uid, std::less<>> classes_;
};

class KeyedUnarchiver {
 public:
  // Absent unless the data is a keyed archive of the platform's layout.
  [[nodiscard]] static std::optional<KeyedUnarchiver> fromData(std::span<const std::uint8_t> bytes);

  [[nodiscard]] bool containsValue(std::string_view key) const;
  // The object under the key: absent when the key is missing or holds null, and when the
  // object or anything in it is of a class not allowed or is malformed.
  [[nodiscard]] std::optional<Value> decodeObject(std::string_view key, ArchiveClasses allowed) const;

  // The root object of an archive made by archivedData.
  [[nodiscard]] static std::optional<Value> unarchivedObject(std::span<const std::uint8_t> bytes,
                                                             ArchiveClasses allowed);

 private:
  KeyedUnarchiver(Dictionary top, Array objects, std::size_t archiveSize)
      : top_(std::move(top)), objects_(std::move(objects)), archiveSize_(archiveSize) {}

  Dictionary top_;
  Array objects_;
  std::size_t archiveSize_;  // what a read may allocate is a multiple of it
};

}  // namespace platform::plist
