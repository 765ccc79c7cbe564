// Read-only view of a request or reply body inside its GIOP message, in the
// byte order the message's flags declare. Numbers are read by the one rule
// of ReadNumberAt (bytes.h): a field that runs past the end of the body
// reads as the bytes present, 0 when there are none.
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

  // Unsigned number of `width` (1..4) bytes at body offset `offset`, and how
  // many of its bytes the body holds.
  NumberRead Read(std::size_t offset, std::size_t width) const {
    return ReadNumberAt(body_, offset, width, littleEndian_);
  }
  std::uint32_t Number(std::size_t offset, std::size_t width) const { return Read(offset, width).value; }
  std::uint16_t UShort(std::size_t offset) const {
    return static_cast<std::uint16_t>(Number(offset, 2));
  }
  std::uint32_t ULong(std::size_t offset) const { return Number(offset, 4); }
  // The last 4 bytes of the body as a number: the ULong that ends the body,
  // or, in a body shorter than 4 bytes, the one at its start, cut short.
  NumberRead ReadLastULong() const { return Read(body_.size() < 4 ? 0 : body_.size() - 4, 4); }
  std::uint32_t LastULong() const { return ReadLastULong().value; }

 private:
  ByteView message_;
  ByteView body_;
  std::size_t bodyOffset_ = 0;
  bool littleEndian_ = false;
};

}  // namespace vorlane
