// Step 1: the GbE port mode of the output board, which decides how the
// output lookup turns the typed output port into the device's port index.
#pragma once

#include <array>
#include <cstdint>

#include "messaging/body_reader.h"
#include "operation.h"

namespace vorlane {

struct PortModeArguments {
  std::uint32_t board = 0;
};
inline constexpr std::array<Field<PortModeArguments>, 1> kPortModeArgumentFields = {{
    {.field = {.name = "Output board",
               .type = CdrType::UShort,
               .abbrev = "vorlane.port_mode.board",
               .blurb = "The output board whose GbE port mode is asked"},
     .number = &PortModeArguments::board},
}};

struct PortModeResult {
  std::uint32_t mode = 0;
};
inline constexpr ValueName kPortModeNames[] = {{1, "GbePortModeFlag False"}};
inline constexpr std::array<Field<PortModeResult>, 1> kPortModeResultFields = {{
    {.field = {.name = "Port mode",
               .type = CdrType::Custom,
               .abbrev = "vorlane.port_mode",
               .blurb = "The output board's GbE port mode, the last 4 bytes of the reply (1: one port per pair)",
               .valueNames = kPortModeNames,
               .otherValues = "GbePortModeFlag True",
               .custom = &kLastULong},
     .number = &PortModeResult::mode},
}};

// The press as the button table calls it: the output board's text; an
// accepted press leaves the rounded board for GbePortModeSent.
Outcome PressGbePortMode(SessionRecord& session, const FieldTexts& fields, std::size_t index);
// A Step 1 request went out: its board joins the boards asked.
void GbePortModeSent(SessionRecord& session);
// vorlanectl's port-mode step: the flag the reply set.
StepReport GbePortModeValues(const SessionRecord& session, std::size_t index);

// A press of cmdGetPort with the text of txtOutBoard (read directly, not the
// stored OutBoard). Refuses a board value of 0 or less, a character outside
// ISO 8859-1 and a rounded board outside 0..65535. No session state changes.
Outcome GbePortModePress(WindowTextView outBoardText);

// A Step 1 request went out on the current connection for this board (the
// press's rounded output board). Only the console's own requests grow this
// record, never what the device sends.
void RememberGbePortModeBoard(std::int64_t board, SessionValues& state);

// The connection ended or a new one began: no unanswered Step 1 can be
// answered any more.
void ForgetGbePortModeBoardsAsked(SessionValues& state);

// The reply: the new GbePortModeFlag. The mode is the last 4 bytes of the
// body (the whole body when shorter); mode 1 gives false, any other true.
bool DecodeGbePortMode(const BodyReader& body);

// The reply applied to the oldest unanswered Step 1: GbePortModeFlag takes
// the decoded value and GbePortModeBoard that request's board. An empty body
// holds no mode: that Step 1 is answered as Unreadable, with a box. A reply
// that answers no request sent on this connection changes nothing.
ReplyEffect ApplyGbePortMode(const BodyReader& body, SessionRecord& session);

// The oldest unanswered Step 1 got no answer with a mode (`why`: Refused or
// Unreadable): its board's port mode is unknown until Step 1 is answered
// again.
void ApplyGbePortModeNoAnswer(PortModeAnswer why, SessionRecord& session);

// Something arrived that may have answered any of the unanswered Step 1
// requests, and which of them cannot be told: none of them can be matched
// to a later reply any more, and the port mode of the newest one's board is
// unknown (Unreadable) until Step 1 is answered again.
void ApplyGbePortModeAnswersLost(SessionRecord& session);

inline constexpr std::array<ButtonRow, 1> kPortModeButtons = {{
    {.operation = OperationId::GbePortMode,
     .objectName = "cmdGetPort",
     .word = "port-mode",
     .description = "Step 1: GetGbePortMode of Output.Board",
     .press = PressGbePortMode,
     .values = GbePortModeValues},
}};
inline constexpr auto kPortModeArguments = Erase(kPortModeArgumentFields);
inline constexpr auto kPortModeResult = Erase(kPortModeResultFields);
inline constexpr OperationRow kGbePortModeRow = {.id = OperationId::GbePortMode,
                                                 .requestId = {0x01, 0x00, 0x00, 0x01},
                                                 .wireName = "GetGbePortMode",
                                                 .caption = "GetGePortMode",
                                                 .arguments = kPortModeArguments,
                                                 .result = kPortModeResult,
                                                 .apply = ApplyGbePortMode,
                                                 .buttons = kPortModeButtons,
                                                 .sent = GbePortModeSent};

}  // namespace vorlane
