// The logging layer's bootstrap and its multiplexing handler.
//
//   bootstrap(viewerDiscoveryEnabled)  installs, once per process, the facade's factory: every
//                                 logger made by label afterwards gets makeHandler(flag).
//   makeHandler(viewerDiscoveryEnabled)  a TarvoLog over a CrashReporterLogHandler (empty
//                                 metadata, info) and a RemoteViewerLogHandler. true leaves the
//                                 viewer client at its defaults (options 126, no cap); false
//                                 sets options 18 (bufferUntilConnected + secureConnection)
//                                 and a cap of 5000 records, on every call.
//   TarvoLog                      a value handler that hands every record, unchanged and in
//                                 list order, to its handlers; it tests no level and never
//                                 adds its own metadata. Its logLevel is the one process-wide
//                                 level (debug at first), shared by every TarvoLog.
//
// Thread safety: the shared level is atomic; TarvoLog otherwise as LogHandlerBase.
#pragma once

#include <memory>
#include <vector>

#include "TarvoLogging/Core/Facade.hpp"

namespace TarvoLogging {

class TarvoLog final : public LogHandlerBase {
 public:
  using Handlers = std::vector<std::shared_ptr<LogHandler>>;

  explicit TarvoLog(Handlers logHandlers) : logHandlers_(std::move(logHandlers)) {}

  [[nodiscard]] const Handlers& logHandlers() const { return logHandlers_; }
  // Value semantics for the list's value handlers: they are copied before the body sees them
  // (a shared handler stays the same object).
  template <typename Body>
  void modifyLogHandlers(Body&& body) {
    for (auto& handler : logHandlers_) handler = handler->copy();
    std::forward<Body>(body)(logHandlers_);
  }

  // The process-wide level.
  [[nodiscard]] Level logLevel() const override;
  void setLogLevel(Level level) override;
  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override { return std::make_shared<TarvoLog>(*this); }

 private:
  void receive(const LogRecord& record) const override;

  Handlers logHandlers_;
};

void bootstrap(bool viewerDiscoveryEnabled);
[[nodiscard]] TarvoLog makeHandler(bool viewerDiscoveryEnabled);

}  // namespace TarvoLogging
