// The operations the console sends, one row each: the only list of them.
// The reply reading, the session core, the inspector and vorlanectl's steps
// all find an operation here, by its id or by the request id the device
// echoes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "messaging/body_reader.h"
#include "messaging/cdr_layout.h"
#include "messaging/giop_request.h"

namespace vorlane {

struct ReplyEffect;
struct SessionRecord;

// One per operation, named as the device names the operation.
enum class OperationId {
  LogOn,
  LogOff,
  GbePortMode,
  InputFindTss,
  OutputFindTss,
  AlternateSourcesGet,
  AlternateSourcesAdd,
  SwitchToAlternateSource,
  AlternateSourcesDelete,
  OutServiceGet,
};

// A message that may answer a request of the console but holds no answer to
// apply: an exception reply, or one the console cannot read (fragmented,
// its header cut short, another GIOP version, MessageError, ...).
struct NoAnswer {
  // The answered request's operation; nullopt when the message's request id
  // cannot be read, so that it may answer any request still waiting.
  std::optional<OperationId> operation;
  // An exception reply: the device refused the request. Otherwise the
  // answer could not be read.
  bool refused = false;
};

// Applies a NO_EXCEPTION reply's result to the session.
using ReplyApplier = ReplyEffect (*)(const BodyReader& body, SessionRecord& session);

struct OperationRow {
  OperationId id;
  RequestId requestId;       // sent and echoed; one operation per id
  std::string_view wireName;  // the operation name sent (the first version's, for the output service query)
  std::string_view caption;   // what the reply-command label shows
  Layout arguments;           // empty: the logon buttons' own layouts
  Layout result;
  ReplyApplier apply;
};

// Every row, in OperationId order.
std::span<const OperationRow> Operations();

// Caption for a reply whose request id is in no row.
inline constexpr std::string_view kUnknownReplyCaption = "Else";

const OperationRow& RowOf(OperationId id);
// The row of a request id, nullptr for an id in no row.
const OperationRow* FindOperation(const RequestId& requestId);

}  // namespace vorlane
