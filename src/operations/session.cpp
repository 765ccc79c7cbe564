/*
 * Routes button presses, sent requests, connection changes, replies and lost answers on the
 * session data to the operation code. Step 1 relies on all of them: its press parks a board,
 * RequestSent queues it, replies and NoAnswers pop it, and ConnectionChanged empties the queue.
 */
#include "session.h"

#include <stdexcept>

#include "alternate_sources.h"
#include "logon.h"
#include "out_service.h"
#include "port_mode.h"
#include "switch_source.h"

namespace vorlane {

Session::Session() { data_.state.ResetMarkers(); }

void Session::ResetResultLabels(bool inputSide, const FieldTexts& fields) {
  vorlane::ResetResultLabels(inputSide, fields, data_.grid);
}

Outcome Session::Press(const ButtonRow& button, std::size_t index, const FieldTexts& fields) {
  // Example: a button with first 0 and last 3 rejects index 4 with std::out_of_range before its
  // press runs.
  if (index < button.first || index > button.last) throw std::out_of_range("button index");
  return button.press(data_, fields, index);
}

Outcome Session::PressLogOnOff(std::size_t index, const FieldTexts& fields) {
  return Press(ButtonOf("cmdLogOnOff", index), index, fields);
}

Outcome Session::PressGbePortMode(const FieldTexts& fields) { return Press(ButtonOf("cmdGetPort"), 0, fields); }

Outcome Session::PressFindTss(LookupSide side, const FieldTexts& fields) {
  return Press(ButtonOf(side == LookupSide::Input ? "cmdInFindTss" : "cmdOutFindTss"), 0, fields);
}

Outcome Session::PressAlternateSourcesGet() { return Press(ButtonOf("cmdAlternateGet"), 0, {}); }

Outcome Session::PressAlternateSourcesAdd() { return Press(ButtonOf("cmdAlternateAdd"), 0, {}); }

Outcome Session::PressAlternateSourcesDelete() { return Press(ButtonOf("cmdDelete"), 0, {}); }

Outcome Session::PressSwitchToAlternateSource(std::size_t index) {
  return Press(ButtonOf("cmdSwitch", index), index, {});
}

Outcome Session::PressOutServiceGet(std::size_t index, const FieldTexts& fields) {
  return Press(ButtonOf("cmdIPS_OutServiceGetL_V", index), index, fields);
}

void Session::RequestSent(const Request& request) {
  const OperationRow* row = FindOperation(request.id);
  // Rows without a sent hook are skipped. For Step 1 the hook queues the board parked by the last
  // accepted press, so it must follow that press.
  if (row != nullptr && row->sent != nullptr) row->sent(data_);
}

void Session::ConnectionChanged() { ForgetGbePortModeBoardsAsked(data_.state); }

void Session::ApplyNoAnswer(const NoAnswer& noAnswer) {
  // Every Step 1 carries the same request id and is answered in turn: a
  // message that answers one of them without a mode must still take its
  // turn, or the next mode would be credited to the wrong board.
  if (!noAnswer.operation) {
    ApplyGbePortModeAnswersLost(data_);
  } else if (*noAnswer.operation == OperationId::GbePortMode) {
    // A refusal records Refused and any other unanswered message records Unreadable; a NoAnswer
    // for any other operation changes nothing.
    ApplyGbePortModeNoAnswer(noAnswer.refused ? PortModeAnswer::Refused : PortModeAnswer::Unreadable, data_);
  }
}

ReplyEffect Session::ApplyReply(OperationId operation, const BodyReader& body) {
  return RowOf(operation).apply(body, data_);
}

}  // namespace vorlane
