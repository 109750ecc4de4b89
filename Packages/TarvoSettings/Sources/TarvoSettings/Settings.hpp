// The settings store over the app group's user defaults.
//
//   Settings            reads, writes and modifies the suite's 24 settings and resets the user
//                       and the debug settings. Every read, write and reset runs under the
//                       store's own recursive lock (one per store), so a body that calls back
//                       into the same store on the same thread does not block. A read goes to
//                       the user defaults through the properties of UserDefaultsProperties.hpp
//                       only when they changed since the setting was last read (any write, here
//                       or in another process, or a registration): otherwise it gives the typed
//                       value kept from that read, without decoding it again (the shortcut
//                       settings excepted: each read gives a new shortcut object). The
//                       Boolean settings and the autostart mode
//                       are kept in one atomic word each and read without taking the lock
//                       while no thread holds it (StoreLock), which gives what a read under
//                       the lock would; while one does, the read waits for the lock.
//                       Writes never wait for the disk: a write and the synchronizations it
//                       calls for are one change, which the user defaults persist in one file
//                       replacement off the writing thread, at once when it synchronizes and
//                       within 20 ms otherwise.
//   Settings::shared()  the process-wide store over UserDefaults::shared(), created on the
//                       first read or write of the variable; setShared() replaces it (running
//                       the creation first if it has not run). Stores obtained earlier keep
//                       working.
//
// The settings (key = name unless shown; "prop" = the property's setter synchronizes, "store" =
// the store synchronizes once more after it, under the lock):
//
//   setting                     read of a missing or unusable value   write synchronizes
//   shortcutSettings            doubleStroke, no shortcut (*)           prop each, store
//   blacklistItems              empty list                              store
//   pasteSource                 false                                   prop, store
//   customURLEnabled            false                                   prop
//   customURL, customRestURL, customDocumentURL, customStatisticURL, customExperimentsURL,
//   customUpdatesURL, proxymanHostName, documentsTargetLanguage, documentsTargetFormality
//                               absent (absent removes the key)         prop
//   remoteLogViewerEnabled      false                                   -
//   logLevel                    absent: only the exact names "trace" ... "critical" read
//                               as a level; absent removes the key      -
//   autostartMode               launchHelper: only a stored 2 reads as disabled; stores 1 or 2
//                                                                       -
//   skippedLogin                false                                   prop
//   documentsDefaultFolder      askAlways (binary property-list data)   prop (**)
//   pdfMechanism                ask (binary property-list data)         prop (**)
//   privacySaveTexts            false                                   -
//   presentedDocumentsFLE, proxymanEnabled, translationBookmarksHintPresented, snapshotShortcut
//                               false                                   prop
//
//   (*)  "shortcutDisabled" gives none, else "singleShortcutEnabled" singleStroke, else
//        doubleStroke; each carries the shortcut decoded from "keyboardShortcut". Writing sets
//        shortcutDisabled, then singleShortcutEnabled (none leaves it), then the shortcut (null
//        removes it), all in one lock hold.
//   (**) a value that fails to encode removes the key.
//
// The resets remove every key of their table (UserDefaultsKeys.hpp), then synchronize once;
// registered defaults stay in effect. No read, write or reset throws or reports a failure;
// modifyX passes on what its callable throws, after writing the value back.
//
// Thread safety: distinct objects: safe; shared object: every accessor is safe from any
// thread; a reader never sees half of another thread's write. modifyX is a read and a later
// write, not atomic: a write of another thread in between is overwritten. Reading and replacing
// Settings::shared() are atomic.
#pragma once

#include <memory>

#include "Locks/Locking.hpp"
#include "Streams/Reactive.hpp"
#include "TarvoSettings/CodableTransformer.hpp"
#include "TarvoSettings/SettingsProtocol.hpp"
#include "TarvoSettings/StoreLock.hpp"
#include "UserDefaults/UserDefaults.hpp"

namespace TarvoSettings {

struct SettingSnapshots;  // the typed value of each setting as last read (Settings.cpp)

class Settings : public SettingsProtocol, public platform::ReactiveCompatible<Settings> {
 public:
  explicit Settings(std::shared_ptr<platform::UserDefaults> userDefaults);
  ~Settings() override;

  [[nodiscard]] static std::shared_ptr<Settings> shared();
  static void setShared(std::shared_ptr<Settings> settings);

  [[nodiscard]] const std::shared_ptr<platform::UserDefaults>& userDefaults() const { return userDefaults_; }
  [[nodiscard]] const CodableTransformer& codableTransformer() const { return codableTransformer_; }
  [[nodiscard]] const std::shared_ptr<platform::Locking>& lock() const { return lock_; }

