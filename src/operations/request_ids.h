// The request id of each operation by name, for code that builds or
// matches a message of one: each is its operation row's (the unit states it
// once there).
#pragma once

#include "alternate_sources.h"
#include "logon.h"
#include "out_service.h"
#include "port_mode.h"
#include "switch_source.h"
#include "transport_lookup.h"

namespace vorlane {

inline constexpr RequestId kLogOnId = kLogOnRow.requestId;
inline constexpr RequestId kLogOffId = kLogOffRow.requestId;
inline constexpr RequestId kGbePortModeId = kGbePortModeRow.requestId;
inline constexpr RequestId kInputFindTssId = kInputFindTssRow.requestId;
inline constexpr RequestId kOutputFindTssId = kOutputFindTssRow.requestId;
inline constexpr RequestId kAlternateSourcesGetId = kAlternateSourcesGetRow.requestId;
inline constexpr RequestId kAlternateSourcesAddId = kAlternateSourcesAddRow.requestId;
inline constexpr RequestId kSwitchToAlternateSourceId = kSwitchToAlternateSourceRow.requestId;
inline constexpr RequestId kAlternateSourcesDeleteId = kAlternateSourcesDeleteRow.requestId;
inline constexpr RequestId kOutServiceGetId = kOutServiceGetRow.requestId;

}  // namespace vorlane
