// The 12-byte GIOP message header. Its numbers, like every number on the
// wire, are read by the reading family of bytes.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bytes.h"

namespace vorlane {

inline constexpr std::string_view kGiopMagic = "GIOP";
inline constexpr std::size_t kGiopHeaderSize = 12;
// Offsets inside the header.
inline constexpr std::size_t kGiopVersionMajorOffset = 4;
inline constexpr std::size_t kGiopVersionMinorOffset = 5;
inline constexpr std::size_t kGiopFlagsOffset = 6;
inline constexpr std::size_t kGiopMessageTypeOffset = 7;
inline constexpr std::size_t kGiopSizeOffset = 8;
// Flag bits.
inline constexpr std::uint8_t kGiopLittleEndianFlag = 0x01;
inline constexpr std::uint8_t kGiopMoreFragmentsFlag = 0x02;

enum class GiopMessageType : std::uint8_t {
  Request = 0,
  Reply = 1,
  CancelRequest = 2,
  LocateRequest = 3,
  LocateReply = 4,
  CloseConnection = 5,
  MessageError = 6,
  Fragment = 7,
};
inline constexpr std::uint8_t kGiopLastMessageType = 7;

struct GiopHeader {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t flags = 0;
  std::uint8_t messageType = 0;  // raw: a peer may send any value
  std::uint32_t size = 0;        // bytes after the header

  bool littleEndian() const { return (flags & kGiopLittleEndianFlag) != 0; }
  bool moreFragments() const { return (flags & kGiopMoreFragmentsFlag) != 0; }
  bool IsVersion11() const { return major == 1 && minor == 1; }
  bool Is(GiopMessageType type) const { return messageType == static_cast<std::uint8_t>(type); }
};

// The message header; nullopt when the bytes do not start with the magic or
// hold fewer than kGiopHeaderSize bytes.
std::optional<GiopHeader> ReadGiopHeader(ByteView message);

// Writes the size field of a big-endian message: the bytes after the header.
void WriteGiopSize(ByteString& message);

}  // namespace vorlane
