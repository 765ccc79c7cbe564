// Step 7: switch the selected output service to one of the listed sources.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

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

}  // namespace vorlane
