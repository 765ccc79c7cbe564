#include "port_mode.h"

#include "describe.h"
#include "messaging/request_ids.h"

namespace vorlane {

Outcome GbePortModePress(WindowTextView outBoardText) {
  CheckMessages checks;
  checks.FailIf(NumericValue(outBoardText) <= 0, kNoOutputBoard);
  if (checks.Failed()) return checks.ToMessage();

  if (!ToLatin1(outBoardText)) return NotLatin1("Output Board");
  const double board = RoundedValue(outBoardText);
  if (!FitsUShort(board)) return OutOfRange("Output Board", "value", kUShortMax);

  ByteString body;
  AppendUShort(body, static_cast<std::uint16_t>(board));
  return ControlRequest(kGbePortModeId, "GetGbePortMode", body);
}

void RememberGbePortModeBoard(std::int64_t board, SessionState& state) {
  state.GbePortModeBoardsAsked.push_back(board);
}

void ForgetGbePortModeBoardsAsked(SessionState& state) { state.GbePortModeBoardsAsked.clear(); }

bool DecodeGbePortMode(const BodyReader& body) { return body.LastULong() != 1; }

ReplyEffect ApplyGbePortMode(const BodyReader& body, SessionData& session) {
  SessionState& state = session.state;
  if (state.GbePortModeBoardsAsked.empty()) return {};
  state.GbePortModeFlag = DecodeGbePortMode(body);
  state.GbePortModeBoard = state.GbePortModeBoardsAsked.front();
  state.GbePortModeRefused = false;
  state.GbePortModeBoardsAsked.pop_front();
  return {};
}

void ApplyGbePortModeRefusal(SessionData& session) {
  SessionState& state = session.state;
  if (state.GbePortModeBoardsAsked.empty()) return;
  state.GbePortModeBoard = state.GbePortModeBoardsAsked.front();
  state.GbePortModeRefused = true;
  state.GbePortModeBoardsAsked.pop_front();
}

}  // namespace vorlane

// ---- description for the traffic inspector --------------------------------

namespace vorlane {

std::size_t DescribeGbePortModeRequest(const BodyReader& body, FieldNode& node) {
  node.Add(NumberField(body, "Output board", 0, 2));
  return 2;
}

std::size_t DescribeGbePortModeReply(const BodyReader& body, FieldNode& node) {
  FieldNode& mode = AddLastULongField(node, body, "Port mode");
  mode.value += DecodeGbePortMode(body) ? " (GbePortModeFlag True)" : " (GbePortModeFlag False)";
  return body.size();
}

}  // namespace vorlane
