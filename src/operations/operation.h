// What every press and every reply hands back, and the pieces the operation
// units share.
//
// A press is checked and encoded by its unit and answers with an Outcome:
//   - an OperatorMessage: the press is refused; show it, send nothing; the
//     session is as it was (except where a unit's header says a press
//     clears something before its checks), or
//   - a Request: the session has been updated; show HexDump(shown) in the
//     transmit pane and send `wire`. `shown` differs from `wire` only where
//     a password must not appear on screen.
// A reply is decoded and applied to the session by its unit and answers
// with a ReplyEffect: whether the result grid changed, and a box to show.
// Each unit states its bodies once, as layouts (messaging/cdr_layout.h),
// and its operation is one row of operation_table.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "messaging/body_reader.h"
#include "messaging/cdr_layout.h"
#include "messaging/bytes.h"
#include "messaging/giop_request.h"
#include "messaging/operator_message.h"
#include "messaging/text.h"
#include "field_table.h"
#include "operation_table.h"
#include "session_state.h"

namespace vorlane {

struct ReplyEffect {
  bool gridChanged = false;
  std::optional<OperatorMessage> message;
};

// Everything a session keeps, and so all a reply may change: the values
// operations leave each other and the grid's texts. Session owns one.
struct SessionRecord {
  SessionValues state;
  ResultGrid grid;
};

// ---- shared by the units -------------------------------------------------

// The apply of a reply that carries nothing the console reads.
ReplyEffect NoEffect(const BodyReader& body, SessionRecord& session);

// Check messages more than one button shows.
inline constexpr std::string_view kNoValidOutputIndex =
    "No valid output transport index received.  Please use IPS_FindTSs above first";

// A field value as the wire sees it: the number the text starts with,
// rounded half to even (infinite when the text's number is too large).
double RoundedValue(WindowTextView text);

// The ordered checks of a button: each failing check replaces the message,
// so the last failing one is what the operator sees.
class CheckMessages {
 public:
  void FailIf(bool failed, std::string_view message) {
    if (failed) message_ = message;
  }
  bool Failed() const { return !message_.empty(); }
  OperatorMessage ToMessage() const { return {std::string(kErrorTitle), message_}; }

