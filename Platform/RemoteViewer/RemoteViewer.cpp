#include "RemoteViewer/RemoteViewer.hpp"

#include <arpa/inet.h>
#include <dns_sd.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <array>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "Dispatch/DispatchQueue.hpp"
#include "RemoteViewer/Frame.hpp"

namespace platform::remoteviewer {

namespace {

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;
using namespace std::chrono_literals;

constexpr auto shortestRetryDelay = 200ms;
constexpr auto longestRetryDelay = 10s;
constexpr std::size_t framesPerWrite = 256;

std::string currentThreadName() {
  std::array<char, 17> name{};
  if (prctl(PR_GET_NAME, name.data(), 0, 0, 0) != 0) return {};
  return name.data();
}

// Threads inherit the process's name; only a name a thread was given counts as its own.
// Static initialisation runs on the main thread.
const std::string inheritedThreadName = currentThreadName();

std::variant<std::string, std::uint32_t> currentThreadLabel() {
  if (isMainThread()) return std::string("Main thread");
  std::string name = currentThreadName();
  if (!name.empty() && name != inheritedThreadName) return name;
  return "Thread " + std::to_string(gettid());
}

// Sequence numbers wrap; a is at or before b when the distance is not negative.
bool atOrBefore(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(b - a) >= 0; }

struct QueuedFrame {
  std::uint32_t sequenceNumber;
  std::vector<std::uint8_t> bytes;
};

struct Endpoint {
  std::string host;
  std::uint16_t port;
};

}  // namespace

struct Client::Implementation {
  // Shared with the callers' threads, guarded by mutex.
  mutable std::mutex mutex;
  std::uint32_t options = defaultOptions;
  std::size_t bufferLimit = 0;
  std::optional<Endpoint> viewerHost;
  std::string trustedCertificates;
  std::deque<QueuedFrame> queue;
  std::uint32_t lastSequenceNumber = 0;
  bool connected = false;
  bool writing = false;  // a flush is scheduled or a write is in flight
  std::uint64_t connectionNumber = 0;  // changes at every teardown; a stale flush does nothing
  bool threadStarted = false;

  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> keepAlive{io.get_executor()};
  std::thread thread;

  // The connection thread's own state.
  std::uint64_t generation = 0;  // bumped by teardown(): callbacks of an older one do nothing
  bool stopping = false;
  std::chrono::milliseconds retryDelay = shortestRetryDelay;
  tcp::resolver resolver{io};
  asio::steady_timer retryTimer{io};
  std::shared_ptr<asio::ssl::context> tlsContext;
  std::shared_ptr<TlsStream> tlsStream;
  std::shared_ptr<tcp::socket> plainSocket;
  std::vector<std::uint8_t> writeBuffer;
  std::array<char, 256> readBuffer{};
  DNSServiceRef browseReference = nullptr;
  DNSServiceRef resolveReference = nullptr;
  std::shared_ptr<asio::posix::stream_descriptor> browseDescriptor;
  std::shared_ptr<asio::posix::stream_descriptor> resolveDescriptor;

  // --- any thread, mutex held ---

  void trimToLimit() {
    while (bufferLimit != 0 && queue.size() > bufferLimit) queue.pop_front();
  }

  void startThreadIfNeeded() {
    if (threadStarted || (!viewerHost && (options & Option::browseServices) == 0)) return;
    threadStarted = true;
    thread = std::thread([this] { io.run(); });
    asio::post(io, [this] { connect(); });
  }

  void restartConnection() {
    if (threadStarted) {
      asio::post(io, [this] { connect(); });
    } else {
      startThreadIfNeeded();
    }
  }

  // --- connection thread ---

  void teardown() {
    ++generation;
    {
      std::lock_guard lock(mutex);
      connected = false;
      writing = false;
      ++connectionNumber;
    }
    std::error_code ignored;
    resolver.cancel();
    retryTimer.cancel();
    if (tlsStream) tlsStream->lowest_layer().close(ignored);
    if (plainSocket) plainSocket->close(ignored);
    tlsStream.reset();
    plainSocket.reset();
    stopDiscovery();
  }

