// Helpers for the operation tests: byte strings written as hex, outcomes
// taken apart, reply bodies read either way round.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "messaging/body_reader.h"
#include "operations/operation.h"

namespace optest {

using vorlane::ByteString;

// "47 49 4F 50": whitespace-separated hex pairs.
inline ByteString Hex(std::string_view text) {
  ByteString out;
  std::string pair;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    pair += c;
    if (pair.size() == 2) {
      out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
      pair.clear();
    }
  }
  EXPECT_TRUE(pair.empty()) << "odd hex digit count in: " << text;
  return out;
}

inline ByteString Text(std::string_view text) { return ByteString(text.begin(), text.end()); }

inline ByteString Cat(std::initializer_list<ByteString> pieces) {
  ByteString out;
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The first 56 bytes every device-control request without CodeSets shares,
// up to and including the operation length.
inline ByteString ControlPrefix(std::string_view sizeHex, std::string_view idHex, std::string_view opLengthHex) {
  return Cat({Hex("47 49 4F 50 01 01 00 00"), Hex(sizeHex), Hex("00 00 00 00"), Hex(idHex), Hex("01 00 00 00"),
              Hex("00 00 00 15"), Text("DUV/DeviceControl:1.0"), Hex("00 00 00"), Hex(opLengthHex)});
}

// The message text of a refusal; "" for a request.
inline std::string Refused(const vorlane::Outcome& outcome) {
  if (const auto* r = std::get_if<vorlane::OperatorMessage>(&outcome)) {
    EXPECT_EQ(r->title, "Error");
    return r->text;
  }
  return "";
}

// The bytes sent; empty (and a failure) for a refusal.
inline ByteString Sent(const vorlane::Outcome& outcome) {
  if (const auto* r = std::get_if<vorlane::Request>(&outcome)) return r->wire;
  ADD_FAILURE() << "refused: " << std::get<vorlane::OperatorMessage>(outcome).text;
  return {};
}

// A reply body on its own, big-endian unless the device said otherwise.
inline vorlane::BodyReader Body(const ByteString& body, bool littleEndian = false) {
  return vorlane::BodyReader(body, 0, littleEndian);
}

// Each 4-byte group reversed: the same numbers as a little-endian device
// would send them, for bodies made only of 32-bit fields.
inline ByteString Swap32(ByteString body) {
  for (std::size_t i = 0; i + 4 <= body.size(); i += 4) {
    std::swap(body[i], body[i + 3]);
    std::swap(body[i + 1], body[i + 2]);
  }
  return body;
}

// Session state after both lookups were answered, the values of the worked
// examples: output board 3, port index 0, transport index 5, program 1;
// input board 4, port index 0, transport index 7, program 1.
inline vorlane::SessionValues AnsweredLookups() {
  vorlane::SessionValues s;
  s.OutBoard = 3;
  s.OutPort = 0;
  s.OutTransportIndex = 5;
  s.OutProgram = 1;
  s.InBoard = 4;
  s.InPort = 0;
  s.InTransportIndex = 7;
  s.InProgram = 1;
  return s;
}

}  // namespace optest

namespace optest {

// Refusals must leave the session exactly as it was.
inline void ExpectSameState(const vorlane::SessionValues& a, const vorlane::SessionValues& b) {
  EXPECT_EQ(a.InBoard, b.InBoard);
  EXPECT_EQ(a.InPort, b.InPort);
  EXPECT_EQ(a.InIP, b.InIP);
  EXPECT_EQ(a.InUDP, b.InUDP);
  EXPECT_EQ(a.InTransportIndex, b.InTransportIndex);
  EXPECT_EQ(a.InProgram, b.InProgram);
  EXPECT_EQ(a.AltSourceIds, b.AltSourceIds);
  EXPECT_EQ(a.OutBoard, b.OutBoard);
  EXPECT_EQ(a.OutPort, b.OutPort);
  EXPECT_EQ(a.OutIP, b.OutIP);
  EXPECT_EQ(a.OutUDP, b.OutUDP);
  EXPECT_EQ(a.OutTransportIndex, b.OutTransportIndex);
  EXPECT_EQ(a.OutProgram, b.OutProgram);
  EXPECT_EQ(a.GbePortModeFlag, b.GbePortModeFlag);
}

}  // namespace optest
