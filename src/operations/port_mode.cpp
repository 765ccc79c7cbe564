/*
 * Handles the Step 1 GetGbePortMode operation from the press through to the reply. An accepted
 * press parks its rounded board in the session state, and GbePortModeSent appends that board to a
 * queue of boards asked. Each reply or refusal then takes the oldest queued board and records its
 * flag and how it was answered, so answers are matched to boards in send order. When answers are
 * lost, the newest board is marked and the queue is emptied.
 */
#include "port_mode.h"

#include <string>

namespace vorlane {

namespace {

// The press has only one check: the output board text, capped at kUShortMax, fills
// PortModeArguments::board.
constexpr std::array<FieldArgument<PortModeArguments>, 1> kPortModeChecks = {{
    {&FieldTexts::outBoard, kUShortMax, &PortModeArguments::board},
}};

}  // namespace

Outcome GbePortModePress(WindowTextView outBoardText) {
  FieldTexts fields;
  fields.outBoard = WindowText(outBoardText);
  // The field table and this check validate the text and build the Request; no session state is
  // touched here.
  return FieldsPress(OperationId::GbePortMode, kPortModeArgumentFields, kPortModeChecks, fields);
}

Outcome PressGbePortMode(SessionRecord& session, const FieldTexts& fields, std::size_t) {
  Outcome outcome = GbePortModePress(fields.outBoard);
  if (std::holds_alternative<Request>(outcome)) {
    // Only an accepted press overwrites the parked board, so a refused press cannot change what
    // GbePortModeSent queues next.
    session.state.GbePortModePressBoard = static_cast<std::int64_t>(RoundedValue(fields.outBoard));
  }
  return outcome;
}

void GbePortModeSent(SessionRecord& session) {
  RememberGbePortModeBoard(session.state.GbePortModePressBoard, session.state);
}

StepReport GbePortModeValues(const SessionRecord& session, std::size_t) {
  const bool flag = session.state.GbePortModeFlag;
  // The report holds one boolean under gbePortModeFlag, plus a line saying which offset the output
  // ports get.
  return {.values = ReportValue::Record({{"gbePortModeFlag", ReportValue::Boolean(flag)}}),
          .text = flag ? "GbePortModeFlag True: output ports are sent as port - 1"
                       : "GbePortModeFlag False: output ports are sent as port - 2"};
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
    // Read before ApplyGbePortModeNoAnswer pops it, because the message names this board.
    const std::int64_t board = state.GbePortModeBoardsAsked.front();
    ApplyGbePortModeNoAnswer(PortModeAnswer::Unreadable, session);
    return {.gridChanged = false,
            .message = ErrorMessage("The device answered Step 1 (GetGbePortMode) for " +
                                    std::string(LabelOf(&FieldTexts::outBoard)) + " " +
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
  // The popped board is the one whose mode is now unknown; GbePortModeFlag itself keeps its
  // previous value.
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

