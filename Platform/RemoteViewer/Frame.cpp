/*
 * Turns one log record into a length-prefixed frame of keyed parts. FrameWriter appends each part
 * to a buffer that starts with a 6-byte placeholder and counts the parts as it goes. finish() then
 * writes the total length and the part count into that placeholder and hands back the buffer, so
 * it must come after the last part. encodeFrame writes the parts in a fixed order and leaves out
 * fields that are zero, empty or absent.
 */
#include "RemoteViewer/Frame.hpp"

#include <limits>

namespace platform::remoteviewer {

namespace {

class FrameWriter {
 public:
  FrameWriter() { bytes_.resize(6); }  // length and part count, filled in by finish()

  void text(std::uint8_t key, const std::string& value) {
    // A text longer than the length field can say is cut, never sent with a wrong length.
    const std::size_t length = std::min<std::size_t>(value.size(), std::numeric_limits<std::uint32_t>::max() - 64);
    header(key, PartType::text);
    bigEndian(static_cast<std::uint32_t>(length), 4);
    bytes_.insert(bytes_.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
  }
  void integer32(std::uint8_t key, std::uint32_t value) {
    header(key, PartType::integer32);
    bigEndian(value, 4);
  }
  // The value fills only the low 4 bytes and the high 4 are always zero, so 5 becomes 00 00 00 00
  // 00 00 00 05.
  void integer64(std::uint8_t key, std::uint32_t value) {
    header(key, PartType::integer64);
    bigEndian(0, 4);
    bigEndian(value, 4);
  }

  // Rvalue-qualified: the buffer is moved out, so the writer is spent afterwards.
  std::vector<std::uint8_t> finish() && {
    // The length leaves out its own 4 bytes but keeps the part count: a single integer32 part
    // gives 12 bytes, so 8 is written.
    const auto length = static_cast<std::uint32_t>(bytes_.size() - 4);
    for (int index = 0; index < 4; ++index) bytes_[index] = static_cast<std::uint8_t>(length >> (24 - 8 * index));
    bytes_[4] = static_cast<std::uint8_t>(parts_ >> 8);
    bytes_[5] = static_cast<std::uint8_t>(parts_);
    return std::move(bytes_);
  }

 private:
  void header(std::uint8_t key, std::uint8_t type) {
    bytes_.push_back(key);
    bytes_.push_back(type);
    ++parts_;
  }
  // Writes the low `size` bytes, most significant first: 0x01020304 becomes 01 02 03 04.
  void bigEndian(std::uint32_t value, int size) {
    for (int index = size - 1; index >= 0; --index) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
  }

  std::vector<std::uint8_t> bytes_;
  std::uint16_t parts_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encodeFrame(const LogRecord& record) {
  FrameWriter writer;
  if (record.sequenceNumber != 0) writer.integer32(PartKey::sequenceNumber, record.sequenceNumber);
  writer.integer64(PartKey::seconds, record.seconds);
  if (record.microseconds) writer.integer64(PartKey::microseconds, *record.microseconds);
  if (const auto* name = std::get_if<std::string>(&record.thread)) {
    writer.text(PartKey::thread, *name);
  } else {
    writer.integer64(PartKey::thread, std::get<std::uint32_t>(record.thread));
  }
  writer.integer32(PartKey::recordKind, logRecordKind);
  if (!record.domain.empty()) writer.text(PartKey::domain, record.domain);
  // A signed level is cast to unsigned, so -1 becomes FF FF FF FF in the low bytes.
  if (record.level != 0) writer.integer64(PartKey::level, static_cast<std::uint32_t>(record.level));
  writer.text(PartKey::file, record.file);
  if (record.line != 0) writer.integer64(PartKey::line, static_cast<std::uint32_t>(record.line));
  writer.text(PartKey::function, record.function);
  writer.text(PartKey::message, record.message);
  return std::move(writer).finish();
}

}  // namespace platform::remoteviewer
