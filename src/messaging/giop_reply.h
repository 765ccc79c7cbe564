// Reading the GIOP 1.1 messages the device sends: the 12-byte message
// header, the Reply header, and the body of an exception reply. Every
// number is read in the byte order that flags bit 0 declares, and nothing
// is ever read outside the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "body_reader.h"
#include "bytes.h"
#include "giop_request.h"

namespace vorlane {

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

enum class ReplyStatus : std::uint32_t {
  NoException = 0,
  UserException = 1,
  SystemException = 2,
  LocationForward = 3,
};

struct GiopHeader {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t flags = 0;
  std::uint8_t messageType = 0;  // raw: a peer may send any value
  std::uint32_t size = 0;

  bool littleEndian() const { return (flags & 0x01) != 0; }
  bool moreFragments() const { return (flags & 0x02) != 0; }
  bool IsVersion11() const { return major == 1 && minor == 1; }
  bool Is(GiopMessageType type) const { return messageType == static_cast<std::uint8_t>(type); }
};

// The message header; nullopt when the bytes do not start with "GIOP" or
// hold fewer than 12 bytes.
std::optional<GiopHeader> ReadGiopHeader(ByteView message);

struct ReplyHeader {
  // The request id as the console sent it (the bytes of the big-endian
  // number), whatever byte order the reply uses, so it compares directly
  // with the request-id table.
  RequestId requestId{};
  std::uint32_t status = 0;
  std::size_t bodyOffset = 0;  // from the first byte of the message
};

// The GIOP 1.1 Reply header that follows the message header: the service
// context list (stepped over by its own count and lengths, each number on
// its 4-byte boundary counted from the message start), the request id and
// the reply status. nullopt when any of it runs past the end of the message.
std::optional<ReplyHeader> ParseReplyHeader(ByteView message, bool littleEndian);

// The start of a user or system exception body (and the type id that opens
// the object reference of a location forward). A field the body is too
// short to hold is nullopt.
struct ExceptionBody {
  std::optional<std::string> repositoryId;  // raw bytes, terminating zero dropped
  std::optional<std::uint32_t> minorCode;         // system exceptions only
  std::optional<std::uint32_t> completionStatus;  // system exceptions only
};

ExceptionBody ReadExceptionBody(const BodyReader& body, bool systemException);

}  // namespace vorlane
