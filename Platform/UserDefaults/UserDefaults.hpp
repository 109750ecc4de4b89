// User defaults: named suites of settings shared by the applications of a suite.
//
//   UserDefaults::suite(name, options)  an object for the suite stored in
//                              $XDG_CONFIG_HOME/preferences/<name>.plist; none for a name it
//                              cannot serve (see SuiteFile). Objects for the same suite in one
//                              process share their stored values.
//   UserDefaults::Options      how the object is opened: whether the suite is watched for
//                              other processes' changes, and how long its writes wait for the
//                              background. No other suite of the process is affected.
//
// A key has a value when the stored domain or the object's registered domain holds one; the
// stored domain is asked first.
//
// Typed reads, one rule for the whole store:
//   integerForKey   the integer of a stored number of any kind (integer; real truncated toward
//                   zero; Boolean 0 or 1); 0 for anything else or nothing. The string "2" is
//                   no number.
//   boolForKey      true for a non-zero number; false for anything else or nothing.
//   stringForKey, dataForKey, stringArrayForKey
//                   the value when it is of that kind (a list only when every element is a
//                   string); absent for a value of another kind or nothing.
//
// Writes are visible at once to every object of the suite in this process, and reach the
// suite file, and so other processes, in the background: a write that no synchronize follows
// is persisted 20 ms after it (the object's backgroundPersistenceDelay; later writes in that
// time join it), so a process killed after that, and the file write, loses nothing.
// synchronize() persists the pending writes at once, waiting at most about a second for
// another process's hold of the file; what it cannot write stays pending and is retried in
// the background, never dropped, also after the suite's last object went away. Pending writes are also written when the suite's last object goes
// away and at normal process exit. A ChangeGroup makes several writes one change: a
// synchronize inside it only asks, and its writes are persisted together, in one file
// replacement and one flush, once it closes.
//
// Reads are memory reads: they never wait for file I/O. A suite is watched once an object of
// it was opened watching, as objects are by default (one thread per process, started with the
// first watched suite; the watch is set up 20 ms after the opening, whose read serves until
// then), so another process's completed write is taken in within milliseconds. A file that
// cannot be read now is never taken for corrupt; only a corrupt one (read whole, no
// property-list dictionary) reads as empty and is kept aside before the next write.
//
//   state \ operation   read                 write              synchronize     20 ms after a write
//   clean               memory               -> dirty           refresh         -
//   dirty               memory (own writes)  stays dirty        merge, write,   merge, write,
//                                                               -> clean        -> clean (background)
//
// Observation (observe): the observer hears the key's value (as this object reads it) after
// every change: writes and removals through any object of the suite in this process,
// registrations on this object, and changes that other processes make to the suite file (for
// the keys whose value changed). In-process changes are reported synchronously on the writing
// thread, after the store released its own locks, so an observer may call back into the store.
// Other processes' changes are reported on the suite thread. When the object goes away, each
// observer hears one last absent value, then finished.
//
// Thread safety: distinct objects: safe; shared object: every member is safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PropertyList/Value.hpp"

namespace platform {

class UserDefaults {
 public:
  class Storage;
  class Domain;

  struct Options {
    // Whether other processes' changes to the suite are taken in. An object opened unwatched
    // starts no watch and no thread: its reads serve what the opening read and what this
    // process writes, unless another object of the suite was opened watching (then the suite
    // is watched for all of them). For a process that reads its settings once and exits.
    // Writes persist as ever (the first one that waits for the background starts the thread).
    bool watchOtherProcesses = true;
    // How long a write through this object that no synchronize follows waits before the
    // background persists it; none keeps such writes pending until a synchronize, the suite's
    // end, exit, or a background persist that a write through another object asked for. The
    // last lets a test count the synchronizations.
    std::optional<std::chrono::milliseconds> backgroundPersistenceDelay = std::chrono::milliseconds(20);
  };

  // With the default options: watched, writes persisted 20 ms after.
  [[nodiscard]] static std::shared_ptr<UserDefaults> suite(std::string_view suiteName);
  [[nodiscard]] static std::shared_ptr<UserDefaults> suite(std::string_view suiteName, const Options& options);

  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  [[nodiscard]] const std::string& suiteName() const { return suiteName_; }
  [[nodiscard]] const std::filesystem::path& filePath() const;

  // Reads.
  [[nodiscard]] std::optional<plist::Value> objectForKey(std::string_view key) const;
  [[nodiscard]] std::int64_t integerForKey(std::string_view key) const;
  [[nodiscard]] bool boolForKey(std::string_view key) const;
  [[nodiscard]] std::optional<std::string> stringForKey(std::string_view key) const;
  [[nodiscard]] std::optional<plist::Data> dataForKey(std::string_view key) const;
  [[nodiscard]] std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;

  // Writes to the stored domain. setObject with no value removes the key.
  void setObject(std::string_view key, std::optional<plist::Value> value);
  void setInteger(std::string_view key, std::int64_t value);
  void setBool(std::string_view key, bool value);
  void removeObjectForKey(std::string_view key);

  // Adds to this object's registered domain (later registrations of a key win). Registered
  // values are never persisted.
  void registerDefaults(const plist::Dictionary& defaults);

  // Persists this suite's pending writes and takes in other processes' changes; false when
  // the file could not be written (the writes stay pending and are retried later). Inside a
  // ChangeGroup of this suite on this thread it only asks for that, and returns true.
  bool synchronize();

  // Whether writes of this suite have not reached its file yet.
  [[nodiscard]] bool hasPendingWrites() const;

  // A number that changes whenever a value this object reads may have changed: a write through
  // any object of the suite, another process's change taken in, a registration on this
  // object. A memory read, for caches of typed values above this object.
  [[nodiscard]] std::uint64_t generation() const noexcept { return generation_->load(std::memory_order_acquire); }

  // Makes the writes of its lifetime, on this thread, one change for other processes:
  // synchronize() calls inside only ask, and when the outermost group of the suite closes,
  // its writes are persisted together in the background (at once when a synchronize was asked
  // for, else after the backgroundPersistenceDelay of the object the closing group was made
  // with). While one that wrote is open the background persists nothing of the suite, and
  // synchronize() on other threads waits for it (at most about a second). Groups nest. The
  // object must outlive the group.
  class ChangeGroup {
   public:
    explicit ChangeGroup(UserDefaults& defaults);
    ~ChangeGroup();
    ChangeGroup(const ChangeGroup&) = delete;
    ChangeGroup& operator=(const ChangeGroup&) = delete;

   private:
    Storage* storage_;  // kept alive by the object the group was made with, which outlives it
  };

  // Ends the observation it was returned for when it goes away or cancel() is called; a
  // change being reported at that moment on another thread may still arrive once.
  class Observation {
   public:
    Observation() = default;
    Observation(Observation&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Observation& operator=(Observation&&) noexcept;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    ~Observation() { cancel(); }
    void cancel();

   private:
    friend class UserDefaults;
    std::function<void()> cancel_;
  };
  using ChangeHandler = std::function<void(const std::optional<plist::Value>& value)>;
  using FinishHandler = std::function<void()>;

  // Observes one key. The handler is not called for the current value: read it first.
  [[nodiscard]] Observation observe(std::string_view key, ChangeHandler onChange, FinishHandler onFinish = {});

 private:

  UserDefaults(std::string suiteName, std::shared_ptr<Storage> storage, const Options& options);

  std::string suiteName_;
  std::optional<std::chrono::milliseconds> backgroundPersistenceDelay_;
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<Domain> domain_;
  const std::atomic<std::uint64_t>* generation_;  // the storage's, read inline by caches
};

}  // namespace platform
