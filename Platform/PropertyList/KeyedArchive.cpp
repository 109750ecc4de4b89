/*
 * Writes and reads keyed archives as one flat "$objects" array in which objects refer to each
 * other by Uid index, and index 0 holds "$null". KeyedArchiver appends objects depth-first, reuses
 * one slot per distinct string and one class description per class name, and encodedData wraps
 * "$top" and "$objects" into a binary list. KeyedUnarchiver::fromData decodes the bytes and checks
 * the envelope. Each decodeObject then runs a fresh ObjectReader, which follows Uids recursively
 * and checks the allowed classes, the depth, a count of values followed, cycles, and a
 * DecodeBudget sized from the archive's byte count.
 */
#include "PropertyList/KeyedArchive.hpp"

#include "PropertyList/Codec.hpp"
#include "PropertyList/Coding.hpp"
#include "PropertyList/DecodeLimits.hpp"

namespace platform::plist {

namespace {

constexpr std::string_view archiverName = "NSKeyedArchiver";
constexpr std::int64_t archiveVersion = 100000;
// Sits at index 0, so Uid 0 means null, and the reader refuses it like any dangling reference.
constexpr std::string_view nullMarker = "$null";

// Reads one object graph. Each read gets its own walker; nothing is kept between reads.
// An object referred to from many places is copied into each: the budget of the archive's
// size bounds the copies.
class ObjectReader {
 public:
  // The budget starts from the archive's byte count, and every string, data object and collection
  // copied out is charged to it first.
  ObjectReader(const Array& objects, ArchiveClasses allowed, std::size_t archiveSize)
      : objects_(objects), allowed_(allowed), budget_(archiveSize) {}

  // Absent for null as for failure: the caller cannot use either.
  std::optional<Value> read(const Value& reference) {
    // A flag per object, in words of 64.
    if (!budget_.spendItems((objects_.size() + 63) / 64, sizeof(std::uint64_t))) return std::nullopt;
    // These flags mark only the objects on the current recursion path, not every object visited.
    onPath_.assign(objects_.size(), false);
    return read(reference, 0);
  }

 private:
  std::optional<Value> read(const Value& reference, int depth) {
    const auto* uid = reference.get<Uid>();
    if (uid == nullptr || uid->value == 0 || uid->value >= objects_.size()) return std::nullopt;
    // The count grows on every reference followed, so an object named from 1000 places costs 1000,
    // however small it is.
    if (depth > maximumDepth || ++decodedValues_ > maximumDecodedValues) return std::nullopt;
    const Value& object = objects_[uid->value];
    if (const auto* text = object.get<std::string>()) {
      // Inline strings, numbers and data are copied out whole, and text is charged before the copy
      // is made.
      return allow(ArchiveClass::string) && budget_.spendText(text->size()) ? std::optional(object) : std::nullopt;
    }
    if (object.isNumber()) return allow(ArchiveClass::number) ? std::optional(object) : std::nullopt;
    if (const auto* data = object.get<Data>()) {
      return allow(ArchiveClass::data) && budget_.spend(data->size()) ? std::optional(object) : std::nullopt;
    }
    const auto* members = object.get<Dictionary>();
    if (members == nullptr) return std::nullopt;
    // The flag is cleared after the object is read, so siblings may share it. An array of [Uid 3,
    // Uid 3] reads object 3 twice, while an object 3 whose NS.objects holds Uid 3 fails.
    if (onPath_[uid->value]) return std::nullopt;  // an object that contains itself
    onPath_[uid->value] = true;
    auto result = readClassObject(*members, depth);
    onPath_[uid->value] = false;
    return result;
  }

  // Follows "$class" to a class dictionary and returns its "$classname". The view points into
  // objects_, which outlives the reader.
  std::optional<std::string_view> className(const Dictionary& members) const {
    const auto found = members.find("$class");
    if (found == members.end()) return std::nullopt;
    const auto* uid = found->second.get<Uid>();
    if (uid == nullptr || uid->value == 0 || uid->value >= objects_.size()) return std::nullopt;
    const auto* classObject = objects_[uid->value].get<Dictionary>();
    if (classObject == nullptr) return std::nullopt;
    const auto name = classObject->find("$classname");
    if (name == classObject->end() || !name->second.is<std::string>()) return std::nullopt;
    return std::string_view(*name->second.get<std::string>());
  }

