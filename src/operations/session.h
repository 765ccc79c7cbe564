// The session core: the one owner and writer of the session's record (its
// values and the result grid). The window (and the command-line client)
// hands it the fields of a press and the body of each reply; it answers
// with what to send, what to show and what to tell the operator. Nothing
// here knows about Qt.
//
//   press:  Session::Press(button, index, fields) -> Outcome (refusal or
//           request); the buttons are the rows of operation_table.h
//   sent:   Session::RequestSent(request), once it was written
//   reply:  ReplyDispatcher -> operation, body ->
//           Session::ApplyReply(operation, body) -> ReplyEffect (grid, box)
//           Session::ApplyNoAnswer(noAnswer)      (an exception reply, or
//                                                  one that cannot be read)
//   Connect, Close, the device's end: Session::ConnectionChanged()
#pragma once

#include <cstddef>
#include <cstdint>

#include "messaging/body_reader.h"
#include "operation_table.h"
#include "field_table.h"
#include "operation.h"
#include "transport_lookup.h"

namespace vorlane {

class Session {
 public:
  // Both transport indexes and every source slot "none", an empty grid.
  Session();

  const SessionValues& state() const { return data_.state; }
  const ResultGrid& grid() const { return data_.grid; }
  // Both: what a step's values read.
  const SessionRecord& record() const { return data_; }
  // For tests that need a state no press can reach.
  SessionValues& stateForTesting() { return data_.state; }

  // true: the source columns and lblInTrans(10) empty. false: the output row
  // takes the output board, port and program fields as typed; lblOutTrans(0)
  // and lblOutTrans(10) empty.
  void ResetResultLabels(bool inputSide, const FieldTexts& fields);

  // A press of a button row (Buttons(), ButtonOf()). `index` is the
  // button's number in its control array, within the row's first..last (0
  // for a lone button); any other throws std::out_of_range, a wiring fault
  // rather than operator input.
  Outcome Press(const ButtonRow& button, std::size_t index, const FieldTexts& fields);

  // The same, by the window's button names, for callers that name one.
  Outcome PressLogOnOff(std::size_t index, const FieldTexts& fields);
  Outcome PressGbePortMode(const FieldTexts& fields);
  Outcome PressFindTss(LookupSide side, const FieldTexts& fields);
  Outcome PressAlternateSourcesGet();
  Outcome PressAlternateSourcesAdd();
  Outcome PressAlternateSourcesDelete();
  Outcome PressSwitchToAlternateSource(std::size_t index);
  Outcome PressOutServiceGet(std::size_t index, const FieldTexts& fields);

  // The request of an accepted press went out on the current connection.
  // Call it only for what was really written: a request dropped while
  // disconnected is never answered.
  void RequestSent(const Request& request);
  // Connect, Close, the device's close or reset: nothing sent before can be
  // answered any more.
  void ConnectionChanged();

  // A NO_EXCEPTION reply, decoded and applied by its operation's unit.
  ReplyEffect ApplyReply(OperationId operation, const BodyReader& body);
  // A message that may answer a request but holds no answer: a reply with
  // another status than NO_EXCEPTION (the device refused the operation), or
  // one the console cannot read. Only what waited for the answer changes.
  void ApplyNoAnswer(const NoAnswer& noAnswer);
  // The device refused the operation (an exception reply).
  void ApplyRefusal(OperationId operation) { ApplyNoAnswer({.operation = operation, .refused = true}); }

 private:
  SessionRecord data_;
};

}  // namespace vorlane
