// Test support: a viewer on the loopback interface that reads and parses record frames.
//
//   Part, Frame         one parsed part (key, type, value) and one frame's parts in order.
//   parseFrame(bytes)   a whole frame (length included) to its parts; throws on malformed
//                       bytes (wrong length, unknown type, trailing bytes).
//   Certificate         a certificate and its private key, made at run time (EC P-256):
//                       makeSelfSignedCertificate(name), makeCertificateAuthority(), and
//                       issueCertificate(authority, name) for a certificate the authority signs;
//                       a name is a subjectAltName value ("IP:127.0.0.1", "DNS:localhost").
//   LoopbackViewer      listens on 127.0.0.1 (plain TCP, or TLS with a Certificate) and, as a
//                       well-behaved viewer, serves one connection at a time and collects every
//                       frame it reads; it can drop the connection to play a viewer that goes
//                       away. Other behaviours play hostile viewers: flooding (sends data as
//                       fast as the client takes it, while still reading frames), stalling the
//                       handshake (accepts TCP, never answers), never reading. A hostile viewer
//                       keeps only its newest connection open and counts every one.
//
// Independent of the client's encoder on purpose: it decodes by the frame's rules alone.
#pragma once

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Locks/ThreadSafety.hpp"

namespace platform::remoteviewer::loopback {

struct Part {
  std::uint8_t key;
  std::uint8_t type;
  std::variant<std::string, std::uint32_t, std::uint64_t> value;

  [[nodiscard]] const std::string& text() const { return std::get<std::string>(value); }
  [[nodiscard]] std::uint64_t number() const {
    if (const auto* small = std::get_if<std::uint32_t>(&value)) return *small;
    return std::get<std::uint64_t>(value);
  }
};
using Frame = std::vector<Part>;

[[nodiscard]] inline const Part* findPart(const Frame& frame, std::uint8_t key) {
  for (const Part& part : frame) {
    if (part.key == key) return &part;
  }
  return nullptr;
}

[[nodiscard]] inline std::vector<std::uint8_t> partKeys(const Frame& frame) {
  std::vector<std::uint8_t> keys;
  for (const Part& part : frame) keys.push_back(part.key);
  return keys;
}

namespace details {
inline std::uint64_t readBigEndian(const std::vector<std::uint8_t>& bytes, std::size_t& offset, int size) {
  if (offset + static_cast<std::size_t>(size) > bytes.size()) throw std::runtime_error("frame cut short");
  std::uint64_t value = 0;
  for (int index = 0; index < size; ++index) value = (value << 8) | bytes[offset++];
  return value;
}
}  // namespace details

[[nodiscard]] inline Frame parseFrame(const std::vector<std::uint8_t>& bytes) {
  std::size_t offset = 0;
  const std::uint64_t length = details::readBigEndian(bytes, offset, 4);
  if (length != bytes.size() - 4) throw std::runtime_error("frame length does not match");
  const std::uint64_t count = details::readBigEndian(bytes, offset, 2);
  Frame frame;
  for (std::uint64_t index = 0; index < count; ++index) {
    Part part{static_cast<std::uint8_t>(details::readBigEndian(bytes, offset, 1)),
              static_cast<std::uint8_t>(details::readBigEndian(bytes, offset, 1)), std::uint32_t{0}};
    switch (part.type) {
      case 0: {
        const std::uint64_t size = details::readBigEndian(bytes, offset, 4);
        if (offset + size > bytes.size()) throw std::runtime_error("text cut short");
        part.value = std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
        offset += size;
        break;
      }
      case 3: part.value = static_cast<std::uint32_t>(details::readBigEndian(bytes, offset, 4)); break;
      case 4: part.value = details::readBigEndian(bytes, offset, 8); break;
      default: throw std::runtime_error("unknown part type");
    }
    frame.push_back(std::move(part));
  }
  if (offset != bytes.size()) throw std::runtime_error("bytes after the last part");
  return frame;
}

struct Certificate {
  std::string certificatePem;
  std::string privateKeyPem;
};

namespace details {
inline std::string pemText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string result(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return result;
}

// Signs a new certificate for `subjectAltName` with `issuer` (null: the certificate itself).
inline Certificate makeCertificate(const std::string& subjectAltName, bool authority, const Certificate* issuer) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  const std::string commonName = authority ? "Test authority" : subjectAltName.substr(subjectAltName.find(':') + 1);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509* issuerCertificate = certificate;
  EVP_PKEY* signingKey = key;
  if (issuer) {
    BIO* certificateBio = BIO_new_mem_buf(issuer->certificatePem.data(), static_cast<int>(issuer->certificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(issuer->privateKeyPem.data(), static_cast<int>(issuer->privateKeyPem.size()));
    issuerCertificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    signingKey = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(certificateBio);
    BIO_free(keyBio);
  }
  X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate));
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuerCertificate, certificate, nullptr, nullptr, 0);
  std::vector<std::pair<int, std::string>> extensions{{NID_basic_constraints, "critical,CA:TRUE"}};
  if (authority) {
    extensions.emplace_back(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    extensions.emplace_back(NID_subject_alt_name, subjectAltName);
    if (issuer) extensions.front().second = "critical,CA:FALSE";
  }
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
  }
  X509_sign(certificate, signingKey, EVP_sha256());
  BIO* certificateBio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(certificateBio, certificate);
  BIO* keyBio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
  if (issuer) {
    X509_free(issuerCertificate);
    EVP_PKEY_free(signingKey);
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  return {pemText(certificateBio), pemText(keyBio)};
}
}  // namespace details

