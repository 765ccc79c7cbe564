#include "alternate_sources.h"

#include <algorithm>

#include "messaging/request_ids.h"

namespace vorlane {

namespace {

constexpr std::size_t kRecordSize = 16;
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
  if (checks.Failed()) return checks.ToRefusal();

  auto selector = EncodeOutputSelector(state);
  if (auto* refusal = std::get_if<Refusal>(&selector)) return *refusal;
  return ControlRequest(kAlternateGetId, "AlternateSourcesGet", std::get<ByteString>(selector));
}

SourceList DecodeSourceList(const BodyReader& body) {
  SourceList list;
  list.count = body.ULong(0);
  const std::size_t records = std::min<std::size_t>(list.count, kSlots);
  for (std::size_t i = 1; i <= records; ++i) {
    const std::size_t at = 4 + kRecordSize * (i - 1);
    const std::uint32_t id = body.ULong(at + 12);
    list.ids[i] = id;
    if (i <= kColumns) {
      list.columns.push_back({id, body.UShort(at), static_cast<std::uint32_t>(body.UShort(at + 2)) + 1,
                              body.ULong(at + 4), body.ULong(at + 8)});
    }
  }
  return list;
}

Outcome AlternateSourcesAddPress(const SessionState& state) {
  CheckMessages checks;
  checks.FailIf(!state.InTransportIndex,
                "No valid input transport index received.  Please use IPS_FindTSs above first");
  checks.FailIf(!state.OutTransportIndex, kNoValidOutputIndex);
  if (checks.Failed()) return checks.ToRefusal();

  auto selector = EncodeOutputSelector(state);
  if (auto* refusal = std::get_if<Refusal>(&selector)) return *refusal;
  if (!FitsUShort(static_cast<double>(state.InBoard))) return OutOfRange("Input Board", "value", kUShortMax);
  if (!FitsUShort(static_cast<double>(state.InPort))) return OutOfRange("Input Port", "port index", kUShortMax);
  if (!FitsULong(static_cast<double>(state.InProgram))) return OutOfRange("Input Program #", "value", kULongMax);

  ByteString body = std::move(std::get<ByteString>(selector));
  AppendULong(body, 1);  // a sequence of exactly one source record
  AppendUShort(body, static_cast<std::uint16_t>(state.InBoard));
  AppendUShort(body, static_cast<std::uint16_t>(state.InPort));
  AppendULong(body, *state.InTransportIndex);
  AppendULong(body, static_cast<std::uint32_t>(state.InProgram));
  AppendULong(body, 0);  // the device assigns the identifier
  return ControlRequest(kAlternateAddId, "AlternateSourcesAdd", body);
}

Outcome AlternateSourcesDeletePress(const SessionState& state) {
  CheckMessages checks;
  checks.FailIf(!state.AltSourceIds[1],
                "No valid input current source ID.  Please use Alternate Source Get first");
  checks.FailIf(!state.OutTransportIndex, kNoValidOutputIndex);
  if (checks.Failed()) return checks.ToRefusal();

  auto selector = EncodeOutputSelector(state);
  if (auto* refusal = std::get_if<Refusal>(&selector)) return *refusal;
  ByteString body = std::move(std::get<ByteString>(selector));
  AppendULong(body, *state.AltSourceIds[1]);
  return ControlRequest(kAlternateDeleteId, "AlternateSourcesDelete", body);
}

}  // namespace vorlane