 private:
  std::string message_;
};

OperatorMessage ErrorMessage(std::string text);
// A field that holds a character outside ISO 8859-1 cannot be sent as typed.
OperatorMessage NotLatin1(std::string_view field);
// A value (or the port index a port field gives) outside its wire field.
OperatorMessage OutOfRange(std::string_view field, std::string_view what, double max);

// The 12-byte output service selector that every request about an output
// service starts with.
struct OutputSelector {
  std::uint32_t outBoard = 0;
  std::uint32_t outPortIndex = 0;
  std::uint32_t outTransportIndex = 0;
  std::uint32_t outProgram = 0;
};
inline constexpr std::array<Field<OutputSelector>, 5> kOutputSelectorFields = {{
    {.field = {.name = "Output service selector", .type = CdrType::Group, .abbrev = "vorlane.selector",
               .blurb = "The output service the request is about", .members = 4,
               .summary = "board {0}, port index {1}, transport index {2}, program {3}"}},
    {.field = {.name = "Output board", .type = CdrType::UShort, .abbrev = "vorlane.selector.board",
               .blurb = "The output service's board"},
     .number = &OutputSelector::outBoard},
    {.field = {.name = "Output port index", .type = CdrType::UShort, .abbrev = "vorlane.selector.port_index",
               .blurb = "The output service's port, counted from 0"},
     .number = &OutputSelector::outPortIndex},
    {.field = {.name = "Output transport index", .type = CdrType::ULong, .abbrev = "vorlane.selector.transport_index",
               .blurb = "The output service's transport index"},
     .number = &OutputSelector::outTransportIndex},
    {.field = {.name = "Output program", .type = CdrType::ULong, .abbrev = "vorlane.selector.program",
               .blurb = "The output service's program number"},
     .number = &OutputSelector::outProgram},
}};

// The selector from the session state: OutBoard, OutPort, OutTransportIndex,
// OutProgram. Needs a received output transport index; refuses stored
// values that do not fit the wire (and then leaves `selector` alone).
std::optional<OperatorMessage> FillOutputSelector(const SessionValues& state, OutputSelector& selector);

// A whole request to one of the device's keys: the operation name gets its
// terminating zero and the zero bytes that put the body on a 4-byte boundary.
ByteString FrameRequest(const RequestId& id, ByteView objectKey, std::string_view operation,
                        ByteView body, bool withCodeSets = false);
// The same for the device control key, the key nearly every operation uses.
Request ControlRequest(const RequestId& id, std::string_view operation, ByteView body);
// Where the body of a request of `row` to `objectKey` starts in the message.
std::size_t BodyOffset(const OperationRow& row, ByteView objectKey, bool withCodeSets = false);

// The request of an operation to the device control key, its body encoded
// from `arguments` by its layout.
template <class T, std::size_t N>
Request ControlRequest(OperationId id, const std::array<Field<T>, N>& layout, const T& arguments) {
  const OperationRow& row = RowOf(id);
  const ByteString key = DeviceControlKey();
  return ControlRequest(row.requestId, row.wireName, EncodeBody(layout, arguments, BodyOffset(row, key)));
}

// "No Output Board Specified.": the check message of a field left empty.
std::string NotSpecified(WindowText FieldTexts::*field);

// The number an operator field gives a wire field of range 0..max
// (kUShortMax, kULongMax): refused, naming the field, when the text holds a
// character outside ISO 8859-1 or its value, rounded half to even, lies
// outside the range.
std::variant<OperatorMessage, std::uint32_t> CheckNumber(WindowText FieldTexts::*field, WindowTextView text,
                                                         double max);

// One argument a press takes from an operator field: the field, its wire
// range and the member of the arguments it fills.
template <class T>
struct FieldArgument {
  WindowText FieldTexts::*field;
  double max;  // kUShortMax or kULongMax
  std::uint32_t T::*member;
};

// The press of an operation whose arguments are operator fields, as a list
// of checks: first every field that gives no number above 0 (the last one
// wins), then each field's characters and wire range in order; then the
// request, the arguments encoded by their layout.
template <class T, std::size_t N, std::size_t M>
Outcome FieldsPress(OperationId id, const std::array<Field<T>, N>& layout,
                    const std::array<FieldArgument<T>, M>& arguments, const FieldTexts& fields) {
  CheckMessages checks;
  for (const FieldArgument<T>& argument : arguments) {
    checks.FailIf(NumericValue(fields.*argument.field) <= 0, NotSpecified(argument.field));
  }
  if (checks.Failed()) return checks.ToMessage();
  T values{};
  for (const FieldArgument<T>& argument : arguments) {
    const auto checked = CheckNumber(argument.field, fields.*argument.field, argument.max);
    if (const auto* refusal = std::get_if<OperatorMessage>(&checked)) return *refusal;
    values.*argument.member = std::get<std::uint32_t>(checked);
  }
  return ControlRequest(id, layout, values);
}

// Empties one side of the grid: true, the source columns and lblInTrans(10);
// false, the output row takes the output board, port and program fields as
// typed, lblOutTrans(0) and lblOutTrans(10) empty.
void ResetResultLabels(bool inputSide, const FieldTexts& fields, ResultGrid& grid);

// The decimal text a result label shows for a received number.
WindowText NumberText(std::uint32_t value);

// A step's values: a received number or none; a result label's text (a
// number when it reads as one); their texts for a person ("none" for none).
ReportValue ReceivedValue(const ReceivedId& id);
std::string ReceivedText(const ReceivedId& id);
ReportValue LabelValue(const WindowText& label);
std::string LabelText(const WindowText& label);

}  // namespace vorlane
