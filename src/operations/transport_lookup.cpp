/*
 * Builds the IPS_FindTSs lookup request for the input or output side from the operator's five
 * fields, and stores the transport index the reply brings. A press runs Check (presence, ISO
 * 8859-1, board range, port mode, port/UDP/program ranges, IPv4 form), then Store, which writes
 * the typed values into SessionValues and clears the side's transport index, then Encode, which
 * builds the request. Everything that differs between the sides lives in kSides, and both sides
 * share one code path through member pointers. Once Step 1 has been answered, an output lookup
 * also depends on its port mode state (GbePortModeFlag, GbePortModeBoard, GbePortModeAnswer).
 * ApplyFindTss writes the reply's index into the state and the grid.
 */
#include "transport_lookup.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>


namespace vorlane {

namespace {

// On a board in port mode 1 the first port carries no outputs: the typed
// port less two is the index.
constexpr int kPortOffsetMode1 = 2;

// What tells the two sides apart: the request, one body octet, the port
// numbering, where the typed values are kept, and the operator's words.
struct LookupSideRow {
  OperationId operation;
  std::uint8_t sideOctet;  // one of kLookupDirections
  int portOffsetModeOther;  // typed port minus this is the port index
  // The input side uses 1 in both modes, so the port mode never shifts an input port. The output
  // uses 2 on a mode-1 board: typed port 3 becomes index 1 there, and index 2 otherwise.
  int portOffsetMode1;      // ...when the output board is in port mode 1
  // The port mode is read for one output board; the index it gives is only
  // right for that board.
  bool checksPortModeBoard;
  // Store writes through these member pointers and FindTssValues reads them back, so one body of
  // code serves both sides.
  std::int64_t SessionValues::*board;
  std::int64_t SessionValues::*port;
  WindowText SessionValues::*ip;
  WindowText SessionValues::*udp;
  ReceivedId SessionValues::*transportIndex;
  std::int64_t SessionValues::*program;
  // ApplyFindTss writes the reply's index to this label; the output side also writes outTrans.
  WindowText ResultGrid::*indexLabel;
  std::string_view valuePrefix;  // of the names of vorlanectl's values: inBoard, outBoard
  // The operator fields, in field order: board, port, IP, UDP, program.
  std::array<WindowText FieldTexts::*, 5> fields;
  // The UDP field's check message, which does not name the field as its
  // caption does.
  std::string_view missingUdp;
};

// Entry 0 is the input side and entry 1 the output side; RowOf depends on this order.
constexpr std::array<LookupSideRow, 2> kSides = {{
    {.operation = OperationId::InputFindTss,
     .sideOctet = 1,
     .portOffsetModeOther = 1,
     .portOffsetMode1 = 1,
     .checksPortModeBoard = false,
     .board = &SessionValues::InBoard,
     .port = &SessionValues::InPort,
     .ip = &SessionValues::InIP,
     .udp = &SessionValues::InUDP,
     .transportIndex = &SessionValues::InTransportIndex,
     .program = &SessionValues::InProgram,
     .indexLabel = &ResultGrid::inTrans10,
     .valuePrefix = "in",
     .fields = {&FieldTexts::inBoard, &FieldTexts::inPort, &FieldTexts::inIP, &FieldTexts::inUDP,
                &FieldTexts::inPgm},
     .missingUdp = "No Input UDP Specified."},
    {.operation = OperationId::OutputFindTss,
     .sideOctet = 0,
     .portOffsetModeOther = 1,
     .portOffsetMode1 = kPortOffsetMode1,
     .checksPortModeBoard = true,
     .board = &SessionValues::OutBoard,
     .port = &SessionValues::OutPort,
     .ip = &SessionValues::OutIP,
     .udp = &SessionValues::OutUDP,
     .transportIndex = &SessionValues::OutTransportIndex,
     .program = &SessionValues::OutProgram,
     .indexLabel = &ResultGrid::outTrans10,
     .valuePrefix = "out",
     .fields = {&FieldTexts::outBoard, &FieldTexts::outPort, &FieldTexts::outIP, &FieldTexts::outUDP,
                &FieldTexts::outPgm},
     .missingUdp = "No Output UDP Specified."},
}};

// Reached when a mode-1 output port rounds to a negative index. For example, typed port 1 gives 1
// - 2 = -1. The message names the port field by its label.
OperatorMessage FirstPortOfModeOneBoard(const LookupSideRow& row) {
  return ErrorMessage(std::string(LabelOf(row.fields[1])) +
                      " 1 carries no outputs on a board in port mode 1: use port 2 or higher, or press "
                      "Step 1 (GetGbePortMode) if the board is in another mode.");
}

// Once Step 1 has been answered, a lookup goes out only with the mode read
// for its own board: another board's mode could turn the typed port into
// the index of another port. Before any answer the start-up default holds.
std::optional<OperatorMessage> PortModeNotReadFor(std::int64_t board, const SessionValues& state) {
  // Before any Step 1 answer there is no board to compare, so the start-up flag is used without a
  // check.
  if (!state.GbePortModeBoard) return std::nullopt;
  const std::string readFor = std::to_string(*state.GbePortModeBoard);
  const std::string wanted = std::to_string(board);
  const std::string boardLabel(LabelOf(&FieldTexts::outBoard));
  const std::string pressStep1 = " Press Step 1 (GetGbePortMode) for " + boardLabel + " " + wanted + " first.";
  const std::string unknown = ", so the port mode of " + boardLabel + " " + wanted +
                              " is not known and the port index could address another port.";
  // A refused or unreadable Step 1 refuses the lookup for every board, even the one it asked
  // about, because no mode was read.
  switch (state.GbePortModeAnswer) {
    case PortModeAnswer::Refused:
      return ErrorMessage("The device refused Step 1 (GetGbePortMode) for " + boardLabel + " " + readFor + unknown +
                          pressStep1);
    case PortModeAnswer::Unreadable:
      return ErrorMessage("Step 1 (GetGbePortMode) for " + boardLabel + " " + readFor +
                          " got no answer the console could read" + unknown + pressStep1);
    case PortModeAnswer::Read:
      break;
  }
  // With a mode read, only the board it was read for passes. For example, a mode read for board 3
  // refuses a lookup for board 4.
  if (*state.GbePortModeBoard == board) return std::nullopt;
  return ErrorMessage("The GbE port mode was read for " + boardLabel + " " + readFor + ", not for " + boardLabel +
                      " " + wanted + ", so the port index would address another port." + pressStep1);
}

std::optional<OperatorMessage> NotDottedIpv4(std::string_view fieldName, const WindowText& ip) {
  // ToLatin1 is dereferenced without a check because Check has already refused non-Latin-1 text.
  // Surrounding spaces are trimmed first.
  const std::string text = *ToLatin1(TrimSpaces(ip));
  if (DottedIpv4Octets(text)) return std::nullopt;
  return ErrorMessage(std::string(fieldName) + " \"" + text +
                      "\" is not an IPv4 address: it needs four whole numbers from 0 to 255 separated by dots, "
                      "such as 192.168.0.10.");
}

const LookupSideRow& RowOf(LookupSide side) { return kSides[side == LookupSide::Input ? 0 : 1]; }

// The typed values as the wire carries them.
struct LookupValues {
  // Doubles keep the rounded values signed and unbounded, so negative or oversized numbers reach
  // the Fits checks instead of wrapping.
  double board = 0;
  double portIndex = 0;
  double udp = 0;
  double program = 0;
};

std::variant<OperatorMessage, LookupValues> Check(const LookupSideRow& row, const LookupFields& fields,
                                                  const SessionValues& state) {
  CheckMessages checks;
  checks.FailIf(TrimSpaces(fields.board).empty(), NotSpecified(row.fields[0]));
  // The port counts as missing whenever its numeric value is 0 or less, not only when the field is
  // empty.
  checks.FailIf(NumericValue(fields.port) <= 0, NotSpecified(row.fields[1]));
  checks.FailIf(TrimSpaces(fields.ip).empty(), NotSpecified(row.fields[2]));
  checks.FailIf(TrimSpaces(fields.udp).empty(), row.missingUdp);
  checks.FailIf(TrimSpaces(fields.program).empty(), NotSpecified(row.fields[4]));
  if (checks.Failed()) return checks.ToMessage();

  const std::array<const WindowText*, 5> texts = {&fields.board, &fields.port, &fields.ip, &fields.udp,
                                                  &fields.program};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // This runs before any number is read, so NotDottedIpv4 and Encode can dereference ToLatin1 of
    // the IP.
    if (!ToLatin1(*texts[i])) return NotLatin1(LabelOf(row.fields[i]));
  }