  // Null both when the key is missing and when it holds anything but an array.
  const Array* references(const Dictionary& members, std::string_view key) const {
    const auto found = members.find(key);
    return found == members.end() ? nullptr : found->second.get<Array>();
  }

  // The class name alone chooses the reading. Any failure inside a collection makes the whole
  // collection absent.
  std::optional<Value> readClassObject(const Dictionary& members, int depth) {
    const auto name = className(members);
    if (!name) return std::nullopt;
    if (*name == "NSDictionary" || *name == "NSMutableDictionary") {
      if (!allow(ArchiveClass::dictionary)) return std::nullopt;
      const Array* keys = references(members, "NS.keys");
      const Array* values = references(members, "NS.objects");
      // The entry count is charged before reserve allocates for it.
      if (keys == nullptr || values == nullptr || keys->size() != values->size() ||
          !budget_.spendEntries(keys->size())) {
        return std::nullopt;
      }
      Dictionary::Entries entries;
      entries.reserve(keys->size());
      for (std::size_t index = 0; index < keys->size(); ++index) {
        auto key = read((*keys)[index], depth + 1);
        // Archived keys must decode to strings; a key naming a number, for example, fails the
        // dictionary.
        if (!key || !key->is<std::string>()) return std::nullopt;
        auto value = read((*values)[index], depth + 1);
        if (!value) return std::nullopt;
        entries.emplace_back(std::move(*key->get<std::string>()), std::move(*value));
      }
      // Archived keys come in any order.
      const bool ascending = Dictionary::isStrictlyAscending(entries);
      // The entries, whether they are already ascending, and the same budget go to
      // decodedDictionary, and an absent result fails the read.
      auto dictionary = decodedDictionary(std::move(entries), ascending, budget_);
      if (!dictionary) return std::nullopt;
      return Value(std::move(*dictionary));
    }
    if (*name == "NSArray" || *name == "NSMutableArray") {
      if (!allow(ArchiveClass::array)) return std::nullopt;
      const Array* elements = references(members, "NS.objects");
      // The element count is charged before reserve.
      if (elements == nullptr || !budget_.spendElements(elements->size())) return std::nullopt;
      Array array;
      array.reserve(elements->size());
      for (const auto& element : *elements) {
        auto value = read(element, depth + 1);
        if (!value) return std::nullopt;
        array.push_back(std::move(*value));
      }
      return Value(std::move(array));
    }
    if (*name == "NSDate") {
      if (!allow(ArchiveClass::date)) return std::nullopt;
      const auto time = members.find("NS.time");
      if (time == members.end()) return std::nullopt;
      if (const auto* seconds = time->second.get<double>()) return Value(Date{*seconds});
      // NS.time may be stored as a real or as an integer, and an integer is widened to seconds as
      // a double.
      if (const auto* seconds = time->second.get<std::int64_t>()) return Value(Date{static_cast<double>(*seconds)});
      return std::nullopt;
    }
    // The class forms of strings and data, which the platform writes for their mutable kinds.
    if (*name == "NSString" || *name == "NSMutableString") {
      // The class forms hold the text itself under NS.string rather than a Uid, and it is charged
      // like inline text.
      const auto text = members.find("NS.string");
      if (!allow(ArchiveClass::string) || text == members.end() || !text->second.is<std::string>() ||
          !budget_.spendText(text->second.get<std::string>()->size())) {
        return std::nullopt;
      }
      // Returned as a plain string, so the caller cannot tell this form from an inline string.
      return text->second;
    }
    if (*name == "NSData" || *name == "NSMutableData") {
      const auto bytes = members.find("NS.data");
      if (!allow(ArchiveClass::data) || bytes == members.end() || !bytes->second.is<Data>() ||
          !budget_.spend(bytes->second.get<Data>()->size())) {
        return std::nullopt;
      }
      return bytes->second;
    }
    return std::nullopt;  // any other class is never made from an archive
  }

