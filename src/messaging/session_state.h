// The values operations leave for each other during a session.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "text.h"

namespace vorlane {

// A transport index or source identifier as received: unsigned 32-bit, or
// nothing received yet (the "none" mark). 4294967295 is a valid value.
using ReceivedId = std::optional<std::uint32_t>;

struct SessionState {
  // Typed numbers, rounded; wide enough for whatever an operator types until
  // an operation refuses what does not fit its wire field.
  std::int64_t InBoard = 0;
  std::int64_t InPort = 0;  // zero-based port index as sent
  WindowText InIP;
  WindowText InUDP;
  ReceivedId InTransportIndex;
  std::int64_t InProgram = 0;

  // Slot 1..10 hold the identifiers of the last source list; slot 0 is only
  // ever reset.
  std::array<ReceivedId, 11> AltSourceIds{};

  std::int64_t OutBoard = 0;
  std::int64_t OutPort = 0;  // zero-based port index as sent
  WindowText OutIP;
  WindowText OutUDP;
  ReceivedId OutTransportIndex;
  std::int64_t OutProgram = 0;

  // False after a port mode reply of mode 1, True for any other mode.
  bool GbePortModeFlag = false;

  // The window's start-up reset: both transport indexes and every source
  // identifier slot back to "none".
  void ResetMarkers() {
    InTransportIndex.reset();
    OutTransportIndex.reset();
    AltSourceIds.fill(std::nullopt);
  }
};

}  // namespace vorlane
