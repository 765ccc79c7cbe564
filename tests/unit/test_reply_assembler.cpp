/*
 * Tests ReplyAssembler, which collects appended bytes and, through repeated calls to Next, hands
 * out whole GIOP messages, NotGiop runs of bytes dropped while looking for a header, and Oversized
 * items for headers that announce more than kMaxGiopMessageSize. The main property checked is that
 * the same items come out however the stream is cut into appends, while an unfinished but
 * plausible start waits in Pending. Other tests cover PlausibleGiopStart, the bound on buffered
 * bytes, a message exactly at the cap, and TakeAll.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "messaging/reply_assembler.h"
#include "operations/request_ids.h"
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
  // The guard ends the loop if Next never runs dry, so such a fault fails the test instead of
  // hanging it.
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
    // Cuts must rise and not pass the end; the last piece runs to the end of the stream.
    const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
    assembler.Append(vorlane::ByteView(stream).subspan(from, to - from));
    for (AssembledItem& item : DrainAll(assembler)) items.push_back(std::move(item));
    from = to;
  }
  // Every stream fed through here ends on a message boundary, so nothing may stay buffered.
  EXPECT_TRUE(assembler.Pending().empty());
  return items;
}

// kLogOff has an empty body and kPortMode a four-byte one.
const ByteString kLogOff = SimpleReply(vorlane::kLogOffId);
const ByteString kPortMode = SimpleReply(vorlane::kGbePortModeId, {0, 0, 0, 1});

TEST(ReplyAssembler, HandsOutEachMessageOnceWhereverTheStreamIsCut) {
  Reply le;
  le.id = vorlane::kOutputFindTssId;
  // A little-endian header, so its size field must be read in that order for the third message to
  // be cut at the right place.
  le.header.littleEndian = true;
  le.body = {7, 0, 0, 0};
  const ByteString littleEndian = MakeReply(le);
  const ByteString stream = Concat({kLogOff, kPortMode, littleEndian});

  // Every single cut, including inside the magic and the size field.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    // A cut at 0 or at the end adds an empty append, which must yield nothing extra.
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
      // Steps of 1 to 30 bytes keep the cuts strictly rising and below the stream size.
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
  // Each proper prefix of a reply, a partial magic included, yields no item and is kept whole in
  // Pending.
  for (std::size_t n = 1; n < kLogOff.size(); ++n) {
    assembler.Append(vorlane::ByteView(kLogOff).subspan(n - 1, 1));
    EXPECT_FALSE(assembler.Next()) << n << " bytes";
    EXPECT_EQ(ByteString(assembler.Pending().begin(), assembler.Pending().end()),
              ByteString(kLogOff.begin(), kLogOff.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

// An item as the tests compare it. A NotGiop discard is merged into the
// discard before it: where discards are cut depends only on how the reads
// fall.
struct Expected {
  Kind kind;
  ByteString bytes;
  // Set only for Oversized items; the default of 0 lets items of the other kinds compare equal.
  std::uint32_t announced = 0;
  bool operator==(const Expected&) const = default;
};

// Lets GoogleTest print an Expected by kind, size and announced size when a comparison fails.
void PrintTo(const Expected& e, std::ostream* out) {
  *out << (e.kind == Kind::Message ? "Message" : e.kind == Kind::NotGiop ? "NotGiop" : "Oversized") << " of "
       << e.bytes.size() << " bytes";
  if (e.kind == Kind::Oversized) *out << " announcing " << e.announced;
}

std::vector<Expected> Merged(const std::vector<AssembledItem>& items) {
  std::vector<Expected> out;
  for (const AssembledItem& item : items) {
    // Only a NotGiop after a NotGiop or Oversized item is merged, so the bytes after an oversized
    // header count as part of that item.
    if (item.kind == Kind::NotGiop && !out.empty() && out.back().kind != Kind::Message) {
      out.back().bytes.insert(out.back().bytes.end(), item.bytes.begin(), item.bytes.end());
    } else {
      out.push_back({item.kind, item.bytes, item.announcedSize});
    }
  }
  return out;
}

struct ResyncCase {
  const char* name;
  ByteString stream;
  std::vector<Expected> items;
  ByteString pending;  // what stays buffered at the end
};

// Builds bytes from ints so letters and small numbers can be mixed.
ByteString Bytes(std::initializer_list<int> values) {
  ByteString out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(ReplyAssembler, DropsBytesThatCannotStartAHeaderOnlyUpToTheNextMagic) {
  const ByteString junk = BytesOf("hello");
  const ByteString cutHeader = Bytes({'G', 'I', 'O', 'P', 1, 1});
  // A size of 0x10000000 read little-endian; read big-endian it would be 16.
  const ByteString hugeLittleEndian = {'G', 'I', 'O', 'P', 1, 1, 1, 1, 0, 0, 0, 0x10};
  // Announces 0x40001 = 262145 bytes, one more than the 262144 the dispatcher test's report names
  // as the limit.
  const ByteString justOver = {'G', 'I', 'O', 'P', 1, 1, 0, 1, 0, 0x04, 0, 0x01};
  // Major version 2 here and message type 8 below fail the header check, so these 12 bytes are
  // dropped as NotGiop rather than waited on.
  const ByteString version2 = Bytes({'G', 'I', 'O', 'P', 2, 0, 0, 1, 0, 0, 0, 0});
  const ByteString type8 = Bytes({'G', 'I', 'O', 'P', 1, 1, 0, 8, 0, 0, 0, 0});
  const ByteString lowerCase = Concat({BytesOf("giop"), ByteString(kLogOff.begin() + 4, kLogOff.end())});
  // A dropped run stops at the next magic, which starts the reply behind it; a trailing GI is kept
  // pending as a possible start, while a lower-case magic is never recognized.
  const ResyncCase cases[] = {
      {"not GIOP, a reply behind it", Concat({junk, kLogOff}), {{Kind::NotGiop, junk}, {Kind::Message, kLogOff}}, {}},
      {"one stray G before a reply", Concat({BytesOf("G"), kLogOff}),
       {{Kind::NotGiop, BytesOf("G")}, {Kind::Message, kLogOff}}, {}},
      {"a header cut after its version, then a reply", Concat({cutHeader, kLogOff}),
       {{Kind::NotGiop, cutHeader}, {Kind::Message, kLogOff}}, {}},
      {"major version 2, then a reply", Concat({version2, kPortMode}),
       {{Kind::NotGiop, version2}, {Kind::Message, kPortMode}}, {}},
      {"message type 8, then a reply", Concat({type8, kPortMode}),
       {{Kind::NotGiop, type8}, {Kind::Message, kPortMode}}, {}},
      {"wrong second letter", BytesOf("GX"), {{Kind::NotGiop, BytesOf("GX")}}, {}},
      {"lower case magic", lowerCase, {{Kind::NotGiop, lowerCase}}, {}},
      {"junk ending in the start of a magic", BytesOf("abcGI"), {{Kind::NotGiop, BytesOf("abc")}}, BytesOf("GI")},
      {"size above the cap, then a reply", Concat({justOver, kLogOff}),
       {{Kind::Oversized, justOver, 0x40001}, {Kind::Message, kLogOff}}, {}},
      {"little-endian size above the cap, its body, then a reply",
       Concat({hugeLittleEndian, ByteString(40, 0x55), kPortMode}),
       {{Kind::Oversized, Concat({hugeLittleEndian, ByteString(40, 0x55)}), 0x10000000},
        {Kind::Message, kPortMode}}, {}},
  };
  for (const ResyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same items wherever the stream is cut, the stray prefix and the
    // reply right after it included.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      ReplyAssembler assembler;
      std::vector<AssembledItem> items;
      // Two appends, the first possibly empty, each drained before the next one.
      assembler.Append(vorlane::ByteView(c.stream).first(cut));
      for (AssembledItem& item : DrainAll(assembler)) items.push_back(std::move(item));
      assembler.Append(vorlane::ByteView(c.stream).subspan(cut));
      for (AssembledItem& item : DrainAll(assembler)) items.push_back(std::move(item));
      EXPECT_EQ(Merged(items), c.items);
      EXPECT_EQ(ByteString(assembler.Pending().begin(), assembler.Pending().end()), c.pending);
    }
  }
}

TEST(ReplyAssembler, PlausibleStartJudgesOnlyTheBytesThere) {
  struct Case {
    ByteString bytes;
    bool plausible;
  };
  // Only the bytes present are judged: empty input and a partial magic pass, the major version
  // must be 1, minor version and flags are free, and type 7 passes while type 8 fails.
  const Case cases[] = {
      {{}, true},
      {BytesOf("GIO"), true},
      {Bytes({'G', 'I', 'O', 'P', 1}), true},
      {Bytes({'G', 'I', 'O', 'P', 1, 9, 0xFF}), true},  // any minor version, any flags
      {Bytes({'G', 'I', 'O', 'P', 1, 0, 0, 7}), true},
      {Bytes({'G', 'I', 'O', 'P', 0}), false},
      {Bytes({'G', 'I', 'O', 'P', 1, 1, 0, 8}), false},
      {BytesOf("GIP"), false},
      {BytesOf("x"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorlane::PlausibleGiopStart(c.bytes), c.plausible) << c.bytes.size() << " bytes";
  }
}

TEST(ReplyAssembler, JunkWithoutAMagicLeavesNothingButAPossibleStartBuffered) {
  // Memory stays bounded by what arrives, not by what was ever sent.
  ReplyAssembler assembler;
  for (int i = 0; i < 100; ++i) {
    // 0x55 is not G, so each append comes back as one NotGiop holding all 4096 bytes, and nothing
    // is kept.
    assembler.Append(ByteString(4096, 0x55));
    const auto items = DrainAll(assembler);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].bytes.size(), 4096u);
    EXPECT_EQ(assembler.Buffered(), 0u);
  }
}

TEST(ReplyAssembler, AcceptsAMessageExactlyAtTheCap) {
  Message header;
  // A body of exactly kMaxGiopMessageSize, which is still one byte short of complete after the
  // first append.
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
  // TakeAll returns the 10 buffered bytes and leaves the assembler empty, so a whole reply
  // appended next is read from its own start.
  EXPECT_EQ(assembler.TakeAll(), ByteString(kLogOff.begin(), kLogOff.begin() + 10));
  EXPECT_TRUE(assembler.Pending().empty());
  assembler.Append(kLogOff);
  EXPECT_EQ(DrainAll(assembler).size(), 1u);
}

}  // namespace
