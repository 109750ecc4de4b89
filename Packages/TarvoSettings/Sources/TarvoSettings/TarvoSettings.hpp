// The suite's settings: the store over the app group's user defaults, its interface and change
// streams, the stored values' types and the properties and keys beneath them.
//
//   TarvoSettings/Settings.hpp, SettingsProtocol.hpp   the settings store and its interface
//   TarvoSettings/SettingsStreams.hpp   the change streams' element rules
//   TarvoSettings/SharedUserDefaults.hpp   the app group's suite, opened once per process
//   TarvoSettings/UserDefaultsKeys.hpp   the two key tables
//   TarvoSettings/UserDefaultsProperties.hpp, UserDefaultsProtocol.hpp   the properties on a
//                                user-defaults object, and the seam over them
//   TarvoSettings/AutostartMode.hpp, DocumentsDefaultFolder.hpp, PDFMechanism.hpp,
//   KeyboardShortcut.hpp, ShortcutSettings.hpp   the settings' value types
//   TarvoSettings/KeyboardShortcutStream.hpp   stored data as a stream of shortcuts
//   TarvoSettings/CodableTransformer.hpp   property-list coding of the structured values
//   TarvoSettings/FeatureSwitches.hpp   named Boolean switches
//   TarvoSettings/SystemSettings.hpp   the system's extension settings; the interfaces that
//                                hand out the module's shared objects
//
// StoreLock.hpp and ModifyInPlace.hpp are the store's own machinery and not part of this face.
#pragma once

#include "TarvoSettings/AutostartMode.hpp"
#include "TarvoSettings/CodableTransformer.hpp"
#include "TarvoSettings/DocumentsDefaultFolder.hpp"
#include "TarvoSettings/FeatureSwitches.hpp"
#include "TarvoSettings/KeyboardShortcut.hpp"
#include "TarvoSettings/KeyboardShortcutStream.hpp"
#include "TarvoSettings/PDFMechanism.hpp"
#include "TarvoSettings/Settings.hpp"
#include "TarvoSettings/SettingsProtocol.hpp"
#include "TarvoSettings/SettingsStreams.hpp"
#include "TarvoSettings/SharedUserDefaults.hpp"
#include "TarvoSettings/ShortcutSettings.hpp"
#include "TarvoSettings/SystemSettings.hpp"
#include "TarvoSettings/UserDefaultsKeys.hpp"
#include "TarvoSettings/UserDefaultsProperties.hpp"
#include "TarvoSettings/UserDefaultsProtocol.hpp"
