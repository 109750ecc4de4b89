/*
 * Connects the facade to the remote viewer client: receive sends each record to the client's
 * shared instance with its category and mapped level, and copy returns this same object. make
 * registers the exit drain once per process, after touching the client, and then applies any given
 * options word and buffer limit to the client's default logger (nullptr). Each later make call
 * applies its own arguments again, so the newest given values win.
 */
#include "TarvoLogging/Core/RemoteViewerLogHandler.hpp"

#include <cstdio>
#include <cstdlib>

#include "RemoteViewer/RemoteViewer.hpp"
#include "TarvoLogging/Core/Logger.hpp"

namespace TarvoLogging {

RemoteViewerOptions RemoteViewerOptions::fromInteger(long long value) {
  // The accepted range is 0 through 4294967295; for example -1 or 4294967296 stops the process.
  if (value < 0 || value > 0xFFFFFFFFLL) {
    std::fprintf(stderr, "RemoteViewerOptions: %lld is not a 32-bit options word\n", value);
    std::abort();
  }
  return RemoteViewerOptions(static_cast<std::uint32_t>(value));
}

int viewerLevel(Level level) {
  switch (level) {
    case Level::trace: return 5;
    case Level::debug: return 4;
    case Level::info: return 3;
    case Level::notice: return 2;
    case Level::warning: return 1;
    case Level::error: return 0;
    case Level::critical: return 7;
  }
  return 7;
}

std::shared_ptr<RemoteViewerLogHandler> RemoteViewerLogHandler::make(std::optional<Options> options,
                                                                     std::optional<long> bufferLimit) {
  std::shared_ptr<RemoteViewerLogHandler> handler(new RemoteViewerLogHandler());
  // Records drained at exit go to the client before it stops at exit.
  static const bool drainedFirst = [] {
    (void)platform::remoteviewer::Client::shared();
    details::drainAtExitBeforeEarlierExitHandlers();
    return true;
  }();
  (void)drainedFirst;
  // The options word is applied before the limit.
  if (options) platform::remoteviewer::setOptions(nullptr, options->rawValue);
  if (bufferLimit) platform::remoteviewer::setBufferLimit(nullptr, *bufferLimit);
  return handler;
}

void RemoteViewerLogHandler::receive(const LogRecord& record) const {
  platform::remoteviewer::Client::shared().log(chosenCategory(record.metadata, [this] { return ownMetadata(); }),
                                               viewerLevel(record.level), record.message, record.file,
                                               static_cast<int>(record.line), record.function);
}

std::shared_ptr<LogHandler> RemoteViewerLogHandler::copy() const {
  // shared_from_this on a const object gives a pointer to const. The handler is always owned by a
  // shared_ptr, since only make can construct it.
  return std::const_pointer_cast<RemoteViewerLogHandler>(shared_from_this());
}

}  // namespace TarvoLogging
