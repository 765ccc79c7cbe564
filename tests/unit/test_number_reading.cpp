// Every reader of a number on the wire reads it by one rule past the end
// (ReadNumberAt): the bytes present, 0 when none. The body reader, the
// layout decoder, the inspector's number nodes and the header cursor are
// held to one table of numbers at both ends of the body, in both byte
// orders, wherever the body starts.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "messaging/body_reader.h"
#include "messaging/cdr_cursor.h"
#include "messaging/cdr_layout.h"
#include "messaging/describe_giop.h"
#include "test_op_support.h"

namespace {

using vorlane::BodyReader;
using vorlane::ByteString;
using vorlane::CdrType;
using vorlane::NumberRead;
using optest::Hex;

struct Case {
  const char* name;
  const char* body;        // hex
  std::size_t bodyOffset;  // where the body starts in its message
  std::size_t from;        // body offset a decoder starts at, before alignment
  std::size_t at;          // body offset the number stands at, aligned
  std::size_t width;
  std::size_t present;     // bytes of it the body holds
  std::uint32_t bigEndian;
  std::uint32_t littleEndian;
  bool last = false;  // the number is the body's last ULong (ReadLastULong)
};

constexpr std::size_t kFar = 1'000'000;

const Case kCases[] = {
    {"ULong exactly at the end", "00 00 00 00 01 02 03 04", 24, 4, 4, 4, 4, 0x01020304, 0x04030201, true},
    {"ULong one byte short", "00 00 00 00 01 02 03", 24, 4, 4, 4, 3, 0x010203, 0x030201},
    {"ULong two bytes short", "00 00 00 00 01 02", 24, 4, 4, 4, 2, 0x0102, 0x0201},
    {"ULong just past the end", "00 00 00 00", 24, 4, 4, 4, 0, 0, 0},
    {"largest ULong", "FF FF FF FF", 24, 0, 0, 4, 4, 4294967295u, 4294967295u, true},
    {"smallest ULong", "00 00 00 00", 24, 0, 0, 4, 4, 0, 0, true},
    {"empty body", "", 24, 0, 0, 4, 0, 0, 0, true},
    {"one-byte body: its ULong cut short", "2A", 24, 0, 0, 4, 1, 0x2A, 0x2A, true},
    {"three-byte body: its ULong cut short", "01 02 03", 24, 0, 0, 4, 3, 0x010203, 0x030201, true},
    {"UShort exactly at the end", "00 00 05 06", 24, 2, 2, 2, 2, 0x0506, 0x0605},
    {"UShort one byte short", "00 00 05", 24, 2, 2, 2, 1, 0x05, 0x05},
    {"Octet at the last byte", "00 FF", 24, 1, 1, 1, 1, 0xFF, 0xFF},
    {"Octet just past the end", "00", 24, 1, 1, 1, 0, 0, 0},
    // Alignment counts from the message start: a body at 26 pads 2 bytes.
    {"misaligned start: ULong after the padding", "EE EE 01 02 03 04", 26, 0, 2, 4, 4, 0x01020304, 0x04030201,
     true},
    {"misaligned start: ULong cut short after the padding", "EE EE 01", 26, 0, 2, 4, 1, 0x01, 0x01},
    {"misaligned start: the padding runs past the end", "EE", 25, 0, 3, 4, 0, 0, 0},
    {"misaligned start: UShort at an odd body offset", "EE 07 08", 27, 0, 1, 2, 2, 0x0708, 0x0807},
    {"far past the end", "01 02 03 04", 24, kFar, kFar, 4, 0, 0, 0},
};

CdrType TypeOf(std::size_t width) {
  return width == 1 ? CdrType::Octet : width == 2 ? CdrType::UShort : CdrType::ULong;
}

TEST(NumberReading, EveryReaderReadsTheBytesPresentZeroWhenNone) {
  for (const Case& c : kCases) {
    for (const bool little : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (little ? ", little-endian" : ", big-endian"));
      const std::uint32_t expected = little ? c.littleEndian : c.bigEndian;
      const ByteString body = Hex(c.body);
      ByteString message(c.bodyOffset, 0xEE);
      message.insert(message.end(), body.begin(), body.end());

      // The family itself, over the body alone.
      const NumberRead read = vorlane::ReadNumberAt(body, c.at, c.width, little);
      EXPECT_EQ(read.value, expected);
      EXPECT_EQ(read.present, c.present);
      EXPECT_EQ(read.Whole(), c.present == c.width);
      EXPECT_EQ(read.Missing(), c.present == 0);

      // The body reader, over the body inside its message.
      const BodyReader reader(message, c.bodyOffset, little);
      EXPECT_EQ(reader.Number(c.at, c.width), expected);
      EXPECT_EQ(reader.Read(c.at, c.width).present, c.present);
      if (c.last) {
        EXPECT_EQ(reader.LastULong(), expected);
        EXPECT_EQ(reader.ReadLastULong().present, c.present);
      }

      // The layout decoder aligns from where it stands, then reads the same.
      std::size_t cursor = c.from;
      EXPECT_EQ(vorlane::DecodeNumber(reader, TypeOf(c.width), cursor), expected);
      EXPECT_EQ(cursor, c.at + c.width);

      // The inspector's node says what the decoder read, and that it is cut.
      const vorlane::FieldNode node = vorlane::NumberField(reader, "N", c.at, c.width);
      EXPECT_TRUE(node.value.ends_with(std::to_string(expected))) << node.value;
      EXPECT_EQ((node.flags & vorlane::kFieldMissing) != 0, c.present < c.width) << node.value;
      if (c.present > 0) {
        EXPECT_EQ(node.offset, c.bodyOffset + c.at);
        EXPECT_EQ(node.length, c.present);
      }

      // The header cursor reads only whole numbers: the same value, or
      // nothing and no step.
      if (c.width == 4 || c.width == 1) {
        vorlane::CdrCursor header(message, c.bodyOffset + c.from, little);
        const std::size_t before = header.offset();
        const std::optional<std::uint32_t> value =
            c.width == 4 ? header.ULong() : std::optional<std::uint32_t>(header.Octet());
        if (c.present == c.width) {
          EXPECT_EQ(value, expected);
          EXPECT_EQ(header.offset(), c.bodyOffset + c.at + c.width);
        } else {
          EXPECT_EQ(value, std::nullopt);
          EXPECT_EQ(header.offset(), before);
        }
      }
    }
  }
}

TEST(NumberReading, OnlyWidthsOneToFourAreNumbers) {
  const ByteString bytes = Hex("01 02 03 04 05");
  for (const std::size_t width : {std::size_t{0}, std::size_t{5}, std::numeric_limits<std::size_t>::max()}) {
    SCOPED_TRACE(width);
    const NumberRead read = vorlane::ReadNumberAt(bytes, 0, width, false);
    EXPECT_EQ(read.value, 0u);
    EXPECT_EQ(read.present, 0u);
  }
  // A slice is read whole or not at all: five bytes are no number.
  EXPECT_EQ(vorlane::ReadNumber(bytes, false), 0u);
  EXPECT_EQ(vorlane::ReadNumber(ByteString{}, true), 0u);
  EXPECT_EQ(vorlane::ReadNumber(Hex("01 02 03"), true), 0x030201u);
}

}  // namespace
