// The suite's general utilities: small value types, locking, combinators and adapters over
// the platform layers. Every piece has a header of its own; this one includes them all.
//
//   Util/Result.hpp, Either.hpp, CopyValue.hpp, None.hpp, Unknown.hpp
//                                value types: success or failure, one of two, replace or
//                                keep, the empty value, a raw value not recognised
//   Util/RawRepresentable.hpp    types that convert to and from a raw value
//   Util/HashableError.hpp, CGError.hpp   errors compared by domain and code; CoreGraphics
//                                errors as thrown errors
//   Util/PerformLocked.hpp, UnfairLock.hpp   running a body under a lock; the one-word lock
//                                and the run-once guard
//   Util/Combinators.hpp, With.hpp   composing functions, reading collections; copy and modify
//   Util/DispatchTime.hpp        conversions of dispatch time intervals
//   Util/FileManager.hpp         the file-system seam
//   Util/BundleInfo.hpp, SupportedUTIs.hpp   facts about the running application and the
//                                document kinds it translates
//   Util/KeyLabels.hpp, EventFlags.hpp   labels of keys and modifier flags
//   Util/TargetAction.hpp        closures as target and action
//   Util/CookieArchive.hpp, PasteboardWriting.hpp   cookies as keyed archives; writing to a
//                                pasteboard
//   Util/Redacted.hpp, Markers.hpp   the pretty-printer's redaction interface; marker interfaces
#pragma once

#include "Util/BundleInfo.hpp"
#include "Util/CGError.hpp"
#include "Util/Combinators.hpp"
#include "Util/CookieArchive.hpp"
#include "Util/CopyValue.hpp"
#include "Util/DispatchTime.hpp"
#include "Util/Either.hpp"
#include "Util/EventFlags.hpp"
#include "Util/FileManager.hpp"
#include "Util/HashableError.hpp"
#include "Util/KeyLabels.hpp"
#include "Util/Markers.hpp"
#include "Util/None.hpp"
#include "Util/PasteboardWriting.hpp"
#include "Util/PerformLocked.hpp"
#include "Util/RawRepresentable.hpp"
#include "Util/Redacted.hpp"
#include "Util/Result.hpp"
#include "Util/SupportedUTIs.hpp"
#include "Util/TargetAction.hpp"
#include "Util/UnfairLock.hpp"
#include "Util/Unknown.hpp"
#include "Util/With.hpp"
