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

namespace {
// More unanswered presses than this means the device is not answering them.
constexpr std::size_t kMaxBoardsAsked = 64;
}  // namespace

void RememberGbePortModeBoard(WindowTextView outBoardText, SessionState& state) {
  if (state.GbePortModeBoardsAsked.size() == kMaxBoardsAsked) state.GbePortModeBoardsAsked.pop_front();
  state.GbePortModeBoardsAsked.push_back(static_cast<std::int64_t>(RoundedValue(outBoardText)));
}

bool DecodeGbePortMode(const BodyReader& body) {
  return DecodeBody(kPortModeResultFields, body).mode != kPortModeNames[0].value;
}

ReplyEffect ApplyGbePortMode(const BodyReader& body, SessionData& session) {
  SessionState& state = session.state;
  state.GbePortModeFlag = DecodeGbePortMode(body);
  if (!state.GbePortModeBoardsAsked.empty()) {
    state.GbePortModeBoard = state.GbePortModeBoardsAsked.front();
    state.GbePortModeBoardsAsked.pop_front();
  }
  return {};
}

}  // namespace vorlane

