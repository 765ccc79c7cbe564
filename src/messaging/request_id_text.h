// How a request id is written wherever a person reads one: the inspector's
// list, tree and filter, `vorlanectl decode`, the dissector's generator and
// the docs all take it from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "giop_request.h"

namespace vorlane {

// The id's four bytes as one number, the first byte highest: the number the
// console sends (its requests are big-endian), e.g. 67108865.
std::uint32_t RequestIdNumber(const RequestId& id);
RequestId RequestIdOfNumber(std::uint32_t number);

// "0x04000001": 0x, then eight hex digits, upper case.
std::string RequestIdText(const RequestId& id);

// The ids a person may mean by `text`, case ignored:
//   0x04000001  0x and one to eight hex digits (the spelling above);
//   67108865    a decimal number (as tshark's GIOP column shows the id);
//   04000001    eight hex digits without 0x (the inspector's old spelling).
// Eight decimal digits read both ways ("10000001": 0x10000001 and
// 10000001), so that the old spelling and the decimal one both still match;
// a text that reads neither way gives none.
std::vector<RequestId> RequestIdsOfText(std::string_view text);

}  // namespace vorlane
