// The values operations leave for each other during a session, and the
// texts of the result grid that the window shows of them.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "messaging/text.h"

namespace vorlane {

// A transport index or source identifier as received: unsigned 32-bit, or
// nothing received yet (the "none" mark). 4294967295 is a valid value.
using ReceivedId = std::optional<std::uint32_t>;

// How the latest answered Step 1 was answered.
enum class PortModeAnswer : std::uint8_t {
  Read,        // with a mode, which GbePortModeFlag holds
  Refused,     // the device refused it (an exception reply)
  Unreadable,  // by something that held no mode the console could read
};

struct SessionValues {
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
  // The output board the latest answered Step 1 asked about: none before
  // any answer, while the flag is still its start-up default. Unless that
  // Step 1 was answered with a mode (GbePortModeAnswer Read), the flag says
  // nothing about the board.
  std::optional<std::int64_t> GbePortModeBoard;
  PortModeAnswer GbePortModeAnswer = PortModeAnswer::Read;
  // Boards of the Step 1 requests sent on this connection and not yet
  // answered, oldest first. They all carry one request id, and the device
  // answers a connection's requests in order, so the oldest is the one a
  // reply answers.
  std::deque<std::int64_t> GbePortModeBoardsAsked;
  // The output board of the latest accepted Step 1 press: it joins
  // GbePortModeBoardsAsked once that press's request has been sent.
  std::int64_t GbePortModePressBoard = 0;

  // The window's start-up reset: both transport indexes and every source
  // identifier slot back to "none".
  void ResetMarkers() {
    InTransportIndex.reset();
    OutTransportIndex.reset();
    AltSourceIds.fill(std::nullopt);
  }
};

// One source column of the grid (columns 1..4), as its labels read.
struct SourceColumnTexts {
  WindowText id;     // lblInID(i)
  WindowText board;  // lblInBoard(i)
  WindowText port;   // lblInPort(i): the port index + 1
  WindowText trans;  // lblInTrans(i)
  WindowText sid;    // lblInSid(i)
  bool operator==(const SourceColumnTexts&) const = default;
};

// The result labels. The output row and the source columns are what the
// output service check compares the device's answer with, so their texts
// are kept here rather than read back from the window.
struct ResultGrid {
  WindowText outBoard;    // lblOutBoard(0)
  WindowText outPort;     // lblOutPort(0)
  WindowText outTrans;    // lblOutTrans(0)
  WindowText outSid;      // lblOutSid(0)
  WindowText outTrans10;  // lblOutTrans(10)
  WindowText inTrans10;   // lblInTrans(10)
  std::array<SourceColumnTexts, 4> columns{};  // [i-1]: column i
  std::array<bool, 4> nameRed{};               // [i-1]: lblName(i) is red
  bool operator==(const ResultGrid&) const = default;
};

}  // namespace vorlane
