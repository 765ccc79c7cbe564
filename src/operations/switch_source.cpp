/*
 * Turns a press of cmdSwitch(1..4) into a SwitchToAlternateSource request carrying the identifier
 * in that button's AltSourceIds slot, once that slot and the output transport index have been
 * received. The step report reads the identifier back from the same slot.
 */
#include "switch_source.h"

#include "alternate_sources.h"

namespace vorlane {

Outcome SwitchToAlternateSourcePress(std::size_t index, const SessionValues& state) {
  // index 0 wraps around and is refused by at() like any other bad index.
  const ReceivedId& id = state.AltSourceIds.at(kSwitchButtons.at(index - 1).slot);

  CheckMessages checks;
  checks.FailIf(!id, "No valid input alternate source ID.  Please use Alternate Source Get first");
  checks.FailIf(!state.OutTransportIndex, kNoValidOutputIndex);
  if (checks.Failed()) return checks.ToMessage();

  SourceIdArguments arguments;
  if (auto refusal = FillOutputSelector(state, arguments)) return *refusal;
  // Dereferenced only after the check above has refused an empty slot.
  arguments.sourceId = *id;
  return ControlRequest(OperationId::SwitchToAlternateSource, kSourceIdFields, arguments);
}

Outcome PressSwitchToAlternateSource(SessionRecord& session, const FieldTexts&, std::size_t index) {
  return SwitchToAlternateSourcePress(index, session.state);
}

StepReport SwitchToAlternateSourceValues(const SessionRecord& session, std::size_t index) {
  return SentSourceValues(session, kSwitchButtons.at(index - 1).slot);
}

}  // namespace vorlane
