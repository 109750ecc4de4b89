// The interface of the settings store: read, write and in-place modification of each of the
// 24 settings, then 21 change streams, then the two resets. Held by reference (std::shared_ptr) only; Settings is its
// one adopter, and every requirement does exactly what the store's operation of the same name
// does (Settings.hpp lists each setting's key, default and synchronize rule). No requirement
// has a default implementation.
//
// In-place modification (modifyX) reads the setting, hands the value to the callable, and
// writes it back when the callable returns or throws, also when nothing changed. The read and
// the write are two separate lock holds: the whole is not atomic against other writers.
//
// The interface orders its settings differently from the store (proxymanEnabled and
// proxymanHostName follow remoteLogViewerEnabled here) and keeps the resets last.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Logging/LogLevel.hpp"
#include "TarvoSettings/AutostartMode.hpp"
#include "TarvoSettings/DocumentsDefaultFolder.hpp"
#include "TarvoSettings/PDFMechanism.hpp"
#include "TarvoSettings/SettingsStreams.hpp"
#include "TarvoSettings/ShortcutSettings.hpp"

namespace TarvoSettings {

using LogLevel = platform::logging::Level;

class SettingsProtocol {
 public:
  template <typename Value>
  using Modify = std::function<void(Value&)>;

  SettingsProtocol() = default;
  SettingsProtocol(const SettingsProtocol&) = delete;
  SettingsProtocol& operator=(const SettingsProtocol&) = delete;
  virtual ~SettingsProtocol() = default;

  [[nodiscard]] virtual ShortcutSettings shortcutSettings() const = 0;
  virtual void setShortcutSettings(ShortcutSettings value) = 0;
  virtual void modifyShortcutSettings(const Modify<ShortcutSettings>& modify) = 0;

  [[nodiscard]] virtual std::vector<std::string> blacklistItems() const = 0;
  virtual void setBlacklistItems(std::vector<std::string> value) = 0;
  virtual void modifyBlacklistItems(const Modify<std::vector<std::string>>& modify) = 0;

  [[nodiscard]] virtual bool pasteSource() const = 0;
  virtual void setPasteSource(bool value) = 0;
  virtual void modifyPasteSource(const Modify<bool>& modify) = 0;

  [[nodiscard]] virtual bool customURLEnabled() const = 0;
  virtual void setCustomURLEnabled(bool value) = 0;
  virtual void modifyCustomURLEnabled(const Modify<bool>& modify) = 0;

  [[nodiscard]] virtual std::optional<std::string> customURL() const = 0;
  virtual void setCustomURL(std::optional<std::string> value) = 0;
  virtual void modifyCustomURL(const Modify<std::optional<std::string>>& modify) = 0;

  [[nodiscard]] virtual std::optional<std::string> customRestURL() const = 0;
  virtual void setCustomRestURL(std::optional<std::string> value) = 0;
  virtual void modifyCustomRestURL(const Modify<std::optional<std::string>>& modify) = 0;

  [[nodiscard]] virtual std::optional<std::string> customDocumentURL() const = 0;
  virtual void setCustomDocumentURL(std::optional<std::string> value) = 0;
  virtual void modifyCustomDocumentURL(const Modify<std::optional<std::string>>& modify) = 0;

  [[nodiscard]] virtual std::optional<std::string> customStatisticURL() const = 0;
  virtual void setCustomStatisticURL(std::optional<std::string> value) = 0;
  virtual void modifyCustomStatisticURL(const Modify<std::optional<std::string>>& modify) = 0;

  [[nodiscard]] virtual std::optional<std::string> customExperimentsURL() const = 0;
  virtual void setCustomExperimentsURL(std::optional<std::string> value) = 0;
  virtual void modifyCustomExperimentsURL(const Modify<std::optional<std::string>>& modify) = 0;

  [[nodiscard]] virtual std::optional<std::string> customUpdatesURL() const = 0;
  virtual void setCustomUpdatesURL(std::optional<std::string> value) = 0;
  virtual void modifyCustomUpdatesURL(const Modify<std::optional<std::string>>& modify) = 0;

  [[nodiscard]] virtual bool remoteLogViewerEnabled() const = 0;
  virtual void setRemoteLogViewerEnabled(bool value) = 0;
  virtual void modifyRemoteLogViewerEnabled(const Modify<bool>& modify) = 0;

  [[nodiscard]] virtual bool proxymanEnabled() const = 0;
  virtual void setProxymanEnabled(bool value) = 0;
  virtual void modifyProxymanEnabled(const Modify<bool>& modify) = 0;

  [[nodiscard]] virtual std::optional<std::string> proxymanHostName() const = 0;
  virtual void setProxymanHostName(std::optional<std::string> value) = 0;
  virtual void modifyProxymanHostName(const Modify<std::optional<std::string>>& modify) = 0;

  [[nodiscard]] virtual std::optional<LogLevel> logLevel() const = 0;
  virtual void setLogLevel(std::optional<LogLevel> value) = 0;
  virtual void modifyLogLevel(const Modify<std::optional<LogLevel>>& modify) = 0;