  void stopDiscovery() {
    browseDescriptor.reset();
    resolveDescriptor.reset();
    if (browseReference) DNSServiceRefDeallocate(browseReference);
    if (resolveReference) DNSServiceRefDeallocate(resolveReference);
    browseReference = nullptr;
    resolveReference = nullptr;
  }

  void retryLater() {
    teardown();
    if (stopping) return;
    retryTimer.expires_after(retryDelay);
    retryDelay = std::min<std::chrono::milliseconds>(retryDelay * 2, longestRetryDelay);
    retryTimer.async_wait([this, current = generation](const std::error_code& error) {
      if (!error && current == generation) connect();
    });
  }

  void connect() {
    teardown();
    if (stopping) return;
    std::optional<Endpoint> host;
    std::uint32_t currentOptions = 0;
    std::string certificates;
    {
      std::lock_guard lock(mutex);
      host = viewerHost;
      currentOptions = options;
      certificates = trustedCertificates;
    }
    if (host) {
      connectTo(host->host, host->port, (currentOptions & Option::secureConnection) != 0, certificates);
    } else if ((currentOptions & Option::browseServices) != 0) {
      browse(currentOptions);
    }
  }

  void connectTo(const std::string& host, std::uint16_t port, bool secure, const std::string& certificates) {
    if (secure) {
      tlsContext = makeTlsContext(certificates);
      tlsStream = std::make_shared<TlsStream>(io, *tlsContext);
      SSL* ssl = tlsStream->native_handle();
      std::error_code notAnAddress;
      asio::ip::make_address(host, notAnAddress);
      if (notAnAddress) SSL_set_tlsext_host_name(ssl, host.c_str());
      if (certificates.empty()) {
        // Without a pinned certificate the system's roots decide, so the name must match too.
        X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
        if (notAnAddress) {
          X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), 0);
        } else {
          X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str());
        }
      }
    } else {
      plainSocket = std::make_shared<tcp::socket>(io);
    }
    resolver.async_resolve(
        host, std::to_string(port),
        [this, current = generation, tls = tlsStream, plain = plainSocket](const std::error_code& error,
                                                                            const tcp::resolver::results_type& results) {
          if (current != generation) return;
          if (error) return retryLater();
          tcp::socket& socket = tls ? tls->next_layer() : *plain;
          asio::async_connect(socket, results, [this, current, tls, plain](const std::error_code& connectError, const tcp::endpoint&) {
            if (current != generation) return;
            if (connectError) return retryLater();
            if (!tls) return onConnected();
            tls->async_handshake(asio::ssl::stream_base::client, [this, current, tls](const std::error_code& handshakeError) {
              if (current != generation) return;
              if (handshakeError) return retryLater();
              onConnected();
            });
          });
        });
  }

  static std::shared_ptr<asio::ssl::context> makeTlsContext(const std::string& certificates) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    std::error_code ignored;
    context->set_verify_mode(asio::ssl::verify_peer, ignored);
    if (certificates.empty()) {
      context->set_default_verify_paths(ignored);
    } else {
      context->add_certificate_authority(asio::buffer(certificates), ignored);
    }
    return context;
  }

  void onConnected() {
    retryDelay = shortestRetryDelay;
    {
      std::lock_guard lock(mutex);
      connected = true;
      writing = true;
    }
    flush();
    readUntilClosed();
  }

  // The viewer sends nothing we need; reading tells us when it goes away.
  void readUntilClosed() {
    auto done = [this, current = generation, tls = tlsStream, plain = plainSocket](const std::error_code& error,
                                                                                    std::size_t) {
      if (current != generation) return;
      if (error) return retryLater();
      readUntilClosed();
    };
    if (tlsStream) {
      tlsStream->async_read_some(asio::buffer(readBuffer), done);
    } else {
      plainSocket->async_read_some(asio::buffer(readBuffer), done);
    }
  }

  void flush() {
    std::uint32_t lastWritten = 0;
    writeBuffer.clear();
    {
      std::lock_guard lock(mutex);
      if (!connected) {
        writing = false;
        return;
      }
      std::size_t count = 0;
      for (const QueuedFrame& frame : queue) {
        if (count == framesPerWrite) break;
        writeBuffer.insert(writeBuffer.end(), frame.bytes.begin(), frame.bytes.end());
        lastWritten = frame.sequenceNumber;
        ++count;
      }
      if (count == 0) {
        writing = false;
        return;
      }
    }
    // Written frames leave the queue only once the write succeeded: a lost viewer loses none.
    auto done = [this, current = generation, lastWritten, tls = tlsStream, plain = plainSocket](
                    const std::error_code& error, std::size_t) {
      if (current != generation) return;
      if (error) return retryLater();
      {
        std::lock_guard lock(mutex);
        while (!queue.empty() && atOrBefore(queue.front().sequenceNumber, lastWritten)) queue.pop_front();
      }
      flush();
    };
    if (tlsStream) {
      asio::async_write(*tlsStream, asio::buffer(writeBuffer), done);
    } else {
      asio::async_write(*plainSocket, asio::buffer(writeBuffer), done);
    }
  }

  void browse(std::uint32_t currentOptions) {
    const bool secure = (currentOptions & Option::secureConnection) != 0;
    const char* type = secure ? secureViewerServiceType : viewerServiceType;
    const char* domain = (currentOptions & Option::localDomainOnly) != 0 ? "local." : nullptr;
    if (DNSServiceBrowse(&browseReference, 0, 0, type, domain, &Implementation::onBrowseReply, this) !=
        kDNSServiceErr_NoError) {
      browseReference = nullptr;  // no service-discovery daemon: try again later
      return retryLater();
    }
    browseDescriptor = watch(browseReference);
  }

  std::shared_ptr<asio::posix::stream_descriptor> watch(DNSServiceRef reference) {
    auto descriptor = std::make_shared<asio::posix::stream_descriptor>(io, ::dup(DNSServiceRefSockFD(reference)));
    awaitReply(reference, descriptor);
    return descriptor;
  }

  void awaitReply(DNSServiceRef reference, const std::shared_ptr<asio::posix::stream_descriptor>& descriptor) {
    descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                           [this, current = generation, reference, descriptor](const std::error_code& error) {
                             if (error || current != generation) return;
                             if (DNSServiceProcessResult(reference) != kDNSServiceErr_NoError) return retryLater();
                             if (current == generation) awaitReply(reference, descriptor);
                           });
  }

  static void DNSSD_API onBrowseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType error, const char* name, const char* type,
                                      const char* domain, void* context) {
    auto* self = static_cast<Implementation*>(context);
    if (error != kDNSServiceErr_NoError || (flags & kDNSServiceFlagsAdd) == 0 || self->resolveReference) return;
    if (DNSServiceResolve(&self->resolveReference, 0, interfaceIndex, name, type, domain,
                          &Implementation::onResolveReply, self) != kDNSServiceErr_NoError) {
      self->resolveReference = nullptr;
      return;
    }
    self->resolveDescriptor = self->watch(self->resolveReference);
  }

  static void DNSSD_API onResolveReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error,
                                       const char*, const char* host, uint16_t networkPort, uint16_t,
                                       const unsigned char*, void* context) {
    auto* self = static_cast<Implementation*>(context);
    if (error != kDNSServiceErr_NoError || host == nullptr) return;
    // Leave the reply handler before discovery is torn down.
    asio::post(self->io, [self, current = self->generation, found = std::string(host), port = ntohs(networkPort)] {
      if (current != self->generation) return;
      std::uint32_t currentOptions = 0;
      std::string certificates;
      {
        std::lock_guard lock(self->mutex);
        currentOptions = self->options;
        certificates = self->trustedCertificates;
      }
      self->teardown();
      self->connectTo(found, port, (currentOptions & Option::secureConnection) != 0, certificates);
    });
  }
};

