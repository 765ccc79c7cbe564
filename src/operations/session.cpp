#include "session.h"

#include <array>

#include "alternate_sources.h"
#include "logon.h"
#include "out_service.h"
#include "port_mode.h"
#include "switch_source.h"

namespace vorlane {

namespace {

// Replies that carry nothing the console reads.
ReplyEffect NoEffect(const BodyReader&, SessionData&) { return {}; }
ReplyEffect ApplyInputFindTss(const BodyReader& body, SessionData& s) {
  return ApplyFindTss(LookupSide::Input, body, s);
}
ReplyEffect ApplyOutputFindTss(const BodyReader& body, SessionData& s) {
  return ApplyFindTss(LookupSide::Output, body, s);
}

using ReplyApplier = ReplyEffect (*)(const BodyReader&, SessionData&);

struct ReplyRow {
  ReplyBranch branch;
  ReplyApplier apply;
};

// Indexed by ReplyBranch; the static_assert below keeps the order honest.
constexpr std::array<ReplyRow, kReplyBranchCount> kReplyRows = {{
    {.branch = ReplyBranch::LogOn, .apply = NoEffect},
    {.branch = ReplyBranch::LogOff, .apply = NoEffect},
    {.branch = ReplyBranch::GbePortMode, .apply = ApplyGbePortMode},
    {.branch = ReplyBranch::InputFindTss, .apply = ApplyInputFindTss},
    {.branch = ReplyBranch::OutputFindTss, .apply = ApplyOutputFindTss},
    {.branch = ReplyBranch::AlternateSourcesGet, .apply = ApplyAlternateSourcesGet},
    {.branch = ReplyBranch::AlternateSourcesAdd, .apply = NoEffect},
    {.branch = ReplyBranch::SwitchToAlternateSource, .apply = NoEffect},
    {.branch = ReplyBranch::AlternateSourcesDelete, .apply = NoEffect},
    {.branch = ReplyBranch::OutServiceGet, .apply = ApplyOutServiceGet},
}};

constexpr bool RowsInBranchOrder() {
  for (std::size_t i = 0; i < kReplyRows.size(); ++i) {
    if (static_cast<std::size_t>(kReplyRows[i].branch) != i) return false;
  }
  return true;
}
static_assert(RowsInBranchOrder());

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
    portModePressBoard_ = static_cast<std::int64_t>(RoundedValue(fields.outBoard));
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
  if (request.id == kGbePortModeId) RememberGbePortModeBoard(portModePressBoard_, data_.state);
}

void Session::ConnectionChanged() { ForgetGbePortModeBoardsAsked(data_.state); }

void Session::ApplyRefusal(ReplyBranch branch) {
  if (branch == ReplyBranch::GbePortMode) ApplyGbePortModeRefusal(data_);
}

ReplyEffect Session::ApplyReply(ReplyBranch branch, const BodyReader& body) {
  return kReplyRows.at(static_cast<std::size_t>(branch)).apply(body, data_);
}

}  // namespace vorlane
