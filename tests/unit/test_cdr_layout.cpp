// The layout walker: what it writes, what it reads back and what it shows
// the inspector must agree, byte for byte, wherever the body starts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/cdr_layout.h"
#include "operations/operation_table.h"
#include "test_op_support.h"

namespace {

using vorlane::BodyReader;
using vorlane::ByteString;
using vorlane::CdrType;
using vorlane::Field;
using vorlane::FieldNode;
using optest::Hex;

struct Sample {
  std::uint32_t flag = 0;
  std::uint32_t port = 0;
  std::uint32_t count = 0;
  std::string name;
  std::uint32_t udp = 0;
};

// Every alignment the walker must produce: before the ushort, the ulong, the
// string's length and (after an odd-length string) the last ushort.
constexpr std::array<Field<Sample>, 6> kSampleFields = {{
    {.field = {.name = "Flag", .type = CdrType::Octet}, .number = &Sample::flag},
    {.field = {.name = "Port", .type = CdrType::UShort}, .number = &Sample::port},
    {.field = {.name = "Pair", .type = CdrType::Group, .members = 2, .summary = "count {0}"}},
    {.field = {.name = "Count", .type = CdrType::ULong}, .number = &Sample::count},
    {.field = {.name = "Name", .type = CdrType::String}, .text = &Sample::name},
    {.field = {.name = "UDP", .type = CdrType::UShort}, .number = &Sample::udp},
}};
constexpr auto kSampleLayout = vorlane::Erase(kSampleFields);

// A message of `bodyOffset` header bytes, then the body: alignment counts
// from the message start, not from the body's.
ByteString Message(std::size_t bodyOffset, const ByteString& body) {
  ByteString message(bodyOffset, 0xEE);
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

TEST(CdrLayout, AlignmentCountsFromTheMessageStartWhereverTheBodyBegins) {
  const Sample sample{.flag = 7, .port = 0x1234, .count = 0x01020304, .name = "ab", .udp = 0xBEEF};
  struct Case {
    std::size_t bodyOffset;
    std::string body;
  };
  // Body offsets 0..3 (every remainder modulo 4, both ends) and 24, where
  // reply bodies start.
  const Case cases[] = {
      {0, "07 00 12 34 01 02 03 04 00 00 00 03 61 62 00 00 BE EF"},
      {1, "07 12 34 01 02 03 04 00 00 00 03 61 62 00 00 BE EF"},
      {2, "07 00 12 34 00 00 01 02 03 04 00 00 00 03 61 62 00 00 BE EF"},
      {3, "07 12 34 00 00 01 02 03 04 00 00 00 03 61 62 00 00 BE EF"},
      {24, "07 00 12 34 01 02 03 04 00 00 00 03 61 62 00 00 BE EF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("body at " + std::to_string(c.bodyOffset));
    const ByteString body = vorlane::EncodeBody(kSampleFields, sample, c.bodyOffset);
    EXPECT_EQ(body, Hex(c.body));

    const ByteString message = Message(c.bodyOffset, body);
    const BodyReader reader(message, c.bodyOffset, false);
    std::size_t end = 0;
    Sample back;
    ASSERT_TRUE(vorlane::DecodeBody(kSampleFields, reader, back, end));
    EXPECT_EQ(end, body.size());
    EXPECT_EQ(back.flag, sample.flag);
    EXPECT_EQ(back.port, sample.port);
    EXPECT_EQ(back.count, sample.count);
    EXPECT_EQ(back.name, sample.name);
    EXPECT_EQ(back.udp, sample.udp);

    // The description covers the body exactly once, in order, padding
    // included, and the group sums up its members.
    FieldNode root{"Body", "", c.bodyOffset, body.size(), 0, {}};
    EXPECT_EQ(vorlane::DescribeLayout(kSampleLayout, reader, root), body.size());
    std::size_t cursor = c.bodyOffset;
    for (const FieldNode& node : root.children) {
      EXPECT_EQ(node.offset, cursor) << node.name;
      cursor = node.offset + node.length;
    }
    EXPECT_EQ(cursor, message.size());
    const FieldNode* pair = root.Find("Pair");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->value, "count 16909060");
  }
}

TEST(CdrLayout, ABodyCutShortReadsWhatIsThereAndMarksTheRest) {
  const ByteString whole = vorlane::EncodeBody(kSampleFields, Sample{.flag = 1, .port = 2, .count = 3, .name = "xyz", .udp = 4}, 0);
  // Cut inside the ulong (2 of its 4 bytes), right where the padding before
  // the ushort would start, inside that padding, and with nothing at all.
  struct Case {
    std::size_t size;
    std::uint32_t count;
    std::string countValue;
    std::size_t alignmentRows;  // the padding byte after Flag, when present
  };
  const Case cases[] = {
      {6, 0, "cut short (2 of 4 bytes): reads as 0", 1},
      {1, 0, "missing: reads as 0", 0},
      {2, 0, "missing: reads as 0", 1},
      {0, 0, "missing: reads as 0", 0},
      {whole.size(), 3, "3", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("body of " + std::to_string(c.size));
    const ByteString body(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.size));
    const BodyReader reader(body, 0, false);
    EXPECT_EQ(vorlane::DecodeBody(kSampleFields, reader).count, c.count);
    FieldNode root{"Body", "", 0, body.size(), 0, {}};
    vorlane::DescribeLayout(kSampleLayout, reader, root);
    const FieldNode* count = root.Find("Count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->value, c.countValue);
    std::size_t alignmentRows = 0;
    for (const FieldNode& node : root.children) {
      EXPECT_LE(node.offset + node.length, body.size()) << node.name;
      if (node.name == "Alignment") {
        ++alignmentRows;
        EXPECT_GT(node.length, 0u) << "an empty alignment row at " << node.offset;
      }
    }
    EXPECT_EQ(alignmentRows, c.alignmentRows);
  }
}

TEST(CdrLayout, SignedNumbersReadAndShowWithTheirSign) {
  struct Reading {
    std::uint32_t value = 0;
  };
  constexpr std::array<Field<Reading>, 1> kShort = {{{.field = {.name = "Value", .type = CdrType::Short}, .number = &Reading::value}}};
  constexpr auto kShortLayout = vorlane::Erase(kShort);
  struct Case {
    std::string bytes;
    std::int32_t value;
    std::string shown;
  };
  // Both ends of the range and either side of zero.
  const Case cases[] = {
      {"80 00", -32768, "-32768"}, {"FF FF", -1, "-1"}, {"00 00", 0, "0"}, {"7F FF", 32767, "32767"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const ByteString body = Hex(c.bytes);
    EXPECT_EQ(vorlane::EncodeBody(kShort, Reading{static_cast<std::uint32_t>(c.value)}, 0), body);
    const BodyReader reader(body, 0, false);
    EXPECT_EQ(static_cast<std::int32_t>(vorlane::DecodeBody(kShort, reader).value), c.value);
    FieldNode root{"Body", "", 0, body.size(), 0, {}};
    vorlane::DescribeLayout(kShortLayout, reader, root);
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].value, c.shown);
  }
}

TEST(OperationTable, EveryRowIsWholeAndItsIdIsItsOwn) {
  for (const vorlane::OperationRow& row : vorlane::Operations()) {
    SCOPED_TRACE(std::string(row.caption));
    EXPECT_FALSE(row.wireName.empty());
    EXPECT_NE(row.apply, nullptr);
    for (const vorlane::Layout layout : {row.arguments, row.result}) {
      for (std::size_t i = 0; i < layout.size(); ++i) {
        const vorlane::LayoutField& field = layout[i];
        EXPECT_FALSE(field.name.empty());
        if (field.type == CdrType::Custom) {
          EXPECT_NE(field.custom, nullptr) << field.name;
        }
        if (field.type == CdrType::Group) {
          EXPECT_LE(i + field.members, layout.size() - 1) << field.name;
        }
      }
    }
    // One operation per request id, so a reply names its operation.
    EXPECT_EQ(vorlane::FindOperation(row.requestId), &row);
  }
}

}  // namespace
