/*
 * Builds category metadata, the map naming the component a record comes from. category(name) puts
 * a name under the single key "category", and the macro defines one accessor per component name
 * listed below. Each accessor keeps its map behind a function-local static pointer filled with
 * new: the first call builds it (the language makes that initialisation run once, even with
 * several threads), later calls return the same object, and it is never freed, so references stay
 * valid to the end of the process.
 */
#include "TarvoLogging/Core/Category.hpp"

namespace TarvoLogging {

// Returns a fresh map with one entry: category("View") gives {"category": "View"}.
Metadata category(std::string_view name) { return Metadata{{"category", MetadataValue(name)}}; }

// Made on first use, once, whichever thread comes first; never destroyed, as records drained
// at exit may still read it.
#define TARVO_LOGGING_CATEGORY(constant, name)                            \
  const Metadata& constant() {                                            \
    static const Metadata* const value = new Metadata(category(name)); \
    return *value;                                                        \
  }

// Each line expands to an accessor such as trackingCategory(), which the header declares; adding a
// component needs a line here and a declaration there. The macro is undefined after the list so it
// stays local to this file.
TARVO_LOGGING_CATEGORY(trackingCategory, "Tracking")
TARVO_LOGGING_CATEGORY(pasteboardObserverCategory, "PasteboardObserver")
TARVO_LOGGING_CATEGORY(javaScriptBridgeCategory, "JavaScriptBridge")
TARVO_LOGGING_CATEGORY(appCoordinatorCategory, "AppCoordinator")
TARVO_LOGGING_CATEGORY(documentDownloadQueueCategory, "DocumentDownloadQueue")
TARVO_LOGGING_CATEGORY(documentStoreCategory, "DocumentStore")
TARVO_LOGGING_CATEGORY(pasteboardSystemCategory, "PasteboardSystem")
TARVO_LOGGING_CATEGORY(documentQuotaSystemCategory, "DocumentQuotaSystem")
TARVO_LOGGING_CATEGORY(translatorCategory, "Translator")
TARVO_LOGGING_CATEGORY(viewCategory, "View")
TARVO_LOGGING_CATEGORY(appUpdaterCategory, "AppUpdater")
TARVO_LOGGING_CATEGORY(quickTranslateCategory, "QuickTranslate")
TARVO_LOGGING_CATEGORY(quickTranslateCoordinatorCategory, "QuickTranslateCoordinator")
TARVO_LOGGING_CATEGORY(accessibilityCategory, "Accessibility")
TARVO_LOGGING_CATEGORY(loginSSOCategory, "LoginSSO")
TARVO_LOGGING_CATEGORY(loginSystemCategory, "LoginSystem")
TARVO_LOGGING_CATEGORY(loginFacadeCategory, "LoginFacade")
TARVO_LOGGING_CATEGORY(cookieSynchronizerCategory, "CookieSynchronizer")
TARVO_LOGGING_CATEGORY(accountLegacySystemCategory, "AccountLegacySystem")
TARVO_LOGGING_CATEGORY(accountSSOSystemCategory, "AccountSSOSystem")
TARVO_LOGGING_CATEGORY(shortcutSettingsCategory, "ShortcutSettings")
TARVO_LOGGING_CATEGORY(pdfSystemCategory, "PDFSystem")

#undef TARVO_LOGGING_CATEGORY

}  // namespace TarvoLogging
