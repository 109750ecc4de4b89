/*
 * Implements the settings store: every getter, setter and modify call goes through a constexpr
 * table entry that pairs a read and a write function on the user defaults with a snapshot slot.
 * Reads return the kept snapshot while the user defaults' generation is unchanged; otherwise they
 * read again under the StoreLock and keep the result. bool and AutostartMode snapshots are packed
 * with their generation into one atomic word, so readSetting can try them before locking. Writes
 * run under the same lock inside one change group, and some synchronize again. Change streams read
 * keys directly, and one process-wide instance is created on first use and can be replaced.
 */
#include "TarvoSettings/Settings.hpp"

#include <atomic>
#include <concepts>

#include "TarvoSettings/CodableTransformer.hpp"
#include "TarvoSettings/ModifyInPlace.hpp"
#include "TarvoSettings/SharedUserDefaults.hpp"
#include "TarvoSettings/UserDefaultsKeys.hpp"
#include "TarvoSettings/UserDefaultsProperties.hpp"
#include "Util/PerformLocked.hpp"

namespace TarvoSettings {

namespace {

using Defaults = platform::UserDefaults;
using UserDefaults::Synchronize;

// Settings::shared and setShared both go through this atomic pointer, so a caller that loaded the
// old instance keeps it alive after setShared swaps in another. The function-local static is
// initialised exactly once, even when the first calls come from several threads at the same time.
std::atomic<std::shared_ptr<Settings>>& sharedSettings() {
  // The magic static is the run-once creation; it opens the shared suite first.
  static std::atomic<std::shared_ptr<Settings>> shared{std::make_shared<Settings>(UserDefaults::shared())};
  return shared;
}

}  // namespace

// The typed value of each setting as last read, with the user defaults' generation it was
// read at (0: never), guarded by the store's lock. The shortcut settings have none: each
// read hands out a new shortcut object.
template <typename Value>
struct SettingSnapshot {
  std::uint64_t generation = 0;
  std::optional<Value> value;

  // Hands back a copy only when the value was read at the current generation. Any change to the
  // user defaults since then makes it miss, and the caller reads again.
  [[nodiscard]] std::optional<Value> get(std::uint64_t current) const {
    return generation == current ? value : std::nullopt;
  }
  // Callers pass the generation taken before the read. A value read while another write lands is
  // therefore filed under the older generation, and the next get misses.
  void set(std::uint64_t current, const Value& read) {
    generation = current;
    value = read;
  }
};

// Values of a few bits are packed with their generation into one atomic word, so that a read
// may take them without the lock while nobody holds it (StoreLock).
template <typename Value>
struct Packing;
template <>
struct Packing<bool> {
  // One bit: true is 1 and false is 0. decode treats any non-zero bits as true.
  static std::uint64_t encode(bool value) { return value ? 1 : 0; }
  static bool decode(std::uint64_t bits) { return bits != 0; }
};
template <>
struct Packing<AutostartMode> {
  // The encoded bits must stay below 256, because get masks with 0xff and every higher bit holds
  // the generation.
  static std::uint64_t encode(AutostartMode mode) { return static_cast<std::uint64_t>(rawValue(mode)); }
  static AutostartMode decode(std::uint64_t bits) {
    return bits == 2 ? AutostartMode::disabled : AutostartMode::launchHelper;
  }
};
// Satisfied only by types with a Packing specialization, here bool and AutostartMode. It selects
// the atomic snapshot below and the lock-free attempt in readSetting.
template <typename Value>
concept Packable = requires(Value value, std::uint64_t bits) {
  { Packing<Value>::encode(value) } -> std::same_as<std::uint64_t>;
  { Packing<Value>::decode(bits) } -> std::same_as<Value>;
};

template <Packable Value>
struct SettingSnapshot<Value> {
  // Example: generation 5 and the value true pack to 5 << 8 | 1 = 1281. get(5) sees 1281 >> 8 == 5
  // and decodes 1281 & 0xff = 1 as true, while get(6) returns nothing. A generation of 2^56 or
  // more loses its top bits in the shift and never matches, so such reads always take the locked
  // path.
  std::atomic<std::uint64_t> word{0};  // generation << 8 | the value's bits