Client::Client() : implementation_(std::make_shared<Implementation>()) {}

Client::~Client() {
  Implementation& state = *implementation_;
  if (state.thread.joinable()) {
    asio::post(state.io, [&state] {
      state.stopping = true;
      state.teardown();
    });
    state.keepAlive.reset();
    state.thread.join();
  }
  state.stopDiscovery();
}

Client& Client::shared() {
  static Client* const client = new Client();  // lives for the process, as does its thread
  return *client;
}

void Client::setOptions(std::uint32_t options) {
  if ((options & Option::logToConsole) != 0) options &= ~Option::captureConsole;
  Implementation& state = *implementation_;
  std::lock_guard lock(state.mutex);
  constexpr std::uint32_t connectionBits = Option::browseServices | Option::localDomainOnly | Option::secureConnection;
  const bool connectionChanged = ((state.options ^ options) & connectionBits) != 0;
  state.options = options;
  if (connectionChanged) state.restartConnection();
}

std::uint32_t Client::options() const {
  std::lock_guard lock(implementation_->mutex);
  return implementation_->options;
}

void Client::setBufferLimit(long limit) {
  Implementation& state = *implementation_;
  std::lock_guard lock(state.mutex);
  state.bufferLimit = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  state.trimToLimit();
}

std::size_t Client::bufferLimit() const {
  std::lock_guard lock(implementation_->mutex);
  return implementation_->bufferLimit;
}

