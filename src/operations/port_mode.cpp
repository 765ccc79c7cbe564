#include "port_mode.h"

#include <string>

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
  if (body.size() == 0) {
    const std::int64_t board = state.GbePortModeBoardsAsked.front();
    ApplyGbePortModeNoAnswer(PortModeAnswer::Unreadable, session);
    return {.gridChanged = false,
            .message = ErrorMessage("The device answered Step 1 (GetGbePortMode) for Output Board " +
                                    std::to_string(board) +
                                    " without a port mode (the reply body is empty), so the port mode of that "
                                    "board is not known. Press Step 1 (GetGbePortMode) again.")};
  }
  state.GbePortModeFlag = DecodeGbePortMode(body);
  state.GbePortModeBoard = state.GbePortModeBoardsAsked.front();
  state.GbePortModeAnswer = PortModeAnswer::Read;
  state.GbePortModeBoardsAsked.pop_front();
  return {};
}

void ApplyGbePortModeNoAnswer(PortModeAnswer why, SessionRecord& session) {
  SessionValues& state = session.state;
  if (state.GbePortModeBoardsAsked.empty()) return;
  state.GbePortModeBoard = state.GbePortModeBoardsAsked.front();
  state.GbePortModeAnswer = why;
  state.GbePortModeBoardsAsked.pop_front();
}

void ApplyGbePortModeAnswersLost(SessionRecord& session) {
  SessionValues& state = session.state;
  if (state.GbePortModeBoardsAsked.empty()) return;
  state.GbePortModeBoard = state.GbePortModeBoardsAsked.back();
  state.GbePortModeAnswer = PortModeAnswer::Unreadable;
  state.GbePortModeBoardsAsked.clear();
}

}  // namespace vorlane

