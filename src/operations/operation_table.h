// The operations the console sends, one row each, and their buttons: the
// only list of them. Each unit states its own rows (its operation row with
// the request id, and the rows of the buttons that send it); this table
// puts them in order. The reply reading, the session core, the inspector,
// the window's buttons and vorlanectl's steps all find an operation here,
// by its id, by the request id the device echoes, or by its button.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "field_table.h"
#include "messaging/body_reader.h"
#include "messaging/bytes.h"
#include "messaging/cdr_layout.h"
#include "messaging/giop_request.h"
#include "messaging/operator_message.h"
#include "step_report.h"

namespace vorlane {

struct ReplyEffect;
struct SessionRecord;

struct Request {
  ByteString wire;   // the bytes to send
  ByteString shown;  // the bytes to dump into the transmit pane
  RequestId id{};    // the request id in `wire`, which the device's reply echoes
};

// What a press hands back: a refusal to show, or a request to send.
using Outcome = std::variant<OperatorMessage, Request>;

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

// What vorlanectl's step word takes after it.
enum class StepArgument {
  None,
  Index,          // switch N: the button's index, first..last
  OptionalIndex,  // query [V]: first when left out
  Source,         // switch-to ID | switch-to added (vorlanectl finds the index)
};

// One button of the window, or one group of a control array, and the step
// of vorlanectl that presses it.
struct ButtonRow {
  OperationId operation{};      // what it sends; its reply answers the step
  std::string_view objectName = {};  // the window's button, or its control array's name;
                                // empty: a step of vorlanectl only
  bool array = false;           // buttons objectName_first .. objectName_last
  std::size_t first = 0;        // the indexes it presses (0 for a lone button)
  std::size_t last = 0;
  std::string_view word = {};    // the step as typed on vorlanectl's command line
  std::string_view description = {};  // for --help and the manual page
  StepArgument argument = StepArgument::None;
  // The press: checks the fields and the session, updates the session and
  // answers with the refusal or the request. `index` is within first..last.
  Outcome (*press)(SessionRecord& session, const FieldTexts& fields, std::size_t index) = nullptr;
  // What the step reports after its reply; nullptr: the reply's result
  // fields, read by the operation's result layout.
  StepReport (*values)(const SessionRecord& session, std::size_t index) = nullptr;
  // The operations whose replies the press reads: after one of them,
  // vorlanectl's --dry-run cannot check it.
  std::span<const OperationId> needs = {};
  // The operation name each index sends, where it is not the row's.
  std::span<const std::string_view> wireNames = {};
};

struct OperationRow {
  OperationId id;
  RequestId requestId;       // sent and echoed; one operation per id
  std::string_view wireName;  // the operation name sent (the first version's, for the output service query)
  std::string_view caption;   // what the reply-command label shows
  Layout arguments;           // empty: the logon buttons' own layouts
  Layout result;
  ReplyApplier apply;
  std::span<const ButtonRow> buttons = {};  // what sends it; none: nothing yet
  // The request of the latest accepted press went out (the session keeps
  // what the press left for this); nullptr: nothing to do.
  void (*sent)(SessionRecord& session) = nullptr;
};

// Every row, in OperationId order.
std::span<const OperationRow> Operations();

// Every button row, operation by operation, each operation's in its order.
std::span<const ButtonRow> Buttons();
// The button row of a window button: objectName and, for a control array,
// the index; a name or index in no row throws std::out_of_range (a wiring
// fault).
const ButtonRow& ButtonOf(std::string_view objectName, std::size_t index = 0);
// The operation name a press of `button` at `index` sends.
std::string_view WireNameOf(const ButtonRow& button, std::size_t index);

// Caption for a reply whose request id is in no row.
inline constexpr std::string_view kUnknownReplyCaption = "Else";

const OperationRow& RowOf(OperationId id);
// The row of a request id, nullptr for an id in no row.
const OperationRow* FindOperation(const RequestId& requestId);

}  // namespace vorlane
