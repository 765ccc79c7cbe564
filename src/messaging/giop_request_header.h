// Reading a GIOP 1.1 Request header back: what the console sent, as a
// reader of the wire sees it. Offsets count from the first byte of the
// message; numbers are read in the byte order the flags declare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "giop_reply.h"
#include "giop_request.h"

namespace vorlane {

struct ServiceContext {
  std::uint32_t id = 0;
  MessageRange idRange;
  MessageRange lengthRange;
  MessageRange data;  // the context data, after its length
};

// The service context list that opens both the Request and the Reply
// header, at message offset 12. nullopt when it runs past the end.
struct ServiceContextList {
  MessageRange countRange;
  std::vector<ServiceContext> contexts;
  std::size_t end = 0;  // first byte after the list
};
std::optional<ServiceContextList> ReadServiceContexts(ByteView message, bool littleEndian);

struct RequestHeader {
  ServiceContextList serviceContexts;
  RequestId requestId{};  // as the big-endian number's bytes, like the table
  MessageRange requestIdRange;
  bool responseExpected = false;
  MessageRange responseExpectedRange;
  MessageRange reservedRange;
  MessageRange objectKeyLengthRange;
  MessageRange objectKey;  // the key bytes
  MessageRange operationLengthRange;
  MessageRange operation;    // the name's bytes, terminating zero included
  std::string operationName;  // without the terminating zero
  MessageRange principalLengthRange;
  MessageRange principal;
  std::size_t bodyOffset = 0;  // the arguments start here
};

// The GIOP 1.1 Request header after the 12-byte message header: service
// contexts, request id, response expected, three reserved octets, object
// key, operation, requesting principal. nullopt when any of it runs past the
// end of the message.
std::optional<RequestHeader> ParseRequestHeader(ByteView message, bool littleEndian);

}  // namespace vorlane
