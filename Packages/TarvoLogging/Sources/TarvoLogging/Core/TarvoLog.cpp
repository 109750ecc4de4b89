/*
 * Implements TarvoLog's fan-out and its shared level, and the factory that bootstrap installs.
 * receive hands each record's fields to every handler in list order. logLevel and setLogLevel read
 * and write one atomic, so setting the level through any TarvoLog changes it for all of them.
 */
#include "TarvoLogging/Core/TarvoLog.hpp"

#include <atomic>

#include "TarvoLogging/Core/CrashReporterLogHandler.hpp"
#include "TarvoLogging/Core/RemoteViewerLogHandler.hpp"

namespace TarvoLogging {

namespace {

std::atomic<Level>& sharedLevel() {
  static std::atomic<Level> level{Level::debug};
  // Relaxed order is enough because only the level itself is shared; no other data is published
  // through it.
  static_assert(std::atomic<Level>::is_always_lock_free);
  return level;
}

}  // namespace

void TarvoLog::receive(const LogRecord& record) const {
  for (const auto& handler : logHandlers_) {
    handler->log(record.level, record.message, record.metadata, record.source, record.file, record.function,
                 record.line);
  }
}

Level TarvoLog::logLevel() const { return sharedLevel().load(std::memory_order_relaxed); }

void TarvoLog::setLogLevel(Level level) { sharedLevel().store(level, std::memory_order_relaxed); }

TarvoLog makeHandler(bool viewerDiscoveryEnabled) {
  // Each logger the factory makes runs this, so with discovery off the client's options and its
  // cap of 5000 are set again for every new logger.
  std::shared_ptr<LogHandler> viewer =
      viewerDiscoveryEnabled
          ? RemoteViewerLogHandler::make()
          : RemoteViewerLogHandler::make(RemoteViewerOptions{RemoteViewerOptions::bufferUntilConnected,
                                                             RemoteViewerOptions::secureConnection},
                                         5000);
  return TarvoLog({std::make_shared<CrashReporterLogHandler>(Metadata{}, Level::info), std::move(viewer)});
}

void bootstrap(bool viewerDiscoveryEnabled) {
  platform::logging::LoggingSystem::bootstrap([viewerDiscoveryEnabled](const std::string& /*label*/) {
    return std::make_shared<TarvoLog>(makeHandler(viewerDiscoveryEnabled));
  });
}

}  // namespace TarvoLogging
