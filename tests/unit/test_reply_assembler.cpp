#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "messaging/reply_assembler.h"
#include "messaging/request_ids.h"
#include "test_reply_messages.h"

using vorlane::AssembledItem;
using vorlane::ByteString;
using vorlane::ReplyAssembler;
using namespace reply_test;
using vorlane::BytesOf;

namespace {

using Kind = AssembledItem::Kind;

std::vector<AssembledItem> DrainAll(ReplyAssembler& assembler) {
  std::vector<AssembledItem> items;
  for (int guard = 0; guard < 1000; ++guard) {
    std::optional<AssembledItem> item = assembler.Next();
    if (!item) break;
    items.push_back(std::move(*item));
  }
  return items;
}

// Feeds the stream cut at the given points and collects every item.
std::vector<AssembledItem> FeedInPieces(const ByteString& stream, const std::vector<std::size_t>& cuts) {
  ReplyAssembler assembler;
  std::vector<AssembledItem> items;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
    assembler.Append(vorlane::ByteView(stream).subspan(from, to - from));
    for (AssembledItem& item : DrainAll(assembler)) items.push_back(std::move(item));
    from = to;
  }
  EXPECT_TRUE(assembler.Pending().empty());
  return items;
}

const ByteString kLogOff = SimpleReply(vorlane::kLogOffId);
const ByteString kPortMode = SimpleReply(vorlane::kGbePortModeId, {0, 0, 0, 1});

TEST(ReplyAssembler, HandsOutEachMessageOnceWhereverTheStreamIsCut) {
  Reply le;
  le.id = vorlane::kOutputFindTssId;
  le.header.littleEndian = true;
  le.body = {7, 0, 0, 0};
  const ByteString littleEndian = MakeReply(le);
  const ByteString stream = Concat({kLogOff, kPortMode, littleEndian});

  // Every single cut, including inside the magic and the size field.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    const auto items = FeedInPieces(stream, {cut});
    ASSERT_EQ(items.size(), 3u) << "cut at " << cut;
    EXPECT_EQ(items[0].bytes, kLogOff);
    EXPECT_EQ(items[1].bytes, kPortMode);
    EXPECT_EQ(items[2].bytes, littleEndian);
  }

  // Byte by byte.
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
  const auto items = FeedInPieces(stream, everyByte);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].bytes, littleEndian);

  // Random chunkings, fixed seed.
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0;;) {
      at += std::uniform_int_distribution<std::size_t>(1, 30)(random);
      if (at >= stream.size()) break;
      cuts.push_back(at);
    }
    const auto pieces = FeedInPieces(stream, cuts);
    ASSERT_EQ(pieces.size(), 3u);
    for (const AssembledItem& item : pieces) EXPECT_EQ(item.kind, Kind::Message);
  }
}

TEST(ReplyAssembler, WaitsOnAPrefixOfTheMagicAndTheHeader) {
  ReplyAssembler assembler;
  for (std::size_t n = 1; n < kLogOff.size(); ++n) {
    assembler.Append(vorlane::ByteView(kLogOff).subspan(n - 1, 1));
    EXPECT_FALSE(assembler.Next()) << n << " bytes";
    EXPECT_EQ(ByteString(assembler.Pending().begin(), assembler.Pending().end()),
              ByteString(kLogOff.begin(), kLogOff.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

struct DropCase {
  const char* name;
  ByteString stream;
  Kind kind;
  std::uint32_t announced;
};

TEST(ReplyAssembler, DropsEverythingBufferedAtABadBoundary) {
  const ByteString junk = BytesOf("hello");
  // A size of 0x10000000 read little-endian; read big-endian it would be 16.
  const ByteString hugeLittleEndian = {'G', 'I', 'O', 'P', 1, 1, 1, 1, 0, 0, 0, 0x10};
  const ByteString justOver = {'G', 'I', 'O', 'P', 1, 1, 0, 1, 0, 0x04, 0, 0x01};
  const DropCase cases[] = {
      {"not GIOP, a reply behind it", Concat({junk, kLogOff}), Kind::NotGiop, 0},
      {"wrong second letter", BytesOf("GX"), Kind::NotGiop, 0},
      {"lower case magic", Concat({BytesOf("giop"), ByteString(kLogOff.begin() + 4, kLogOff.end())}),
       Kind::NotGiop, 0},
      {"size above the cap", Concat({justOver, kLogOff}), Kind::Oversized, 0x40001},
      {"little-endian size above the cap", Concat({hugeLittleEndian, kLogOff}), Kind::Oversized,
       0x10000000},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyAssembler assembler;
    assembler.Append(c.stream);
    const auto items = DrainAll(assembler);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, c.kind);
    EXPECT_EQ(items[0].bytes, c.stream);
    EXPECT_EQ(items[0].announcedSize, c.announced);
    EXPECT_TRUE(assembler.Pending().empty());

    // Later bytes are examined afresh.
    assembler.Append(kLogOff);
    const auto after = DrainAll(assembler);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind, Kind::Message);
  }
}

TEST(ReplyAssembler, AcceptsAMessageExactlyAtTheCap) {
  Message header;
  const ByteString atCap = Frame(header, ByteString(vorlane::kMaxGiopMessageSize, 0xAB));
  ReplyAssembler assembler;
  assembler.Append(vorlane::ByteView(atCap).first(atCap.size() - 1));
  EXPECT_FALSE(assembler.Next());
  assembler.Append(vorlane::ByteView(atCap).last(1));
  const auto items = DrainAll(assembler);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, Kind::Message);
  EXPECT_EQ(items[0].bytes.size(), vorlane::kGiopHeaderSize + vorlane::kMaxGiopMessageSize);
}

TEST(ReplyAssembler, TakeAllEmptiesTheBuffer) {
  ReplyAssembler assembler;
  assembler.Append(vorlane::ByteView(kLogOff).first(10));
  EXPECT_EQ(assembler.TakeAll(), ByteString(kLogOff.begin(), kLogOff.begin() + 10));
  EXPECT_TRUE(assembler.Pending().empty());
  assembler.Append(kLogOff);
  EXPECT_EQ(DrainAll(assembler).size(), 1u);
}

}  // namespace
