#include "RemoteViewer/RemoteViewer.hpp"

#include <arpa/inet.h>
#include <dns_sd.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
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
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "Dispatch/DispatchQueue.hpp"
#include "Locks/ThreadSafety.hpp"
#include "RemoteViewer/Frame.hpp"

namespace platform::remoteviewer {

namespace {

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;
using namespace std::chrono_literals;

constexpr auto shortestRetryDelay = 200ms;
constexpr auto longestRetryDelay = 10s;
constexpr std::size_t framesPerWrite = 256;
// A viewer has nothing to tell the client. After it sent something anyway, the next read
// waits this long: a flooding viewer then fills the socket's buffer and TCP holds it back,
// at a few reads a second instead of a busy thread.
constexpr auto pauseAfterViewerData = 100ms;
// How long exit waits for the connection thread, which may be inside a blocking DNS-SD call.
constexpr auto exitWaitForConnectionThread = 2s;
// How long exit gives a connected viewer to take what is queued; one that is down costs none.
constexpr auto exitWaitForWrites = 1s;

std::string currentThreadName() {
  std::array<char, 17> name{};
  if (prctl(PR_GET_NAME, name.data(), 0, 0, 0) != 0) return {};
  return name.data();
}

// Threads inherit the process's name; only a name a thread was given counts as its own.
// Static initialisation runs on the main thread.
const std::string inheritedThreadName = currentThreadName();

// Asked once per thread: two system calls per record would cost more than the rest of a
// record's way to the viewer. A thread renamed after its first record keeps its first label.
std::variant<std::string, std::uint32_t> currentThreadLabel() {
  if (isMainThread()) return std::string("Main thread");
  thread_local const std::string label = [] {
    std::string name = currentThreadName();
    if (!name.empty() && name != inheritedThreadName) return name;
    return "Thread " + std::to_string(gettid());
  }();
  return label;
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

// Where one connection attempt goes.
struct Target {
  std::string host;     // the name or address the viewer's certificate must be for
  std::string address;  // what is looked up and connected to: the host, or an address DNS-SD found
  std::uint16_t port = 0;
};

// The DER bytes of every certificate in a PEM text.
std::vector<std::string> derCertificates(const std::string& pem) {
  std::vector<std::string> result;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    unsigned char* bytes = nullptr;
    const int size = i2d_X509(certificate, &bytes);
    if (size > 0) result.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    OPENSSL_free(bytes);
    X509_free(certificate);
  }
  BIO_free(bio);
  ERR_clear_error();  // the loop ends on "no start line"
  return result;
}

bool isOneOf(X509* certificate, const std::vector<std::string>& derCertificates) {
  unsigned char* bytes = nullptr;
  const int size = i2d_X509(certificate, &bytes);
  bool found = false;
  if (size > 0) {
    const std::string_view der(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    for (const std::string& pinned : derCertificates) found = found || pinned == der;
  }
  OPENSSL_free(bytes);
  return found;
}

std::atomic<Client::Implementation*> sharedClientState{nullptr};

void stopSharedClientAtExit();

// OpenSSL registers its exit-time clean-up with atexit() when it is first initialised, and
// atexit() runs handlers in reverse order. Initialising it here (a no-op when someone already
// did) and registering the client's stop right after makes the stop run first, whatever
// started earlier. Asio's error categories are exit-time objects too: made before, they go after.
void prepareForExit() {
  static const bool prepared = [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    (void)asio::error::get_misc_category();
    (void)asio::error::get_ssl_category();
    (void)asio::ssl::error::get_stream_category();
    return std::atexit(stopSharedClientAtExit) == 0;
  }();
  (void)prepared;
}

}  // namespace

struct Client::Implementation {
  // Shared with the callers' threads.
  mutable Mutex mutex;
  std::condition_variable_any threadFinishedChanged;  // any: they wait on the annotated Mutex
  std::condition_variable_any queueWrittenOrLost;  // for exit: the queue ran dry or the viewer went
  std::uint32_t options TARVO_GUARDED_BY(mutex) = defaultOptions;
  std::size_t bufferLimit TARVO_GUARDED_BY(mutex) = 0;
  std::optional<Endpoint> viewerHost TARVO_GUARDED_BY(mutex);
  std::string trustedCertificates TARVO_GUARDED_BY(mutex);
  Timeouts timeouts TARVO_GUARDED_BY(mutex);
  std::deque<QueuedFrame> queue TARVO_GUARDED_BY(mutex);
  std::size_t queuedBytes TARVO_GUARDED_BY(mutex) = 0;
  std::uint32_t lastSequenceNumber TARVO_GUARDED_BY(mutex) = 0;
  bool connected TARVO_GUARDED_BY(mutex) = false;
  bool writing TARVO_GUARDED_BY(mutex) = false;  // a flush is scheduled or a write is in flight
  std::uint64_t connectionNumber TARVO_GUARDED_BY(mutex) = 0;  // changes at every teardown; a stale flush does nothing
  bool threadStarted TARVO_GUARDED_BY(mutex) = false;
  bool threadFinished TARVO_GUARDED_BY(mutex) = false;
  bool exiting TARVO_GUARDED_BY(mutex) = false;  // the process is exiting: the thread is stopped and never restarted

  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> keepAlive{io.get_executor()};
  std::thread thread;

