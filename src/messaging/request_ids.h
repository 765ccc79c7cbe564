// The request ids each operation sends and the device echoes, with the
// caption the reply-command label shows and the branch that decodes it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "giop_request.h"

namespace vorlane {

// One per operation, named as the device names the operation.
enum class ReplyBranch {
  LogOn,
  LogOff,
  GbePortMode,
  InputFindTss,
  OutputFindTss,
  AlternateSourcesGet,
  AlternateSourcesAdd,
  SwitchToAlternateSource,
  AlternateSourcesDelete,
  OutServiceGet,
};
inline constexpr std::size_t kReplyBranchCount = 10;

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
inline constexpr RequestId kAlternateSourcesGetId = {0x04, 0x00, 0x00, 0x01};
inline constexpr RequestId kAlternateSourcesAddId = {0x05, 0x00, 0x00, 0x01};
inline constexpr RequestId kSwitchToAlternateSourceId = {0x06, 0x00, 0x00, 0x01};
inline constexpr RequestId kAlternateSourcesDeleteId = {0x07, 0x00, 0x00, 0x01};
inline constexpr RequestId kOutServiceGetId = {0x10, 0x00, 0x00, 0x01};

inline constexpr std::array<RequestIdRow, kReplyBranchCount> kRequestIdTable = {{
    {.id = kLogOnId, .caption = "LogOn", .branch = ReplyBranch::LogOn},
    {.id = kLogOffId, .caption = "LogOff", .branch = ReplyBranch::LogOff},
    {.id = kGbePortModeId, .caption = "GetGePortMode", .branch = ReplyBranch::GbePortMode},
    {.id = kInputFindTssId, .caption = "Get Input Transport Index", .branch = ReplyBranch::InputFindTss},
    {.id = kOutputFindTssId, .caption = "Get Output Transport Index", .branch = ReplyBranch::OutputFindTss},
    {.id = kAlternateSourcesGetId, .caption = "Alternate Source Get", .branch = ReplyBranch::AlternateSourcesGet},
    {.id = kAlternateSourcesAddId, .caption = "Alternate Source Add", .branch = ReplyBranch::AlternateSourcesAdd},
    {.id = kSwitchToAlternateSourceId,
     .caption = "Switch To Alternate Source",
     .branch = ReplyBranch::SwitchToAlternateSource},
    {.id = kAlternateSourcesDeleteId,
     .caption = "Alternate Source Delete",
     .branch = ReplyBranch::AlternateSourcesDelete},
    {.id = kOutServiceGetId, .caption = "IPS_OutServiceGet", .branch = ReplyBranch::OutServiceGet},
}};

// Caption for a reply whose id is in no row.
inline constexpr std::string_view kUnknownReplyCaption = "Else";

// The first row whose id equals the given one, in table order.
const RequestIdRow* FindRequestId(const RequestId& id);

}  // namespace vorlane
