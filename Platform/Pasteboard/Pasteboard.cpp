/*
 * A process-wide registry maps names to single Pasteboard objects. Each pasteboard keeps its
 * declared types in order, a string per type and a change count, all under one mutex per object.
 * Clearing or declaring types empties the contents and increments the count, while writes add
 * their type to the end of the list when it is not yet declared.
 */
#include "Pasteboard/Pasteboard.hpp"

#include <algorithm>

namespace platform {

// A fixed name through withName, so every call returns the same object.
std::shared_ptr<Pasteboard> Pasteboard::general() { return withName("Apple CFPasteboard general"); }

std::shared_ptr<Pasteboard> Pasteboard::withName(const std::string& name) {
  // The process-wide registry of named pasteboards; never destroyed, so late users at exit
  // still find it.
  static auto* const mutex = new std::mutex;
  // Both are heap objects that are never deleted, so calls made during static destruction at exit
  // still find them.
  static auto* const registry = new std::map<std::string, std::shared_ptr<Pasteboard>>;
  std::lock_guard lock(*mutex);
  // operator[] inserts a null entry for a new name, and the next line fills it, so later calls
  // with that name share this one object.
  auto& pasteboard = (*registry)[name];
  if (!pasteboard) pasteboard = std::make_shared<Pasteboard>(name);
  return pasteboard;
}

long Pasteboard::changeCount() const {
  std::lock_guard lock(mutex_);
  return changeCount_;
}

long Pasteboard::clearContents() {
  std::lock_guard lock(mutex_);
  types_.clear();
  contents_.clear();
  // Pre-increment returns the new value: from 0 the first change gives 1.
  return ++changeCount_;
}

long Pasteboard::declareTypes(const std::vector<PasteboardType>& types, const void*) {
  std::lock_guard lock(mutex_);
  types_.clear();
  contents_.clear();
  for (const auto& type : types) {
    // A repeat keeps only its first position: {b, a, b} becomes {b, a}.
    if (std::find(types_.begin(), types_.end(), type) == types_.end()) types_.push_back(type);
  }
  return ++changeCount_;
}

bool Pasteboard::writeObjects(const std::vector<std::string>& strings) {
  // Only the first string is written, under the plain-text type.
  if (strings.empty()) return false;
  return setString(strings.front(), pasteboardTypeString);
}

bool Pasteboard::setString(const std::string& string, const PasteboardType& type) {
  std::lock_guard lock(mutex_);
  // Writing under an undeclared type appends that type after the declared ones; the change count
  // is not touched here.
  if (std::find(types_.begin(), types_.end(), type) == types_.end()) types_.push_back(type);
  contents_[type] = string;
  return true;
}

std::vector<PasteboardType> Pasteboard::types() const {
  std::lock_guard lock(mutex_);
  return types_;
}

std::optional<std::string> Pasteboard::stringForType(const PasteboardType& type) const {
  std::lock_guard lock(mutex_);
  const auto found = contents_.find(type);
  if (found == contents_.end()) return std::nullopt;
  return found->second;
}

}  // namespace platform
