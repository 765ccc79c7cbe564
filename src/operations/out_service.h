// The output service query (four versions of one device operation): the
// device describes the selected output service, and the console checks that
// description against the source grid and marks the source that is on air.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "messaging/body_reader.h"
#include "messaging/cdr_layout.h"
#include "alternate_sources.h"
#include "operation.h"

namespace vorlane {

// cmdIPS_OutServiceGetL_V(1..4) at [index - 1]: caption and operation name.
inline constexpr std::array<std::string_view, 4> kOutServiceVersions = {
    "IPS_OutServiceGetL", "IPS_OutServiceGetL_V2", "IPS_OutServiceGetL_V3", "IPS_OutServiceGetL_V4"};

// A press of cmdIPS_OutServiceGetL_V(index), index 1..4 (anything else throws
// std::out_of_range), with the text of txtOutBoard. The window turns the
// captions lblName(1..4) black before calling, whatever the outcome.
// Refused: the two checks (last failing one wins), then a character outside
// ISO 8859-1 in the board text, then a stored output value that does not fit
// its wire field. The body carries the stored OutBoard, not the text's value.
// Changes no state.
Outcome OutServiceGetPress(std::size_t index, WindowTextView outBoardText, const SessionValues& state);

// The query: the selector and a detail level of 1.
struct OutServiceArguments : OutputSelector {
  std::uint32_t detail = 1;
};
inline constexpr auto kOutServiceArgumentFields =
    Join(Rebase<OutServiceArguments>(kOutputSelectorFields),
         std::array<Field<OutServiceArguments>, 1>{{
             {.field = {.name = "Detail", .type = CdrType::ULong, .abbrev = "vorlane.out_service.detail",
                        .blurb = "How much the device should say: 1"},
              .number = &OutServiceArguments::detail},
         }});

// What the reply says, as far as the console reads it.
struct OutServiceDescription {
  // A length in the reply carried the walk past body position 32767.
  bool malformed = false;
  std::uint32_t outBoard = 0;
  std::uint32_t outPortIndex = 0;  // zero-based
  std::uint32_t outTransportIndex = 0;
  std::uint32_t outSid = 0;
  std::uint32_t inBoard = 0;
  std::uint32_t inPortIndex = 0;  // zero-based
  std::uint32_t inTransportIndex = 0;
  std::uint32_t inSid = 0;
};

// The two stream texts between the output and the input: walked, not read
// as CDR strings (a zero first length is read once more from the next 4
// bytes; a length that carries the walk past body position 32767 makes the
// reply malformed).
extern const CustomField kOutputStreamText;
extern const CustomField kInputStreamText;
// The output's zero first length, when it is zero (the output stream text's part).
inline constexpr LayoutField kOutputZeroLength = {
    .name = "Zero value", .type = CdrType::ULong, .abbrev = "vorlane.out_service.output.zero_length",
    .blurb = "A zero first length before the output stream text: the length is read again from the next 4 bytes"};

inline constexpr std::array<Field<OutServiceDescription>, 13> kOutServiceResultFields = {{
    {.field = NotRead(4)},
    {.field = {.name = "Output board", .type = CdrType::UShort, .abbrev = "vorlane.out_service.output.board",
               .blurb = "The output service's board, as the device reports it"},
     .number = &OutServiceDescription::outBoard},
    {.field = {.name = "Output port index", .type = CdrType::UShort, .abbrev = "vorlane.out_service.output.port_index",
               .blurb = "The output service's port, counted from 0"},
     .number = &OutServiceDescription::outPortIndex},
    {.field = {.name = "Output transport index", .type = CdrType::ULong,
               .abbrev = "vorlane.out_service.output.transport_index",
               .blurb = "The output service's transport index"},
     .number = &OutServiceDescription::outTransportIndex},
    {.field = {.name = "Output SID", .type = CdrType::ULong, .abbrev = "vorlane.out_service.output.sid",
               .blurb = "The output service's service (program) number"},
     .number = &OutServiceDescription::outSid},
    {.field = NotRead(56)},
    {.field = {.name = "Output stream text", .type = CdrType::Custom,
               .abbrev = "vorlane.out_service.output.stream_text",
               .blurb = "The output stream's description, stepped over by its length", .custom = &kOutputStreamText}},
    {.field = {.name = "Input stream text", .type = CdrType::Custom,
               .abbrev = "vorlane.out_service.input.stream_text",
               .blurb = "The input stream's description, stepped over by its length", .custom = &kInputStreamText}},
    {.field = NotRead(4)},
    {.field = {.name = "Input board", .type = CdrType::UShort, .abbrev = "vorlane.out_service.input.board",
               .blurb = "The board of the source on air"},
     .number = &OutServiceDescription::inBoard},
    {.field = {.name = "Input port index", .type = CdrType::UShort, .abbrev = "vorlane.out_service.input.port_index",
               .blurb = "The port of the source on air, counted from 0"},
     .number = &OutServiceDescription::inPortIndex},
    {.field = {.name = "Input transport index", .type = CdrType::ULong,
               .abbrev = "vorlane.out_service.input.transport_index",
               .blurb = "The transport index of the source on air"},
     .number = &OutServiceDescription::inTransportIndex},
    {.field = {.name = "Input SID", .type = CdrType::ULong, .abbrev = "vorlane.out_service.input.sid",
               .blurb = "The service (program) number of the source on air"},
     .number = &OutServiceDescription::inSid},
}};

// The reply by its layout; fields beyond the body read as 0 (or the bytes
// present).
OutServiceDescription DecodeOutService(const BodyReader& body);

// The grid's captions as numbers (NumericValue of each caption, 0 if empty),
// each as {board, port, transport index, SID}.
struct OutServiceGrid {
  std::array<double, 4> output{};                 // lblOutBoard/Port/Trans/Sid(0)
  std::array<std::array<double, 4>, 4> sources{};  // [i-1]: lblInBoard/Port/Trans/Sid(i)
};

enum class OutServiceVerdict { Matched, InputNotFound, OutputNotCorrect, Malformed };

struct OutServiceCheck {
  OutServiceVerdict verdict = OutServiceVerdict::Matched;
  std::array<bool, 4> red{};  // [i-1]: turn lblName(i) red
  std::optional<OperatorMessage> box;  // the "Error!!" box to show, if any
};

// The reply against the grid: a malformed reply or an output that differs
// from the output row gives a box and no marks; otherwise every source
// column equal to the reported input is marked, and none gives a box.
OutServiceCheck CheckOutService(const OutServiceDescription& reply, const OutServiceGrid& grid);

// The reply applied: checked against the grid's captions; the matching
// sources' names turn red, or the check's box is shown.
ReplyEffect ApplyOutServiceGet(const BodyReader& body, SessionRecord& session);

// The press as the button table calls it: the captions lblName(1..4) turn
// black first, whatever the outcome. What the step reports: the columns
// marked on air.
Outcome PressOutServiceGet(SessionRecord& session, const FieldTexts& fields, std::size_t index);
StepReport OutServiceGetValues(const SessionRecord& session, std::size_t index);

inline constexpr std::array<ButtonRow, 1> kOutServiceGetButtons = {{
    {.operation = OperationId::OutServiceGet,
     .objectName = "cmdIPS_OutServiceGetL_V",
     .array = true,
     .first = 1,
     .last = kOutServiceVersions.size(),
     .word = "query",
     .description = "IPS_OutServiceGetL version V (1..4, default 1), checked against the grid",
     .argument = StepArgument::OptionalIndex,
     .press = PressOutServiceGet,
     .values = OutServiceGetValues,
     .needs = kAfterOutputLookup,
     .wireNames = kOutServiceVersions},
}};
inline constexpr auto kOutServiceArguments = Erase(kOutServiceArgumentFields);
inline constexpr auto kOutServiceResult = Erase(kOutServiceResultFields);
inline constexpr OperationRow kOutServiceGetRow = {.id = OperationId::OutServiceGet,
                                                   .requestId = {0x10, 0x00, 0x00, 0x01},
                                                   .wireName = kOutServiceVersions[0],
                                                   .caption = "IPS_OutServiceGet",
                                                   .arguments = kOutServiceArguments,
                                                   .result = kOutServiceResult,
                                                   .apply = ApplyOutServiceGet,
                                                   .buttons = kOutServiceGetButtons};

}  // namespace vorlane