  LookupValues values;
  // The board is bounded by kUShortMax. PortModeNotReadFor compares the whole number taken from it
  // with the board Step 1 asked about.
  const auto board = CheckNumber(row.fields[0], fields.board, kUShortMax);
  if (const auto* refusal = std::get_if<OperatorMessage>(&board)) return *refusal;
  values.board = std::get<std::uint32_t>(board);
  // The board decides which port mode applies, so it is checked before the port.
  if (row.checksPortModeBoard) {
    if (auto refusal = PortModeNotReadFor(static_cast<std::int64_t>(values.board), state)) return *refusal;
  }
  // A false flag means mode 1, and it is also the start-up default. For example, an output typed
  // port 4 gives index 2 when the flag is false and index 3 when it is true.
  const int portOffset = state.GbePortModeFlag ? row.portOffsetModeOther : row.portOffsetMode1;
  // The index is rounded after the subtraction.
  values.portIndex = RoundHalfEven(NumericValue(fields.port) - portOffset);
  values.udp = RoundedValue(fields.udp);
  values.program = RoundedValue(fields.program);
  // A negative index under the mode-1 offset means the typed port was below 2, so it gets the
  // mode-specific message. Any other negative index falls to the range check below.
  if (values.portIndex < 0 && portOffset == kPortOffsetMode1) return FirstPortOfModeOneBoard(row);
  if (!FitsUShort(values.portIndex)) return OutOfRange(LabelOf(row.fields[1]), "port index", kUShortMax);
  if (!FitsUShort(values.udp)) return OutOfRange(LabelOf(row.fields[3]), "value", kUShortMax);
  if (!FitsULong(values.program)) return OutOfRange(LabelOf(row.fields[4]), "value", kULongMax);
  // The IPv4 form is checked last, so any numeric refusal is reported before it.
  if (auto refusal = NotDottedIpv4(LabelOf(row.fields[2]), fields.ip)) return *refusal;
  return values;
}

// Called only after Check has accepted, so a refusal never leaves the side half-written.
void Store(LookupSide side, const LookupSideRow& row, const LookupFields& fields, const LookupValues& values,
           SessionValues& state) {
  state.*row.board = static_cast<std::int64_t>(values.board);
  state.*row.port = static_cast<std::int64_t>(values.portIndex);
  // IP and UDP are kept as trimmed text. FindTssValues rounds the UDP text again to report the
  // number that was sent.
  state.*row.ip = TrimSpaces(fields.ip);
  state.*row.udp = TrimSpaces(fields.udp);
  (state.*row.transportIndex).reset();
  state.*row.program = static_cast<std::int64_t>(values.program);
  // A new input invalidates the last source list.
  if (side == LookupSide::Input) state.AltSourceIds.fill(std::nullopt);
}

Request Encode(const LookupSideRow& row, const LookupValues& values, const WindowText& ip) {
  // The board goes out twice, as board and stream board. The direction octet comes from the row: 1
  // for input, 0 for output.
  const auto board = static_cast<std::uint32_t>(values.board);
  return ControlRequest(row.operation, kLookupArgumentFields,
                        LookupArguments{.board = board,
                                        .direction = row.sideOctet,
                                        .streamBoard = board,
                                        .portIndex = static_cast<std::uint32_t>(values.portIndex),
                                        .ip = PadIpAddress(*ToLatin1(ip)),
                                        .udp = static_cast<std::uint32_t>(values.udp)});
}

}  // namespace

