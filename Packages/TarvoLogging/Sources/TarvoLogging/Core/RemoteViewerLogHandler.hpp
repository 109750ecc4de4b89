// RemoteViewerLogHandler: hands every record to the remote log viewer client.
//
//   RemoteViewerLogHandler           a shared (reference) handler: copies of a logger hold the
//                                    same object. Its own metadata and level are the
//                                    LogHandlerBase's, so they may be changed while another
//                                    thread logs.
//   RemoteViewerLogHandler::Options  an option set over the client's 32-bit options word.
//   viewerLevel(level)               the client's integer level of a facade level.
//
// A record goes to the client's shared logger with the domain from "category" of the chosen
// metadata, the client level, and message, file, line and function as received. There is no
// level test: logLevel is stored, never consulted.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "TarvoLogging/Core/Facade.hpp"

namespace TarvoLogging {

// The option set of the client's options word (bits: see RemoteViewer/RemoteViewer.hpp).
struct RemoteViewerOptions {
  std::uint32_t rawValue = 0;

  static const RemoteViewerOptions logToConsole;
  static const RemoteViewerOptions bufferUntilConnected;
  static const RemoteViewerOptions browseServices;
  static const RemoteViewerOptions localDomainOnly;
  static const RemoteViewerOptions secureConnection;
  static const RemoteViewerOptions captureConsole;
  static const RemoteViewerOptions peerToPeer;

  constexpr RemoteViewerOptions() = default;
  constexpr explicit RemoteViewerOptions(std::uint32_t raw) : rawValue(raw) {}
  constexpr RemoteViewerOptions(std::initializer_list<RemoteViewerOptions> options) {
    for (const RemoteViewerOptions option : options) rawValue |= option.rawValue;
  }
  // From a signed integer; the caller passes 0 ... 4294967295 (anything else stops the process).
  [[nodiscard]] static RemoteViewerOptions fromInteger(long long value);

  [[nodiscard]] constexpr RemoteViewerOptions unionWith(RemoteViewerOptions other) const {
    return RemoteViewerOptions(rawValue | other.rawValue);
  }
  [[nodiscard]] constexpr RemoteViewerOptions intersection(RemoteViewerOptions other) const {
    return RemoteViewerOptions(rawValue & other.rawValue);
  }
  [[nodiscard]] constexpr RemoteViewerOptions symmetricDifference(RemoteViewerOptions other) const {
    return RemoteViewerOptions(rawValue ^ other.rawValue);
  }
  [[nodiscard]] constexpr RemoteViewerOptions subtracting(RemoteViewerOptions other) const {
    return RemoteViewerOptions(rawValue & ~other.rawValue);
  }
  constexpr void formUnion(RemoteViewerOptions other) { rawValue |= other.rawValue; }
  constexpr void formIntersection(RemoteViewerOptions other) { rawValue &= other.rawValue; }
  constexpr void formSymmetricDifference(RemoteViewerOptions other) { rawValue ^= other.rawValue; }
  constexpr void subtract(RemoteViewerOptions other) { rawValue &= ~other.rawValue; }

  // Whether the member was new, and the member as it now stands in the set.
  constexpr std::pair<bool, RemoteViewerOptions> insert(RemoteViewerOptions member) {
    if (contains(member)) return {false, intersection(member)};
    formUnion(member);
    return {true, member};
  }
  // The part of the member that was present, absent when none was.
  constexpr std::optional<RemoteViewerOptions> remove(RemoteViewerOptions member) {
    const RemoteViewerOptions present = intersection(member);
    subtract(member);
    return present.isEmpty() ? std::nullopt : std::optional(present);
  }
  constexpr std::optional<RemoteViewerOptions> update(RemoteViewerOptions member) {
    const RemoteViewerOptions present = intersection(member);
    formUnion(member);
    return present.isEmpty() ? std::nullopt : std::optional(present);
  }

  [[nodiscard]] constexpr bool contains(RemoteViewerOptions member) const {
    return (rawValue & member.rawValue) == member.rawValue;
  }
  [[nodiscard]] constexpr bool isSubset(RemoteViewerOptions other) const { return intersection(other) == *this; }
  [[nodiscard]] constexpr bool isSuperset(RemoteViewerOptions other) const { return other.isSubset(*this); }
  [[nodiscard]] constexpr bool isDisjoint(RemoteViewerOptions other) const { return intersection(other).isEmpty(); }
  [[nodiscard]] constexpr bool isEmpty() const { return rawValue == 0; }

  friend constexpr bool operator==(RemoteViewerOptions, RemoteViewerOptions) = default;
};

inline constexpr RemoteViewerOptions RemoteViewerOptions::logToConsole{1};
inline constexpr RemoteViewerOptions RemoteViewerOptions::bufferUntilConnected{2};
inline constexpr RemoteViewerOptions RemoteViewerOptions::browseServices{4};
inline constexpr RemoteViewerOptions RemoteViewerOptions::localDomainOnly{8};
inline constexpr RemoteViewerOptions RemoteViewerOptions::secureConnection{16};
inline constexpr RemoteViewerOptions RemoteViewerOptions::captureConsole{32};
inline constexpr RemoteViewerOptions RemoteViewerOptions::peerToPeer{64};

// trace 5, debug 4, info 3, notice 2, warning 1, error 0, critical 7 (a level of its own).
[[nodiscard]] int viewerLevel(Level level);

class RemoteViewerLogHandler final : public LogHandlerBase,
                                     public std::enable_shared_from_this<RemoteViewerLogHandler> {
 public:
  using Options = RemoteViewerOptions;

  // Empty metadata, level info. Then, in this order: a given options word is set on the
  // client's default logger, a given limit becomes its cap on queued records. An absent
  // argument leaves that client setting as it is.
  [[nodiscard]] static std::shared_ptr<RemoteViewerLogHandler> make(std::optional<Options> options = std::nullopt,
                                                                    std::optional<long> bufferLimit = std::nullopt);

  // A reference type: every copy is this very object.
  [[nodiscard]] std::shared_ptr<LogHandler> copy() const override;

 private:
  RemoteViewerLogHandler() = default;

  // The source is not used.
  void receive(const LogRecord& record) const override;
};

}  // namespace TarvoLogging
