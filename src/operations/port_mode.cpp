#include "port_mode.h"


namespace vorlane {

Outcome GbePortModePress(WindowTextView outBoardText) {
  CheckMessages checks;
  checks.FailIf(NumericValue(outBoardText) <= 0, kNoOutputBoard);
  if (checks.Failed()) return checks.ToMessage();

  if (!ToLatin1(outBoardText)) return NotLatin1("Output Board");
  const double board = RoundedValue(outBoardText);
  if (!FitsUShort(board)) return OutOfRange("Output Board", "value", kUShortMax);

  return ControlRequest(OperationId::GbePortMode, kPortModeArgumentFields,
                        PortModeArguments{.board = static_cast<std::uint32_t>(board)});
}

void RememberGbePortModeBoard(std::int64_t board, SessionValues& state) {
  state.GbePortModeBoardsAsked.push_back(board);
}

void ForgetGbePortModeBoardsAsked(SessionValues& state) { state.GbePortModeBoardsAsked.clear(); }

bool DecodeGbePortMode(const BodyReader& body) {
  return DecodeBody(kPortModeResultFields, body).mode != kPortModeNames[0].value;
}

ReplyEffect ApplyGbePortMode(const BodyReader& body, SessionRecord& session) {
  SessionValues& state = session.state;
  if (state.GbePortModeBoardsAsked.empty()) return {};
  state.GbePortModeFlag = DecodeGbePortMode(body);
  state.GbePortModeBoard = state.GbePortModeBoardsAsked.front();
  state.GbePortModeRefused = false;
  state.GbePortModeBoardsAsked.pop_front();
  return {};
}

void ApplyGbePortModeRefusal(SessionRecord& session) {
  SessionValues& state = session.state;
  if (state.GbePortModeBoardsAsked.empty()) return;
  state.GbePortModeBoard = state.GbePortModeBoardsAsked.front();
  state.GbePortModeRefused = true;
  state.GbePortModeBoardsAsked.pop_front();
}

}  // namespace vorlane

