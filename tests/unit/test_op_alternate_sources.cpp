/*
 * Tests the alternate-source operations. These are the list request built from session values, the
 * decoding of the list reply into numbered identifier slots and up to four display columns, and
 * the add and delete requests. Each press returns either a request, whose wire bytes Sent takes
 * out, or an operator message, whose text Refused reads. The tests compare these with exact byte
 * strings or refusal texts. Session values start from AnsweredLookups and are changed per case to
 * reach each refusal, while reply bodies are built from Count and Record and fed to
 * DecodeSourceList.
 */
#include <gtest/gtest.h>

#include "operations/alternate_sources.h"
#include "test_op_support.h"

using namespace optest;
using vorlane::SourceColumn;

namespace {

// Refusal text shared by the add and delete tests.
const std::string kNoValidOutput =
    "No valid output transport index received.  Please use IPS_FindTSs above first";

// One 16-byte source record as the device sends it (big-endian).
ByteString Record(std::uint16_t board, std::uint16_t port, std::uint32_t trans, std::uint32_t sid, std::uint32_t id) {
  // Each record is two 2-byte fields followed by three 4-byte fields. The identifier comes last,
  // so a body cut short loses it first.
  ByteString r;
  vorlane::AppendUShort(r, board);
  vorlane::AppendUShort(r, port);
  vorlane::AppendULong(r, trans);
  vorlane::AppendULong(r, sid);
  vorlane::AppendULong(r, id);
  return r;
}

// The leading 32-bit record count of a list reply.
ByteString Count(std::uint32_t n) {
  ByteString c;
  vorlane::AppendULong(c, n);
  return c;
}

// Captions that pass every caption check, so the range tests reach the checks on the stored
// session values.
const vorlane::OutputRowCaptions kRow = {u"3", u"1", u"1"};

// ---- the list button ------------------------------------------------------

TEST(AlternateSourcesGet, WorkedExampleIsThe92ByteRequest) {
  // The last group is the 12-byte body: board 3 and port index 0 as 2-byte fields, then transport
  // index 5 and program 1 as 4-byte fields, all from AnsweredLookups.
  const ByteString expected = Cat({
      Hex("47 49 4F 50 01 01 00 00 00 00 00 50"),
      Hex("00 00 00 00 04 00 00 01 01 00 00 00 00 00 00 15"),
      Text("DUV/DeviceControl:1.0"),
      Hex("00 00 00 00 00 00 14"),
      Text("AlternateSourcesGet"),
      Hex("00 00 00 00 00"),
      Hex("00 03 00 00 00 00 00 05 00 00 00 01"),
  });
  vorlane::SessionValues s = AnsweredLookups();
  // The body comes from the session state, not from the captions.
  EXPECT_EQ(Sent(vorlane::AlternateSourcesGetPress({u"9", u"9", u"9"}, s)), expected);
  // Checks the expected bytes themselves, so a mistyped hex group fails here and not only as a
  // mismatch.
  EXPECT_EQ(expected.size(), 92u);
}

TEST(AlternateSourcesGet, ClearsTheSlotsThenChecksInOrder) {
  struct Case {
    vorlane::OutputRowCaptions row;
    bool outputIndex;
    const char* message;
  };
  // The first case shows that the SID caption is checked before the output transport index: with
  // both missing, the SID text comes back.
  const Case cases[] = {
      {{u"", u"", u""}, false, "No Output SID Specified."},
      {{u"  ", u"1", u"1"}, true, "No Output Board Specified."},
      {{u"", u" ", u"1"}, true, "No Output Port Specified."},
      {{u"3", u"1", u"1"}, false, "No Output Transport Index Specified."},
      {{u"", u"", u"1"}, false, "No Output Transport Index Specified."},
      {{u"3", u"1", u"   "}, true, "No Output SID Specified."},
      {{u"3", u"", u""}, true, "No Output SID Specified."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    vorlane::SessionValues s = AnsweredLookups();
    if (!c.outputIndex) s.OutTransportIndex.reset();
    // Filling every slot with 12 first lets the loop below prove that each refusal path still
    // empties them.
    s.AltSourceIds.fill(12u);
    EXPECT_EQ(Refused(vorlane::AlternateSourcesGetPress(c.row, s)), c.message);
    for (const auto& id : s.AltSourceIds) EXPECT_EQ(id, std::nullopt);
  }
}

TEST(AlternateSourcesGet, StoredValuesOutsideTheWireAreRefused) {
  struct Case {
    std::int64_t board, port, program;
    const char* message;
  };
  // Each case pushes one stored value just past the width it is sent in: 70000 over 16 bits, -1
  // below zero, and 2^32 over 32 bits.
  const Case cases[] = {
      {70000, 0, 1, "Output Board is out of range: the value sent must lie within 0 to 65535."},
      {3, -1, 1, "Output Port is out of range: the port index sent must lie within 0 to 65535."},
      {3, 0, 4294967296, "Output Program # is out of range: the value sent must lie within 0 to 4294967295."},
  };
  for (const auto& c : cases) {
    vorlane::SessionValues s = AnsweredLookups();
    s.OutBoard = c.board;
    s.OutPort = c.port;
    s.OutProgram = c.program;
    EXPECT_EQ(Refused(vorlane::AlternateSourcesGetPress(kRow, s)), c.message);
  }
}

// ---- the list reply -------------------------------------------------------

TEST(SourceListReply, WorkedExampleFillsTheOnAirColumn) {
  // Count 1, then one record: board 4, port index 0, transport index 7, SID 1 and identifier
  // 0x12C, which is 300.
  const ByteString body = Hex("00 00 00 01 00 04 00 00 00 00 00 07 00 00 00 01 00 00 01 2C");
  // The same numbers from a device answering little-endian.
  const ByteString le = Hex("01 00 00 00 04 00 00 00 07 00 00 00 01 00 00 00 2C 01 00 00");
  // The second argument of Body makes the reader take numbers little-endian, so both bodies must
  // decode to the same list.
  for (const auto& reader : {Body(body), Body(le, true)}) {
    const vorlane::SourceList list = vorlane::DecodeSourceList(reader);
    EXPECT_EQ(list.count, 1u);
    ASSERT_EQ(list.columns.size(), 1u);
    // SourceColumn holds, in order, the identifier, board, displayed port, transport index and
    // SID.
    EXPECT_EQ(list.columns[0], (SourceColumn{300, 4, 1, 7, 1}));  // port index 0 shows as 1
    // Slots are numbered from 1, so record n's identifier lands in ids[n]. Slot 0 and the slots
    // past the count stay empty.
    EXPECT_EQ(list.ids[1], 300u);
    for (std::size_t i : {0, 2, 10}) EXPECT_EQ(list.ids[i], std::nullopt);
  }
}

TEST(SourceListReply, CountDecidesSlotsAndColumns) {
  struct Case {
    std::uint32_t count;
    std::size_t recordsInBody;
    std::size_t slotsFilled;
    std::size_t columns;
  };
  // Identifier slots take at most 10 records and columns at most 4. Reading stops at the count, so
  // a count above the records present still fills only what the body holds, up to those limits.
  const Case cases[] = {
      {0, 0, 0, 0},
      {0, 3, 0, 0},  // records after a zero count are not read
      {1, 1, 1, 1},
      {6, 6, 6, 4},
      {12, 12, 10, 4},  // no slot for records 11 and 12
      {0x80000000u, 10, 10, 4},  // unsigned: a huge count, not a negative one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    ByteString body = Count(c.count);
    // Record i carries board i, port index i-1, transport index 100+i, SID 200+i and identifier
    // 1000+i. Its expected column is therefore {1000+i, i, i, 100+i, 200+i}, where the displayed
    // port equals the board.
    for (std::uint32_t i = 1; i <= c.recordsInBody; ++i) {
      body = Cat({body, Record(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i - 1), 100 + i, 200 + i,
                               1000 + i)});
    }
    const vorlane::SourceList list = vorlane::DecodeSourceList(Body(body));
    EXPECT_EQ(list.count, c.count);
    // Slot 0 is never filled, whatever the count.
    EXPECT_EQ(list.ids[0], std::nullopt);
    for (std::uint32_t i = 1; i <= 10; ++i) {
      EXPECT_EQ(list.ids[i], i <= c.slotsFilled ? vorlane::ReceivedId(1000 + i) : std::nullopt) << "slot " << i;
    }
    ASSERT_EQ(list.columns.size(), c.columns);
    for (std::uint32_t i = 1; i <= c.columns; ++i) {
      EXPECT_EQ(list.columns[i - 1], (SourceColumn{1000 + i, i, i, 100 + i, 200 + i})) << "column " << i;
    }
  }
}

TEST(SourceListReply, ShortBodyReadsMissingFieldsAsZero) {
  // Count 3, record 1 whole, record 2 cut inside its transport index.
  const ByteString body = Cat({Count(3), Record(4, 0, 7, 1, 300), Hex("00 05 00 02 12 34")});
  const vorlane::SourceList list = vorlane::DecodeSourceList(Body(body));
  ASSERT_EQ(list.columns.size(), 3u);
  // Port index 2 shows as 3. The two transport bytes present give 0x1234, and the SID and
  // identifier after them read as 0.
  EXPECT_EQ(list.columns[1], (SourceColumn{0, 5, 3, 0x1234, 0}));
  // Record 3 lies wholly past the body yet still gets a column, because the count says 3. Its port
  // index reads 0 and shows as 1.
  EXPECT_EQ(list.columns[2], (SourceColumn{0, 0, 1, 0, 0}));
  // Identifiers read as 0 are values, not "none".
  EXPECT_EQ(list.ids[2], 0u);
  EXPECT_EQ(list.ids[3], 0u);
  // Slot 4 lies beyond the count of 3, so it stays empty, while slots 2 and 3 hold real zeros.
  EXPECT_EQ(list.ids[4], std::nullopt);

  // A count that does not even fit the body.
  const vorlane::SourceList stub = vorlane::DecodeSourceList(Body(Hex("00 00")));
  EXPECT_EQ(stub.count, 0u);
  EXPECT_TRUE(stub.columns.empty());
}

TEST(SourceListReply, IdentifiersAbove2To31StayValid) {
  // As signed 32-bit values, 0x80000000 and 0xFFFFFFFF would be negative. The checks below require
  // that they stay unsigned.
  const ByteString body = Cat({Count(2), Record(1, 0, 1, 1, 0x80000000u), Record(1, 65535, 1, 1, 0xFFFFFFFFu)});
  const vorlane::SourceList list = vorlane::DecodeSourceList(Body(body));
  EXPECT_EQ(list.ids[1], 2147483648u);
  EXPECT_EQ(list.ids[2], 4294967295u);
  ASSERT_EQ(list.columns.size(), 2u);
  EXPECT_EQ(list.columns[1].id, 4294967295u);
  EXPECT_EQ(list.columns[1].port, 65536u);  // index 65535 + 1 does not wrap
}

// ---- add and delete -------------------------------------------------------

TEST(AlternateSourcesAdd, WorkedExampleBodyAndRequest) {
  // The 32-byte body is the output values of AnsweredLookups, a 4-byte 1, the input values 4, 0,
  // 7, 1, and then a zero 4-byte field.
  const ByteString body =
      Hex("00 03 00 00 00 00 00 05 00 00 00 01 00 00 00 01 00 04 00 00 00 00 00 07 00 00 00 01 00 00 00 00");
  // The operation length 0x14 is the 19-character name plus its zero byte. The message is 56
  // prefix bytes, 20 of name, 4 zero bytes and the 32-byte body, 112 in all, and the size field
  // 0x64 = 100 leaves out the first 12.
  const ByteString expected = Cat({ControlPrefix("00 00 00 64", "05 00 00 01", "00 00 00 14"),
                                   Text("AlternateSourcesAdd"), Hex("00"), Hex("00 00 00 00"), body});
  EXPECT_EQ(Sent(vorlane::AlternateSourcesAddPress(AnsweredLookups())), expected);
}

TEST(AlternateSourcesAdd, RefusesUntilBothIndexesAreReceived) {
  struct Case {
    bool in, out;
    std::string message;
  };
  // With both indexes missing the output text comes back, so the output index is checked before
  // the input index.
  const Case cases[] = {
      {false, true, "No valid input transport index received.  Please use IPS_FindTSs above first"},
      {true, false, kNoValidOutput},
      {false, false, kNoValidOutput},
  };
  for (const auto& c : cases) {
    vorlane::SessionValues s = AnsweredLookups();
    if (!c.in) s.InTransportIndex.reset();
    if (!c.out) s.OutTransportIndex.reset();
    EXPECT_EQ(Refused(vorlane::AlternateSourcesAddPress(s)), c.message);
  }
}

TEST(AlternateSourcesAdd, StoredInputValuesOutsideTheWireAreRefused) {
  vorlane::SessionValues s = AnsweredLookups();
  // 65536 is one past what the 2-byte port field can carry.
  s.InPort = 65536;
  EXPECT_EQ(Refused(vorlane::AlternateSourcesAddPress(s)),
            "Input Port is out of range: the port index sent must lie within 0 to 65535.");
  s = AnsweredLookups();
  s.InBoard = -1;
  EXPECT_EQ(Refused(vorlane::AlternateSourcesAddPress(s)),
            "Input Board is out of range: the value sent must lie within 0 to 65535.");
  s.InProgram = -1;  // both wrong: the first field is named
  EXPECT_EQ(Refused(vorlane::AlternateSourcesAddPress(s)),
            "Input Board is out of range: the value sent must lie within 0 to 65535.");
}

TEST(AlternateSourcesDelete, SendsSlotOneAfterItsPadding) {
  vorlane::SessionValues s = AnsweredLookups();
  s.AltSourceIds[1] = 7;
  s.AltSourceIds[2] = 8;
  // The 22-character name takes its zero byte plus one pad byte to reach offset 80. The body is
  // the 12 output bytes followed by slot 1's identifier 7, and slot 2 is never sent.
  const ByteString expected = Cat({ControlPrefix("00 00 00 58", "07 00 00 01", "00 00 00 17"),
                                   Text("AlternateSourcesDelete"), Hex("00 00"), Hex("00 00 00 00"),
                                   Hex("00 03 00 00 00 00 00 05 00 00 00 01 00 00 00 07")});
  EXPECT_EQ(Sent(vorlane::AlternateSourcesDeletePress(s)), expected);
}

TEST(AlternateSourcesDelete, RefusesWithoutAListOrAnOutputIndex) {
  vorlane::SessionValues s = AnsweredLookups();
  // A list reply of count 0 leaves every slot "none".
  s.AltSourceIds = vorlane::DecodeSourceList(Body(Count(0))).ids;
  EXPECT_EQ(Refused(vorlane::AlternateSourcesDeletePress(s)),
            "No valid input current source ID.  Please use Alternate Source Get first");
  s.OutTransportIndex.reset();
  EXPECT_EQ(Refused(vorlane::AlternateSourcesDeletePress(s)), kNoValidOutput);
  // Filling slot 1 does not change the text, so the output index is checked before the slot.
  s.AltSourceIds[1] = 7;
  EXPECT_EQ(Refused(vorlane::AlternateSourcesDeletePress(s)), kNoValidOutput);
}

}  // namespace
