// Steps 2 and 3: the transport index of an input and of an output
// (IPS_FindTSs), from board, port, IP address, UDP port and program number.
#pragma once

#include <cstdint>

#include "messaging/body_reader.h"
#include "operation.h"

namespace vorlane {

enum class LookupSide { Input, Output };

// The five text fields of one side, as typed.
struct LookupFields {
  WindowText board;    // txtInBoard / txtOutBoard
  WindowText port;     // txtInPort / txtOutPort, 1 is the first port
  WindowText ip;       // txtInIP / txtOutIP
  WindowText udp;      // txtInUDP / txtOutUDP
  WindowText program;  // txtInPgm / txtOutPgm
};

// A press of cmdInFindTss (Input) or cmdOutFindTss (Output).
// Refused: the five checks (last failing one wins), then a character outside
// ISO 8859-1 in any field, then board, port index or UDP port outside
// 0..65535 or program outside 0..4294967295 (values rounded half to even; an
// output port of 1 while GbePortModeFlag is false gives port index -1).
// A refusal leaves the state alone.
// Accepted: the side's values are stored, its transport index becomes
// "none", and for the input side every AltSourceIds slot becomes "none".
// The session then resets the side's result labels.
Outcome FindTssPress(LookupSide side, const LookupFields& fields, SessionState& state);

// Either reply: the transport index, the last 4 bytes of the body (the bytes
// present when shorter, 0 for an empty body).
std::uint32_t DecodeFindTss(const BodyReader& body);

// The reply applied: the side's transport index is stored and shown
// (lblInTrans(10); lblOutTrans(10) and lblOutTrans(0)).
ReplyEffect ApplyFindTss(LookupSide side, const BodyReader& body, SessionData& session);

}  // namespace vorlane
