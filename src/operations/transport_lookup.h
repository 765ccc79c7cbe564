// Steps 2 and 3: the transport index of an input and of an output
// (IPS_FindTSs), from board, port, IP address, UDP port and program number.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

// The lookup's 38-byte body. `direction` tells the sides apart.
struct LookupArguments {
  std::uint32_t board = 0;
  std::uint32_t streamCount = 1;
  std::uint32_t direction = 0;
  std::uint32_t reserved = 0;
  std::uint32_t streamBoard = 0;  // the board again
  std::uint32_t portIndex = 0;
  std::string ip;  // dotted, each number padded to three digits
  std::uint32_t udp = 0;
};
inline constexpr ValueName kLookupDirections[] = {{1, "input"}, {0, "output"}};
inline constexpr std::array<Field<LookupArguments>, 8> kLookupArgumentFields = {{
    {.field = {.name = "Board", .type = CdrType::UShort, .abbrev = "vorlane.lookup.board",
               .blurb = "The board of the stream looked up"},
     .number = &LookupArguments::board},
    {.field = {.name = "Stream count", .type = CdrType::ULong, .abbrev = "vorlane.lookup.stream_count",
               .blurb = "How many streams the lookup names: 1"},
     .number = &LookupArguments::streamCount},
    {.field = {.name = "Direction", .type = CdrType::Octet, .abbrev = "vorlane.lookup.direction",
               .blurb = "Which side is looked up: the input or the output",
               .valueNames = kLookupDirections, .otherValues = "neither side"},
     .number = &LookupArguments::direction},
    {.field = {.name = "Reserved", .type = CdrType::Octet, .abbrev = "vorlane.lookup.reserved",
               .blurb = "An octet the console sends as 0"},
     .number = &LookupArguments::reserved},
    {.field = {.name = "Stream board", .type = CdrType::UShort, .abbrev = "vorlane.lookup.stream_board",
               .blurb = "The stream's board again"},
     .number = &LookupArguments::streamBoard},
    {.field = {.name = "Port index", .type = CdrType::UShort, .abbrev = "vorlane.lookup.port_index",
               .blurb = "The stream's port, counted from 0"},
     .number = &LookupArguments::portIndex},
    {.field = {.name = "IP", .type = CdrType::String, .abbrev = "vorlane.lookup.ip",
               .blurb = "The stream's IP address, each number written with three digits"},
     .text = &LookupArguments::ip},
    {.field = {.name = "UDP port", .type = CdrType::UShort, .abbrev = "vorlane.lookup.udp_port",
               .blurb = "The stream's UDP port"},
     .number = &LookupArguments::udp},
}};

struct LookupResult {
  std::uint32_t transportIndex = 0;
};
inline constexpr std::array<Field<LookupResult>, 1> kLookupResultFields = {{
    {.field = {.name = "Transport index",
               .type = CdrType::Custom,
               .abbrev = "vorlane.lookup.transport_index",
               .blurb = "The transport index the device found for the stream, the last 4 bytes of the reply",
               .custom = &kLastULong},
     .number = &LookupResult::transportIndex},
}};

// A press of cmdInFindTss (Input) or cmdOutFindTss (Output).
// Refused: the five checks (last failing one wins), then a character outside
// ISO 8859-1 in any field, then board, port index or UDP port outside
// 0..65535 or program outside 0..4294967295 (values rounded half to even; an
// output port of 1 while GbePortModeFlag is false gives port index -1).
// A refusal leaves the state alone.
// Accepted: the side's values are stored, its transport index becomes
// "none", and for the input side every AltSourceIds slot becomes "none".
// The session then resets the side's result labels.
Outcome FindTssPress(LookupSide side, const LookupFields& fields, SessionValues& state);

// The presses as the button table calls them: the side's fields; an
// accepted press also resets the side's result labels.
Outcome PressInputFindTss(SessionRecord& session, const FieldTexts& fields, std::size_t index);
Outcome PressOutputFindTss(SessionRecord& session, const FieldTexts& fields, std::size_t index);
// vorlanectl's lookup steps: the values the press stored and the index the
// reply brought.
StepReport InputFindTssValues(const SessionRecord& session, std::size_t index);
StepReport OutputFindTssValues(const SessionRecord& session, std::size_t index);

// Either reply: the transport index, the last 4 bytes of the body (the bytes
// present when shorter, 0 for an empty body).
std::uint32_t DecodeFindTss(const BodyReader& body);

// The reply applied: the side's transport index is stored and shown
// (lblInTrans(10); lblOutTrans(10) and lblOutTrans(0)).
ReplyEffect ApplyFindTss(LookupSide side, const BodyReader& body, SessionRecord& session);
ReplyEffect ApplyInputFindTss(const BodyReader& body, SessionRecord& session);
ReplyEffect ApplyOutputFindTss(const BodyReader& body, SessionRecord& session);

// The output lookup's port index depends on the port mode.
inline constexpr OperationId kAfterPortMode[] = {OperationId::GbePortMode};

inline constexpr std::array<ButtonRow, 1> kInputFindTssButtons = {{
    {.operation = OperationId::InputFindTss,
     .objectName = "cmdInFindTss",
     .word = "input-lookup",
     .description = "Step 2: IPS_FindTSs for the Input fields",
     .press = PressInputFindTss,
     .values = InputFindTssValues},
}};
inline constexpr std::array<ButtonRow, 1> kOutputFindTssButtons = {{
    {.operation = OperationId::OutputFindTss,
     .objectName = "cmdOutFindTss",
     .word = "output-lookup",
     .description = "Step 3: IPS_FindTSs for the Output fields",
     .press = PressOutputFindTss,
     .values = OutputFindTssValues,
     .needs = kAfterPortMode},
}};
inline constexpr auto kLookupArguments = Erase(kLookupArgumentFields);
inline constexpr auto kLookupResult = Erase(kLookupResultFields);
inline constexpr OperationRow kInputFindTssRow = {.id = OperationId::InputFindTss,
                                                  .requestId = {0x02, 0x00, 0x00, 0x01},
                                                  .wireName = "IPS_FindTSs",
                                                  .caption = "Get Input Transport Index",
                                                  .arguments = kLookupArguments,
                                                  .result = kLookupResult,
                                                  .apply = ApplyInputFindTss,
                                                  .buttons = kInputFindTssButtons};
inline constexpr OperationRow kOutputFindTssRow = {.id = OperationId::OutputFindTss,
                                                   .requestId = {0x03, 0x00, 0x00, 0x01},
                                                   .wireName = "IPS_FindTSs",
                                                   .caption = "Get Output Transport Index",
                                                   .arguments = kLookupArguments,
                                                   .result = kLookupResult,
                                                   .apply = ApplyOutputFindTss,
                                                   .buttons = kOutputFindTssButtons};

}  // namespace vorlane
