// Read-only view of a reply body inside its GIOP message, in the byte order
// the message's flags declare. Never reads outside the buffer: a field that
// runs past the end reads as the bytes present, 0 when there are none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"

namespace vorlane {

class BodyReader {
 public:
  BodyReader() = default;
  // message: the whole GIOP message; bodyOffset: where the body starts in it.
  BodyReader(ByteView message, std::size_t bodyOffset, bool littleEndian)
      : message_(message),
        body_(bodyOffset <= message.size() ? message.subspan(bodyOffset) : ByteView{}),
        bodyOffset_(bodyOffset),
        littleEndian_(littleEndian) {}

  ByteView message() const { return message_; }
  ByteView body() const { return body_; }
  std::size_t size() const { return body_.size(); }
  std::size_t bodyOffset() const { return bodyOffset_; }
  bool littleEndian() const { return littleEndian_; }

  // Unsigned number of `width` (1..4) bytes at body offset `offset`.
  std::uint32_t Number(std::size_t offset, std::size_t width) const;
  std::uint16_t UShort(std::size_t offset) const {
    return static_cast<std::uint16_t>(Number(offset, 2));
  }
  std::uint32_t ULong(std::size_t offset) const { return Number(offset, 4); }
  // The last 4 bytes of the body (the whole body when shorter) as a number.
  std::uint32_t LastULong() const;

 private:
  std::uint32_t FromBytes(ByteView bytes) const;

  ByteView message_;
  ByteView body_;
  std::size_t bodyOffset_ = 0;
  bool littleEndian_ = false;
};

}  // namespace vorlane
