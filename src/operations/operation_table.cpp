#include "operation_table.h"

#include <array>

#include "alternate_sources.h"
#include "logon.h"
#include "out_service.h"
#include "port_mode.h"
#include "session.h"
#include "transport_lookup.h"

namespace vorlane {

namespace {

// Replies that carry nothing the console reads.
ReplyEffect NoEffect(const BodyReader&, SessionRecord&) { return {}; }
ReplyEffect ApplyInputFindTss(const BodyReader& body, SessionRecord& s) {
  return ApplyFindTss(LookupSide::Input, body, s);
}
ReplyEffect ApplyOutputFindTss(const BodyReader& body, SessionRecord& s) {
  return ApplyFindTss(LookupSide::Output, body, s);
}

constexpr auto kPortModeArguments = Erase(kPortModeArgumentFields);
constexpr auto kPortModeResult = Erase(kPortModeResultFields);
constexpr auto kLookupArguments = Erase(kLookupArgumentFields);
constexpr auto kLookupResult = Erase(kLookupResultFields);
constexpr auto kOutputSelector = Erase(kOutputSelectorFields);
constexpr auto kSourceList = Erase(kSourceListFields);
constexpr auto kSourceAdd = Erase(kSourceAddFields);
constexpr auto kSourceId = Erase(kSourceIdFields);
constexpr auto kOutServiceArguments = Erase(kOutServiceArgumentFields);
constexpr auto kOutServiceResult = Erase(kOutServiceResultFields);

// In OperationId order (checked below).
constexpr auto kOperations = std::to_array<OperationRow>({
    {.id = OperationId::LogOn, .requestId = kLogOnId, .wireName = "LogOn", .caption = "LogOn",
     .arguments = {}, .result = {}, .apply = NoEffect},
    {.id = OperationId::LogOff, .requestId = kLogOffId, .wireName = "LogOff", .caption = "LogOff",
     .arguments = {}, .result = {}, .apply = NoEffect},
    {.id = OperationId::GbePortMode, .requestId = kGbePortModeId, .wireName = "GetGbePortMode",
     .caption = "GetGePortMode", .arguments = kPortModeArguments, .result = kPortModeResult,
     .apply = ApplyGbePortMode},
    {.id = OperationId::InputFindTss, .requestId = kInputFindTssId, .wireName = "IPS_FindTSs",
     .caption = "Get Input Transport Index", .arguments = kLookupArguments, .result = kLookupResult,
     .apply = ApplyInputFindTss},
    {.id = OperationId::OutputFindTss, .requestId = kOutputFindTssId, .wireName = "IPS_FindTSs",
     .caption = "Get Output Transport Index", .arguments = kLookupArguments, .result = kLookupResult,
     .apply = ApplyOutputFindTss},
    {.id = OperationId::AlternateSourcesGet, .requestId = kAlternateSourcesGetId, .wireName = "AlternateSourcesGet",
     .caption = "Alternate Source Get", .arguments = kOutputSelector, .result = kSourceList,
     .apply = ApplyAlternateSourcesGet},
    {.id = OperationId::AlternateSourcesAdd, .requestId = kAlternateSourcesAddId, .wireName = "AlternateSourcesAdd",
     .caption = "Alternate Source Add", .arguments = kSourceAdd, .result = {}, .apply = NoEffect},
    {.id = OperationId::SwitchToAlternateSource, .requestId = kSwitchToAlternateSourceId,
     .wireName = "SwitchToAlternateSource", .caption = "Switch To Alternate Source", .arguments = kSourceId,
     .result = {}, .apply = NoEffect},
    {.id = OperationId::AlternateSourcesDelete, .requestId = kAlternateSourcesDeleteId,
     .wireName = "AlternateSourcesDelete", .caption = "Alternate Source Delete", .arguments = kSourceId,
     .result = {}, .apply = NoEffect},
    {.id = OperationId::OutServiceGet, .requestId = kOutServiceGetId, .wireName = kOutServiceVersions[0],
     .caption = "IPS_OutServiceGet", .arguments = kOutServiceArguments, .result = kOutServiceResult,
     .apply = ApplyOutServiceGet},
});

constexpr bool RowsInIdOrder() {
  for (std::size_t i = 0; i < kOperations.size(); ++i) {
    if (static_cast<std::size_t>(kOperations[i].id) != i) return false;
  }
  return true;
}
static_assert(RowsInIdOrder());

}  // namespace

std::span<const OperationRow> Operations() { return kOperations; }

const OperationRow& RowOf(OperationId id) { return kOperations.at(static_cast<std::size_t>(id)); }

const OperationRow* FindOperation(const RequestId& requestId) {
  for (const OperationRow& row : kOperations) {
    if (row.requestId == requestId) return &row;
  }
  return nullptr;
}

}  // namespace vorlane
