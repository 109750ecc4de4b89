// The remote log viewer client: streams log records to a desktop viewer.
//
//   Option        the bits of the client's options word (defaultOptions = 126).
//   Client        one client ("logger"): its options word, its cap on queued records, an
//                 optional configured viewer host, and a queue of framed records that its own
//                 connection thread writes to the viewer once connected. shared() is the
//                 process-wide default client, created on first use and kept for the process.
//   setOptions / setBufferLimit   the by-role forms: a null client means the default one.
//
// log() stamps the record (time of day, thread, sequence number), frames it (Frame.hpp) and
// queues it: always while a viewer is connected, otherwise only with bufferUntilConnected;
// with logToConsole it is also printed to standard error while no viewer is connected.
// With a cap, the oldest queued records are dropped first. log() never blocks on the
// network and never fails towards the caller.
//
// Connecting: to the configured host and port when one is set, else, with browseServices,
// to the first viewer that DNS-SD browsing finds (viewerServiceType, or secureViewerServiceType
// with secureConnection; only "local." with localDomainOnly). With secureConnection the
// connection is TLS and the viewer's certificate is verified: against the certificates given
// to setTrustedCertificates() when there are any, else against the system's roots and the
// host name. A failed or lost connection is retried with a growing delay (0.2 s to 10 s);
// records not yet written stay queued. captureConsole and peerToPeer are stored only.
//
// Thread safety: every member is safe from any thread. The destructor stops the connection
// thread and drops what is still queued (the shared client is never destroyed).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::remoteviewer {

namespace Option {
inline constexpr std::uint32_t logToConsole = 1;
inline constexpr std::uint32_t bufferUntilConnected = 2;
inline constexpr std::uint32_t browseServices = 4;
inline constexpr std::uint32_t localDomainOnly = 8;
inline constexpr std::uint32_t secureConnection = 16;
inline constexpr std::uint32_t captureConsole = 32;
inline constexpr std::uint32_t peerToPeer = 64;
}  // namespace Option

// The DNS-SD service types a viewer announces, plain and TLS.
inline constexpr const char* viewerServiceType = "_logviewer._tcp";
inline constexpr const char* secureViewerServiceType = "_logviewer-tls._tcp";

inline constexpr std::uint32_t defaultOptions = Option::bufferUntilConnected | Option::browseServices |
                                                Option::localDomainOnly | Option::secureConnection |
                                                Option::captureConsole | Option::peerToPeer;

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] static Client& shared();

  // Stores the word; with logToConsole set, captureConsole is cleared.
  void setOptions(std::uint32_t options);
  [[nodiscard]] std::uint32_t options() const;
  // 0 (or less) means no cap. Drops the oldest queued records at once until the queue fits.
  void setBufferLimit(long limit);
  [[nodiscard]] std::size_t bufferLimit() const;

  // The viewer to connect to; it takes precedence over browsing.
  void setViewerHost(std::string host, std::uint16_t port);
  // PEM certificates that a TLS viewer's certificate must chain to (e.g. the viewer's own
  // self-signed one); empty: the system's roots, with the host name checked.
  void setTrustedCertificates(std::string pem);

  void log(std::string_view domain, int level, std::string_view message, std::string_view file, int line,
           std::string_view function);

  // Inspection: the frames queued and not yet written, oldest first; whether a viewer is
  // connected right now.
  [[nodiscard]] std::vector<std::vector<std::uint8_t>> queuedFrames() const;
  [[nodiscard]] bool isConnected() const;

  struct Implementation;

 private:
  std::shared_ptr<Implementation> implementation_;
};

void setOptions(Client* client, std::uint32_t options);
void setBufferLimit(Client* client, long limit);

}  // namespace platform::remoteviewer
