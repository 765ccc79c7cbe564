// The request ids each operation sends and the device echoes, with the
// caption the reply-command label shows and the branch that decodes it.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "giop_request.h"

namespace vorlane {

enum class ReplyBranch {
  LogOn,
  LogOff,
  GbePortMode,
  InputTransportIndex,
  OutputTransportIndex,
  AlternateSourceGet,
  AlternateSourceAdd,
  SwitchToAlternateSource,
  AlternateSourceDelete,
  OutServiceGet,
};

struct RequestIdRow {
  RequestId id;
  std::string_view caption;
  ReplyBranch branch;
};

inline constexpr RequestId kLogOnId = {0x00, 0x00, 0x00, 0x01};
inline constexpr RequestId kLogOffId = {0x00, 0x00, 0x00, 0x02};
inline constexpr RequestId kGbePortModeId = {0x01, 0x00, 0x00, 0x01};
inline constexpr RequestId kInputFindTssId = {0x02, 0x00, 0x00, 0x01};
inline constexpr RequestId kOutputFindTssId = {0x03, 0x00, 0x00, 0x01};
inline constexpr RequestId kAlternateGetId = {0x04, 0x00, 0x00, 0x01};
inline constexpr RequestId kAlternateAddId = {0x05, 0x00, 0x00, 0x01};
inline constexpr RequestId kSwitchId = {0x06, 0x00, 0x00, 0x01};
inline constexpr RequestId kAlternateDeleteId = {0x07, 0x00, 0x00, 0x01};
inline constexpr RequestId kOutServiceGetId = {0x10, 0x00, 0x00, 0x01};

inline constexpr std::array<RequestIdRow, 10> kRequestIdTable = {{
    {kLogOnId, "LogOn", ReplyBranch::LogOn},
    {kLogOffId, "LogOff", ReplyBranch::LogOff},
    {kGbePortModeId, "GetGePortMode", ReplyBranch::GbePortMode},
    {kInputFindTssId, "Get Input Transport Index", ReplyBranch::InputTransportIndex},
    {kOutputFindTssId, "Get Output Transport Index", ReplyBranch::OutputTransportIndex},
    {kAlternateGetId, "Alternate Source Get", ReplyBranch::AlternateSourceGet},
    {kAlternateAddId, "Alternate Source Add", ReplyBranch::AlternateSourceAdd},
    {kSwitchId, "Switch To Alternate Source", ReplyBranch::SwitchToAlternateSource},
    {kAlternateDeleteId, "Alternate Source Delete", ReplyBranch::AlternateSourceDelete},
    {kOutServiceGetId, "IPS_OutServiceGet", ReplyBranch::OutServiceGet},
}};

// Caption for a reply whose id is in no row.
inline constexpr std::string_view kUnknownReplyCaption = "Else";

// The first row whose id equals the given one, in table order.
const RequestIdRow* FindRequestId(const RequestId& id);

}  // namespace vorlane
