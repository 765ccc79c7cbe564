// Sequential CDR reader over a whole GIOP message: offsets count from the
// message start, which is what GIOP 1.1 aligns to. Never reads outside the
// message: a field that does not fit is nullopt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytes.h"
#include "giop_header.h"

namespace vorlane {

class CdrCursor {
 public:
  // A start beyond the end leaves nothing to read.
  CdrCursor(ByteView message, std::size_t offset, bool littleEndian)
      : message_(offset <= message.size() ? message : ByteView{}),
        offset_(offset <= message.size() ? offset : 0),
        littleEndian_(littleEndian) {}

  std::optional<std::uint32_t> ULong() {
    if (!Align(4) || message_.size() - offset_ < 4) return std::nullopt;
    const std::uint32_t value = ReadNumber(message_.subspan(offset_, 4), littleEndian_);
    offset_ += 4;
    return value;
  }

  std::optional<std::uint8_t> Octet() {
    if (offset_ >= message_.size()) return std::nullopt;
    return message_[offset_++];
  }

  // Steps over `count` octets; false when fewer remain.
  bool Skip(std::uint32_t count) {
    if (message_.size() - offset_ < count) return false;
    offset_ += count;
    return true;
  }

  std::optional<ByteView> Octets(std::uint32_t count) {
    const std::size_t at = offset_;
    if (!Skip(count)) return std::nullopt;
    return message_.subspan(at, count);
  }

  // Moves to the next multiple of `boundary`; false past the end.
  bool Align(std::size_t boundary) {
    const std::size_t aligned = (offset_ + boundary - 1) / boundary * boundary;
    if (aligned > message_.size()) return false;
    offset_ = aligned;
    return true;
  }

  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return message_.size() - offset_; }

 private:
  ByteView message_;
  std::size_t offset_;
  bool littleEndian_;
};

}  // namespace vorlane
