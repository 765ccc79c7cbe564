#include "alternate_sources.h"

#include <algorithm>

#include "describe.h"
#include "messaging/request_ids.h"

namespace vorlane {

namespace {

// The list reply: a 32-bit count, then one record per source.
constexpr std::size_t kCountOffset = 0;
constexpr std::size_t kFirstRecordOffset = 4;
constexpr std::size_t kRecordSize = 16;
// Offsets inside a record.
constexpr std::size_t kRecordBoard = 0;           // 16-bit
constexpr std::size_t kRecordPortIndex = 2;       // 16-bit, zero-based
constexpr std::size_t kRecordTransportIndex = 4;  // 32-bit
constexpr std::size_t kRecordSid = 8;             // 32-bit
constexpr std::size_t kRecordId = 12;             // 32-bit
constexpr std::size_t kSlots = 10;
constexpr std::size_t kColumns = 4;

}  // namespace

Outcome AlternateSourcesGetPress(const OutputRowCaptions& captions, SessionState& state) {
  state.AltSourceIds.fill(std::nullopt);

  CheckMessages checks;
  checks.FailIf(TrimSpaces(captions.board).empty(), kNoOutputBoard);
  checks.FailIf(TrimSpaces(captions.port).empty(), kNoOutputPort);
  checks.FailIf(!state.OutTransportIndex, "No Output Transport Index Specified.");
  checks.FailIf(TrimSpaces(captions.sid).empty(), "No Output SID Specified.");
  if (checks.Failed()) return checks.ToMessage();

  ByteString body;
  if (auto refusal = AppendOutputSelector(state, body)) return *refusal;
  return ControlRequest(kAlternateSourcesGetId, "AlternateSourcesGet", body);
}

SourceList DecodeSourceList(const BodyReader& body) {
  SourceList list;
  list.count = body.ULong(kCountOffset);
  const std::size_t records = std::min<std::size_t>(list.count, kSlots);
  for (std::size_t i = 1; i <= records; ++i) {
    const std::size_t at = kFirstRecordOffset + kRecordSize * (i - 1);
    const std::uint32_t id = body.ULong(at + kRecordId);
    list.ids[i] = id;
    if (i <= kColumns) {
      list.columns.push_back({.id = id,
                              .board = body.UShort(at + kRecordBoard),
                              .port = static_cast<std::uint32_t>(body.UShort(at + kRecordPortIndex)) + 1,
                              .transportIndex = body.ULong(at + kRecordTransportIndex),
                              .sid = body.ULong(at + kRecordSid)});
    }
  }
  return list;
}

ReplyEffect ApplyAlternateSourcesGet(const BodyReader& body, SessionData& session) {
  const SourceList list = DecodeSourceList(body);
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

Outcome AlternateSourcesAddPress(const SessionState& state) {
  CheckMessages checks;
  checks.FailIf(!state.InTransportIndex,
                "No valid input transport index received.  Please use IPS_FindTSs above first");
  checks.FailIf(!state.OutTransportIndex, kNoValidOutputIndex);
  if (checks.Failed()) return checks.ToMessage();

  ByteString body;
  if (auto refusal = AppendOutputSelector(state, body)) return *refusal;
  if (!FitsUShort(static_cast<double>(state.InBoard))) return OutOfRange("Input Board", "value", kUShortMax);
  if (!FitsUShort(static_cast<double>(state.InPort))) return OutOfRange("Input Port", "port index", kUShortMax);
  if (!FitsULong(static_cast<double>(state.InProgram))) return OutOfRange("Input Program #", "value", kULongMax);

  AppendULong(body, 1);  // a sequence of exactly one source record
  AppendUShort(body, static_cast<std::uint16_t>(state.InBoard));
  AppendUShort(body, static_cast<std::uint16_t>(state.InPort));
  AppendULong(body, *state.InTransportIndex);
  AppendULong(body, static_cast<std::uint32_t>(state.InProgram));
  AppendULong(body, 0);  // the device assigns the identifier
  return ControlRequest(kAlternateSourcesAddId, "AlternateSourcesAdd", body);
}

Outcome AlternateSourcesDeletePress(const SessionState& state) {
  CheckMessages checks;
  checks.FailIf(!state.AltSourceIds[1],
                "No valid input current source ID.  Please use Alternate Source Get first");
  checks.FailIf(!state.OutTransportIndex, kNoValidOutputIndex);
  if (checks.Failed()) return checks.ToMessage();

  ByteString body;
  if (auto refusal = AppendOutputSelector(state, body)) return *refusal;
  AppendULong(body, *state.AltSourceIds[1]);
  return ControlRequest(kAlternateSourcesDeleteId, "AlternateSourcesDelete", body);
}

}  // namespace vorlane

// ---- description for the traffic inspector --------------------------------

namespace vorlane {

namespace {

// A source record, as DecodeSourceList reads it and the add body writes it.
constexpr BodyField kRecordFields[] = {
    {"Board", kRecordBoard, 2},
    {"Port index", kRecordPortIndex, 2},
    {"Transport index", kRecordTransportIndex, 4},
    {"SID", kRecordSid, 4},
    {"Source id", kRecordId, 4},
};

void AddRecord(FieldNode& parent, const BodyReader& body, std::string name, std::size_t at) {
  FieldNode& record = parent.Add(std::move(name), "", body.bodyOffset() + at, kRecordSize);
  AddFields(record, body, at, kRecordFields);
  for (const FieldNode& field : record.children) record.flags |= field.flags & kFieldMissing;
  PlaceGroup(record, body, at, kRecordSize);
  // The numbers as the decoder reads them, cut-short fields included.
  auto number = [&](const BodyField& field) { return std::to_string(body.Number(at + field.offset, field.width)); };
  record.value = "id " + number(kRecordFields[4]) + ": board " + number(kRecordFields[0]) + ", port index " +
                 number(kRecordFields[1]) + ", transport index " + number(kRecordFields[2]) + ", SID " +
                 number(kRecordFields[3]);
}

}  // namespace

std::size_t DescribeAlternateSourcesGetRequest(const BodyReader& body, FieldNode& node) {
  return DescribeOutputSelector(body, node, 0);
}

std::size_t DescribeSourceListReply(const BodyReader& body, FieldNode& node) {
  FieldNode& count = node.Add(NumberField(body, "Record count", kCountOffset, 4));
  const std::uint32_t announced = body.ULong(kCountOffset);
  const std::size_t read = std::min<std::size_t>(announced, kSlots);
  if (announced > kSlots) count.value += " (the console reads the first " + std::to_string(kSlots) + ")";
  for (std::size_t i = 1; i <= read; ++i) {
    AddRecord(node, body, "Record " + std::to_string(i), kFirstRecordOffset + kRecordSize * (i - 1));
  }
  const std::size_t end = kFirstRecordOffset + kRecordSize * read;
  if (announced <= kSlots) return end;
  const std::size_t announcedEnd = kFirstRecordOffset + kRecordSize * std::size_t{announced};
  AddSpan(node, body, "Records " + std::to_string(kSlots + 1) + " to " + std::to_string(announced), end,
          announcedEnd, kFieldNotRead);
  return announcedEnd;
}

std::size_t DescribeAlternateSourcesAddRequest(const BodyReader& body, FieldNode& node) {
  std::size_t at = DescribeOutputSelector(body, node, 0);
  node.Add(NumberField(body, "Record count", at, 4));
  at += 4;
  AddRecord(node, body, "Record 1", at);
  return at + kRecordSize;
}

std::size_t DescribeAlternateSourcesDeleteRequest(const BodyReader& body, FieldNode& node) {
  const std::size_t at = DescribeOutputSelector(body, node, 0);
  node.Add(NumberField(body, "Source id", at, 4));
  return at + 4;
}

}  // namespace vorlane
