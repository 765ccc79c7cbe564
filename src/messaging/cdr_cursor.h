// Sequential CDR reader over a whole GIOP message for the header walks:
// offsets count from the message start, which is what GIOP 1.1 aligns to.
// Numbers are read by the one rule of ReadNumberAt (bytes.h); a header is
// only sound when each of its fields is whole, so a field cut short or
// missing is nullopt here and the cursor stays where it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytes.h"

namespace vorlane {

class CdrCursor {
 public:
  // A start beyond the end leaves nothing to read.
  CdrCursor(ByteView message, std::size_t offset, bool littleEndian)
      : message_(offset <= message.size() ? message : ByteView{}),
        offset_(offset <= message.size() ? offset : 0),
        littleEndian_(littleEndian) {}

  std::optional<std::uint32_t> ULong() {
    const std::size_t start = offset_;
    if (!Align(4)) return std::nullopt;
    std::optional<std::uint32_t> value = Whole(4);
    if (!value) offset_ = start;
    return value;
  }

  std::optional<std::uint8_t> Octet() {
    const std::optional<std::uint32_t> value = Whole(1);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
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
  // The number of `width` bytes here when the message holds all of them.
  std::optional<std::uint32_t> Whole(std::size_t width) {
    const NumberRead read = ReadNumberAt(message_, offset_, width, littleEndian_);
    if (!read.Whole()) return std::nullopt;
    offset_ += width;
    return read.value;
  }

  ByteView message_;
  std::size_t offset_;
  bool littleEndian_;
};

}  // namespace vorlane