  // The connection thread's own state.
  std::uint64_t generation = 0;  // bumped by teardown(): callbacks of an older one do nothing
  bool stopping = false;
  std::chrono::milliseconds retryDelay = shortestRetryDelay;
  Timeouts attemptTimeouts;
  tcp::resolver resolver{io};
  asio::steady_timer retryTimer{io};
  asio::steady_timer phaseTimer{io};  // bounds the phase in progress
  asio::steady_timer readPauseTimer{io};
  std::shared_ptr<asio::ssl::context> tlsContext;
  std::shared_ptr<TlsStream> tlsStream;
  std::shared_ptr<tcp::socket> plainSocket;
  std::vector<std::uint8_t> writeBuffer;
  std::size_t writeOffset = 0;
  std::array<char, 16384> readBuffer{};
  DNSServiceRef browseReference = nullptr;
  DNSServiceRef resolveReference = nullptr;
  DNSServiceRef addressReference = nullptr;
  std::shared_ptr<asio::posix::stream_descriptor> browseDescriptor;
  std::shared_ptr<asio::posix::stream_descriptor> resolveDescriptor;
  std::shared_ptr<asio::posix::stream_descriptor> addressDescriptor;
  Target foundViewer;  // the viewer DNS-SD resolved, while its address is looked up

  // --- any thread, mutex held ---

  void dropOldest() TARVO_REQUIRES(mutex) {
    queuedBytes -= queue.front().bytes.size();
    queue.pop_front();
  }

  void trimToLimit() TARVO_REQUIRES(mutex) {
    if (bufferLimit != 0) {
      while (queue.size() > bufferLimit) dropOldest();
    } else {
      while (queuedBytes > uncappedQueueCeiling) dropOldest();
    }
  }

  void startThreadIfNeeded() TARVO_REQUIRES(mutex) {
    if (exiting || threadStarted || (!viewerHost && (options & Option::browseServices) == 0)) return;
    prepareForExit();
    threadStarted = true;
    thread = std::thread([this] {
      pthread_setname_np(pthread_self(), connectionThreadName);
      io.run();
      MutexLock lock(mutex);
      threadFinished = true;
      threadFinishedChanged.notify_all();
    });
    asio::post(io, [this] { connect(); });
  }

  void restartConnection() TARVO_REQUIRES(mutex) {
    if (threadStarted) {
      asio::post(io, [this] { connect(); });
    } else {
      startThreadIfNeeded();
    }
  }

  // --- exit, on the exiting thread ---

  // No handler runs after io.stop() returns to the loop; a thread still inside a blocking
  // DNS-SD call after the wait touches no other library before it leaves.
  void stopForExit() {
    {
      MutexLock lock(mutex);
      if (!threadStarted || thread.get_id() == std::this_thread::get_id()) {
        exiting = true;
        return;
      }
      queueWrittenOrLost.wait_for(lock, exitWaitForWrites, [this]() TARVO_REQUIRES(mutex) { return !connected || queue.empty(); });
      exiting = true;
    }
    io.stop();
    MutexLock lock(mutex);
    if (threadFinishedChanged.wait_for(lock, exitWaitForConnectionThread, [this]() TARVO_REQUIRES(mutex) { return threadFinished; })) {
      lock.unlock();
      thread.join();
    } else {
      lock.unlock();
      thread.detach();
    }
  }

