#include "alternate_sources.h"

#include <algorithm>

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
