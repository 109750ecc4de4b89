// Named pasteboards, in process.
//
//   Pasteboard   a named store of one item's representations by pasteboard type, with the
//                declared types in declaration order and a change count. Pasteboards of the
//                same name are one object for the life of the process (withName). Unlike the
//                system clipboard it is not shared with other processes.
//   pasteboardTypeString  "public.utf8-plain-text", the type under which strings are written.
//
// Thread safety: distinct objects: safe; shared object: every member is safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using PasteboardType = std::string;
inline const PasteboardType pasteboardTypeString = "public.utf8-plain-text";

class Pasteboard {
 public:
  // "Apple CFPasteboard general", the pasteboard for copy and paste.
  [[nodiscard]] static std::shared_ptr<Pasteboard> general();
  // The pasteboard of that name, made on first use and kept for the process.
  [[nodiscard]] static std::shared_ptr<Pasteboard> withName(const std::string& name);

  explicit Pasteboard(std::string name) : name_(std::move(name)) {}
  Pasteboard(const Pasteboard&) = delete;
  Pasteboard& operator=(const Pasteboard&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] long changeCount() const;

  // Empties the pasteboard; returns the new change count.
  long clearContents();
  // Empties the pasteboard and declares the types, in order, without repeats; returns the new
  // change count. The owner is not kept (there is no lazy provision of data).
  long declareTypes(const std::vector<PasteboardType>& types, const void* owner);
  // Writes strings: the first becomes the string type's data (declared after the others when
  // it was not declared). False when there is nothing to write.
  bool writeObjects(const std::vector<std::string>& strings);
  bool setString(const std::string& string, const PasteboardType& type);

  [[nodiscard]] std::vector<PasteboardType> types() const;
  [[nodiscard]] std::optional<std::string> stringForType(const PasteboardType& type) const;

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  long changeCount_ = 0;
  std::vector<PasteboardType> types_;
  std::map<PasteboardType, std::string> contents_;
};

}  // namespace platform
