#include "switch_source.h"

#include "describe.h"
#include "messaging/request_ids.h"

namespace vorlane {

Outcome SwitchToAlternateSourcePress(std::size_t index, const SessionState& state) {
  // index 0 wraps around and is refused by at() like any other bad index.
  const ReceivedId& id = state.AltSourceIds.at(kSwitchButtons.at(index - 1).slot);

  CheckMessages checks;
  checks.FailIf(!id, "No valid input alternate source ID.  Please use Alternate Source Get first");
  checks.FailIf(!state.OutTransportIndex, kNoValidOutputIndex);
  if (checks.Failed()) return checks.ToMessage();

  ByteString body;
  if (auto refusal = AppendOutputSelector(state, body)) return *refusal;
  AppendULong(body, *id);
  return ControlRequest(kSwitchToAlternateSourceId, "SwitchToAlternateSource", body);
}

}  // namespace vorlane

// ---- description for the traffic inspector --------------------------------

namespace vorlane {

std::size_t DescribeSwitchToAlternateSourceRequest(const BodyReader& body, FieldNode& node) {
  const std::size_t at = DescribeOutputSelector(body, node, 0);
  node.Add(NumberField(body, "Source id", at, 4));
  return at + 4;
}

}  // namespace vorlane
