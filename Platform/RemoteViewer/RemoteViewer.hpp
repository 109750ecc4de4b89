// The remote log viewer client: streams log records to a desktop viewer.
//
//   Option        the bits of the client's options word (defaultOptions = 126).
//   Client        one client ("logger"): its options word, its cap on queued records, an
//                 optional configured viewer host, and a queue of framed records that its own
//                 connection thread writes to the viewer once connected. shared() is the
//                 process-wide default client, created on first use and kept for the process.
//   Timeouts      the bound on each phase of a connection attempt.
//   setOptions / setBufferLimit   the by-role forms: a null client means the default one.
//
// log() stamps the record (time of day, thread, sequence number), frames it (Frame.hpp) and
// queues it: always while a viewer is connected, otherwise only with bufferUntilConnected;
// with logToConsole it is also printed to standard error while no viewer is connected.
// With a cap, the oldest queued records are dropped first. Without one, the queue still stops
// at uncappedQueueCeiling bytes of frames, far above what records need, dropping the oldest
// beyond it: a viewer that never reads must not grow the process until it is killed.
// log() never blocks on the network or on service discovery and never fails towards the caller.
//
// Connecting: to the configured host and port when one is set, else, with browseServices,
// to the first viewer that DNS-SD browsing reports (viewerServiceType, or
// secureViewerServiceType with secureConnection; only "local." with localDomainOnly), whose
// ".local" host name is looked up by DNS-SD too. With secureConnection the connection is TLS and
// the viewer's certificate is verified: against the certificates given to
// setTrustedCertificates() when there are any, else against the system's roots. The host name
// (or address) must match the certificate, except when the viewer's certificate is itself one
// of the trusted ones. Each phase is bounded (Timeouts); a failed, timed-out or lost
// connection is retried with a growing delay (0.2 s to 10 s); records not yet written stay
// queued. Whatever the viewer sends is read and discarded slowly, so a viewer that floods
// the connection is held back by TCP's flow control rather than costing a core.
// captureConsole and peerToPeer are stored only.
//
// Exit: the shared client's exit-time stop is registered when the client is made. It gives a
// connected viewer what is queued (for at most a second), then stops the connection thread,
// before OpenSSL's own exit-time clean-up runs, whatever started first; records logged after
// that stay queued. Exit handlers registered after the client is made run before its stop.
// A client that is not the shared one stops when destroyed.
//
// Thread safety: every member is safe from any thread. The destructor stops the connection
// thread and drops what is still queued (the shared client is never destroyed).
#pragma once

#include <chrono>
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

// Bytes of queued frames an uncapped queue keeps at most (a record's frame is about 200 bytes).
inline constexpr std::size_t uncappedQueueCeiling = std::size_t{64} << 20;

// The name of every client's connection thread.
inline constexpr const char* connectionThreadName = "RemoteViewer";

// A phase that runs out fails the attempt, which is retried like any other failure.
struct Timeouts {
  // From looking up a viewer that browsing found, or the configured host, to a TCP connection.
  std::chrono::milliseconds connect = std::chrono::seconds(10);
  // The TLS handshake.
  std::chrono::milliseconds handshake = std::chrono::seconds(10);
  // A write that makes no progress at all (the viewer stopped reading).
  std::chrono::milliseconds write = std::chrono::seconds(20);
};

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
  // self-signed one); empty: the system's roots.
  void setTrustedCertificates(std::string pem);
  // Applies from the next connection attempt on.
  void setTimeouts(Timeouts timeouts);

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