// The order is Check, then Store, then Encode. Encode reads the IP that Store trimmed, so Store
// must run first.
Outcome FindTssPress(LookupSide side, const LookupFields& fields, SessionValues& state) {
  const LookupSideRow& row = RowOf(side);
  auto checked = Check(row, fields, state);
  if (auto* refusal = std::get_if<OperatorMessage>(&checked)) return std::move(*refusal);
  const auto& values = std::get<LookupValues>(checked);
  Store(side, row, fields, values, state);
  return Encode(row, values, state.*row.ip);
}

namespace {

// Picks one side's fields in LookupFields order: board, port, IP, UDP, program.
LookupFields SideFields(LookupSide side, const FieldTexts& f) {
  return side == LookupSide::Input ? LookupFields{f.inBoard, f.inPort, f.inIP, f.inUDP, f.inPgm}
                                   : LookupFields{f.outBoard, f.outPort, f.outIP, f.outUDP, f.outPgm};
}

// Labels are reset only when the press produced a Request; a refusal leaves both the state and the
// grid unchanged.
Outcome PressFindTss(LookupSide side, SessionRecord& session, const FieldTexts& fields) {
  Outcome outcome = FindTssPress(side, SideFields(side, fields), session.state);
  if (std::holds_alternative<Request>(outcome)) ResetResultLabels(side == LookupSide::Input, fields, session.grid);
  return outcome;
}

// Reports the values Store kept and the side's transport index, rendered by ReceivedValue and
// ReceivedText.
StepReport FindTssValues(LookupSide side, const SessionRecord& session) {
  const LookupSideRow& row = RowOf(side);
  const SessionValues& s = session.state;
  const std::string prefix(row.valuePrefix);
  const ReceivedId& index = s.*row.transportIndex;
  return {.values = ReportValue::Record({
              {prefix + "Board", ReportValue::Number(s.*row.board)},
              {prefix + "Port", ReportValue::Number(s.*row.port)},
              {prefix + "Ip", ReportValue::Text(LabelText(s.*row.ip))},
              // The number the request carried, as the field's text may not be one.
              {prefix + "Udp", ReportValue::Number(static_cast<std::int64_t>(RoundedValue(s.*row.udp)))},
              {prefix + "Program", ReportValue::Number(s.*row.program)},
              {prefix + "TransportIndex", ReceivedValue(index)},
          }),
          .text = "transport index " + ReceivedText(index)};
}

}  // namespace

