// The request ids each operation sends and the device echoes (one
// operation per id: see operations/operation_table.h).
#pragma once

#include "giop_request.h"

namespace vorlane {

inline constexpr RequestId kLogOnId = {0x00, 0x00, 0x00, 0x01};
inline constexpr RequestId kLogOffId = {0x00, 0x00, 0x00, 0x02};
inline constexpr RequestId kGbePortModeId = {0x01, 0x00, 0x00, 0x01};
inline constexpr RequestId kInputFindTssId = {0x02, 0x00, 0x00, 0x01};
inline constexpr RequestId kOutputFindTssId = {0x03, 0x00, 0x00, 0x01};
inline constexpr RequestId kAlternateSourcesGetId = {0x04, 0x00, 0x00, 0x01};
inline constexpr RequestId kAlternateSourcesAddId = {0x05, 0x00, 0x00, 0x01};
inline constexpr RequestId kSwitchToAlternateSourceId = {0x06, 0x00, 0x00, 0x01};
inline constexpr RequestId kAlternateSourcesDeleteId = {0x07, 0x00, 0x00, 0x01};
inline constexpr RequestId kOutServiceGetId = {0x10, 0x00, 0x00, 0x01};

}  // namespace vorlane
