// A set-up file written from what a capture's replies tell about the
// device: its boards' port modes, the streams that were looked up or
// reported, the output services with their sources and the one on air, the
// users whose logon succeeded. Everything else is the default set-up's,
// marked as such in the file.
#pragma once

#include <string>

#include "recording.h"

namespace vorlane::sim {

// The set-up text (the simulator's own format, for a person to read and
// edit); `source` names the capture in its heading. The text always parses.
std::string DeriveSetup(const Recording& recording, const std::string& source);

}  // namespace vorlane::sim