  bool allow(ArchiveClass archiveClass) const { return allowed_.contains(archiveClass); }

  // The reader borrows the unarchiver's objects and must not outlive them.
  const Array& objects_;
  ArchiveClasses allowed_;
  std::vector<bool> onPath_;
  std::size_t decodedValues_ = 0;
  DecodeBudget budget_;
};

}  // namespace

// Every object added later gets a Uid of 1 or more.
KeyedArchiver::KeyedArchiver() { objects_.emplace_back(std::string(nullMarker)); }

// Replacing a key leaves the objects of the earlier value in objects_, where nothing in "$top"
// refers to them any more.
void KeyedArchiver::encodeObject(const Value& object, std::string_view key) {
  const Uid reference = add(object);
  top_.insert_or_assign(std::string(key), Value(reference));
}

// Builds the envelope from copies of top_ and objects_, so more objects can be encoded afterwards.
std::vector<std::uint8_t> KeyedArchiver::encodedData() const {
  const Dictionary archive{
      {"$archiver", Value(std::string(archiverName))},
      {"$version", Value(archiveVersion)},
      {"$top", Value(top_)},
      {"$objects", Value(objects_)},
  };
  return encodeBinary(Value(archive));
}

// Any EncodingError thrown while archiving or encoding becomes an absent result.
std::optional<std::vector<std::uint8_t>> KeyedArchiver::archivedData(const Value& rootObject) {
  try {
    KeyedArchiver archiver;
    archiver.encodeObject(rootObject, "root");
    return archiver.encodedData();
  } catch (const EncodingError&) {
    return std::nullopt;
  }
}

// The first call for a name fixes its "$classes" list; classReference("NSArray", "") gives
// ["NSArray", "NSObject"].
Uid KeyedArchiver::classReference(std::string_view className, std::string_view superclassName) {
  if (const auto found = classes_.find(className); found != classes_.end()) return found->second;
  Array hierarchy{Value(std::string(className))};
  if (!superclassName.empty()) hierarchy.emplace_back(std::string(superclassName));
  hierarchy.emplace_back(std::string("NSObject"));
  // The new index is read before the push, so it names the object pushed.
  const Uid reference{objects_.size()};
  objects_.emplace_back(Dictionary{{"$classname", Value(std::string(className))}, {"$classes", Value(std::move(hierarchy))}});
  classes_.emplace(std::string(className), reference);
  return reference;
}

// Only strings are shared by content, while each number or data value gets a slot of its own.
// Containers take their index before their children.
Uid KeyedArchiver::add(const Value& object) {
  if (const auto* text = object.get<std::string>()) {
    if (const auto found = uniqueStrings_.find(*text); found != uniqueStrings_.end()) return found->second;
    const Uid reference{objects_.size()};
    objects_.push_back(object);
    uniqueStrings_.emplace(*text, reference);
    return reference;
  }
  if (object.isNumber() || object.is<Data>()) {
    const Uid reference{objects_.size()};
    objects_.push_back(object);
    return reference;
  }
  if (const auto* date = object.get<Date>()) {
    const Uid reference{objects_.size()};
    // The placeholder keeps the date's index, and the class description, if new, follows it. In a
    // fresh archiver a lone date lands at 1 and its NSDate class at 2.
    objects_.emplace_back(Dictionary{});
    const Uid classUid = classReference("NSDate", "");
    objects_[reference.value] =
        Value(Dictionary{{"$class", Value(classUid)}, {"NS.time", Value(date->timeIntervalSinceReferenceDate)}});
    return reference;
  }
  if (const auto* array = object.get<Array>()) {
    // The container's index comes first, as the platform numbers a parent before its children.
    const Uid reference{objects_.size()};
    // Adding children grows objects_ and may reallocate it, so the slot is written afterwards
    // through its index, never through a reference taken now.
    objects_.emplace_back(Dictionary{});
    Array elements;
    elements.reserve(array->size());
    for (const auto& element : *array) elements.emplace_back(add(element));
    const Uid classUid = classReference("NSArray", "");
    objects_[reference.value] = Value(Dictionary{{"$class", Value(classUid)}, {"NS.objects", Value(std::move(elements))}});
    return reference;
  }
  if (const auto* dictionary = object.get<Dictionary>()) {
    const Uid reference{objects_.size()};
    objects_.emplace_back(Dictionary{});
    Array keys;
    Array values;
    keys.reserve(dictionary->size());
    values.reserve(dictionary->size());
    // All keys are added before any value. For {"a": 1, "b": 2} in a fresh archiver, the
    // dictionary sits at 1, "a" and "b" at 2 and 3, the numbers at 4 and 5, and the NSDictionary
    // class at 6.
    for (const auto& [key, value] : *dictionary) keys.emplace_back(add(Value(key)));
    for (const auto& [key, value] : *dictionary) values.emplace_back(add(value));
    const Uid classUid = classReference("NSDictionary", "");
    objects_[reference.value] = Value(Dictionary{
        {"$class", Value(classUid)}, {"NS.keys", Value(std::move(keys))}, {"NS.objects", Value(std::move(values))}});
    return reference;
  }
  // archivedData turns this throw into an absent result.
  throw EncodingError::invalidValue("UID", {}, "A UID is no object a keyed archive can hold.");
}

// The decoded root is local, so its "$top" and "$objects" are moved into the unarchiver rather
// than copied.
std::optional<KeyedUnarchiver> KeyedUnarchiver::fromData(std::span<const std::uint8_t> bytes) {
  auto root = decode(bytes);
  if (!root) return std::nullopt;
  auto* archive = root->get<Dictionary>();
  if (archive == nullptr) return std::nullopt;
  const auto archiver = archive->find("$archiver");
  const auto version = archive->find("$version");
  const auto top = archive->find("$top");
  const auto objects = archive->find("$objects");
  if (archiver == archive->end() || version == archive->end() || top == archive->end() || objects == archive->end()) {
    return std::nullopt;
  }
  const auto* name = archiver->second.get<std::string>();
  if (name == nullptr || *name != archiverName) return std::nullopt;
  // Both the integer value and the stored kind must match, so a version written as a real is
  // refused.
  if (version->second.integerValue() != archiveVersion || !version->second.is<std::int64_t>()) return std::nullopt;
  auto* topDictionary = top->second.get<Dictionary>();
  auto* objectArray = objects->second.get<Array>();
  if (topDictionary == nullptr || objectArray == nullptr || objectArray->empty()) return std::nullopt;
  const auto* first = objectArray->front().get<std::string>();
  if (first == nullptr || *first != nullMarker) return std::nullopt;
  // The byte count is kept as the base of the budget for every later read.
  return KeyedUnarchiver(std::move(*topDictionary), std::move(*objectArray), bytes.size());
}

bool KeyedUnarchiver::containsValue(std::string_view key) const { return top_.find(key) != top_.end(); }

// Each call builds a new reader with a full budget, so each decodeObject may allocate as much
// again.
std::optional<Value> KeyedUnarchiver::decodeObject(std::string_view key, ArchiveClasses allowed) const {
  const auto found = top_.find(key);
  if (found == top_.end()) return std::nullopt;
  return ObjectReader(objects_, allowed, archiveSize_).read(found->second);
}

// Fails on the envelope as on the object itself, and in either case the result is absent.
std::optional<Value> KeyedUnarchiver::unarchivedObject(std::span<const std::uint8_t> bytes, ArchiveClasses allowed) {
  const auto unarchiver = fromData(bytes);
  if (!unarchiver) return std::nullopt;
  return unarchiver->decodeObject("root", allowed);
}

}  // namespace platform::plist
