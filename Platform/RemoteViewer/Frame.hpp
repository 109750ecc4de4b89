// The frame in which one log record reaches the viewer.
//
//   LogRecord     the stamped record: sequence number, time of day, thread, domain, level,
//                 file, line, function, message.
//   encodeFrame   the record's bytes: a 4-byte big-endian length of what follows, a 2-byte
//                 big-endian count of parts, then the parts (key byte, type byte, value).
//                 Text (type 0): 4-byte big-endian length and UTF-8 bytes; 32-bit integer
//                 (type 3): 4 bytes big-endian; 64-bit integer (type 4): 8 bytes big-endian
//                 with the value in the low 4 bytes.
//
// Parts in order, each with its key: sequence number 10 (left out when 0), seconds 1,
// microseconds 3 (left out when absent), thread 4 (text, or a 64-bit identifier), record
// kind 0 (always 0), domain 5 (left out when empty), level 6 (left out when 0), file 11,
// line 12 (left out when 0), function 13, message 7.
//
// Pure functions and values: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::remoteviewer {

struct LogRecord {
  std::uint32_t sequenceNumber = 0;
  std::uint32_t seconds = 0;
  std::optional<std::uint32_t> microseconds;
  std::variant<std::string, std::uint32_t> thread;  // a name, else the thread's identifier
  std::string domain;
  std::int32_t level = 0;
  std::string file;
  std::int32_t line = 0;
  std::string function;
  std::string message;
};

namespace PartKey {
inline constexpr std::uint8_t recordKind = 0, seconds = 1, microseconds = 3, thread = 4, domain = 5, level = 6,
                              message = 7, sequenceNumber = 10, file = 11, line = 12, function = 13;
}
namespace PartType {
inline constexpr std::uint8_t text = 0, integer32 = 3, integer64 = 4;
}
inline constexpr std::uint32_t logRecordKind = 0;

[[nodiscard]] std::vector<std::uint8_t> encodeFrame(const LogRecord& record);

}  // namespace platform::remoteviewer