// The index argument is unused because each lookup button is a lone button.
Outcome PressInputFindTss(SessionRecord& session, const FieldTexts& fields, std::size_t) {
  return PressFindTss(LookupSide::Input, session, fields);
}

Outcome PressOutputFindTss(SessionRecord& session, const FieldTexts& fields, std::size_t) {
  return PressFindTss(LookupSide::Output, session, fields);
}

StepReport InputFindTssValues(const SessionRecord& session, std::size_t) {
  return FindTssValues(LookupSide::Input, session);
}

StepReport OutputFindTssValues(const SessionRecord& session, std::size_t) {
  return FindTssValues(LookupSide::Output, session);
}

ReplyEffect ApplyInputFindTss(const BodyReader& body, SessionRecord& session) {
  return ApplyFindTss(LookupSide::Input, body, session);
}

ReplyEffect ApplyOutputFindTss(const BodyReader& body, SessionRecord& session) {
  return ApplyFindTss(LookupSide::Output, body, session);
}

std::uint32_t DecodeFindTss(const BodyReader& body) {
  return DecodeBody(kLookupResultFields, body).transportIndex;
}

// Overwrites whatever index the side held. The output side also fills lblOutTrans(0), the output
// row that the service check compares against.
ReplyEffect ApplyFindTss(LookupSide side, const BodyReader& body, SessionRecord& session) {
  const LookupSideRow& row = RowOf(side);
  const std::uint32_t index = DecodeFindTss(body);
  session.state.*row.transportIndex = index;
  session.grid.*row.indexLabel = NumberText(index);
  if (side == LookupSide::Output) session.grid.outTrans = NumberText(index);
  // No operator message is raised; only the grid is marked changed.
  return {.gridChanged = true, .message = std::nullopt};
}

}  // namespace vorlane