// Self-signed (and its own authority, as a viewer's own certificate is).
[[nodiscard]] inline Certificate makeSelfSignedCertificate(const std::string& subjectAltName = "IP:127.0.0.1") {
  return details::makeCertificate(subjectAltName, false, nullptr);
}
[[nodiscard]] inline Certificate makeCertificateAuthority() { return details::makeCertificate("", true, nullptr); }
[[nodiscard]] inline Certificate issueCertificate(const Certificate& authority, const std::string& subjectAltName) {
  return details::makeCertificate(subjectAltName, false, &authority);
}

enum class ViewerBehaviour { wellBehaved, flooding, stallingHandshake, neverReading };

class LoopbackViewer {
 public:
  explicit LoopbackViewer(std::optional<Certificate> tls = std::nullopt,
                          ViewerBehaviour behaviour = ViewerBehaviour::wellBehaved)
      : behaviour_(behaviour) {
    // OpenSSL writes this side's close-notify with write(2): a client that already hung up
    // must not end the test process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    if (tls) tlsContext_ = makeServerContext(*tls);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackViewer() {
    stop_ = true;
    thread_.join();
    closeHeld();
    ::close(listener_);
    if (tlsContext_) SSL_CTX_free(tlsContext_);
  }
  LoopbackViewer(const LoopbackViewer&) = delete;
  LoopbackViewer& operator=(const LoopbackViewer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Waits (bounded) until at least `count` frames arrived; whether they did.
  bool waitForFrames(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return waitUntil(timeout, [&]() TARVO_REQUIRES(mutex_) { return frames_.size() >= count; });
  }
  bool waitForFailedHandshakes(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return waitUntil(timeout, [&]() TARVO_REQUIRES(mutex_) { return failedHandshakes_ >= count; });
  }
  bool waitForConnections(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return waitUntil(timeout, [&]() TARVO_REQUIRES(mutex_) { return connections_ >= count; });
  }
  // A flooding viewer: until the client took at least `count` bytes of its flood.
  bool waitForFloodedBytes(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return waitUntil(timeout, [&]() TARVO_REQUIRES(mutex_) { return floodedBytes_ >= count; });
  }
  [[nodiscard]] std::vector<Frame> frames() const {
    MutexLock lock(mutex_);
    return frames_;
  }
  [[nodiscard]] std::size_t connections() const {
    MutexLock lock(mutex_);
    return connections_;
  }
  // Closes the current connection, as a viewer that quits; waits until it is closed.
  bool dropConnection(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    {
      MutexLock lock(mutex_);
      dropRequested_ = true;
    }
    return waitUntil(timeout, [&]() TARVO_REQUIRES(mutex_) { return !dropRequested_; });
  }

 private:
  template <typename Condition>
  bool waitUntil(std::chrono::seconds timeout, Condition condition) {
    MutexLock lock(mutex_);
    return changed_.wait_for(lock, timeout, condition);
  }

  static SSL_CTX* makeServerContext(const Certificate& certificate) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    BIO* certificateBio = BIO_new_mem_buf(certificate.certificatePem.data(), static_cast<int>(certificate.certificatePem.size()));
    X509* x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    BIO* keyBio = BIO_new_mem_buf(certificate.privateKeyPem.data(), static_cast<int>(certificate.privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(context, x509);
    SSL_CTX_use_PrivateKey(context, key);
    // A flood is written again after the socket would have blocked.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    X509_free(x509);
    EVP_PKEY_free(key);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    return context;
  }

  static bool ready(int descriptor, short events) {
    pollfd entry{descriptor, events, 0};
    return ::poll(&entry, 1, 20) > 0;
  }

  // `change` is declared TARVO_REQUIRES(mutex_): a counter passed by reference would be unchecked.
  template <typename Change>
  void count(Change change) {
    MutexLock lock(mutex_);
    change();
    changed_.notify_all();
  }

  void serve() {
    while (!stop_) {
      if (!ready(listener_, POLLIN)) {
        acknowledgeDrop();
        continue;
      }
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      count([this]() TARVO_REQUIRES(mutex_) { ++connections_; });
      if (behaviour_ == ViewerBehaviour::stallingHandshake) {
        hold(connection, nullptr);
        continue;
      }
      SSL* ssl = nullptr;
      if (tlsContext_) {
        ssl = SSL_new(tlsContext_);
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) != 1) {
          SSL_free(ssl);
          ::close(connection);
          ERR_clear_error();
          count([this]() TARVO_REQUIRES(mutex_) { ++failedHandshakes_; });
          continue;
        }
      }
      if (behaviour_ == ViewerBehaviour::neverReading) {
        hold(connection, ssl);
        continue;
      }
      serveConnection(connection, ssl);
      if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      ::close(connection);
      acknowledgeDrop();
    }
  }

