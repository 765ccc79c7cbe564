// The operations the console sends, one row each: the only list of them.
// The reply reading, the session core, the inspector and vorlanectl's steps
// all find an operation here, by its id or by the request id the device
// echoes.
#pragma once

#include <cstddef>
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