void Client::setViewerHost(std::string host, std::uint16_t port) {
  Implementation& state = *implementation_;
  std::lock_guard lock(state.mutex);
  state.viewerHost = Endpoint{std::move(host), port};
  state.restartConnection();
}

void Client::setTrustedCertificates(std::string pem) {
  Implementation& state = *implementation_;
  std::lock_guard lock(state.mutex);
  state.trustedCertificates = std::move(pem);
  if (state.viewerHost || (state.options & Option::browseServices) != 0) state.restartConnection();
}

void Client::log(std::string_view domain, int level, std::string_view message, std::string_view file, int line,
                 std::string_view function) {
  LogRecord record;
  timeval now{};
  if (gettimeofday(&now, nullptr) == 0) {
    record.seconds = static_cast<std::uint32_t>(now.tv_sec);
    record.microseconds = static_cast<std::uint32_t>(now.tv_usec);
  } else {
    record.seconds = static_cast<std::uint32_t>(std::time(nullptr));
  }
  record.thread = currentThreadLabel();
  record.domain = domain;
  record.level = level;
  record.file = file;
  record.line = line;
  record.function = function;
  record.message = message;

  Implementation& state = *implementation_;
  bool printToConsole = false;
  {
    std::lock_guard lock(state.mutex);
    record.sequenceNumber = ++state.lastSequenceNumber;
    printToConsole = (state.options & Option::logToConsole) != 0 && !state.connected;
    if (state.connected || (state.options & Option::bufferUntilConnected) != 0) {
      state.queue.push_back({record.sequenceNumber, encodeFrame(record)});
      state.trimToLimit();
      if (state.connected && !state.writing) {
        state.writing = true;
        asio::post(state.io, [&state, number = state.connectionNumber] {
          {
            std::lock_guard flushLock(state.mutex);
            if (number != state.connectionNumber) return;
          }
          state.flush();
        });
      }
    }
    state.startThreadIfNeeded();
  }
  if (printToConsole) {
    std::fprintf(stderr, "[%.*s] %.*s (%.*s:%d %.*s)\n", static_cast<int>(domain.size()), domain.data(),
                 static_cast<int>(message.size()), message.data(), static_cast<int>(file.size()), file.data(), line,
                 static_cast<int>(function.size()), function.data());
  }
}

std::vector<std::vector<std::uint8_t>> Client::queuedFrames() const {
  std::lock_guard lock(implementation_->mutex);
  std::vector<std::vector<std::uint8_t>> frames;
  for (const QueuedFrame& frame : implementation_->queue) frames.push_back(frame.bytes);
  return frames;
}

bool Client::isConnected() const {
  std::lock_guard lock(implementation_->mutex);
  return implementation_->connected;
}

void setOptions(Client* client, std::uint32_t options) { (client ? *client : Client::shared()).setOptions(options); }

void setBufferLimit(Client* client, long limit) { (client ? *client : Client::shared()).setBufferLimit(limit); }

}  // namespace platform::remoteviewer