  // Only a stored 2 reads as disabled; every other value, a missing one included, as
  // launchHelper.
  [[nodiscard]] virtual AutostartMode autostartMode() const = 0;
  virtual void setAutostartMode(AutostartMode value) = 0;
  virtual void modifyAutostartMode(const Modify<AutostartMode>& modify) = 0;

  [[nodiscard]] virtual bool skippedLogin() const = 0;
  virtual void setSkippedLogin(bool value) = 0;
  virtual void modifySkippedLogin(const Modify<bool>& modify) = 0;

  [[nodiscard]] virtual DocumentsDefaultFolder documentsDefaultFolder() const = 0;
  virtual void setDocumentsDefaultFolder(DocumentsDefaultFolder value) = 0;
  virtual void modifyDocumentsDefaultFolder(const Modify<DocumentsDefaultFolder>& modify) = 0;

  [[nodiscard]] virtual PDFMechanismSetting pdfMechanism() const = 0;
  virtual void setPdfMechanism(PDFMechanismSetting value) = 0;
  virtual void modifyPdfMechanism(const Modify<PDFMechanismSetting>& modify) = 0;

  [[nodiscard]] virtual bool privacySaveTexts() const = 0;
  virtual void setPrivacySaveTexts(bool value) = 0;
  virtual void modifyPrivacySaveTexts(const Modify<bool>& modify) = 0;

  [[nodiscard]] virtual bool presentedDocumentsFLE() const = 0;
  virtual void setPresentedDocumentsFLE(bool value) = 0;
  virtual void modifyPresentedDocumentsFLE(const Modify<bool>& modify) = 0;

  [[nodiscard]] virtual std::optional<std::string> documentsTargetLanguage() const = 0;
  virtual void setDocumentsTargetLanguage(std::optional<std::string> value) = 0;
  virtual void modifyDocumentsTargetLanguage(const Modify<std::optional<std::string>>& modify) = 0;

  [[nodiscard]] virtual std::optional<std::string> documentsTargetFormality() const = 0;
  virtual void setDocumentsTargetFormality(std::optional<std::string> value) = 0;
  virtual void modifyDocumentsTargetFormality(const Modify<std::optional<std::string>>& modify) = 0;

  [[nodiscard]] virtual bool translationBookmarksHintPresented() const = 0;
  virtual void setTranslationBookmarksHintPresented(bool value) = 0;
  virtual void modifyTranslationBookmarksHintPresented(const Modify<bool>& modify) = 0;

  [[nodiscard]] virtual bool snapshotShortcut() const = 0;
  virtual void setSnapshotShortcut(bool value) = 0;
  virtual void modifySnapshotShortcut(const Modify<bool>& modify) = 0;

  // The change streams: each read builds a new main-thread shared stream with its own
  // observation, giving the current value first, then the value after every change of its
  // key(s) (SettingsStreams.hpp has the element rules).
  [[nodiscard]] virtual SettingStream<bool> snapshotShortcutChanges() const = 0;
  [[nodiscard]] virtual SettingStream<ShortcutSettings> shortcutSettingsChanges() const = 0;
  [[nodiscard]] virtual SettingStream<std::vector<std::string>> blacklistItemsChanges() const = 0;
  [[nodiscard]] virtual SettingStream<bool> customURLEnabledChanges() const = 0;
  [[nodiscard]] virtual SettingStream<std::optional<std::string>> customURLChanges() const = 0;
  [[nodiscard]] virtual SettingStream<std::optional<std::string>> customRestURLChanges() const = 0;
  [[nodiscard]] virtual SettingStream<std::optional<std::string>> customDocumentURLChanges() const = 0;
  [[nodiscard]] virtual SettingStream<std::optional<std::string>> customStatisticURLChanges() const = 0;
  [[nodiscard]] virtual SettingStream<std::optional<std::string>> customExperimentsURLChanges() const = 0;
  [[nodiscard]] virtual SettingStream<std::optional<std::string>> customUpdatesURLChanges() const = 0;
  [[nodiscard]] virtual SettingStream<bool> pasteSourceChanges() const = 0;
  [[nodiscard]] virtual SettingStream<bool> remoteLogViewerEnabledChanges() const = 0;
  [[nodiscard]] virtual SettingStream<bool> proxymanEnabledChanges() const = 0;
  [[nodiscard]] virtual SettingStream<std::optional<std::string>> proxymanHostNameChanges() const = 0;
  [[nodiscard]] virtual SettingStream<std::optional<LogLevel>> logLevelChanges() const = 0;
  [[nodiscard]] virtual SettingStream<AutostartMode> autostartModeChanges() const = 0;
  [[nodiscard]] virtual SettingStream<bool> skippedLoginChanges() const = 0;
  [[nodiscard]] virtual SettingStream<bool> privacySaveTextsChanges() const = 0;
  [[nodiscard]] virtual SettingStream<DocumentsDefaultFolder> documentsDefaultFolderChanges() const = 0;
  [[nodiscard]] virtual SettingStream<PDFMechanismSetting> pdfMechanismChanges() const = 0;
  [[nodiscard]] virtual SettingStream<bool> translationBookmarksHintPresentedChanges() const = 0;

  // Remove every user key (resetSettings) or debug key (resetDebugSettings) and synchronize.
  virtual void resetSettings() = 0;
  virtual void resetDebugSettings() = 0;
};

}  // namespace TarvoSettings
