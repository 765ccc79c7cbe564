// Reading the GIOP 1.1 messages the device sends: the Reply header and the body of an exception reply. Every
// number is read in the byte order that flags bit 0 declares, and nothing
// is ever read outside the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "body_reader.h"
#include "bytes.h"
#include "giop_header.h"
#include "giop_request.h"

namespace vorlane {

enum class ReplyStatus : std::uint32_t {
  NoException = 0,
  UserException = 1,
  SystemException = 2,
  LocationForward = 3,
};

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
// The request id alone, for a Reply whose header may break off after it (a
// fragmented reply's first piece, a header cut short): nullopt when the
// service context list or the id runs past the end of the message.
std::optional<RequestId> ReadReplyRequestId(ByteView message, bool littleEndian);

// The start of a user or system exception body (and the type id that opens
// the object reference of a location forward). A field the body is too
// short to hold is nullopt.
// Where a field lies in the message: offsets from the first byte of the
// message, so that a viewer can point at its bytes.
struct MessageRange {
  std::size_t offset = 0;
  std::size_t length = 0;
};

struct ExceptionBody {
  std::optional<std::string> repositoryId;  // raw bytes, terminating zero dropped
  std::optional<std::uint32_t> minorCode;         // system exceptions only
  std::optional<std::uint32_t> completionStatus;  // system exceptions only
  // A user exception whose first member is a string: the device's reason,
  // in words. Only read when the bytes make a whole CDR string.
  std::optional<std::string> reason;
  // Where each field read lies: length and characters for the strings.
  MessageRange repositoryIdRange;
  MessageRange minorCodeRange;
  MessageRange completionStatusRange;
  MessageRange reasonRange;
  // The first byte after the fields read.
  std::size_t end = 0;
};

ExceptionBody ReadExceptionBody(const BodyReader& body, bool systemException);

}  // namespace vorlane