  // --- connection thread ---

  void teardown() {
    ++generation;
    {
      MutexLock lock(mutex);
      connected = false;
      writing = false;
      ++connectionNumber;
    }
    queueWrittenOrLost.notify_all();
    std::error_code ignored;
    resolver.cancel();
    retryTimer.cancel();
    phaseTimer.cancel();
    readPauseTimer.cancel();
    if (tlsStream) tlsStream->lowest_layer().close(ignored);
    if (plainSocket) plainSocket->close(ignored);
    tlsStream.reset();
    plainSocket.reset();
    stopDiscovery();
  }

  void stopDiscovery() {
    browseDescriptor.reset();
    resolveDescriptor.reset();
    addressDescriptor.reset();
    for (DNSServiceRef* reference : {&browseReference, &resolveReference, &addressReference}) {
      if (*reference) DNSServiceRefDeallocate(*reference);
      *reference = nullptr;
    }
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

  // Fails the attempt unless the phase ends (another arm, or teardown) within `limit`.
  void boundPhase(std::chrono::milliseconds limit) {
    phaseTimer.expires_after(limit);
    phaseTimer.async_wait([this, current = generation](const std::error_code& error) {
      if (!error && current == generation) retryLater();
    });
  }

  struct Settings {
    std::optional<Endpoint> host;
    std::uint32_t options = 0;
    std::string certificates;
  };
  Settings attemptSettings;  // the connection thread's: what the attempt under way was begun with

  Settings currentSettings() {
    MutexLock lock(mutex);
    attemptTimeouts = timeouts;
    return {viewerHost, options, trustedCertificates};
  }

  void connect() {
    teardown();
    if (stopping) return;
    attemptSettings = currentSettings();
    if (attemptSettings.host) {
      const Endpoint& host = *attemptSettings.host;
      connectTo({host.host, host.host, host.port}, attemptSettings);
    } else if ((attemptSettings.options & Option::browseServices) != 0) {
      browse(attemptSettings.options);
    }
  }

  void connectTo(const Target& target, const Settings& settings) {
    boundPhase(attemptTimeouts.connect);
    if ((settings.options & Option::secureConnection) != 0) {
      tlsContext = makeTlsContext(settings.certificates);
      tlsStream = std::make_shared<TlsStream>(io, *tlsContext);
      verifyHost(*tlsStream, target.host, settings.certificates);
    } else {
      plainSocket = std::make_shared<tcp::socket>(io);
    }
    resolver.async_resolve(
        target.address, std::to_string(target.port),
        [this, current = generation, tls = tlsStream, plain = plainSocket](const std::error_code& error,
                                                                            const tcp::resolver::results_type& results) {
          if (current != generation) return;
          if (error) return retryLater();
          tcp::socket& socket = tls ? tls->next_layer() : *plain;
          // The handler holds the socket: a torn-down attempt's connect still completes on it.
          asio::async_connect(socket, results, [this, current, tls, plain](const std::error_code& connectError, const tcp::endpoint&) {
            if (current != generation) return;
            if (connectError) return retryLater();
            if (!tls) return onConnected();
            boundPhase(attemptTimeouts.handshake);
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

  // The certificate must name the host (or its address), unless it is itself one of the
  // trusted certificates: a pinned certificate vouches for its holder wherever it is found.
  static void verifyHost(TlsStream& stream, const std::string& host, const std::string& certificates) {
    SSL* ssl = stream.native_handle();
    X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
    std::error_code notAnAddress;
    asio::ip::make_address(host, notAnAddress);
    if (notAnAddress) {
      SSL_set_tlsext_host_name(ssl, host.c_str());
      X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), 0);
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str());
    }
    if (certificates.empty()) return;
    auto pinned = std::make_shared<const std::vector<std::string>>(derCertificates(certificates));
    std::error_code ignored;
    stream.set_verify_callback(
        [pinned](bool verified, asio::ssl::verify_context& context) {
          if (verified) return true;
          X509_STORE_CTX* store = context.native_handle();
          const int error = X509_STORE_CTX_get_error(store);
          if (error != X509_V_ERR_HOSTNAME_MISMATCH && error != X509_V_ERR_IP_ADDRESS_MISMATCH) return false;
          return X509_STORE_CTX_get_error_depth(store) == 0 && isOneOf(X509_STORE_CTX_get_current_cert(store), *pinned);
        },
        ignored);
  }

  void onConnected() {
    phaseTimer.cancel();
    retryDelay = shortestRetryDelay;
    {
      MutexLock lock(mutex);
      connected = true;
      writing = true;
    }
    flush();
    readUntilClosed();
  }

  // Reading tells the client when the viewer goes away; what it reads is dropped.
  void readUntilClosed() {
    auto done = [this, current = generation, tls = tlsStream, plain = plainSocket](const std::error_code& error,
                                                                                    std::size_t) {
      if (current != generation) return;
      if (error) return retryLater();
      readPauseTimer.expires_after(pauseAfterViewerData);
      readPauseTimer.async_wait([this, current](const std::error_code& waitError) {
        if (!waitError && current == generation) readUntilClosed();
      });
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
    writeOffset = 0;
    {
      MutexLock lock(mutex);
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
    writeSome(lastWritten);
  }

  // Written frames leave the queue only once the whole write succeeded: a lost viewer loses
  // none. Each step of the write is bounded, not the whole, so a slow viewer is no failure.
  void writeSome(std::uint32_t lastWritten) {
    boundPhase(attemptTimeouts.write);
    auto done = [this, current = generation, lastWritten, tls = tlsStream, plain = plainSocket](
                    const std::error_code& error, std::size_t written) {
      if (current != generation) return;
      if (error) return retryLater();
      writeOffset += written;
      if (writeOffset < writeBuffer.size()) return writeSome(lastWritten);
      phaseTimer.cancel();
      bool queueWritten = false;
      {
        MutexLock lock(mutex);
        while (!queue.empty() && atOrBefore(queue.front().sequenceNumber, lastWritten)) dropOldest();
        queueWritten = queue.empty();
      }
      if (queueWritten) queueWrittenOrLost.notify_all();
      flush();
    };
    const auto rest = asio::buffer(writeBuffer.data() + writeOffset, writeBuffer.size() - writeOffset);
    if (tlsStream) {
      tlsStream->async_write_some(rest, done);
    } else {
      plainSocket->async_write_some(rest, done);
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

  // The first viewer reported is resolved; later reports are ignored until this attempt ends.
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
    self->boundPhase(self->attemptTimeouts.connect);
    self->resolveDescriptor = self->watch(self->resolveReference);
  }

  static void DNSSD_API onResolveReply(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex,
                                       DNSServiceErrorType error, const char*, const char* host,
                                       uint16_t networkPort, uint16_t, const unsigned char*, void* context) {
    auto* self = static_cast<Implementation*>(context);
    if (error != kDNSServiceErr_NoError || host == nullptr) return;
    std::string name(host);
    if (!name.empty() && name.back() == '.') name.pop_back();
    // Leave the reply handler before discovery is torn down.
    asio::post(self->io, [self, current = self->generation, name, port = ntohs(networkPort), interfaceIndex] {
      if (current != self->generation) return;
      self->teardown();
      self->foundViewer = {name, name, port};
      const bool multicastName = name.size() > 6 && name.compare(name.size() - 6, 6, ".local") == 0;
      if (multicastName) {
        self->lookUpAddress(interfaceIndex);
      } else {
        self->connectTo(self->foundViewer, self->attemptSettings);
      }
    });
  }

  // A ".local" name is not something the system's resolver need know (that takes an mDNS
  // module in its name service switch): DNS-SD answers it.
  void lookUpAddress(uint32_t interfaceIndex) {
    boundPhase(attemptTimeouts.connect);
    const std::string fullName = foundViewer.host + ".";
    if (DNSServiceQueryRecord(&addressReference, 0, interfaceIndex, fullName.c_str(), kDNSServiceType_A,
                              kDNSServiceClass_IN, &Implementation::onAddressReply, this) != kDNSServiceErr_NoError) {
      addressReference = nullptr;
      return retryLater();
    }
    addressDescriptor = watch(addressReference);
  }

  static void DNSSD_API onAddressReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                                       const char*, uint16_t type, uint16_t, uint16_t length, const void* data,
                                       uint32_t, void* context) {
    auto* self = static_cast<Implementation*>(context);
    if (error != kDNSServiceErr_NoError || (flags & kDNSServiceFlagsAdd) == 0 || type != kDNSServiceType_A ||
        length != 4) {
      return;
    }
    std::array<char, INET_ADDRSTRLEN> text{};
    if (inet_ntop(AF_INET, data, text.data(), text.size()) == nullptr) return;
    asio::post(self->io, [self, current = self->generation, address = std::string(text.data())] {
      if (current != self->generation) return;
      Target target = self->foundViewer;
      target.address = address;
      self->teardown();
      self->connectTo(target, self->attemptSettings);
    });
  }
};

namespace {

void stopSharedClientAtExit() {
  if (Client::Implementation* state = sharedClientState.load()) state->stopForExit();
}

}  // namespace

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
  static Client* const client = [] {
    auto* created = new Client();  // lives for the process, as does its thread
    sharedClientState.store(created->implementation_.get());
    prepareForExit();
    return created;
  }();
  return *client;
}

void Client::setOptions(std::uint32_t options) {
  if ((options & Option::logToConsole) != 0) options &= ~Option::captureConsole;
  Implementation& state = *implementation_;
  MutexLock lock(state.mutex);
  constexpr std::uint32_t connectionBits = Option::browseServices | Option::localDomainOnly | Option::secureConnection;
  const bool connectionChanged = ((state.options ^ options) & connectionBits) != 0;
  state.options = options;
  if (connectionChanged) state.restartConnection();
}

std::uint32_t Client::options() const {
  MutexLock lock(implementation_->mutex);
  return implementation_->options;
}

void Client::setBufferLimit(long limit) {
  Implementation& state = *implementation_;
  MutexLock lock(state.mutex);
  state.bufferLimit = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  state.trimToLimit();
}

std::size_t Client::bufferLimit() const {
  MutexLock lock(implementation_->mutex);
  return implementation_->bufferLimit;
}

void Client::setViewerHost(std::string host, std::uint16_t port) {
  Implementation& state = *implementation_;
  MutexLock lock(state.mutex);
  state.viewerHost = Endpoint{std::move(host), port};
  state.restartConnection();
}

void Client::setTrustedCertificates(std::string pem) {
  Implementation& state = *implementation_;
  MutexLock lock(state.mutex);
  state.trustedCertificates = std::move(pem);
  if (state.viewerHost || (state.options & Option::browseServices) != 0) state.restartConnection();
}

void Client::setTimeouts(Timeouts timeouts) {
  MutexLock lock(implementation_->mutex);
  implementation_->timeouts = timeouts;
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
    MutexLock lock(state.mutex);
    record.sequenceNumber = ++state.lastSequenceNumber;
    printToConsole = (state.options & Option::logToConsole) != 0 && !state.connected;
    if (state.connected || (state.options & Option::bufferUntilConnected) != 0) {
      state.queue.push_back({record.sequenceNumber, encodeFrame(record)});
      state.queuedBytes += state.queue.back().bytes.size();
      state.trimToLimit();
      if (state.connected && !state.writing) {
        state.writing = true;
        asio::post(state.io, [&state, number = state.connectionNumber] {
          {
            MutexLock flushLock(state.mutex);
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
  MutexLock lock(implementation_->mutex);
  std::vector<std::vector<std::uint8_t>> frames;
  for (const QueuedFrame& frame : implementation_->queue) frames.push_back(frame.bytes);
  return frames;
}

bool Client::isConnected() const {
  MutexLock lock(implementation_->mutex);
  return implementation_->connected;
}

void setOptions(Client* client, std::uint32_t options) { (client ? *client : Client::shared()).setOptions(options); }

void setBufferLimit(Client* client, long limit) { (client ? *client : Client::shared()).setBufferLimit(limit); }

}  // namespace platform::remoteviewer
