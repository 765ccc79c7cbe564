// Step 7: switch the selected output service to one of the listed sources.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "alternate_sources.h"
#include "operation.h"

namespace vorlane {

struct SwitchButton {
  std::string_view caption;
  std::size_t slot;  // the AltSourceIds slot it sends
};

// cmdSwitch(1..4) at [index - 1].
inline constexpr std::array<SwitchButton, 4> kSwitchButtons = {{
    {"Switch To Main Source", 1},
    {"Switch To Alternate Source", 2},
    {"Switch To Alternate Source", 3},
    {"Switch To Alternate Source", 4},
}};

// A press of cmdSwitch(index), index 1..4 (anything else throws
// std::out_of_range). Refused while the button's slot is "none" or no output
// transport index has been received (the output message wins), then a
// stored value that does not fit its wire field. Changes no state.
Outcome SwitchToAlternateSourcePress(std::size_t index, const SessionValues& state);

// The press as the button table calls it, and what the step reports: the
// identifier sent.
Outcome PressSwitchToAlternateSource(SessionRecord& session, const FieldTexts& fields, std::size_t index);
StepReport SwitchToAlternateSourceValues(const SessionRecord& session, std::size_t index);

inline constexpr std::array<ButtonRow, 2> kSwitchToAlternateSourceButtons = {{
    {.operation = OperationId::SwitchToAlternateSource,
     .objectName = "cmdSwitch",
     .array = true,
     .first = 1,
     .last = kSwitchButtons.size(),
     .word = "switch",
     .description = "Step 7: SwitchToAlternateSource to grid column N (1 = main source)",
     .argument = StepArgument::Index,
     .press = PressSwitchToAlternateSource,
     .values = SwitchToAlternateSourceValues,
     .needs = kAfterList},
    // vorlanectl finds the switch button that sends the id (SourceTracker).
    {.operation = OperationId::SwitchToAlternateSource,
     .first = 1,
     .last = kSwitchButtons.size(),
     .word = "switch-to",
     .description = "Step 7 for the source with that id in the last list, or the one the last add added",
     .argument = StepArgument::Source,
     .press = PressSwitchToAlternateSource,
     .values = SwitchToAlternateSourceValues,
     .needs = kAfterList},
}};
inline constexpr OperationRow kSwitchToAlternateSourceRow = {.id = OperationId::SwitchToAlternateSource,
                                                             .requestId = {0x06, 0x00, 0x00, 0x01},
                                                             .wireName = "SwitchToAlternateSource",
                                                             .caption = "Switch To Alternate Source",
                                                             .arguments = kSourceId,
                                                             .result = {},
                                                             .apply = NoEffect,
                                                             .buttons = kSwitchToAlternateSourceButtons};

}  // namespace vorlane
