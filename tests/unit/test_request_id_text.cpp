// The one spelling of a request id and what a person may type for one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "messaging/request_id_text.h"
#include "operations/request_ids.h"

namespace {

using vorlane::RequestId;
using vorlane::RequestIdOfNumber;

TEST(RequestIdText, EightUpperCaseHexDigitsAfter0x) {
  struct Case {
    RequestId id;
    std::string text;
    std::uint32_t number;
  };
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0x00, 0x00}, "0x00000000", 0},
      {vorlane::kLogOnId, "0x00000001", 1},
      {vorlane::kAlternateSourcesGetId, "0x04000001", 67108865},
      {vorlane::kOutServiceGetId, "0x10000001", 268435457},
      {{0xAB, 0xCD, 0xEF, 0x01}, "0xABCDEF01", 0xABCDEF01},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "0xFFFFFFFF", 4294967295},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vorlane::RequestIdText(c.id), c.text);
    EXPECT_EQ(vorlane::RequestIdNumber(c.id), c.number);
    EXPECT_EQ(RequestIdOfNumber(c.number), c.id);
    // What is shown reads back as that id and no other, as do its decimal
    // (tshark's GIOP column) and its spelling in lower case.
    EXPECT_EQ(vorlane::RequestIdsOfText(c.text), std::vector<RequestId>{c.id});
    std::string lower = c.text;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(vorlane::RequestIdsOfText(lower), std::vector<RequestId>{c.id});
    const std::vector<RequestId> decimal = vorlane::RequestIdsOfText(std::to_string(c.number));
    EXPECT_NE(std::find(decimal.begin(), decimal.end(), c.id), decimal.end());
  }
}

TEST(RequestIdText, WhatATermMayMean) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> ids;
  };
  const std::vector<Case> cases = {
      {"0x04000001", {0x04000001}},
      {"0X04000001", {0x04000001}},
      {"0x4000001", {0x04000001}},
      {"0x1", {1}},
      {"0xabcdef01", {0xABCDEF01}},
      {"0xFFFFFFFF", {0xFFFFFFFF}},
      {"67108865", {0x67108865, 0x04000001}},  // eight digits: hex and decimal
      {"04000001", {0x04000001, 4000001}},    // the old spelling first
      {"abcdef01", {0xABCDEF01}},              // eight hex digits, no decimal
      {"00000000", {0}},                       // both readings are the same id
      {"1", {1}},
      {"268435457", {0x10000001}},
      {"4294967295", {0xFFFFFFFF}},
      // Nothing: out of range, too long, not digits, signs, blanks, empty.
      {"4294967296", {}},
      {"0x100000000", {}},
      {"0x000000001", {}},
      {"0x", {}},
      {"0xg1", {}},
      {"0x-1", {}},
      {"-1", {}},
      {"+1", {}},
      {"abcdef0", {}},
      {"abcdef012", {}},
      {"04 00 00 01", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    std::vector<RequestId> expected;
    for (const std::uint32_t id : c.ids) expected.push_back(RequestIdOfNumber(id));
    EXPECT_EQ(vorlane::RequestIdsOfText(c.text), expected);
  }
}

}  // namespace