  [[nodiscard]] std::optional<Value> get(std::uint64_t current) const {
    // Relaxed ordering is enough for this word: value and generation travel in one load, so a
    // value never pairs with another write's generation. On the lock-free path, the StoreLock
    // sequence check in readSetting decides whether the result is used.
    const std::uint64_t packed = word.load(std::memory_order_relaxed);
    if (packed >> 8 != current) return std::nullopt;
    return Packing<Value>::decode(packed & 0xff);
  }
  void set(std::uint64_t current, const Value& read) {
    word.store(current << 8 | Packing<Value>::encode(read), std::memory_order_relaxed);
  }
};

// One snapshot for each table entry except shortcutSettings. Each entry's member pointer picks its
// field here.
struct SettingSnapshots {
  SettingSnapshot<std::vector<std::string>> blacklistItems;
  SettingSnapshot<bool> pasteSource;
  SettingSnapshot<bool> customURLEnabled;
  SettingSnapshot<std::optional<std::string>> customURL;
  SettingSnapshot<std::optional<std::string>> customRestURL;
  SettingSnapshot<std::optional<std::string>> customDocumentURL;
  SettingSnapshot<std::optional<std::string>> customStatisticURL;
  SettingSnapshot<std::optional<std::string>> customExperimentsURL;
  SettingSnapshot<std::optional<std::string>> customUpdatesURL;
  SettingSnapshot<bool> remoteLogViewerEnabled;
  SettingSnapshot<std::optional<LogLevel>> logLevel;
  SettingSnapshot<AutostartMode> autostartMode;
  SettingSnapshot<bool> skippedLogin;
  SettingSnapshot<DocumentsDefaultFolder> documentsDefaultFolder;
  SettingSnapshot<PDFMechanismSetting> pdfMechanism;
  SettingSnapshot<bool> privacySaveTexts;
  SettingSnapshot<bool> presentedDocumentsFLE;
  SettingSnapshot<std::optional<std::string>> documentsTargetLanguage;
  SettingSnapshot<std::optional<std::string>> documentsTargetFormality;
  SettingSnapshot<bool> proxymanEnabled;
  SettingSnapshot<std::optional<std::string>> proxymanHostName;
  SettingSnapshot<bool> translationBookmarksHintPresented;
  SettingSnapshot<bool> snapshotShortcut;
};

// The store's private parts that the table's functions work on.
struct SettingsAccess {
  // Lets this file's free functions reach the snapshots and the StoreLock that Settings keeps
  // private. The references live as long as the Settings object that holds them.
  static SettingSnapshots& snapshots(const Settings& settings) { return *settings.snapshots_; }
  static StoreLock& lock(const Settings& settings) { return *settings.storeLock_; }
};

namespace {

// How one setting is read from and written to the user defaults, whether the store
// synchronizes once more after the write, and where its snapshot lives (none: not kept).
template <typename Value>
struct Setting {
  // Plain function pointers keep each table entry constexpr. The read and write of one entry must
  // agree on the stored form, or a value would not read back as written.
  Value (*read)(const Defaults&);
  void (*write)(Defaults&, Value);
  // yes adds one more synchronize call inside the write's change group.
  Synchronize storeSynchronizes;
  // A member pointer into SettingSnapshots, or nullptr when the value is read afresh on every
  // call.
  SettingSnapshot<Value> SettingSnapshots::*snapshot;
};

// Under the lock: the snapshot while the user defaults are unchanged since it was taken, else
// a read through the property, kept as the new snapshot. The generation is taken before the
// read, so a write racing with it only makes the next read read again. A packed snapshot is
// also taken without the lock when nobody held it meanwhile: the same value at the same moment.
template <typename Value>
Value readSetting(const Settings& settings, const Setting<Value>& setting) {
  const Defaults& defaults = *settings.userDefaults();
  StoreLock& lock = SettingsAccess::lock(settings);
  if constexpr (Packable<Value>) {
    // An odd sequence is taken as the lock being held, and the fast path is skipped. With an even
    // sequence the packed word is used only if sequenceAfterReads still returns the same number,
    // meaning nobody took the lock in between. In every other case the code falls through to the
    // locked read.
    const std::uint64_t sequence = lock.sequence();
    if (sequence % 2 == 0) {
      const auto kept = (SettingsAccess::snapshots(settings).*setting.snapshot).get(defaults.generation());
      if (kept && lock.sequenceAfterReads() == sequence) return *kept;
    }
  }
  return Util::performLocked(lock, [&]() -> Value {
    // Only the shortcutSettings entry has no snapshot. Every one of its reads goes to the stored
    // keys under the lock.
    if (setting.snapshot == nullptr) return setting.read(defaults);
    auto& snapshot = SettingsAccess::snapshots(settings).*setting.snapshot;
    // The generation is sampled before setting.read. If a write lands during the read, the
    // snapshot is stored under the older generation and the next get misses, so a stale value is
    // never kept as current.
    const std::uint64_t generation = defaults.generation();
    if (auto kept = snapshot.get(generation)) return *std::move(kept);
    Value value = setting.read(defaults);
    snapshot.set(generation, value);
    return value;
  });
}

// The write and its synchronizations are one change for other processes, persisted in one
// file replacement off this thread: nothing waits for the disk while the lock is held. The
// write moves the user defaults' generation on, so the next read takes a new snapshot.
template <typename Value>
void writeSetting(const Settings& settings, const Setting<Value>& setting, Value value) {
  // Holding the store's lock orders this write against the locked reads, and it makes a concurrent
  // lock-free read in readSetting drop its packed value.
  Util::performLocked(SettingsAccess::lock(settings), [&] {
    Defaults& defaults = *settings.userDefaults();
    // The change group lives until the lambda returns, so the setter and the optional synchronize
    // count as one change. The value is moved into the setter, not copied.
    const Defaults::ChangeGroup change(defaults);
    setting.write(defaults, std::move(value));
    if (setting.storeSynchronizes == Synchronize::yes) (void)defaults.synchronize();
  });
}

// The conversions between a setting's value and its stored form.

ShortcutSettings readShortcutSettings(const Defaults& defaults) {
  // All three keys are read before a case is chosen, so the stored shortcut object goes into
  // whichever case wins.
  auto shortcut = UserDefaults::keyboardShortcut(defaults);
  const bool singleShortcutEnabled = UserDefaults::singleShortcutEnabled(defaults);
  const bool shortcutDisabled = UserDefaults::shortcutDisabled(defaults);
  // Disabled wins over single-stroke. Disabled and single both true gives none; both false gives
  // doubleStroke.
  if (shortcutDisabled) return ShortcutSettings::none(std::move(shortcut));
  if (singleShortcutEnabled) return ShortcutSettings::singleStroke(std::move(shortcut));
  return ShortcutSettings::doubleStroke(std::move(shortcut));
}

void writeShortcutSettings(Defaults& defaults, ShortcutSettings value) {
  switch (value.kind()) {
    case ShortcutSettings::Case::doubleStroke:
      UserDefaults::setShortcutDisabled(defaults, false);
      UserDefaults::setSingleShortcutEnabled(defaults, false);
      break;
    case ShortcutSettings::Case::singleStroke:
      UserDefaults::setShortcutDisabled(defaults, false);
      UserDefaults::setSingleShortcutEnabled(defaults, true);
      break;
    case ShortcutSettings::Case::none:
      // The trigger mode chosen before stays stored for when the shortcut is switched on again.
      UserDefaults::setShortcutDisabled(defaults, true);
      break;
  }
  // Written for every case, none included, so the key combination is kept while the shortcut is
  // off.
  UserDefaults::setKeyboardShortcut(defaults, value.shortcut());
}

std::optional<LogLevel> readLogLevel(const Defaults& defaults) {
  const auto name = UserDefaults::logLevel(defaults);
  // An absent stored name gives nullopt without consulting levelFromRawValue. A present name
  // returns whatever levelFromRawValue makes of it.
  return name ? platform::logging::levelFromRawValue(*name) : std::nullopt;
}

void writeLogLevel(Defaults& defaults, std::optional<LogLevel> level) {
  // nullopt is stored as an absent name, so it reads back as nullopt.
  UserDefaults::setLogLevel(defaults,
                            level ? std::optional<std::string>(platform::logging::rawValue(*level)) : std::nullopt);
}

AutostartMode readAutostartMode(const Defaults& defaults) {
  // Only a stored value equal to disabled's raw value reads as disabled. An absent or any other
  // value reads as launchHelper.
  return UserDefaults::autostartMode(defaults) == rawValue(AutostartMode::disabled) ? AutostartMode::disabled
                                                                                     : AutostartMode::launchHelper;
}

void writeAutostartMode(Defaults& defaults, AutostartMode mode) { UserDefaults::setAutostartMode(defaults, rawValue(mode)); }

// Structured values: binary property-list data; what does not decode reads as the fallback,
// what does not encode is written as no data.
template <typename Value>
Value decodedOr(const std::optional<platform::plist::Data>& data, Value fallback) {
  // Absent data and data that does not decode both give the fallback, so the getter always has a
  // value to return.
  if (!data) return fallback;
  auto decoded = CodableTransformer().decode<Value>(*data);
  return decoded ? std::move(*decoded) : std::move(fallback);
}

template <typename Value>
std::optional<platform::plist::Data> encoded(const Value& value) {
  std::optional<platform::plist::Data> data;
  // The callback runs only when encoding succeeds. If it never runs, data stays empty and the
  // setter is handed no data.
  CodableTransformer().encode(value, [&](platform::plist::Data bytes) { data = std::move(bytes); });
  return data;
}

DocumentsDefaultFolder readDocumentsDefaultFolder(const Defaults& defaults) {
  // With nothing stored, or nothing decodable, the default folder reads as askAlways.
  return decodedOr(UserDefaults::documentsDefaultFolder(defaults), DocumentsDefaultFolder::askAlways());
}

void writeDocumentsDefaultFolder(Defaults& defaults, DocumentsDefaultFolder value) {
  UserDefaults::setDocumentsDefaultFolder(defaults, encoded(value));
}

PDFMechanismSetting readPdfMechanism(const Defaults& defaults) {
  // With nothing stored, or nothing decodable, the setting reads as ask.
  return decodedOr(UserDefaults::pdfMechanism(defaults), PDFMechanismSetting::ask());
}

void writePdfMechanism(Defaults& defaults, PDFMechanismSetting value) {
  UserDefaults::setPdfMechanism(defaults, encoded(value));
}

// The 24 settings, in the store's order.
namespace Table {
// clang-format off
constexpr Setting<ShortcutSettings> shortcutSettings{&readShortcutSettings, &writeShortcutSettings, Synchronize::yes, nullptr};
// Only shortcutSettings, blacklistItems and pasteSource synchronize again after writing; all
// others rely on the change group alone.
constexpr Setting<std::vector<std::string>> blacklistItems{&UserDefaults::blacklistItems, &UserDefaults::setBlacklistItems, Synchronize::yes, &SettingSnapshots::blacklistItems};
constexpr Setting<bool> pasteSource{&UserDefaults::pasteSource, &UserDefaults::setPasteSource, Synchronize::yes, &SettingSnapshots::pasteSource};
constexpr Setting<bool> customURLEnabled{&UserDefaults::customURLEnabled, &UserDefaults::setCustomURLEnabled, Synchronize::no, &SettingSnapshots::customURLEnabled};
constexpr Setting<std::optional<std::string>> customURL{&UserDefaults::customURL, &UserDefaults::setCustomURL, Synchronize::no, &SettingSnapshots::customURL};
constexpr Setting<std::optional<std::string>> customRestURL{&UserDefaults::customRestURL, &UserDefaults::setCustomRestURL, Synchronize::no, &SettingSnapshots::customRestURL};
constexpr Setting<std::optional<std::string>> customDocumentURL{&UserDefaults::customDocumentURL, &UserDefaults::setCustomDocumentURL, Synchronize::no, &SettingSnapshots::customDocumentURL};
constexpr Setting<std::optional<std::string>> customStatisticURL{&UserDefaults::customStatisticURL, &UserDefaults::setCustomStatisticURL, Synchronize::no, &SettingSnapshots::customStatisticURL};
constexpr Setting<std::optional<std::string>> customExperimentsURL{&UserDefaults::customExperimentsURL, &UserDefaults::setCustomExperimentsURL, Synchronize::no, &SettingSnapshots::customExperimentsURL};
constexpr Setting<std::optional<std::string>> customUpdatesURL{&UserDefaults::customUpdatesURL, &UserDefaults::setCustomUpdatesURL, Synchronize::no, &SettingSnapshots::customUpdatesURL};
constexpr Setting<bool> remoteLogViewerEnabled{&UserDefaults::remoteLogViewerEnabled, &UserDefaults::setRemoteLogViewerEnabled, Synchronize::no, &SettingSnapshots::remoteLogViewerEnabled};
// logLevel, autostartMode, documentsDefaultFolder and pdfMechanism go through this file's
// converters. The remaining entries use the UserDefaults accessors directly.
constexpr Setting<std::optional<LogLevel>> logLevel{&readLogLevel, &writeLogLevel, Synchronize::no, &SettingSnapshots::logLevel};
constexpr Setting<AutostartMode> autostartMode{&readAutostartMode, &writeAutostartMode, Synchronize::no, &SettingSnapshots::autostartMode};
constexpr Setting<bool> skippedLogin{&UserDefaults::skippedLogin, &UserDefaults::setSkippedLogin, Synchronize::no, &SettingSnapshots::skippedLogin};
constexpr Setting<DocumentsDefaultFolder> documentsDefaultFolder{&readDocumentsDefaultFolder, &writeDocumentsDefaultFolder, Synchronize::no, &SettingSnapshots::documentsDefaultFolder};
constexpr Setting<PDFMechanismSetting> pdfMechanism{&readPdfMechanism, &writePdfMechanism, Synchronize::no, &SettingSnapshots::pdfMechanism};
constexpr Setting<bool> privacySaveTexts{&UserDefaults::privacySaveTexts, &UserDefaults::setPrivacySaveTexts, Synchronize::no, &SettingSnapshots::privacySaveTexts};
constexpr Setting<bool> presentedDocumentsFLE{&UserDefaults::presentedDocumentsFLE, &UserDefaults::setPresentedDocumentsFLE, Synchronize::no, &SettingSnapshots::presentedDocumentsFLE};
constexpr Setting<std::optional<std::string>> documentsTargetLanguage{&UserDefaults::documentsTargetLanguage, &UserDefaults::setDocumentsTargetLanguage, Synchronize::no, &SettingSnapshots::documentsTargetLanguage};
constexpr Setting<std::optional<std::string>> documentsTargetFormality{&UserDefaults::documentsTargetFormality, &UserDefaults::setDocumentsTargetFormality, Synchronize::no, &SettingSnapshots::documentsTargetFormality};
constexpr Setting<bool> proxymanEnabled{&UserDefaults::proxymanEnabled, &UserDefaults::setProxymanEnabled, Synchronize::no, &SettingSnapshots::proxymanEnabled};
constexpr Setting<std::optional<std::string>> proxymanHostName{&UserDefaults::proxymanHostName, &UserDefaults::setProxymanHostName, Synchronize::no, &SettingSnapshots::proxymanHostName};
constexpr Setting<bool> translationBookmarksHintPresented{&UserDefaults::translationBookmarksHintPresented, &UserDefaults::setTranslationBookmarksHintPresented, Synchronize::no, &SettingSnapshots::translationBookmarksHintPresented};
constexpr Setting<bool> snapshotShortcut{&UserDefaults::snapshotShortcut, &UserDefaults::setSnapshotShortcut, Synchronize::no, &SettingSnapshots::snapshotShortcut};
// clang-format on
}  // namespace Table

}  // namespace

// Every Settings object gets its own StoreLock and snapshots. Two instances over the same user
// defaults share no cached values, and each locks only itself.
Settings::Settings(std::shared_ptr<platform::UserDefaults> userDefaults)
    : userDefaults_(std::move(userDefaults)),
      storeLock_(std::make_shared<StoreLock>()),
      lock_(storeLock_),
      snapshots_(std::make_unique<SettingSnapshots>()) {}

// Defined in this file, where SettingSnapshots is a complete type, so the unique_ptr member can
// delete it.
Settings::~Settings() = default;

// Returns a copy of the current pointer. The instance stays valid for the caller even if setShared
// replaces it afterwards.
std::shared_ptr<Settings> Settings::shared() { return sharedSettings().load(); }

// Holders of the previous instance keep using it; only later calls to shared see the new one.
void Settings::setShared(std::shared_ptr<Settings> settings) { sharedSettings().store(std::move(settings)); }

void Settings::resetSettings() {
  // The reset runs under lock_ inside one change group and always synchronizes, so other processes
  // see every reset key change together.
  Util::performLocked(lock_, [&] {
    const Defaults::ChangeGroup change(*userDefaults_);
    UserDefaults::resetSettings(*userDefaults_);
    (void)userDefaults_->synchronize();
  });
}

void Settings::resetDebugSettings() {
  // Same pattern as resetSettings, applied to the debug settings only.
  Util::performLocked(lock_, [&] {
    const Defaults::ChangeGroup change(*userDefaults_);
    UserDefaults::resetDebugSettings(*userDefaults_);
    (void)userDefaults_->synchronize();
  });
}

// Every getter below is one readSetting call with its table entry. Every setter moves its argument
// into writeSetting.
ShortcutSettings Settings::shortcutSettings() const { return readSetting(*this, Table::shortcutSettings); }
void Settings::setShortcutSettings(ShortcutSettings value) { writeSetting(*this, Table::shortcutSettings, std::move(value)); }
// Reads through the public getter, so a kept snapshot is served. The copy goes to modify and back
// through the setter. The read and the write take the lock separately, so a write by another
// thread between them is overwritten by the write-back.
void Settings::modifyShortcutSettings(const Modify<ShortcutSettings>& modify) {
  modifyInPlace([&] { return shortcutSettings(); }, [&](ShortcutSettings value) { setShortcutSettings(std::move(value)); }, modify);
}

std::vector<std::string> Settings::blacklistItems() const { return readSetting(*this, Table::blacklistItems); }
void Settings::setBlacklistItems(std::vector<std::string> value) { writeSetting(*this, Table::blacklistItems, std::move(value)); }
// The write-back happens even when modify changes nothing, so every call is a full write. For
// blacklistItems that includes the extra synchronize.
void Settings::modifyBlacklistItems(const Modify<std::vector<std::string>>& modify) {
  modifyInPlace([&] { return blacklistItems(); }, [&](std::vector<std::string> value) { setBlacklistItems(std::move(value)); }, modify);
}

bool Settings::pasteSource() const { return readSetting(*this, Table::pasteSource); }
void Settings::setPasteSource(bool value) { writeSetting(*this, Table::pasteSource, value); }
void Settings::modifyPasteSource(const Modify<bool>& modify) {
  // pasteSource is packed, so this getter can return without taking the lock; the write-back still
  // locks and synchronizes.
  modifyInPlace([&] { return pasteSource(); }, [&](bool value) { setPasteSource(value); }, modify);
}

bool Settings::customURLEnabled() const { return readSetting(*this, Table::customURLEnabled); }
void Settings::setCustomURLEnabled(bool value) { writeSetting(*this, Table::customURLEnabled, value); }
void Settings::modifyCustomURLEnabled(const Modify<bool>& modify) {
  modifyInPlace([&] { return customURLEnabled(); }, [&](bool value) { setCustomURLEnabled(value); }, modify);
}

std::optional<std::string> Settings::customURL() const { return readSetting(*this, Table::customURL); }
void Settings::setCustomURL(std::optional<std::string> value) { writeSetting(*this, Table::customURL, std::move(value)); }
void Settings::modifyCustomURL(const Modify<std::optional<std::string>>& modify) {
  modifyInPlace([&] { return customURL(); }, [&](std::optional<std::string> value) { setCustomURL(std::move(value)); }, modify);
}

std::optional<std::string> Settings::customRestURL() const { return readSetting(*this, Table::customRestURL); }
void Settings::setCustomRestURL(std::optional<std::string> value) { writeSetting(*this, Table::customRestURL, std::move(value)); }
void Settings::modifyCustomRestURL(const Modify<std::optional<std::string>>& modify) {
  modifyInPlace([&] { return customRestURL(); }, [&](std::optional<std::string> value) { setCustomRestURL(std::move(value)); }, modify);
}

std::optional<std::string> Settings::customDocumentURL() const { return readSetting(*this, Table::customDocumentURL); }
void Settings::setCustomDocumentURL(std::optional<std::string> value) { writeSetting(*this, Table::customDocumentURL, std::move(value)); }
void Settings::modifyCustomDocumentURL(const Modify<std::optional<std::string>>& modify) {
  modifyInPlace([&] { return customDocumentURL(); }, [&](std::optional<std::string> value) { setCustomDocumentURL(std::move(value)); }, modify);
}

std::optional<std::string> Settings::customStatisticURL() const { return readSetting(*this, Table::customStatisticURL); }
void Settings::setCustomStatisticURL(std::optional<std::string> value) { writeSetting(*this, Table::customStatisticURL, std::move(value)); }
void Settings::modifyCustomStatisticURL(const Modify<std::optional<std::string>>& modify) {
  modifyInPlace([&] { return customStatisticURL(); }, [&](std::optional<std::string> value) { setCustomStatisticURL(std::move(value)); }, modify);
}

std::optional<std::string> Settings::customExperimentsURL() const { return readSetting(*this, Table::customExperimentsURL); }
void Settings::setCustomExperimentsURL(std::optional<std::string> value) { writeSetting(*this, Table::customExperimentsURL, std::move(value)); }
void Settings::modifyCustomExperimentsURL(const Modify<std::optional<std::string>>& modify) {
  modifyInPlace([&] { return customExperimentsURL(); }, [&](std::optional<std::string> value) { setCustomExperimentsURL(std::move(value)); }, modify);
}

std::optional<std::string> Settings::customUpdatesURL() const { return readSetting(*this, Table::customUpdatesURL); }
void Settings::setCustomUpdatesURL(std::optional<std::string> value) { writeSetting(*this, Table::customUpdatesURL, std::move(value)); }
void Settings::modifyCustomUpdatesURL(const Modify<std::optional<std::string>>& modify) {
  modifyInPlace([&] { return customUpdatesURL(); }, [&](std::optional<std::string> value) { setCustomUpdatesURL(std::move(value)); }, modify);
}

bool Settings::remoteLogViewerEnabled() const { return readSetting(*this, Table::remoteLogViewerEnabled); }
void Settings::setRemoteLogViewerEnabled(bool value) { writeSetting(*this, Table::remoteLogViewerEnabled, value); }
void Settings::modifyRemoteLogViewerEnabled(const Modify<bool>& modify) {
  modifyInPlace([&] { return remoteLogViewerEnabled(); }, [&](bool value) { setRemoteLogViewerEnabled(value); }, modify);
}

std::optional<LogLevel> Settings::logLevel() const { return readSetting(*this, Table::logLevel); }
void Settings::setLogLevel(std::optional<LogLevel> value) { writeSetting(*this, Table::logLevel, std::move(value)); }
void Settings::modifyLogLevel(const Modify<std::optional<LogLevel>>& modify) {
  modifyInPlace([&] { return logLevel(); }, [&](std::optional<LogLevel> value) { setLogLevel(std::move(value)); }, modify);
}

// AutostartMode is packed, so while the lock is free this read needs no lock at all.
AutostartMode Settings::autostartMode() const { return readSetting(*this, Table::autostartMode); }
void Settings::setAutostartMode(AutostartMode value) { writeSetting(*this, Table::autostartMode, value); }
void Settings::modifyAutostartMode(const Modify<AutostartMode>& modify) {
  modifyInPlace([&] { return autostartMode(); }, [&](AutostartMode value) { setAutostartMode(value); }, modify);
}

bool Settings::skippedLogin() const { return readSetting(*this, Table::skippedLogin); }
void Settings::setSkippedLogin(bool value) { writeSetting(*this, Table::skippedLogin, value); }
void Settings::modifySkippedLogin(const Modify<bool>& modify) {
  modifyInPlace([&] { return skippedLogin(); }, [&](bool value) { setSkippedLogin(value); }, modify);
}

DocumentsDefaultFolder Settings::documentsDefaultFolder() const { return readSetting(*this, Table::documentsDefaultFolder); }
void Settings::setDocumentsDefaultFolder(DocumentsDefaultFolder value) { writeSetting(*this, Table::documentsDefaultFolder, std::move(value)); }
void Settings::modifyDocumentsDefaultFolder(const Modify<DocumentsDefaultFolder>& modify) {
  modifyInPlace([&] { return documentsDefaultFolder(); }, [&](DocumentsDefaultFolder value) { setDocumentsDefaultFolder(std::move(value)); }, modify);
}

// While the user defaults stay unchanged, the kept snapshot spares the property-list decode on
// every read.
PDFMechanismSetting Settings::pdfMechanism() const { return readSetting(*this, Table::pdfMechanism); }
void Settings::setPdfMechanism(PDFMechanismSetting value) { writeSetting(*this, Table::pdfMechanism, std::move(value)); }
void Settings::modifyPdfMechanism(const Modify<PDFMechanismSetting>& modify) {
  // Every modify call ends in an encode and a write, even when the setting is unchanged.
  modifyInPlace([&] { return pdfMechanism(); }, [&](PDFMechanismSetting value) { setPdfMechanism(std::move(value)); }, modify);
}

bool Settings::privacySaveTexts() const { return readSetting(*this, Table::privacySaveTexts); }
void Settings::setPrivacySaveTexts(bool value) { writeSetting(*this, Table::privacySaveTexts, value); }
void Settings::modifyPrivacySaveTexts(const Modify<bool>& modify) {
  modifyInPlace([&] { return privacySaveTexts(); }, [&](bool value) { setPrivacySaveTexts(value); }, modify);
}

bool Settings::presentedDocumentsFLE() const { return readSetting(*this, Table::presentedDocumentsFLE); }
void Settings::setPresentedDocumentsFLE(bool value) { writeSetting(*this, Table::presentedDocumentsFLE, value); }
void Settings::modifyPresentedDocumentsFLE(const Modify<bool>& modify) {
  modifyInPlace([&] { return presentedDocumentsFLE(); }, [&](bool value) { setPresentedDocumentsFLE(value); }, modify);
}

std::optional<std::string> Settings::documentsTargetLanguage() const { return readSetting(*this, Table::documentsTargetLanguage); }
void Settings::setDocumentsTargetLanguage(std::optional<std::string> value) { writeSetting(*this, Table::documentsTargetLanguage, std::move(value)); }
void Settings::modifyDocumentsTargetLanguage(const Modify<std::optional<std::string>>& modify) {
  modifyInPlace([&] { return documentsTargetLanguage(); }, [&](std::optional<std::string> value) { setDocumentsTargetLanguage(std::move(value)); }, modify);
}

std::optional<std::string> Settings::documentsTargetFormality() const { return readSetting(*this, Table::documentsTargetFormality); }
void Settings::setDocumentsTargetFormality(std::optional<std::string> value) { writeSetting(*this, Table::documentsTargetFormality, std::move(value)); }
void Settings::modifyDocumentsTargetFormality(const Modify<std::optional<std::string>>& modify) {
  modifyInPlace([&] { return documentsTargetFormality(); }, [&](std::optional<std::string> value) { setDocumentsTargetFormality(std::move(value)); }, modify);
}

bool Settings::proxymanEnabled() const { return readSetting(*this, Table::proxymanEnabled); }
void Settings::setProxymanEnabled(bool value) { writeSetting(*this, Table::proxymanEnabled, value); }
void Settings::modifyProxymanEnabled(const Modify<bool>& modify) {
  modifyInPlace([&] { return proxymanEnabled(); }, [&](bool value) { setProxymanEnabled(value); }, modify);
}

std::optional<std::string> Settings::proxymanHostName() const { return readSetting(*this, Table::proxymanHostName); }
void Settings::setProxymanHostName(std::optional<std::string> value) { writeSetting(*this, Table::proxymanHostName, std::move(value)); }
void Settings::modifyProxymanHostName(const Modify<std::optional<std::string>>& modify) {
  modifyInPlace([&] { return proxymanHostName(); }, [&](std::optional<std::string> value) { setProxymanHostName(std::move(value)); }, modify);
}

bool Settings::translationBookmarksHintPresented() const { return readSetting(*this, Table::translationBookmarksHintPresented); }
void Settings::setTranslationBookmarksHintPresented(bool value) { writeSetting(*this, Table::translationBookmarksHintPresented, value); }
void Settings::modifyTranslationBookmarksHintPresented(const Modify<bool>& modify) {
  modifyInPlace([&] { return translationBookmarksHintPresented(); }, [&](bool value) { setTranslationBookmarksHintPresented(value); }, modify);
}

bool Settings::snapshotShortcut() const { return readSetting(*this, Table::snapshotShortcut); }
void Settings::setSnapshotShortcut(bool value) { writeSetting(*this, Table::snapshotShortcut, value); }
void Settings::modifySnapshotShortcut(const Modify<bool>& modify) {
  modifyInPlace([&] { return snapshotShortcut(); }, [&](bool value) { setSnapshotShortcut(value); }, modify);
}


// The change streams, each over its key from the one key table.

using UserDefaults::Const::DebugKey;
using UserDefaults::Const::Key;

// Streams are built from userDefaults_ and a raw key string, without the table, so they use
// neither the snapshots nor the StoreLock.
SettingStream<bool> Settings::customURLEnabledChanges() const { return streams::booleanChanges(userDefaults_, rawValue(DebugKey::customURLEnabled)); }
SettingStream<std::optional<std::string>> Settings::customURLChanges() const { return streams::optionalStringChanges(userDefaults_, rawValue(DebugKey::customURL)); }
SettingStream<std::optional<std::string>> Settings::customRestURLChanges() const { return streams::optionalStringChanges(userDefaults_, rawValue(DebugKey::customRestURL)); }
SettingStream<std::optional<std::string>> Settings::customDocumentURLChanges() const { return streams::optionalStringChanges(userDefaults_, rawValue(DebugKey::customDocumentURL)); }
SettingStream<std::optional<std::string>> Settings::customStatisticURLChanges() const { return streams::optionalStringChanges(userDefaults_, rawValue(DebugKey::customStatisticURL)); }
SettingStream<std::optional<std::string>> Settings::customExperimentsURLChanges() const { return streams::optionalStringChanges(userDefaults_, rawValue(DebugKey::customExperimentsURL)); }
SettingStream<std::optional<std::string>> Settings::customUpdatesURLChanges() const { return streams::optionalStringChanges(userDefaults_, rawValue(DebugKey::customUpdatesURL)); }
// The overload without arguments passes the main-thread scheduler to the one that takes a
// scheduler.
SettingStream<ShortcutSettings> Settings::shortcutSettingsChanges() const { return shortcutSettingsChanges(platform::MainThreadScheduler::shared()); }
// blacklistItems, logLevel, autostartMode, documentsDefaultFolder and pdfMechanism use their own
// stream functions instead of the generic boolean or optional-string ones.
SettingStream<std::vector<std::string>> Settings::blacklistItemsChanges() const { return streams::blacklistItemsChanges(userDefaults_); }
SettingStream<bool> Settings::pasteSourceChanges() const { return streams::booleanChanges(userDefaults_, rawValue(DebugKey::pasteSource)); }
SettingStream<bool> Settings::remoteLogViewerEnabledChanges() const { return streams::booleanChanges(userDefaults_, rawValue(DebugKey::remoteLogViewerEnabled)); }
SettingStream<bool> Settings::proxymanEnabledChanges() const { return streams::booleanChanges(userDefaults_, rawValue(DebugKey::proxymanEnabled)); }
SettingStream<std::optional<std::string>> Settings::proxymanHostNameChanges() const { return streams::optionalStringChanges(userDefaults_, rawValue(DebugKey::proxymanHostName)); }
SettingStream<std::optional<LogLevel>> Settings::logLevelChanges() const { return streams::logLevelChanges(userDefaults_); }
SettingStream<AutostartMode> Settings::autostartModeChanges() const { return streams::autostartModeChanges(userDefaults_); }
// The settings from here on take their keys from Key; the ones above use DebugKey.
SettingStream<bool> Settings::skippedLoginChanges() const { return streams::booleanChanges(userDefaults_, rawValue(Key::skippedLogin)); }
SettingStream<DocumentsDefaultFolder> Settings::documentsDefaultFolderChanges() const { return streams::documentsDefaultFolderChanges(userDefaults_); }
SettingStream<PDFMechanismSetting> Settings::pdfMechanismChanges() const { return streams::pdfMechanismChanges(userDefaults_); }
// Only privacySaveTexts passes true for absent. The other boolean streams leave that argument at
// its default.
SettingStream<bool> Settings::privacySaveTextsChanges() const { return streams::booleanChanges(userDefaults_, rawValue(Key::privacySaveTexts), /*absent=*/true); }
SettingStream<bool> Settings::translationBookmarksHintPresentedChanges() const { return streams::booleanChanges(userDefaults_, rawValue(Key::translationBookmarksHintPresented)); }
SettingStream<bool> Settings::snapshotShortcutChanges() const { return streams::booleanChanges(userDefaults_, rawValue(Key::snapshotShortcut)); }

// The closure captures copies of the shared defaults and lock pointers, so it keeps both alive
// after the Settings object is gone. Each call reads the shortcut keys afresh under the lock, with
// no snapshot.
std::function<ShortcutSettings()> Settings::shortcutSettingsReader() const {
  return [defaults = userDefaults_, lock = lock_] {
    return Util::performLocked(lock, [&] { return readShortcutSettings(*defaults); });
  };
}

}  // namespace TarvoSettings
