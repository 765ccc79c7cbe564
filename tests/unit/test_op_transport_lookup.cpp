/*
 * Exercises FindTssPress on both sides: the exact request bytes, the order of the missing-field
 * checks, the range and ISO 8859-1 refusals that come after them, what a sent press stores in the
 * session, and how DecodeFindTss reads the transport index from a reply. Every refusal is expected
 * to leave the session exactly as it was, which ExpectSameState checks against a copy. On the
 * output side GbePortModeFlag decides how the typed port becomes the index that is sent.
 */
#include <gtest/gtest.h>

#include "operations/transport_lookup.h"
#include "test_op_support.h"

using namespace optest;
using vorlane::FindTssPress;
using vorlane::LookupFields;
using vorlane::LookupSide;

namespace {

// Fields in order: board, port, IP, UDP port, program number; every check passes with these.
const LookupFields kGood = {u"1", u"1", u"1.2.3.4", u"1000", u"1"};

// A session with something in every value a lookup may touch.
vorlane::SessionValues Busy() {
  vorlane::SessionValues s = AnsweredLookups();
  s.InIP = u"9.9.9.9";
  s.OutUDP = u"77";
  s.AltSourceIds[1] = 300;
  s.AltSourceIds[10] = 4294967295u;
  return s;
}

TEST(FindTss, InputWorkedExampleIsThe110ByteRequest) {
  // The 12-byte header announces 0x62 = 98 bytes, giving 110 in all; the IP goes out as
  // zero-padded text and UDP port 1000 as 0x03E8.
  const ByteString expected = Cat({
      Hex("47 49 4F 50 01 01 00 00 00 00 00 62"),
      Hex("00 00 00 00 02 00 00 01 01 00 00 00 00 00 00 15"),
      Text("DUV/DeviceControl:1.0"),
      Hex("00 00 00 00 00 00 0C"),
      Text("IPS_FindTSs"),
      Hex("00 00 00 00 00"),
      Hex("00 01 00 00 00 00 00 01 01 00 00 01 00 00 00 00 00 00 00 10"),
      Text("001.002.003.004"),
      Hex("00 03 E8"),
  });
  vorlane::SessionValues s;
  EXPECT_EQ(Sent(FindTssPress(LookupSide::Input, kGood, s)), expected);
  EXPECT_EQ(expected.size(), 110u);
}

TEST(FindTss, OutputSideDiffersInRequestIdAndSideOctet) {
  vorlane::SessionValues s;
  // With the flag set, output port 1 gives index 0 just as input port 1 does, so the two requests
  // can be compared byte for byte; with the flag clear, output port 1 would be refused.
  s.GbePortModeFlag = true;
  vorlane::SessionValues t;
  ByteString in = Sent(FindTssPress(LookupSide::Input, kGood, t));
  const ByteString out = Sent(FindTssPress(LookupSide::Output, kGood, s));
  ASSERT_EQ(in.size(), out.size());
  // The request fields begin at byte 72; byte 16 starts the request id, and field byte 8 is the
  // side octet, 1 for input and 0 for output.
  EXPECT_EQ(ByteString(out.begin() + 16, out.begin() + 20), Hex("03 00 00 01"));
  EXPECT_EQ(out[72 + 8], 0);
  in[16] = 0x03;
  in[72 + 8] = 0x00;
  EXPECT_EQ(in, out);
}

struct CheckCase {
  LookupSide side;
  LookupFields fields;
  const char* message;
};

TEST(FindTss, ChecksRunInOrderAndTheLastFailureWins) {
  // All checks run and the last failing one is reported, in the order board, port, IP, UDP,
  // program. Everything empty gives the program message, and an empty board with port 0 gives the
  // port message. A port of 0 or less, or text that reads as 0, counts as missing, and blanks
  // count as empty.
  const CheckCase cases[] = {
      {LookupSide::Input, {u"", u"", u"", u"", u""}, "No Input Program # Specified."},
      {LookupSide::Input, {u"  ", u"1", u"1.2.3.4", u"1000", u"1"}, "No Input Board Specified."},
      {LookupSide::Input, {u"1", u"0", u"1.2.3.4", u"1000", u"1"}, "No Input Port Specified."},
      {LookupSide::Input, {u"1", u"-2", u"1.2.3.4", u"1000", u"1"}, "No Input Port Specified."},
      {LookupSide::Input, {u"1", u"abc", u"1.2.3.4", u"1000", u"1"}, "No Input Port Specified."},
      {LookupSide::Input, {u"", u"0", u"1.2.3.4", u"1000", u"1"}, "No Input Port Specified."},
      {LookupSide::Input, {u"1", u"1", u" ", u"1000", u"1"}, "No Input IP Specified."},
      {LookupSide::Input, {u"", u"1", u"1.2.3.4", u"", u"1"}, "No Input UDP Specified."},
      {LookupSide::Output, {u"", u"", u"", u"", u""}, "No Output Program # Specified."},
      {LookupSide::Output, {u"", u"3", u"1.2.3.4", u"1000", u"1"}, "No Output Board Specified."},
      {LookupSide::Output, {u"3", u"x", u"1.2.3.4", u"1000", u"1"}, "No Output Port Specified."},
      {LookupSide::Output, {u"3", u"3", u"", u"1000", u"1"}, "No Output IP Specified."},
      {LookupSide::Output, {u"3", u"3", u"", u" ", u"1"}, "No Output UDP Specified."},
      // The added refusals come only after the checks above pass.
      {LookupSide::Input, {u"", u"1", u"1.2.3.4\u20AC", u"1000", u"1"}, "No Input Board Specified."},
      {LookupSide::Input, {u"70000", u"1", u"1.2.3.4", u"1000", u""}, "No Input Program # Specified."},
      {LookupSide::Output, {u"3", u"0", u"1.2.3.4", u"70000", u"1"}, "No Output Port Specified."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    vorlane::SessionValues s = Busy();
    EXPECT_EQ(Refused(FindTssPress(c.side, c.fields, s)), c.message);
    // Compared with a fresh Busy, so any write by a refused press fails the test.
    ExpectSameState(s, Busy());
  }
}

// Ranges apply to the value after rounding and, for ports, after the side's subtraction: 0.3 - 1 =
// -0.7 rounds to -1, 65535.5 rounds to the even 65536, and 1e999 is refused as out of range.
TEST(FindTss, ValuesThatDoNotFitTheWireAreRefusedNamingTheField) {
  const std::string in16 = " is out of range: the value sent must lie within 0 to 65535.";
  const std::string port16 = " is out of range: the port index sent must lie within 0 to 65535.";
  const std::string latin1 = " holds a character outside ISO 8859-1, which cannot be sent.";
  struct Case {
    LookupSide side;
    bool flag;
    LookupFields fields;
    std::string message;
  };
  // With the flag clear the output index is port - 2, so port 1 and port 1.4 (1.4 - 2 = -0.6,
  // rounding to -1) both get the port-mode message; with the flag set, 65537 - 1 = 65536 is one
  // past the limit.
  const Case cases[] = {
      {LookupSide::Input, false, {u"70000", u"1", u"1.2.3.4", u"1000", u"1"}, "Input Board" + in16},
      {LookupSide::Input, false, {u"-1", u"1", u"1.2.3.4", u"1000", u"1"}, "Input Board" + in16},
      {LookupSide::Input, false, {u"1e999", u"1", u"1.2.3.4", u"1000", u"1"}, "Input Board" + in16},
      {LookupSide::Input, false, {u"1", u"65537", u"1.2.3.4", u"1000", u"1"}, "Input Port" + port16},
      // 0.3 passes the "0 or less" check but gives port index -1.
      {LookupSide::Input, false, {u"1", u"0.3", u"1.2.3.4", u"1000", u"1"}, "Input Port" + port16},
      {LookupSide::Input, false, {u"1", u"1", u"1.2.3.4", u"65536", u"1"}, "Input UDP Port" + in16},
      {LookupSide::Input, false, {u"1", u"1", u"1.2.3.4", u"65535.5", u"1"}, "Input UDP Port" + in16},
      {LookupSide::Input, false, {u"1", u"1", u"1.2.3.4", u"-5", u"1"}, "Input UDP Port" + in16},
      {LookupSide::Input, false, {u"1", u"1", u"1.2.3.4", u"1000", u"4294967296"},
       "Input Program # is out of range: the value sent must lie within 0 to 4294967295."},
      {LookupSide::Input, false, {u"1", u"1", u"1.2.3.4", u"1000", u"-1"},
       "Input Program # is out of range: the value sent must lie within 0 to 4294967295."},
      // Port 1 of a board in port mode 1 is said in the operator's terms.
      {LookupSide::Output, false, {u"3", u"1", u"1.2.3.4", u"1000", u"1"},
       "Output Port 1 carries no outputs on a board in port mode 1: use port 2 or higher, or press Step 1 "
       "(GetGbePortMode) if the board is in another mode."},
      {LookupSide::Output, false, {u"3", u"1.4", u"1.2.3.4", u"1000", u"1"},
       "Output Port 1 carries no outputs on a board in port mode 1: use port 2 or higher, or press Step 1 "
       "(GetGbePortMode) if the board is in another mode."},
      {LookupSide::Output, true, {u"3", u"65537", u"1.2.3.4", u"1000", u"1"}, "Output Port" + port16},
      {LookupSide::Input, false, {u"1", u"1", u"1.2.3.4\u20AC", u"1000", u"1"}, "Input IP" + latin1},
      {LookupSide::Output, true, {u"3", u"1", u"1.2.3.4", u"1000\u2009", u"1"}, "Output UDP Port" + latin1},
      {LookupSide::Output, true, {u"3", u"1", u"1.2.3.4", u"1000", u"1\u0661"}, "Output Program #" + latin1},
      // A bad character is reported before a value out of range.
      {LookupSide::Input, false, {u"70000", u"1", u"1.2.3.4", u"\u20AC", u"1"}, "Input UDP Port" + latin1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    vorlane::SessionValues s = Busy();
    s.GbePortModeFlag = c.flag;
    // Copied after the flag is changed, so the comparison covers only what the press itself does.
    const vorlane::SessionValues before = s;
    EXPECT_EQ(Refused(FindTssPress(c.side, c.fields, s)), c.message);
    ExpectSameState(s, before);
  }
}

TEST(FindTss, InputPressStoresItsValuesAndForgetsTheSourceList) {
  vorlane::SessionValues s = Busy();
  // abc reads as board 0, port 3 is stored as index 2, the IP and UDP text are trimmed of blanks,
  // and the UDP text is kept as typed while its value is rounded for sending. The press also
  // clears the input transport index and every source slot.
  const ByteString sent = Sent(FindTssPress(LookupSide::Input, {u"abc", u"3", u" 1.2.3.4 ", u" 1000.5 ", u"7.5"}, s));
  EXPECT_EQ(s.InBoard, 0);  // no number at the start reads as 0
  EXPECT_EQ(s.InPort, 2);
  EXPECT_EQ(s.InIP, u"1.2.3.4");
  EXPECT_EQ(s.InUDP, u"1000.5");
  EXPECT_EQ(s.InTransportIndex, std::nullopt);
  EXPECT_EQ(s.InProgram, 8);  // 7.5 rounds to the even 8
  for (const auto& id : s.AltSourceIds) EXPECT_EQ(id, std::nullopt);
  // The output side is not touched.
  EXPECT_EQ(s.OutTransportIndex, 5u);
  EXPECT_EQ(s.OutUDP, u"77");

  ASSERT_EQ(sent.size(), 110u);
  // Bytes 72 to the end hold the fields; port index 2 appears as 00 02 at field offset 12.
  const ByteString body(sent.begin() + 72, sent.end());
  EXPECT_EQ(body, Cat({Hex("00 00 00 00 00 00 00 01 01 00 00 00 00 02 00 00 00 00 00 10"),
                       Text("001.002.003.004"), Hex("00 03 E8")}));  // 1000.5 rounds to 1000
}

TEST(FindTss, OutputPressKeepsTheSourceList) {
  vorlane::SessionValues s = Busy();
  // An empty refusal means the press was sent; board 2.5 rounds to the even 2, and output port 3
  // with the flag clear becomes index 1.
  ASSERT_EQ(Refused(FindTssPress(LookupSide::Output, {u"2.5", u"3", u"10.0.0.1", u"1001.5", u"9"}, s)), "");
  EXPECT_EQ(s.OutBoard, 2);
  EXPECT_EQ(s.OutPort, 1);
  EXPECT_EQ(s.OutIP, u"10.0.0.1");
  EXPECT_EQ(s.OutUDP, u"1001.5");
  EXPECT_EQ(s.OutTransportIndex, std::nullopt);
  EXPECT_EQ(s.OutProgram, 9);
  // Unlike an input press, an output press leaves the source slots and the input transport index
  // alone.
  EXPECT_EQ(s.AltSourceIds, Busy().AltSourceIds);
  EXPECT_EQ(s.InTransportIndex, 7u);
}

TEST(FindTss, PortModeFlagDecidesTheOutputPortIndex) {
  struct Case {
    LookupSide side;
    bool flag;
    const char16_t* port;
    std::int64_t index;
  };
  // The input index is port - 1 whatever the flag; the output index is port - 2 with the flag
  // clear and port - 1 with it set.
  const Case cases[] = {
      {LookupSide::Output, false, u"3", 1}, {LookupSide::Output, true, u"3", 2},
      {LookupSide::Output, false, u"2", 0}, {LookupSide::Output, true, u"1", 0},
      {LookupSide::Input, false, u"3", 2},  {LookupSide::Input, true, u"3", 2},
      {LookupSide::Input, false, u"1", 0},
      // Rounded after the subtraction: 2.5 - 1 = 1.5 goes to 2, 3.5 - 2 = 1.5 to 2.
      {LookupSide::Input, false, u"2.5", 2}, {LookupSide::Output, false, u"3.5", 2},
  };
  for (const auto& c : cases) {
    vorlane::SessionValues s;
    s.GbePortModeFlag = c.flag;
    LookupFields f = kGood;
    f.port = c.port;
    const ByteString sent = Sent(FindTssPress(c.side, f, s));
    ASSERT_EQ(sent.size(), 110u);
    const std::int64_t stored = c.side == LookupSide::Input ? s.InPort : s.OutPort;
    EXPECT_EQ(stored, c.index);
    // Big-endian 16-bit index at field offset 12, which must equal the stored value.
    EXPECT_EQ((sent[72 + 12] << 8) | sent[72 + 13], c.index);
  }
}

TEST(FindTss, ReplyTransportIndexIsTheLastFourBytes) {
  struct Case {
    const char* body;
    bool littleEndian;
    std::uint32_t index;
  };
  // Only the last four bytes count, read in the reply's byte order; a shorter body is read from
  // what is there, so 01 02 gives 0x0102 big-endian and 0x0201 little-endian, and an empty body
  // gives 0.
  const Case cases[] = {
      {"00 00 00 05", false, 5},
      {"AA BB CC 00 00 00 05", false, 5},
      {"FF FF FF FF", false, 4294967295u},  // a value, not the "none" mark
      {"01 02", false, 0x0102},
      {"", false, 0},
      {"05 00 00 00", true, 5},
      {"AA BB CC 05 00 00 00", true, 5},
      {"01 02", true, 0x0201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const ByteString body = Hex(c.body);
    EXPECT_EQ(vorlane::DecodeFindTss(Body(body, c.littleEndian)), c.index);
  }
}

}  // namespace
