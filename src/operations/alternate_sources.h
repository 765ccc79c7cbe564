// Step 4 / 6 (the source list of the selected output service), Step 5 (add
// the input found at Step 2 as a source) and "Delete All Alternates".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "messaging/body_reader.h"
#include "operation.h"

namespace vorlane {

// A source record, as the list reply holds them and the add request sends one.
struct SourceRecord {
  std::uint32_t board = 0;
  std::uint32_t portIndex = 0;  // zero-based
  std::uint32_t transportIndex = 0;
  std::uint32_t sid = 0;
  std::uint32_t id = 0;  // assigned by the device; 0 in an add request
};
inline constexpr std::string_view kSourceRecordSummary =
    "id {4}: board {0}, port index {1}, transport index {2}, SID {3}";
inline constexpr std::array<Field<SourceRecord>, 5> kSourceRecordFields = {{
    {.field = {.name = "Board", .type = CdrType::UShort, .abbrev = "vorlane.record.board",
               .blurb = "The source's input board"},
     .number = &SourceRecord::board},
    {.field = {.name = "Port index", .type = CdrType::UShort, .abbrev = "vorlane.record.port_index",
               .blurb = "The source's input port, counted from 0"},
     .number = &SourceRecord::portIndex},
    {.field = {.name = "Transport index", .type = CdrType::ULong, .abbrev = "vorlane.record.transport_index",
               .blurb = "The source's input transport index"},
     .number = &SourceRecord::transportIndex},
    {.field = {.name = "SID", .type = CdrType::ULong, .abbrev = "vorlane.record.sid",
               .blurb = "The source's service (program) number"},
     .number = &SourceRecord::sid},
    {.field = {.name = "Source id", .type = CdrType::ULong, .abbrev = "vorlane.record.source_id",
               .blurb = "The identifier the device gave the source (0 in an add request)"},
     .number = &SourceRecord::id},
}};
inline constexpr auto kSourceRecordLayout = Erase(kSourceRecordFields);

// The list reply: a count, then that many records, of which the console
// reads at most ten (the "records" custom field).
struct SourceListHead {
  std::uint32_t count = 0;
};
extern const CustomField kSourceRecords;
inline constexpr LayoutField kRecordCount = {
    .name = "Record count", .type = CdrType::ULong, .abbrev = "vorlane.record_count",
    .blurb = "How many source records follow"};
// Each record: the custom reading of a list, the group of an add request.
inline constexpr LayoutField kRecord = {
    .name = "Record", .type = CdrType::Custom, .abbrev = "vorlane.record",
    .blurb = "One alternate source of the output service", .summary = kSourceRecordSummary,
    .custom = &kSourceRecords};
inline constexpr LayoutField kRecordsNotRead = {
    .name = "Records not read", .type = CdrType::Skip, .abbrev = "vorlane.records_not_read",
    .blurb = "The records a list announces past the ten the console reads"};
inline constexpr std::array<Field<SourceListHead>, 2> kSourceListFields = {{
    {.field = kRecordCount, .number = &SourceListHead::count},
    {.field = kRecord},
}};

// Add: the selector, a sequence of exactly one record.
struct SourceAddArguments : OutputSelector, SourceRecord {
  std::uint32_t recordCount = 1;
};
inline constexpr auto kSourceAddFields =
    Join(Join(Rebase<SourceAddArguments>(kOutputSelectorFields),
              std::array<Field<SourceAddArguments>, 2>{{
                  {.field = kRecordCount, .number = &SourceAddArguments::recordCount},
                  {.field = {.name = "Record 1", .type = CdrType::Group, .abbrev = kRecord.abbrev,
                             .blurb = kRecord.blurb, .members = 5, .summary = kSourceRecordSummary}},
              }}),
         Rebase<SourceAddArguments>(kSourceRecordFields));

// Delete and switch: the selector and one source identifier.
struct SourceIdArguments : OutputSelector {
  std::uint32_t sourceId = 0;
};
inline constexpr auto kSourceIdFields =
    Join(Rebase<SourceIdArguments>(kOutputSelectorFields),
         std::array<Field<SourceIdArguments>, 1>{{
             {.field = {.name = "Source id", .type = CdrType::ULong, .abbrev = "vorlane.source_id",
                        .blurb = "The alternate source the request deletes or switches to"},
              .number = &SourceIdArguments::sourceId},
         }});

// The output row of the source grid, as its captions read.
struct OutputRowCaptions {
  WindowText board;  // lblOutBoard(0)
  WindowText port;   // lblOutPort(0)
  WindowText sid;    // lblOutSid(0)
};

// A press of cmdAlternateGet. Before its checks the press discards the last
// list: this function sets every AltSourceIds slot to "none" whatever the
// outcome, and the window empties the grid's source columns 1..4 before
// calling it. Refused: the four checks (last failing one wins), then a
// stored output value that does not fit its wire field. The body is the
// output service selector from the session state, not from the captions.
Outcome AlternateSourcesGetPress(const OutputRowCaptions& captions, SessionValues& state);

// One grid column of a list reply, in the form the labels show it.
struct SourceColumn {
  std::uint32_t id = 0;              // lblInID(i)
  std::uint32_t board = 0;           // lblInBoard(i)
  std::uint32_t port = 0;            // lblInPort(i): the port index + 1
  std::uint32_t transportIndex = 0;  // lblInTrans(i)
  std::uint32_t sid = 0;             // lblInSid(i)
  bool operator==(const SourceColumn&) const = default;
};

struct SourceList {
  std::uint32_t count = 0;  // as announced, unsigned
  // Slot i (1..10) holds the identifier of record i for i up to the count;
  // the others, and slot 0, stay "none". The window copies this array into
  // AltSourceIds as it stands.
  std::array<ReceivedId, 11> ids{};
  // Records 1..4 (fewer when the count is smaller), for columns 1..4.
  std::vector<SourceColumn> columns;
};

// The list reply: a 32-bit count, then 16-byte records (board, port index,
// transport index, SID, identifier). A count above 10 fills slots 1..10 and
// ignores the rest; fields beyond the end of the body read as the bytes
// present, 0 when there are none.
SourceList DecodeSourceList(const BodyReader& body);

// The list reply applied: AltSourceIds takes the decoded slots and the
// source columns the records.
ReplyEffect ApplyAlternateSourcesGet(const BodyReader& body, SessionRecord& session);

// A press of cmdAlternateAdd: refused while no input or no output transport
// index has been received (the output message wins when both fail), then a
// stored value that does not fit its wire field. Changes no state.
Outcome AlternateSourcesAddPress(const SessionValues& state);

// A press of cmdDelete: sends the identifier in slot 1. Refused while slot 1
// is "none" or no output transport index has been received (the output
// message wins), then a stored value that does not fit. Changes no state.
Outcome AlternateSourcesDeletePress(const SessionValues& state);

// The presses as the button table calls them: cmdAlternateGet (the last
// list's columns go first, whatever the checks decide), cmdAlternateAdd,
// cmdDelete.
Outcome PressAlternateSourcesGet(SessionRecord& session, const FieldTexts& fields, std::size_t index);
Outcome PressAlternateSourcesAdd(SessionRecord& session, const FieldTexts& fields, std::size_t index);
Outcome PressAlternateSourcesDelete(SessionRecord& session, const FieldTexts& fields, std::size_t index);
// vorlanectl's list step: the listed ids and the grid's columns.
StepReport AlternateSourcesGetValues(const SessionRecord& session, std::size_t index);
// The source identifier a press sent from one slot of AltSourceIds.
StepReport SentSourceValues(const SessionRecord& session, std::size_t slot);
// vorlanectl's delete step: the identifier in slot 1.
StepReport AlternateSourcesDeleteValues(const SessionRecord& session, std::size_t index);

// What each press reads of earlier replies: the transport indexes and the
// listed source ids.
inline constexpr OperationId kAfterOutputLookup[] = {OperationId::OutputFindTss};
inline constexpr OperationId kAfterLookups[] = {OperationId::InputFindTss, OperationId::OutputFindTss};
inline constexpr OperationId kAfterList[] = {OperationId::OutputFindTss, OperationId::AlternateSourcesGet};

inline constexpr std::array<ButtonRow, 1> kAlternateSourcesGetButtons = {{
    {.operation = OperationId::AlternateSourcesGet,
     .objectName = "cmdAlternateGet",
     .word = "list",
     .description = "Step 4 / 6: AlternateSourcesGet of the output service",
     .press = PressAlternateSourcesGet,
     .values = AlternateSourcesGetValues,
     .needs = kAfterOutputLookup},
}};
inline constexpr std::array<ButtonRow, 1> kAlternateSourcesAddButtons = {{
    {.operation = OperationId::AlternateSourcesAdd,
     .objectName = "cmdAlternateAdd",
     .word = "add",
     .description = "Step 5: AlternateSourcesAdd of the input as a source",
     .press = PressAlternateSourcesAdd,
     .needs = kAfterLookups},
}};
inline constexpr std::array<ButtonRow, 1> kAlternateSourcesDeleteButtons = {{
    {.operation = OperationId::AlternateSourcesDelete,
     .objectName = "cmdDelete",
     .word = "delete",
     .description = "AlternateSourcesDelete: drops the alternate sources",
     .press = PressAlternateSourcesDelete,
     .values = AlternateSourcesDeleteValues,
     .needs = kAfterList},
}};

inline constexpr auto kOutputSelector = Erase(kOutputSelectorFields);
inline constexpr auto kSourceList = Erase(kSourceListFields);
inline constexpr auto kSourceAdd = Erase(kSourceAddFields);
inline constexpr auto kSourceId = Erase(kSourceIdFields);
inline constexpr OperationRow kAlternateSourcesGetRow = {.id = OperationId::AlternateSourcesGet,
                                                         .requestId = {0x04, 0x00, 0x00, 0x01},
                                                         .wireName = "AlternateSourcesGet",
                                                         .caption = "Alternate Source Get",
                                                         .arguments = kOutputSelector,
                                                         .result = kSourceList,
                                                         .apply = ApplyAlternateSourcesGet,
                                                         .buttons = kAlternateSourcesGetButtons};
inline constexpr OperationRow kAlternateSourcesAddRow = {.id = OperationId::AlternateSourcesAdd,
                                                         .requestId = {0x05, 0x00, 0x00, 0x01},
                                                         .wireName = "AlternateSourcesAdd",
                                                         .caption = "Alternate Source Add",
                                                         .arguments = kSourceAdd,
                                                         .result = {},
                                                         .apply = NoEffect,
                                                         .buttons = kAlternateSourcesAddButtons};
inline constexpr OperationRow kAlternateSourcesDeleteRow = {.id = OperationId::AlternateSourcesDelete,
                                                            .requestId = {0x07, 0x00, 0x00, 0x01},
                                                            .wireName = "AlternateSourcesDelete",
                                                            .caption = "Alternate Source Delete",
                                                            .arguments = kSourceId,
                                                            .result = {},
                                                            .apply = NoEffect,
                                                            .buttons = kAlternateSourcesDeleteButtons};

}  // namespace vorlane
