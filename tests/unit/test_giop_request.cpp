/*
 * Checks the exact bytes BuildGiopRequest writes for a request, that the operation table's lookups
 * return its own rows, and that BodyReader reads numbers in either byte order without reading past
 * the message. The request cases compare whole messages, or fixed slices of them, built with Hex
 * and Concat. They cover a text object key, an empty key and the key from BinaryObjectKeyBytes,
 * each with and without the CodeSets option, which adds 20 bytes. Every message carries a
 * big-endian size at bytes 8 to 11 equal to its length minus the 12 header bytes.
 */
#include <gtest/gtest.h>

#include "messaging/body_reader.h"
#include "messaging/giop_request.h"
#include "operations/request_ids.h"
#include "operations/operation_table.h"

using vorlane::ByteString;

namespace {

// Each int is cast to one byte, so only values 0 to 255 keep their value.
ByteString Hex(std::initializer_list<int> bytes) {
  ByteString out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

ByteString Concat(std::initializer_list<ByteString> pieces) {
  ByteString out;
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 21 bytes long, which is why 0x15 comes before it in the expected messages.
const ByteString kTextKey = vorlane::BytesOf("DUV/DeviceControl:1.0");

TEST(BuildGiopRequest, LogonWithCodeSetsMatchesTheWorkedExample) {
  const ByteString body = Hex({0xDE, 0xAD, 0xBE, 0xEF});
  // Operation names are passed with their terminating zero and an explicit length, because a plain
  // literal would drop the \0; the 6 reappears as the name's length prefix.
  const ByteString msg = vorlane::BuildGiopRequest(vorlane::kLogOnId, kTextKey, vorlane::BytesOf({"LogOn\0", 6}),
                                                   body, Hex({0, 0}), true);
  // 92 bytes in all, 88 fixed bytes plus the 4-byte body, so the size field reads 76 + 4 = 80 = 92
  // - 12.
  const ByteString expected = Concat({
      Hex({0x47, 0x49, 0x4F, 0x50, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 76 + 4}),
      Hex({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 9}),
      Hex({0, 0, 0, 1, 0x01, 0, 0, 0, 0, 0, 0, 0x15}),
      kTextKey,
      Hex({0, 0, 0, 0, 0, 0, 6, 0x4C, 0x6F, 0x67, 0x4F, 0x6E, 0x00, 0, 0, 0, 0, 0, 0}),
      body,
  });
  EXPECT_EQ(msg, expected);
  EXPECT_EQ(msg.size(), 88u + body.size());
}

TEST(BuildGiopRequest, LogOffWithEmptyUserIs73Bytes) {
  const ByteString msg = vorlane::BuildGiopRequest(vorlane::kLogOffId, kTextKey, vorlane::BytesOf({"LogOff\0", 7}),
                                                   Hex({0, 0, 0, 1, 0}), Hex({0}), false);
  // Without CodeSets this LogOff is 73 bytes, so its size field at bytes 8 to 11 must read 73 - 12
  // = 61, which is 0x3D.
  ASSERT_EQ(msg.size(), 73u);
  EXPECT_EQ(ByteString(msg.begin() + 8, msg.begin() + 12), Hex({0, 0, 0, 0x3D}));
  EXPECT_EQ(ByteString(msg.begin() + 12, msg.begin() + 28),
            Hex({0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0x15}));
  // Bytes 52 to 55 give the operation name's length: 7, counting its terminating zero.
  EXPECT_EQ(ByteString(msg.begin() + 49, msg.begin() + 56), Hex({0, 0, 0, 0, 0, 0, 7}));
  // The message ends in five zero bytes and then the five body bytes 00 00 00 01 00.
  EXPECT_EQ(ByteString(msg.begin() + 63, msg.end()), Hex({0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST(BuildGiopRequest, EmptyKeyIsJustItsZeroLength) {
  const ByteString msg = vorlane::BuildGiopRequest(vorlane::kLogOnId, {}, vorlane::BytesOf({"LogOn\0", 6}),
                                                   Hex({9}), Hex({0, 0}), false);
  // 12 + 20 + 6 + 7 = 45 bytes, so the size field is 45 - 12 = 33.
  const ByteString expected = Concat({
      Hex({'G', 'I', 'O', 'P', 1, 1, 0, 0, 0, 0, 0, 33}),
      Hex({0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}),
      vorlane::BytesOf({"LogOn\0", 6}),
      Hex({0, 0, 0, 0, 0, 0, 9}),
  });
  EXPECT_EQ(msg, expected);
}

TEST(BuildGiopRequest, BinaryKeyGetsReservedTwelveAndNoPadding) {
  const ByteString key = vorlane::BinaryObjectKeyBytes();
  const ByteString op = vorlane::BytesOf({"IPS_OutServiceGetL_V2\0", 22});
  const ByteString body = Hex({0, 3, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 1});
  const ByteString msg = vorlane::BuildGiopRequest(vorlane::kOutServiceGetId, key, op, body, Hex({0, 0}), false);
  // Size 0x4C = 76 gives 88 bytes. The 22-byte name follows its length prefix 0x16 directly, and
  // six zero bytes come before the body.
  const ByteString expected = Concat({
      Hex({0x47, 0x49, 0x4F, 0x50, 1, 1, 0, 0, 0, 0, 0, 0x4C}),
      Hex({0, 0, 0, 0, 0x10, 0, 0, 1, 1, 0, 0, 0x0C, 0, 0, 0, 0x0C}),
      key,
      Hex({0, 0, 0, 0x16}),
      op,
      Hex({0, 0, 0, 0, 0, 0}),
      body,
  });
  EXPECT_EQ(msg, expected);

  // With CodeSets everything moves 20 bytes on; the reserved bytes stay 00 00 0C.
  const ByteString withCs = vorlane::BuildGiopRequest(vorlane::kOutServiceGetId, key, op, body, Hex({0, 0}), true);
  EXPECT_EQ(withCs.size(), msg.size() + 20);
  EXPECT_EQ(ByteString(withCs.begin() + 36, withCs.begin() + 48),
            Hex({0x10, 0, 0, 1, 1, 0, 0, 0x0C, 0, 0, 0, 0x0C}));
  // Bytes 48 to 59 equal the key, so this key is 12 bytes and follows the reserved pattern
  // directly.
  EXPECT_EQ(ByteString(withCs.begin() + 48, withCs.begin() + 60), key);
}

TEST(BuildGiopRequest, OnlyTheExactBinaryKeyIsTreatedAsBinary) {
  ByteString almost = vorlane::BinaryObjectKeyBytes();
  // Flipping the lowest bit of the last byte leaves a key of the same length that differs in one
  // bit. Byte 23, which is 0x0C in the binary layout, must then be 0, and bytes 40 to 42 must be
  // zeros.
  almost.back() ^= 1;
  const ByteString msg = vorlane::BuildGiopRequest(vorlane::kSwitchToAlternateSourceId, almost, vorlane::BytesOf({"x\0", 2}), {},
                                                   Hex({0, 0}), false);
  EXPECT_EQ(msg[23], 0x00);
  EXPECT_EQ(ByteString(msg.begin() + 40, msg.begin() + 43), Hex({0, 0, 0}));
}

TEST(BuildGiopRequest, SizeFieldIsAlwaysLengthMinusTwelve) {
  // Five body sizes from empty to 1000, each with and without CodeSets, must all keep the field at
  // bytes 8 to 11 equal to the length minus 12.
  for (std::size_t bodySize : {0u, 1u, 5u, 38u, 1000u}) {
    for (bool cs : {false, true}) {
      const ByteString msg = vorlane::BuildGiopRequest(vorlane::kAlternateSourcesGetId, kTextKey,
                                                       vorlane::BytesOf({"AlternateSourcesGet\0", 20}),
                                                       ByteString(bodySize, 0x55), {}, cs);
      EXPECT_EQ(vorlane::BytesToNumber(vorlane::ByteView(msg).subspan(8, 4)), msg.size() - 12);
    }
  }
}

TEST(OperationTable, FindsEachRowAndNothingElse) {
  for (const auto& row : vorlane::Operations()) {
    // Compares addresses, so each lookup must return the table's own row, not an equal copy or
    // another row with the same id.
    EXPECT_EQ(vorlane::FindOperation(row.requestId), &row);
    EXPECT_EQ(&vorlane::RowOf(row.id), &row);
  }
  // A request id found in no row gives nullptr.
  EXPECT_EQ(vorlane::FindOperation({0, 0, 0, 9}), nullptr);
  EXPECT_EQ(vorlane::FindOperation(vorlane::kGbePortModeId)->caption, "GetGePortMode");
}

TEST(BodyReader, ReadsInEitherByteOrderAndNeverPastTheEnd) {
  // 24 zero bytes put the body at message offset 24 and leave it six bytes long, 01 through 06.
  const ByteString msg = Concat({ByteString(24, 0), Hex({0x01, 0x02, 0x03, 0x04, 0x05, 0x06})});
  const vorlane::BodyReader be(msg, 24, false);
  const vorlane::BodyReader le(msg, 24, true);
  EXPECT_EQ(be.ULong(0), 0x01020304u);
  EXPECT_EQ(le.ULong(0), 0x04030201u);
  EXPECT_EQ(be.UShort(4), 0x0506u);
  EXPECT_EQ(le.UShort(4), 0x0605u);
  EXPECT_EQ(be.ULong(4), 0x0506u);   // cut short: the bytes present
  EXPECT_EQ(le.ULong(4), 0x0605u);
  EXPECT_EQ(be.ULong(6), 0u);        // wholly beyond the end
  EXPECT_EQ(be.ULong(1000000), 0u);
  // LastULong reads the body's final four bytes, 03 04 05 06, in the reader's byte order.
  EXPECT_EQ(be.LastULong(), 0x03040506u);
  EXPECT_EQ(le.LastULong(), 0x06050403u);

  // A body starting at 30, the message's length, is empty, and its LastULong is 0.
  const vorlane::BodyReader empty(msg, 30, false);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.LastULong(), 0u);
  const ByteString twoBytes = Hex({0, 1});
  const vorlane::BodyReader shortBody(twoBytes, 0, false);
  // The two bytes 00 01 give LastULong 1: a body shorter than four bytes yields the bytes present.
  EXPECT_EQ(shortBody.LastULong(), 1u);
  // A start past the end gives an empty body rather than a failure.
  const vorlane::BodyReader beyond(msg, 99, false);
  EXPECT_EQ(beyond.size(), 0u);
}

}  // namespace
