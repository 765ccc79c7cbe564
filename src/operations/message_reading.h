// One reading of a message down to its operation: the GIOP header, the
// Request or Reply header, the request id and the operation's row and
// caption. The reply reception, the traffic log and the inspector all start
// from it, so they agree on what a message is.
#pragma once

#include <optional>
#include <string_view>

#include "messaging/body_reader.h"
#include "messaging/bytes.h"
#include "messaging/giop_header.h"
#include "messaging/giop_reply.h"
#include "messaging/giop_request_header.h"
#include "operation_table.h"

namespace vorlane {

struct MessageReading {
  std::optional<GiopHeader> giop;        // nullopt: not a GIOP message
  std::optional<RequestHeader> request;  // a GIOP 1.1 Request whose header reads
  std::optional<ReplyHeader> reply;      // a GIOP 1.1 Reply, not fragmented, whose header reads
  std::optional<RequestId> requestId;    // of either
  const OperationRow* operation = nullptr;  // the request id's row, if any
  std::string_view caption;              // with a request id: the row's, "Else" for no row
  BodyReader body;                       // the body after either header

  bool Version11() const { return giop && giop->IsVersion11(); }
};

MessageReading ReadMessage(ByteView message);

}  // namespace vorlane
