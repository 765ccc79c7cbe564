#include "port_mode.h"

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

bool DecodeGbePortMode(const BodyReader& body) { return body.LastULong() != 1; }

ReplyEffect ApplyGbePortMode(const BodyReader& body, SessionData& session) {
  session.state.GbePortModeFlag = DecodeGbePortMode(body);
  return {};
}

}  // namespace vorlane