  void resetSettings() override;
  void resetDebugSettings() override;

  [[nodiscard]] ShortcutSettings shortcutSettings() const override;
  void setShortcutSettings(ShortcutSettings value) override;
  void modifyShortcutSettings(const Modify<ShortcutSettings>& modify) override;
  [[nodiscard]] std::vector<std::string> blacklistItems() const override;
  void setBlacklistItems(std::vector<std::string> value) override;
  void modifyBlacklistItems(const Modify<std::vector<std::string>>& modify) override;
  [[nodiscard]] bool pasteSource() const override;
  void setPasteSource(bool value) override;
  void modifyPasteSource(const Modify<bool>& modify) override;
  [[nodiscard]] bool customURLEnabled() const override;
  void setCustomURLEnabled(bool value) override;
  void modifyCustomURLEnabled(const Modify<bool>& modify) override;
  [[nodiscard]] std::optional<std::string> customURL() const override;
  void setCustomURL(std::optional<std::string> value) override;
  void modifyCustomURL(const Modify<std::optional<std::string>>& modify) override;
  [[nodiscard]] std::optional<std::string> customRestURL() const override;
  void setCustomRestURL(std::optional<std::string> value) override;
  void modifyCustomRestURL(const Modify<std::optional<std::string>>& modify) override;
  [[nodiscard]] std::optional<std::string> customDocumentURL() const override;
  void setCustomDocumentURL(std::optional<std::string> value) override;
  void modifyCustomDocumentURL(const Modify<std::optional<std::string>>& modify) override;
  [[nodiscard]] std::optional<std::string> customStatisticURL() const override;
  void setCustomStatisticURL(std::optional<std::string> value) override;
  void modifyCustomStatisticURL(const Modify<std::optional<std::string>>& modify) override;
  [[nodiscard]] std::optional<std::string> customExperimentsURL() const override;
  void setCustomExperimentsURL(std::optional<std::string> value) override;
  void modifyCustomExperimentsURL(const Modify<std::optional<std::string>>& modify) override;
  [[nodiscard]] std::optional<std::string> customUpdatesURL() const override;
  void setCustomUpdatesURL(std::optional<std::string> value) override;
  void modifyCustomUpdatesURL(const Modify<std::optional<std::string>>& modify) override;
  [[nodiscard]] bool remoteLogViewerEnabled() const override;
  void setRemoteLogViewerEnabled(bool value) override;
  void modifyRemoteLogViewerEnabled(const Modify<bool>& modify) override;
  [[nodiscard]] std::optional<LogLevel> logLevel() const override;
  void setLogLevel(std::optional<LogLevel> value) override;
  void modifyLogLevel(const Modify<std::optional<LogLevel>>& modify) override;
  [[nodiscard]] AutostartMode autostartMode() const override;
  void setAutostartMode(AutostartMode value) override;
  void modifyAutostartMode(const Modify<AutostartMode>& modify) override;
  [[nodiscard]] bool skippedLogin() const override;
  void setSkippedLogin(bool value) override;
  void modifySkippedLogin(const Modify<bool>& modify) override;
  [[nodiscard]] DocumentsDefaultFolder documentsDefaultFolder() const override;
  void setDocumentsDefaultFolder(DocumentsDefaultFolder value) override;
  void modifyDocumentsDefaultFolder(const Modify<DocumentsDefaultFolder>& modify) override;
  [[nodiscard]] PDFMechanismSetting pdfMechanism() const override;
  void setPdfMechanism(PDFMechanismSetting value) override;
  void modifyPdfMechanism(const Modify<PDFMechanismSetting>& modify) override;
  [[nodiscard]] bool privacySaveTexts() const override;
  void setPrivacySaveTexts(bool value) override;
  void modifyPrivacySaveTexts(const Modify<bool>& modify) override;
  [[nodiscard]] bool presentedDocumentsFLE() const override;
  void setPresentedDocumentsFLE(bool value) override;
  void modifyPresentedDocumentsFLE(const Modify<bool>& modify) override;
  [[nodiscard]] std::optional<std::string> documentsTargetLanguage() const override;
  void setDocumentsTargetLanguage(std::optional<std::string> value) override;
  void modifyDocumentsTargetLanguage(const Modify<std::optional<std::string>>& modify) override;
  [[nodiscard]] std::optional<std::string> documentsTargetFormality() const override;
  void setDocumentsTargetFormality(std::optional<std::string> value) override;
  void modifyDocumentsTargetFormality(const Modify<std::optional<std::string>>& modify) override;
  [[nodiscard]] bool proxymanEnabled() const override;
  void setProxymanEnabled(bool value) override;
  void modifyProxymanEnabled(const Modify<bool>& modify) override;
  [[nodiscard]] std::optional<std::string> proxymanHostName() const override;
  void setProxymanHostName(std::optional<std::string> value) override;
  void modifyProxymanHostName(const Modify<std::optional<std::string>>& modify) override;
  [[nodiscard]] bool translationBookmarksHintPresented() const override;
  void setTranslationBookmarksHintPresented(bool value) override;
  void modifyTranslationBookmarksHintPresented(const Modify<bool>& modify) override;
  [[nodiscard]] bool snapshotShortcut() const override;
  void setSnapshotShortcut(bool value) override;
  void modifySnapshotShortcut(const Modify<bool>& modify) override;

