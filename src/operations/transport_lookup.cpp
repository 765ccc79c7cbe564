#include "transport_lookup.h"

#include <array>
#include <string>

namespace vorlane {

namespace {

struct LookupSideRow {
  RequestId requestId;
  std::uint8_t sideOctet;  // the one body byte that tells the sides apart
  int portOffsetFlagTrue;  // typed port minus this is the port index...
  int portOffsetFlagFalse; // ...depending on GbePortModeFlag
  // Field names as the window labels them.
  std::string_view boardName, portName, ipName, udpName, programName;
  // The check messages, in check order.
  std::string_view noBoard, noPort, noIp, noUdp, noProgram;
};

constexpr std::array<LookupSideRow, 2> kSides = {{
    {kInputFindTssId, 1, 1, 1, "Input Board", "Input Port", "Input IP", "Input UDP Port", "Input Program #",
     "No Input Board Specified.", "No Input Port Specified.", "No Input IP Specified.",
     "No Input UDP Specified.", "No Input Program # Specified."},
    {kOutputFindTssId, 0, 1, 2, "Output Board", "Output Port", "Output IP", "Output UDP Port",
     "Output Program #", kNoOutputBoard, kNoOutputPort, "No Output IP Specified.",
     "No Output UDP Specified.", "No Output Program # Specified."},
}};

}  // namespace

Outcome FindTssPress(LookupSide side, const LookupFields& fields, SessionState& state) {
  const LookupSideRow& row = kSides[side == LookupSide::Input ? 0 : 1];

  CheckMessages checks;
  checks.FailIf(TrimSpaces(fields.board).empty(), row.noBoard);
  checks.FailIf(NumericValue(fields.port) <= 0, row.noPort);
  checks.FailIf(TrimSpaces(fields.ip).empty(), row.noIp);
  checks.FailIf(TrimSpaces(fields.udp).empty(), row.noUdp);
  checks.FailIf(TrimSpaces(fields.program).empty(), row.noProgram);
  if (checks.Failed()) return checks.ToRefusal();

  const std::array<std::pair<const WindowText*, std::string_view>, 5> texts = {{
      {&fields.board, row.boardName},
      {&fields.port, row.portName},
      {&fields.ip, row.ipName},
      {&fields.udp, row.udpName},
      {&fields.program, row.programName},
  }};
  for (const auto& [text, name] : texts) {
    if (!ToLatin1(*text)) return NotLatin1(name);
  }

  const double board = RoundedValue(fields.board);
  const int portOffset = state.GbePortModeFlag ? row.portOffsetFlagTrue : row.portOffsetFlagFalse;
  // The index is rounded after the subtraction.
  const double portIndex = RoundHalfEven(NumericValue(fields.port) - portOffset);
  const double udp = RoundedValue(fields.udp);
  const double program = RoundedValue(fields.program);
  if (!FitsUShort(board)) return OutOfRange(row.boardName, "value", kUShortMax);
  if (!FitsUShort(portIndex)) return OutOfRange(row.portName, "port index", kUShortMax);
  if (!FitsUShort(udp)) return OutOfRange(row.udpName, "value", kUShortMax);
  if (!FitsULong(program)) return OutOfRange(row.programName, "value", kULongMax);

  const WindowText ip = TrimSpaces(fields.ip);
  if (side == LookupSide::Input) {
    state.InBoard = static_cast<std::int64_t>(board);
    state.InPort = static_cast<std::int64_t>(portIndex);
    state.InIP = ip;
    state.InUDP = TrimSpaces(fields.udp);
    state.InTransportIndex.reset();
    state.InProgram = static_cast<std::int64_t>(program);
    state.AltSourceIds.fill(std::nullopt);
  } else {
    state.OutBoard = static_cast<std::int64_t>(board);
    state.OutPort = static_cast<std::int64_t>(portIndex);
    state.OutIP = ip;
    state.OutUDP = TrimSpaces(fields.udp);
    state.OutTransportIndex.reset();
    state.OutProgram = static_cast<std::int64_t>(program);
  }

  const std::string paddedIp = PadIpAddress(*ToLatin1(ip));
  ByteString body;
  AppendUShort(body, static_cast<std::uint16_t>(board));
  AppendUShort(body, 0);
  AppendULong(body, 1);
  body.push_back(row.sideOctet);
  body.push_back(0);
  AppendUShort(body, static_cast<std::uint16_t>(board));
  AppendUShort(body, static_cast<std::uint16_t>(portIndex));
  AppendUShort(body, 0);
  AppendULong(body, static_cast<std::uint32_t>(paddedIp.size() + 1));
  Append(body, paddedIp);
  body.push_back(0);
  AppendUShort(body, static_cast<std::uint16_t>(udp));
  return ControlRequest(row.requestId, "IPS_FindTSs", body);
}

std::uint32_t DecodeTransportIndex(const BodyReader& body) { return body.LastULong(); }

}  // namespace vorlane
