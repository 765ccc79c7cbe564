#include "port_mode.h"


namespace vorlane {

Outcome GbePortModePress(WindowTextView outBoardText) {
  return OutputBoardPress(OperationId::GbePortMode, kPortModeArgumentFields, outBoardText);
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

