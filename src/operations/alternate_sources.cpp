/*
 * Builds the three alternate-source requests (list, add, delete), decodes the list reply and
 * reports what the steps sent or received. Each press checks the session state, fills the output
 * selector from that state and returns a control request. The list reply becomes a SourceList: its
 * ids replace AltSourceIds and its first four records fill the grid's columns. Delete sends slot 1
 * of AltSourceIds, so it needs a list reply first. A custom field reads and describes the list's
 * records, taking at most ten and marking any further ones as not read.
 */
#include "alternate_sources.h"

#include <algorithm>

#include "messaging/describe_giop.h"

namespace vorlane {

namespace {

// Ten identifier slots (AltSourceIds 1..10), four grid columns, and 16 bytes per record: two
// UShorts and three ULongs, 2+2+4+4+4.
constexpr std::size_t kSlots = 10;
constexpr std::size_t kColumns = 4;
constexpr std::size_t kRecordSize = 16;

// The list's count alone: the records are read from where it ends.
constexpr std::array<Field<SourceListHead>, 1> kSourceListCount = {kSourceListFields[0]};

// The count is the ULong just before `at`, so this relies on the count field having been read
// first. For a count of 12 with `at` at 4, it skips ten records and returns 4 + 160 = 164.
std::optional<std::size_t> ReadRecords(const BodyReader& body, std::size_t at, std::uint32_t&) {
  const std::size_t records = std::min<std::size_t>(body.ULong(at - 4), kSlots);
  return at + kRecordSize * records;
}

// The records the count before them announces: at most ten are read; the
// rest the count announces are marked as not read.
std::optional<std::size_t> DescribeRecords(const BodyReader& body, std::size_t at, const LayoutField& field,
                                           FieldNode& parent) {
  const std::uint32_t announced = body.ULong(at - 4);
  // The last child is the count's node, which gets the note that only ten are read.
  if (announced > kSlots && !parent.children.empty()) {
    parent.children.back().value += " (the console reads the first " + std::to_string(kSlots) + ")";
  }
  const std::size_t read = std::min<std::size_t>(announced, kSlots);
  for (std::size_t i = 1; i <= read; ++i) {
    at = DescribeGroup(std::string(field.name) + " " + std::to_string(i), field, kSourceRecordLayout, body, parent,
                       at);
  }
  if (announced <= kSlots) return at;
  // Records past the tenth are skipped unread. A count of 12 ends 2 × 16 = 32 bytes past the tenth
  // record.
  const std::size_t announcedEnd = at + kRecordSize * (std::size_t{announced} - kSlots);
  // AddSpan may yield no node, in which case no abbreviation is set.
  if (FieldNode* rest = AddSpan(parent, body, "Records " + std::to_string(kSlots + 1) + " to " + std::to_string(announced),
                                at, announcedEnd, kFieldNotRead)) {
    rest->abbrev = kRecordsNotRead.abbrev;
  }
  return announcedEnd;
}

constexpr LayoutField kSourceRecordParts[] = {kRecordsNotRead};

}  // namespace

// Joins the reading and describing above; kRecord in the header points here.
const CustomField kSourceRecords = {
    .kind = "source_records", .parts = kSourceRecordParts, .read = ReadRecords, .describe = DescribeRecords};

Outcome AlternateSourcesGetPress(const OutputRowCaptions& captions, SessionValues& state) {
  // Done before the checks, so a refused press still leaves every slot "none", which refuses
  // Delete until a new list arrives.
  state.AltSourceIds.fill(std::nullopt);

  // Every check runs; the last failing one gives the message.
  CheckMessages checks;
  checks.FailIf(TrimSpaces(captions.board).empty(), NotSpecified(&FieldTexts::outBoard));
  checks.FailIf(TrimSpaces(captions.port).empty(), NotSpecified(&FieldTexts::outPort));
  checks.FailIf(!state.OutTransportIndex, "No Output Transport Index Specified.");
  checks.FailIf(TrimSpaces(captions.sid).empty(), "No Output SID Specified.");
  if (checks.Failed()) return checks.ToMessage();

  OutputSelector selector;
  // The selector comes from the stored state, not from the captions just checked.
  if (auto refusal = FillOutputSelector(state, selector)) return *refusal;
  return ControlRequest(OperationId::AlternateSourcesGet, kOutputSelectorFields, selector);
}

SourceList DecodeSourceList(const BodyReader& body) {
  SourceList list;
  SourceListHead head;
  std::size_t at = 0;
  // Only the count is decoded here; the records follow from offset 4, one at a time.
  DecodeBody(kSourceListCount, body, head, at);
  list.count = head.count;
  // A count of 7 fills slots 1..7 and columns 1..4; a count of 0 leaves every slot "none".
  const std::size_t records = std::min<std::size_t>(list.count, kSlots);
  for (std::size_t i = 1; i <= records; ++i) {
    const SourceRecord record = DecodeBody(kSourceRecordFields, body, at);
    // DecodeBody does not move `at` here, so the record size is added by hand.
    at += kRecordSize;
    list.ids[i] = record.id;
    if (i <= kColumns) {
      // The column shows the port one-based, as the labels do.
      list.columns.push_back({.id = record.id,
                              .board = record.board,
                              .port = record.portIndex + 1,
                              .transportIndex = record.transportIndex,
                              .sid = record.sid});
    }
  }
  return list;
}

ReplyEffect ApplyAlternateSourcesGet(const BodyReader& body, SessionRecord& session) {
  const SourceList list = DecodeSourceList(body);
  // The whole array is copied, so slot 0 and the slots past the count become "none".
  session.state.AltSourceIds = list.ids;
  // A column beyond the records is empty, as its slot is "none".
  session.grid.columns.fill({});
  for (std::size_t i = 0; i < list.columns.size() && i < session.grid.columns.size(); ++i) {
    const SourceColumn& source = list.columns[i];
    session.grid.columns[i] = {.id = NumberText(source.id),
                               .board = NumberText(source.board),
                               .port = NumberText(source.port),
                               .trans = NumberText(source.transportIndex),
                               .sid = NumberText(source.sid)};
  }
  return {.gridChanged = true, .message = std::nullopt};
}

Outcome AlternateSourcesAddPress(const SessionValues& state) {
  CheckMessages checks;
  checks.FailIf(!state.InTransportIndex,
                "No valid input transport index received.  Please use IPS_FindTSs above first");
  checks.FailIf(!state.OutTransportIndex, kNoValidOutputIndex);
  if (checks.Failed()) return checks.ToMessage();

  SourceAddArguments arguments;
  if (auto refusal = FillOutputSelector(state, arguments)) return *refusal;
  // The stored values are 64-bit and can exceed the wire fields, so each is range-checked before
  // the narrowing casts below.
  if (!FitsUShort(static_cast<double>(state.InBoard))) {
    return OutOfRange(LabelOf(&FieldTexts::inBoard), "value", kUShortMax);
  }
  if (!FitsUShort(static_cast<double>(state.InPort))) {
    return OutOfRange(LabelOf(&FieldTexts::inPort), "port index", kUShortMax);
  }
  if (!FitsULong(static_cast<double>(state.InProgram))) {
    return OutOfRange(LabelOf(&FieldTexts::inPgm), "value", kULongMax);
  }

  // Writes the SourceRecord base of the arguments; the id stays 0, as an add request requires.
  SourceRecord& record = arguments;
  record = {.board = static_cast<std::uint32_t>(state.InBoard),
            .portIndex = static_cast<std::uint32_t>(state.InPort),
            .transportIndex = *state.InTransportIndex,
            .sid = static_cast<std::uint32_t>(state.InProgram),
            .id = 0};
  return ControlRequest(OperationId::AlternateSourcesAdd, kSourceAddFields, arguments);
}

Outcome AlternateSourcesDeletePress(const SessionValues& state) {
  CheckMessages checks;
  checks.FailIf(!state.AltSourceIds[1],
                "No valid input current source ID.  Please use Alternate Source Get first");
  checks.FailIf(!state.OutTransportIndex, kNoValidOutputIndex);
  if (checks.Failed()) return checks.ToMessage();

  SourceIdArguments arguments;
  if (auto refusal = FillOutputSelector(state, arguments)) return *refusal;
  // Cannot be "none" here, since the check above refused that case.
  arguments.sourceId = *state.AltSourceIds[1];
  return ControlRequest(OperationId::AlternateSourcesDelete, kSourceIdFields, arguments);
}

Outcome PressAlternateSourcesGet(SessionRecord& session, const FieldTexts&, std::size_t) {
  // The last list goes before the checks, whatever they decide.
  session.grid.columns.fill({});
  const ResultGrid& grid = session.grid;
  return AlternateSourcesGetPress({grid.outBoard, grid.outPort, grid.outSid}, session.state);
}

Outcome PressAlternateSourcesAdd(SessionRecord& session, const FieldTexts&, std::size_t) {
  return AlternateSourcesAddPress(session.state);
}

Outcome PressAlternateSourcesDelete(SessionRecord& session, const FieldTexts&, std::size_t) {
  return AlternateSourcesDeletePress(session.state);
}

StepReport AlternateSourcesGetValues(const SessionRecord& session, std::size_t) {
  std::vector<ReportValue> ids;
  std::vector<std::string> idTexts;
  const auto& listed = session.state.AltSourceIds;
  // Slots are filled contiguously from 1, so stopping at the first "none" collects every listed
  // id.
  for (std::size_t slot = 1; slot < listed.size() && listed[slot]; ++slot) {
    ids.push_back(ReceivedValue(listed[slot]));
    idTexts.push_back(ReceivedText(listed[slot]));
  }
  std::vector<ReportValue> sources;
  std::vector<std::string> sourceTexts;
  for (const SourceColumnTexts& column : session.grid.columns) {
    // Columns are filled from the first one, so the first empty id ends them.
    if (column.id.empty()) break;
    sources.push_back(ReportValue::Record({{"id", LabelValue(column.id)},
                                           {"board", LabelValue(column.board)},
                                           {"port", LabelValue(column.port)},
                                           {"transportIndex", LabelValue(column.trans)},
                                           {"sid", LabelValue(column.sid)}}));
    sourceTexts.push_back(LabelText(column.id) + " (board " + LabelText(column.board) + ", port " +
                          LabelText(column.port) + ", transport index " + LabelText(column.trans) + ", SID " +
                          LabelText(column.sid) + ")");
  }
  // The grid has four columns; further identifiers are listed bare.
  for (std::size_t i = sourceTexts.size(); i < idTexts.size(); ++i) sourceTexts.push_back(idTexts[i]);
  const std::size_t count = idTexts.size();
  std::string text = std::to_string(count) + (count == 1 ? " source" : " sources") + (count == 0 ? "" : ": ");
  for (std::size_t i = 0; i < sourceTexts.size(); ++i) text += (i == 0 ? "" : ", ") + sourceTexts[i];
  return {.values = ReportValue::Record({{"altSourceIds", ReportValue::List(std::move(ids))},
                                         {"sources", ReportValue::List(std::move(sources))}}),
          .text = std::move(text)};
}

StepReport SentSourceValues(const SessionRecord& session, std::size_t slot) {
  // at() throws std::out_of_range for a slot above 10.
  const ReceivedId& id = session.state.AltSourceIds.at(slot);
  return {.values = ReportValue::Record({{"sourceId", ReceivedValue(id)}}), .text = "source id " + ReceivedText(id)};
}

StepReport AlternateSourcesDeleteValues(const SessionRecord& session, std::size_t) {
  // Slot 1 is the identifier the delete press sends.
  return SentSourceValues(session, 1);
}

}  // namespace vorlane
