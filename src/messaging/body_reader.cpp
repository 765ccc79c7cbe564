/*
 * Reads numbers from the body in the message's byte order; a field running past the body reads as
 * the bytes present.
 */
#include "body_reader.h"

#include <algorithm>

#include "giop_header.h"

namespace vorlane {

std::uint32_t BodyReader::FromBytes(ByteView bytes) const {
  return ReadNumber(bytes, littleEndian_);
}

std::uint32_t BodyReader::Number(std::size_t offset, std::size_t width) const {
  if (width == 0 || width > 4 || offset >= body_.size()) return 0;
  return FromBytes(body_.subspan(offset, std::min(width, body_.size() - offset)));
}

std::uint32_t BodyReader::LastULong() const {
  const std::size_t n = std::min<std::size_t>(4, body_.size());
  // An empty body gives n = 0, reading 0.
  return FromBytes(body_.subspan(body_.size() - n, n));
}

}  // namespace vorlane
