/*
 * Tests the output-service lookup in three parts: the request OutServiceGetPress builds for
 * variant indexes 1 to 4, the walk DecodeOutService makes through a reply to reach the input
 * source, and CheckOutService. CheckOutService compares the decoded reply with the grid's output
 * row and its four source columns. Writer builds reply bodies in either byte order: a 72-byte
 * fixed part, two length-prefixed texts, then the input record. This lets the tests vary the text
 * lengths that move the input record. The check returns a verdict, an optional operator box and a
 * red flag for each column.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "operations/out_service.h"
#include "test_op_support.h"

using namespace optest;
using vorlane::OutServiceVerdict;

namespace {

// ---- the request ----------------------------------------------------------

TEST(OutServiceGet, WorkedRequestsForIndexOneAndTwo) {
  // Both variants share the object key and the 16-byte body. The longer name of V2 gives a
  // 21-character name plus 3 zero bytes instead of 18 plus 2, so V2 totals 88 bytes against 84 for
  // V1. Its size field is therefore 0x4C = 76 rather than 0x48 = 72.
  const ByteString key = Hex("6A 8F 64 E8 47 84 40 26 32 21 35 75");
  const ByteString body = Hex("00 03 00 00 00 00 00 05 00 00 00 01 00 00 00 01");
  const ByteString v2 = Cat({Hex("47 49 4F 50 01 01 00 00 00 00 00 4C 00 00 00 00 10 00 00 01 01 00 00 0C 00 00 00 0C"),
                             key, Hex("00 00 00 16"), Text("IPS_OutServiceGetL_V2"), Hex("00 00 00"),
                             Hex("00 00 00 00"), body});
  const ByteString v1 = Cat({Hex("47 49 4F 50 01 01 00 00 00 00 00 48 00 00 00 00 10 00 00 01 01 00 00 0C 00 00 00 0C"),
                             key, Hex("00 00 00 13"), Text("IPS_OutServiceGetL"), Hex("00 00"), Hex("00 00 00 00"),
                             body});
  const vorlane::SessionValues s = AnsweredLookups();
  EXPECT_EQ(Sent(vorlane::OutServiceGetPress(2, u"3", s)), v2);
  EXPECT_EQ(Sent(vorlane::OutServiceGetPress(1, u"3", s)), v1);

  // V3 and V4 differ from V2 only in the name's last character.
  for (std::size_t index : {3, 4}) {
    ByteString other = Sent(vorlane::OutServiceGetPress(index, u"3", s));
    ASSERT_EQ(other.size(), v2.size());
    // The name starts at 44, after the 28-byte start, the 12-byte key and the 4-byte length. Its
    // character at index 20, offset 64, is the version digit.
    EXPECT_EQ(other[44 + 20], '0' + index);
    other[44 + 20] = '2';
    EXPECT_EQ(other, v2);
  }
}

TEST(OutServiceGet, ChecksThenAddedRefusals) {
  struct Case {
    const char16_t* board;
    bool outputIndex;
    std::int64_t storedBoard;
    const char* message;  // "" when sent
  };
  // A caption with no leading number is refused as no board even before the index check. "0",
  // which parses, reaches the index check first and fails as no board only once the index is
  // present.
  const Case cases[] = {
      {u"0", false, 3, "No valid output transport index received.  Please use IPS_FindTSs first"},
      {u"0", true, 3, "No Output Board Specified."},
      {u"", true, 3, "No Output Board Specified."},
      {u"abc", true, 3, "No Output Board Specified."},
      // No number before the character: the board check comes first.
      {u"\u20AC", true, 3, "No Output Board Specified."},
      {u"\u20AC", false, 3, "No valid output transport index received.  Please use IPS_FindTSs first"},
      {u"3", false, 3, "No valid output transport index received.  Please use IPS_FindTSs first"},
      {u"3\u20AC", true, 3, "Output Board holds a character outside ISO 8859-1, which cannot be sent."},
      {u"3", true, 70000, "Output Board is out of range: the value sent must lie within 0 to 65535."},
      {u"7", true, 3, ""},  // the text only passes the check; the body carries OutBoard
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    vorlane::SessionValues s = AnsweredLookups();
    s.OutBoard = c.storedBoard;
    if (!c.outputIndex) s.OutTransportIndex.reset();
    const auto outcome = vorlane::OutServiceGetPress(1, c.board, s);
    EXPECT_EQ(Refused(outcome), c.message);
    if (!*c.message) {
      // The body starts at 68 = 28 + 12 + 4 + 20 + 4, so byte 69 is the low byte of the 2-byte
      // board. It holds the stored 3, not the caption 7.
      EXPECT_EQ(Sent(outcome)[68 + 1], 3);
    }
  }
  // Indexes outside 1 to 4 throw rather than give a refusal.
  EXPECT_THROW(vorlane::OutServiceGetPress(0, u"3", AnsweredLookups()), std::out_of_range);
  EXPECT_THROW(vorlane::OutServiceGetPress(5, u"3", AnsweredLookups()), std::out_of_range);
}

// ---- the reply walk -------------------------------------------------------

// Numbers in either byte order, as the device's flags declare.
struct Writer {
  // When set, every U16 and U32 is written low byte first.
  bool le = false;
  ByteString bytes;
  Writer& U16(std::uint16_t v) {
    le ? (bytes.push_back(v & 0xFF), bytes.push_back(v >> 8)) : (bytes.push_back(v >> 8), bytes.push_back(v & 0xFF));
    return *this;
  }
  Writer& U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (le ? 8 * i : 24 - 8 * i)));
    return *this;
  }
  Writer& Raw(const ByteString& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  // A CDR string: length with the zero byte, characters, zero, padding.
  Writer& String(std::string_view s) {
    // 1 + (3 - n % 4) % 4 zero bytes give the terminator plus padding to a multiple of 4. So
    // "four" takes 4 + 4 + 4 = 12 bytes and "ab" takes 4 + 2 + 2 = 8.
    U32(static_cast<std::uint32_t>(s.size() + 1)).Raw(Text(s)).Raw(ByteString(1 + (3 - s.size() % 4) % 4, 0));
    return *this;
  }
  // The fixed part: output board 3, port index 0, transport index 5, SID 1.
  Writer& Fixed(std::uint16_t board = 3, std::uint16_t port = 0, std::uint32_t trans = 5, std::uint32_t sid = 1) {
    // The first 4 bytes and the 56 0xEE bytes are filler that no expectation reads. The first text
    // length therefore starts at offset 72.
    return Raw(Hex("DE AD BE EF")).U16(board).U16(port).U32(trans).U32(sid).Raw(ByteString(56, 0xEE));
  }
  // The unread 4-byte field, then the input source.
  Writer& Input(std::uint16_t board, std::uint16_t port, std::uint32_t trans, std::uint32_t sid) {
    return Raw(Hex("AA AA AA AA")).U16(board).U16(port).U32(trans).U32(sid);
  }
};

vorlane::OutServiceDescription Decode(const Writer& w) {
  return vorlane::DecodeOutService(Body(w.bytes, w.le));
}

TEST(OutServiceReply, WalksOverTheTwoTextsToTheInputSource) {
  for (bool le : {false, true}) {
    SCOPED_TRACE(le ? "little-endian" : "big-endian");
    Writer w{le, {}};
    w.Fixed(3, 0, 5, 1).String("four").String("ab").Input(4, 0, 7, 1);
    // 72 fixed bytes, 12 for "four", 8 for "ab" and 16 of input make 108.
    ASSERT_EQ(w.bytes.size(), 72u + 4 + 8 + 4 + 4 + 16);
    const auto d = Decode(w);
    EXPECT_FALSE(d.malformed);
    EXPECT_EQ(d.outBoard, 3u);
    EXPECT_EQ(d.outPortIndex, 0u);
    EXPECT_EQ(d.outTransportIndex, 5u);
    EXPECT_EQ(d.outSid, 1u);
    EXPECT_EQ(d.inBoard, 4u);
    EXPECT_EQ(d.inPortIndex, 0u);
    EXPECT_EQ(d.inTransportIndex, 7u);
    EXPECT_EQ(d.inSid, 1u);
  }
}

TEST(OutServiceReply, ZeroFirstLengthIsReadOnceMore) {
  Writer w;
  // A zero before the first text is taken as a length, and the next 4 bytes are read as the first
  // length again. The input sits 4 bytes later and is still found.
  w.Fixed().U32(0).String("x").String("y").Input(9, 2, 8, 6);
  const auto d = Decode(w);
  EXPECT_EQ(d.inBoard, 9u);
  EXPECT_EQ(d.inPortIndex, 2u);
  EXPECT_EQ(d.inTransportIndex, 8u);
  EXPECT_EQ(d.inSid, 6u);

  // A zero second length is stepped over as a 4-byte text, not read again.
  Writer second;
  // After "x", the zero length and the 4 zero bytes take 8 bytes, the length plus a 4-byte text.
  second.Fixed().String("x").U32(0).Raw(Hex("00 00 00 00")).Input(9, 2, 8, 6);
  EXPECT_EQ(Decode(second).inBoard, 9u);
}

TEST(OutServiceReply, FirstLengthFiveMovesTheSecondLengthTo84) {
  Writer w;
  // Length 5 spans 8 aligned bytes, "hell" and 4 zeros, so the second length sits at 72 + 4 + 8 =
  // 84.
  w.Fixed().U32(5).Raw(Text("hell")).Raw(Hex("00 00 00 00")).U32(1).Raw(Hex("00 00 00 00")).Input(2, 1, 3, 4);
  ASSERT_EQ(w.bytes[84 + 3], 1);
  const auto d = Decode(w);
  EXPECT_FALSE(d.malformed);
  EXPECT_EQ(d.inBoard, 2u);
  EXPECT_EQ(d.inSid, 4u);
}

TEST(OutServiceReply, FieldsBeyondTheBodyReadAsZero) {
  Writer w;
  // The input record is cut after the board and one port byte, so board 4 is whole and the
  // transport index is missing.
  w.Fixed().String("abc").String("abc").Raw(Hex("AA AA AA AA 00 04 00"));
  const auto d = Decode(w);
  EXPECT_FALSE(d.malformed);
  EXPECT_EQ(d.inBoard, 4u);
  EXPECT_EQ(d.inPortIndex, 0u);  // one byte present: 00
  EXPECT_EQ(d.inTransportIndex, 0u);

  const auto empty = vorlane::DecodeOutService(Body({}));
  EXPECT_FALSE(empty.malformed);  // zero lengths walk 4 bytes at a time
  EXPECT_EQ(empty.outBoard, 0u);
  EXPECT_EQ(empty.inSid, 0u);
}

TEST(OutServiceReply, LengthsPastPosition32767AreMalformed) {
  struct Case {
    bool zeroFirst;  // a zero length before the first one
    std::uint32_t first;
    bool malformed;
  };
  // The body ends after the first length, so the second reads as 0 and
  // steps 4 + 4: the cursor ends at 72 + 4 + aligned(first) + 8.
  const Case cases[] = {
      {false, 32680, false},  // cursor ends at 32764
      {false, 32681, true},   // aligned to 32684: 32768
      {false, 32764, true},
      {false, 32765, true},   // beyond what an aligned length may be
      {false, 0xFFFFFFFFu, true},
      {true, 40000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Writer w;
    w.Fixed();
    if (c.zeroFirst) w.U32(0);
    w.U32(c.first);
    const auto d = Decode(w);
    EXPECT_EQ(d.malformed, c.malformed);
    // The fixed fields decode even when the lengths are malformed, so outBoard is 3 in every case.
    EXPECT_EQ(d.outBoard, 3u);
  }
}

// ---- the check against the grid -------------------------------------------

vorlane::OutServiceDescription Reply(std::uint32_t inBoard, std::uint32_t inPortIndex, std::uint32_t inTrans,
                                     std::uint32_t inSid) {
  // A reply as already decoded, with output 3, port index 0, transport index 5, SID 1, varying
  // only the input source.
  vorlane::OutServiceDescription d;
  d.outBoard = 3;
  d.outPortIndex = 0;
  d.outTransportIndex = 5;
  d.outSid = 1;
  d.inBoard = inBoard;
  d.inPortIndex = inPortIndex;
  d.inTransportIndex = inTrans;
  d.inSid = inSid;
  return d;
}

vorlane::OutServiceGrid Grid() {
  vorlane::OutServiceGrid g;
  // The grid holds displayed numbers, where the port is the index plus one. So reply port index 0
  // matches port 1, as in column 1.
  g.output = {3, 1, 5, 1};
  g.sources = {{{4, 1, 7, 1}, {4, 2, 7, 1}, {6, 1, 8, 2}, {4, 1, 7, 2}}};
  return g;
}

TEST(OutServiceCheck, OutputMustMatchTheOutputRow) {
  // Each row changes one output value. {3, 0, 5, 1} fails because the grid must show port index 0
  // as 1.
  const std::array<double, 4> wrongRows[] = {{4, 1, 5, 1}, {3, 0, 5, 1}, {3, 1, 6, 1}, {3, 1, 5, 2}};
  for (const auto& row : wrongRows) {
    vorlane::OutServiceGrid g = Grid();
    g.output = row;
    const auto check = vorlane::CheckOutService(Reply(4, 0, 7, 1), g);  // would match column 1
    EXPECT_EQ(check.verdict, OutServiceVerdict::OutputNotCorrect);
    ASSERT_TRUE(check.box);
    EXPECT_EQ(*check.box, (vorlane::OperatorMessage{"Error!!", "The return output parameters are not correct."}));
    EXPECT_EQ(check.red, (std::array<bool, 4>{}));
  }
}

TEST(OutServiceCheck, MarksEveryMatchingColumn) {
  struct Case {
    vorlane::OutServiceGrid grid;
    vorlane::OutServiceDescription reply;
    std::array<bool, 4> red;
  };
  vorlane::OutServiceGrid twice = Grid();
  twice.sources[3] = twice.sources[0];
  // Reply port index 1 matches column 2's displayed port 2. With column 1 copied into column 4,
  // one reply marks both.
  const Case cases[] = {
      {Grid(), Reply(6, 0, 8, 2), {false, false, true, false}},
      {Grid(), Reply(4, 1, 7, 1), {false, true, false, false}},
      {twice, Reply(4, 0, 7, 1), {true, false, false, true}},
  };
  for (const auto& c : cases) {
    const auto check = vorlane::CheckOutService(c.reply, c.grid);
    EXPECT_EQ(check.verdict, OutServiceVerdict::Matched);
    EXPECT_FALSE(check.box);
    EXPECT_EQ(check.red, c.red);
  }
}

TEST(OutServiceCheck, NoMatchingColumnSaysTheInputWasNotFound) {
  vorlane::OutServiceGrid empty = Grid();
  empty.sources = {};  // no list since the last input lookup: every caption reads 0
  // Reply port index 0 compares as 1 against captions that read 0, so even the all-zero reply
  // finds no input.
  for (const auto& [grid, reply] : {std::pair{Grid(), Reply(4, 0, 7, 3)}, std::pair{empty, Reply(0, 0, 0, 0)}}) {
    const auto check = vorlane::CheckOutService(reply, grid);
    EXPECT_EQ(check.verdict, OutServiceVerdict::InputNotFound);
    ASSERT_TRUE(check.box);
    EXPECT_EQ(*check.box, (vorlane::OperatorMessage{"Error!!", "The input was not found."}));
    EXPECT_EQ(check.red, (std::array<bool, 4>{}));
  }
}

TEST(OutServiceCheck, MalformedReplyMarksNothing) {
  Writer w;
  // A first length of 0xFFFFFFFF carries the walk past 32767, so the check returns the malformed
  // verdict and marks no column.
  w.Fixed().U32(0xFFFFFFFFu);
  const auto check = vorlane::CheckOutService(Decode(w), Grid());
  EXPECT_EQ(check.verdict, OutServiceVerdict::Malformed);
  ASSERT_TRUE(check.box);
  EXPECT_EQ(check.box->title, "Error!!");
  EXPECT_EQ(check.box->text, "The output service reply is malformed: its lengths run past 32767 bytes.");
  EXPECT_EQ(check.red, (std::array<bool, 4>{}));
}

TEST(OutServiceCheck, DecodedLittleEndianReplyMarksItsColumn) {
  Writer w{true, {}};
  w.Fixed(3, 0, 5, 1).String("svc").String("provider").Input(6, 0, 8, 2);
  const auto check = vorlane::CheckOutService(Decode(w), Grid());
  EXPECT_EQ(check.red, (std::array<bool, 4>{false, false, true, false}));
}

}  // namespace
