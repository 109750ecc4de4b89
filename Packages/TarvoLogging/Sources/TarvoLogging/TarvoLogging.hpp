// The suite's logging layer on the platform's logging facade: the bootstrap and its handlers,
// the queued logger, error reports with the user's names redacted, categories, and logging of
// streams and feedback loops.
//
//   TarvoLogging/Core/TarvoLog.hpp   bootstrap(), makeHandler(), the multiplexing handler
//   TarvoLogging/Core/CrashReporterLogHandler.hpp, RemoteViewerLogHandler.hpp   its two handlers
//   TarvoLogging/Core/Logger.hpp     Logger: records through one serial queue; HasLogger
//   TarvoLogging/Core/ExtendedLogger.hpp   error and critical with an error, on the caller's thread
//   TarvoLogging/Core/DesensitizableError.hpp, Redaction.hpp   error descriptions and texts with
//                                    the user's names redacted
//   TarvoLogging/Core/Category.hpp   category metadata, and the suite's ready-made categories
//   TarvoLogging/Core/LogOutputStream.hpp   a stream's events as records
//   TarvoLogging/Core/Logger+Feedback.hpp   feedback loops' requests and reductions as records
//   TarvoLogging/Core/Facade.hpp     the facade's terms as this module names them
//
// The other headers of Core (DeferredArgument, ErrorReport, SourceLocation) come with Logger.hpp.
#pragma once

#include "TarvoLogging/Core/Category.hpp"
#include "TarvoLogging/Core/CrashReporterLogHandler.hpp"
#include "TarvoLogging/Core/DesensitizableError.hpp"
#include "TarvoLogging/Core/ExtendedLogger.hpp"
#include "TarvoLogging/Core/Facade.hpp"
#include "TarvoLogging/Core/LogOutputStream.hpp"
#include "TarvoLogging/Core/Logger+Feedback.hpp"
#include "TarvoLogging/Core/Logger.hpp"
#include "TarvoLogging/Core/Redaction.hpp"
#include "TarvoLogging/Core/RemoteViewerLogHandler.hpp"
#include "TarvoLogging/Core/TarvoLog.hpp"