  // A hostile viewer keeps its newest connection open, as it is, and lets the older go.
  void hold(int connection, SSL* ssl) {
    closeHeld();
    heldConnection_ = connection;
    heldSsl_ = ssl;
  }
  void closeHeld() {
    if (heldSsl_) SSL_free(heldSsl_);
    if (heldConnection_ >= 0) ::close(heldConnection_);
    heldSsl_ = nullptr;
    heldConnection_ = -1;
  }

  void acknowledgeDrop() {
    MutexLock lock(mutex_);
    if (dropRequested_) {
      dropRequested_ = false;
      changed_.notify_all();
    }
  }

  // Reads frames until the client hangs up, a drop is asked for or the viewer stops; a
  // flooding viewer also writes whenever the socket takes more.
  void serveConnection(int connection, SSL* ssl) {
    std::vector<std::uint8_t> buffer;
    std::array<std::uint8_t, 4096> chunk{};
    static const std::vector<std::uint8_t> flood(16384, 0x5A);
    const bool flooding = behaviour_ == ViewerBehaviour::flooding;
    while (!stop_) {
      {
        MutexLock lock(mutex_);
        if (dropRequested_) return;
      }
      pollfd entry{connection, static_cast<short>(POLLIN | (flooding ? POLLOUT : 0)), 0};
      const bool pending = ssl && SSL_pending(ssl) > 0;
      if (!pending && ::poll(&entry, 1, 20) <= 0) continue;
      if (flooding && (entry.revents & POLLOUT) != 0) {
        const long sent = ssl ? SSL_write(ssl, flood.data(), static_cast<int>(flood.size()))
                              : ::send(connection, flood.data(), flood.size(), MSG_DONTWAIT);
        if (sent > 0) {
          MutexLock lock(mutex_);
          floodedBytes_ += static_cast<std::size_t>(sent);
          changed_.notify_all();
        } else if (ssl) {
          const int error = SSL_get_error(ssl, static_cast<int>(sent));
          if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
          return;
        }
      }
      if (!pending && (entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const long received = ssl ? SSL_read(ssl, chunk.data(), static_cast<int>(chunk.size()))
                                : ::recv(connection, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (received <= 0) {
        if (ssl && SSL_get_error(ssl, static_cast<int>(received)) == SSL_ERROR_WANT_READ) continue;
        if (!ssl && received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return;
      }
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + received);
      while (buffer.size() >= 4) {
        const std::size_t length = (std::size_t{buffer[0]} << 24) | (std::size_t{buffer[1]} << 16) |
                                   (std::size_t{buffer[2]} << 8) | buffer[3];
        if (buffer.size() < length + 4) break;
        std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length + 4));
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length + 4));
        Frame frame = parseFrame(bytes);
        MutexLock lock(mutex_);
        frames_.push_back(std::move(frame));
        changed_.notify_all();
      }
    }
  }

  const ViewerBehaviour behaviour_;
  SSL_CTX* tlsContext_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  int heldConnection_ = -1;     // the serving thread's, then the destructor's
  SSL* heldSsl_ = nullptr;      // the serving thread's, then the destructor's
  mutable Mutex mutex_;
  std::condition_variable_any changed_;  // any: it waits on the annotated Mutex
  std::vector<Frame> frames_ TARVO_GUARDED_BY(mutex_);
  std::size_t connections_ TARVO_GUARDED_BY(mutex_) = 0;
  std::size_t failedHandshakes_ TARVO_GUARDED_BY(mutex_) = 0;
  std::size_t floodedBytes_ TARVO_GUARDED_BY(mutex_) = 0;
  bool dropRequested_ TARVO_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace platform::remoteviewer::loopback