  // The change streams (SettingsStreams.hpp): built anew on each read, without the lock; the
  // shortcut stream re-reads shortcutSettings under the lock, debounced by 10 ms on the
  // main-thread scheduler.
  [[nodiscard]] SettingStream<bool> customURLEnabledChanges() const override;
  [[nodiscard]] SettingStream<std::optional<std::string>> customURLChanges() const override;
  [[nodiscard]] SettingStream<std::optional<std::string>> customRestURLChanges() const override;
  [[nodiscard]] SettingStream<std::optional<std::string>> customDocumentURLChanges() const override;
  [[nodiscard]] SettingStream<std::optional<std::string>> customStatisticURLChanges() const override;
  [[nodiscard]] SettingStream<std::optional<std::string>> customExperimentsURLChanges() const override;
  [[nodiscard]] SettingStream<std::optional<std::string>> customUpdatesURLChanges() const override;
  [[nodiscard]] SettingStream<ShortcutSettings> shortcutSettingsChanges() const override;
  [[nodiscard]] SettingStream<std::vector<std::string>> blacklistItemsChanges() const override;
  [[nodiscard]] SettingStream<bool> pasteSourceChanges() const override;
  [[nodiscard]] SettingStream<bool> remoteLogViewerEnabledChanges() const override;
  [[nodiscard]] SettingStream<bool> proxymanEnabledChanges() const override;
  [[nodiscard]] SettingStream<std::optional<std::string>> proxymanHostNameChanges() const override;
  [[nodiscard]] SettingStream<std::optional<LogLevel>> logLevelChanges() const override;
  [[nodiscard]] SettingStream<AutostartMode> autostartModeChanges() const override;
  [[nodiscard]] SettingStream<bool> skippedLoginChanges() const override;
  [[nodiscard]] SettingStream<DocumentsDefaultFolder> documentsDefaultFolderChanges() const override;
  [[nodiscard]] SettingStream<PDFMechanismSetting> pdfMechanismChanges() const override;
  [[nodiscard]] SettingStream<bool> privacySaveTextsChanges() const override;
  [[nodiscard]] SettingStream<bool> translationBookmarksHintPresentedChanges() const override;
  [[nodiscard]] SettingStream<bool> snapshotShortcutChanges() const override;

  // The shortcut stream with its debounce on another scheduler (tests use virtual time).
  template <typename Scheduler>
  [[nodiscard]] SettingStream<ShortcutSettings> shortcutSettingsChanges(Scheduler scheduler) const;

 private:
  // Reads the shortcut settings under the store's lock; holds the store's parts, not the store.
  [[nodiscard]] std::function<ShortcutSettings()> shortcutSettingsReader() const;

  friend struct SettingsAccess;

  const std::shared_ptr<platform::UserDefaults> userDefaults_;
  const CodableTransformer codableTransformer_{};
  const std::shared_ptr<StoreLock> storeLock_;  // the lock, taken directly on the hot paths
  const std::shared_ptr<platform::Locking> lock_;
  // What it points at is guarded by lock_. Not annotated: it is reached under Util::performLocked
  // and the store's own paths through a shared platform::Locking, which the analysis cannot follow.
  const std::unique_ptr<SettingSnapshots> snapshots_;
};

template <typename Scheduler>
SettingStream<ShortcutSettings> Settings::shortcutSettingsChanges(Scheduler scheduler) const {
  return streams::shortcutSettingsChanges(userDefaults_, shortcutSettingsReader(), std::move(scheduler));
}

}  // namespace TarvoSettings
