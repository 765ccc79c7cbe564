/*
 * Reads the fixed 12-byte GIOP header out of a message, and writes the size field into a message
 * the console builds, both at the offsets giop_header.h defines.
 */
#include "giop_header.h"

#include <algorithm>

namespace vorlane {

std::optional<GiopHeader> ReadGiopHeader(ByteView message) {
  if (message.size() < kGiopHeaderSize || !std::equal(kGiopMagic.begin(), kGiopMagic.end(), message.begin())) {
    return std::nullopt;
  }
  GiopHeader header;
  header.major = message[kGiopVersionMajorOffset];
  header.minor = message[kGiopVersionMinorOffset];
  header.flags = message[kGiopFlagsOffset];
  header.messageType = message[kGiopMessageTypeOffset];
  // The flags are stored first because littleEndian() reads them to choose the byte order of the
  // size field.
  header.size = ReadNumber(message.subspan(kGiopSizeOffset, 4), header.littleEndian());
  return header;
}

void WriteGiopSize(ByteString& message) {
  const auto size = static_cast<std::uint32_t>(message.size() - kGiopHeaderSize);
  for (std::size_t i = 0; i < 4; ++i) {
    message[kGiopSizeOffset + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  }
}

}  // namespace vorlane
