// Category metadata: the map that names the component a record comes from.
//
//   category(name)      {"category": name}, the one key both handlers read (the remote
//                       viewer's domain, the crash reporter's breadcrumb category).
//   trackingCategory() ... pdfSystemCategory()   the 22 ready-made maps of the suite's
//                       components, each made once on its first use and kept for the process.
//
// Thread safety: any function from any thread; a ready-made map is only read after it is made.
#pragma once

#include <string_view>

#include "TarvoLogging/Core/Facade.hpp"

namespace TarvoLogging {

[[nodiscard]] Metadata category(std::string_view name);

[[nodiscard]] const Metadata& trackingCategory();
[[nodiscard]] const Metadata& pasteboardObserverCategory();
[[nodiscard]] const Metadata& javaScriptBridgeCategory();
[[nodiscard]] const Metadata& appCoordinatorCategory();
[[nodiscard]] const Metadata& documentDownloadQueueCategory();
[[nodiscard]] const Metadata& documentStoreCategory();
[[nodiscard]] const Metadata& pasteboardSystemCategory();
[[nodiscard]] const Metadata& documentQuotaSystemCategory();
[[nodiscard]] const Metadata& translatorCategory();
[[nodiscard]] const Metadata& viewCategory();
[[nodiscard]] const Metadata& appUpdaterCategory();
[[nodiscard]] const Metadata& quickTranslateCategory();
[[nodiscard]] const Metadata& quickTranslateCoordinatorCategory();
[[nodiscard]] const Metadata& accessibilityCategory();
[[nodiscard]] const Metadata& loginSSOCategory();
[[nodiscard]] const Metadata& loginSystemCategory();
[[nodiscard]] const Metadata& loginFacadeCategory();
[[nodiscard]] const Metadata& cookieSynchronizerCategory();
[[nodiscard]] const Metadata& accountLegacySystemCategory();
[[nodiscard]] const Metadata& accountSSOSystemCategory();
[[nodiscard]] const Metadata& shortcutSettingsCategory();
[[nodiscard]] const Metadata& pdfSystemCategory();

}  // namespace TarvoLogging
