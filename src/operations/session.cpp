#include "session.h"

#include "alternate_sources.h"
#include "logon.h"
#include "out_service.h"
#include "port_mode.h"
#include "switch_source.h"

namespace vorlane {

namespace {

LookupFields SideFields(LookupSide side, const FieldTexts& f) {
  return side == LookupSide::Input ? LookupFields{f.inBoard, f.inPort, f.inIP, f.inUDP, f.inPgm}
                                   : LookupFields{f.outBoard, f.outPort, f.outIP, f.outUDP, f.outPgm};
}

}  // namespace

Session::Session() { data_.state.ResetMarkers(); }

void Session::ResetResultLabels(bool inputSide, const FieldTexts& fields) {
  ResultGrid& grid = data_.grid;
  if (inputSide) {
    grid.columns.fill({});
    grid.inTrans10.clear();
  } else {
    grid.outBoard = fields.outBoard;
    grid.outPort = fields.outPort;
    grid.outTrans.clear();
    grid.outSid = fields.outPgm;
    grid.outTrans10.clear();
  }
}

Outcome Session::PressLogOnOff(std::size_t index, const FieldTexts& fields) {
  return LogOnOffPress(index, fields.user, fields.password);
}

Outcome Session::PressGbePortMode(const FieldTexts& fields) {
  Outcome outcome = GbePortModePress(fields.outBoard);
  if (std::holds_alternative<Request>(outcome)) {
    data_.state.GbePortModePressBoard = static_cast<std::int64_t>(RoundedValue(fields.outBoard));
  }
  return outcome;
}

Outcome Session::PressFindTss(LookupSide side, const FieldTexts& fields) {
  Outcome outcome = FindTssPress(side, SideFields(side, fields), data_.state);
  if (std::holds_alternative<Request>(outcome)) ResetResultLabels(side == LookupSide::Input, fields);
  return outcome;
}

Outcome Session::PressAlternateSourcesGet() {
  // The last list goes before the checks, whatever they decide.
  data_.grid.columns.fill({});
  const ResultGrid& grid = data_.grid;
  return AlternateSourcesGetPress({grid.outBoard, grid.outPort, grid.outSid}, data_.state);
}

Outcome Session::PressAlternateSourcesAdd() { return AlternateSourcesAddPress(data_.state); }

Outcome Session::PressAlternateSourcesDelete() { return AlternateSourcesDeletePress(data_.state); }

Outcome Session::PressSwitchToAlternateSource(std::size_t index) {
  return SwitchToAlternateSourcePress(index, data_.state);
}

Outcome Session::PressOutServiceGet(std::size_t index, const FieldTexts& fields) {
  // The last check's marks go, whatever this press decides.
  data_.grid.nameRed.fill(false);
  return OutServiceGetPress(index, fields.outBoard, data_.state);
}

void Session::RequestSent(const Request& request) {
  if (request.id == kGbePortModeId) RememberGbePortModeBoard(data_.state.GbePortModePressBoard, data_.state);
}

void Session::ConnectionChanged() { ForgetGbePortModeBoardsAsked(data_.state); }

void Session::ApplyNoAnswer(const NoAnswer& noAnswer) {
  // Every Step 1 carries the same request id and is answered in turn: a
  // message that answers one of them without a mode must still take its
  // turn, or the next mode would be credited to the wrong board.
  if (!noAnswer.operation) {
    ApplyGbePortModeAnswersLost(data_);
  } else if (*noAnswer.operation == OperationId::GbePortMode) {
    ApplyGbePortModeNoAnswer(noAnswer.refused ? PortModeAnswer::Refused : PortModeAnswer::Unreadable, data_);
  }
}

ReplyEffect Session::ApplyReply(OperationId operation, const BodyReader& body) {
  return RowOf(operation).apply(body, data_);
}

}  // namespace vorlane
