// The traffic log: whole messages out of any chunking, requests paired with
// their replies by id and order, what a closed connection leaves behind,
// and the caps in records and in bytes.
#include <gtest/gtest.h>

#include <vector>

#include "traffic/traffic_log.h"
#include "operations/logon.h"
#include "operations/request_ids.h"
#include "test_reply_messages.h"

using vorlane::ByteString;
using vorlane::ByteView;
using vorlane::ReceivedContent;
using vorlane::ReplyWait;
using vorlane::TrafficKind;
using vorlane::TrafficLog;

namespace {

// A clock the test moves by hand: steady and wall time in microseconds.
struct ManualClock {
  std::int64_t now = 1'000'000;
  TrafficLog::Clock clock() {
    return [this] { return vorlane::TrafficTime{now, 1'700'000'000'000'000 + now}; };
  }
};

// What listeners hear, as text, in order.
struct Recorder : vorlane::TrafficListener {
  std::vector<std::string> heard;
  void TrafficAppended(const vorlane::TrafficRecord& r) override { heard.push_back("+" + std::to_string(r.number)); }
  void TrafficChanged(std::size_t index) override { heard.push_back("~" + std::to_string(index)); }
  void TrafficDropping(std::size_t count) override { heard.push_back("-" + std::to_string(count)); }
  void TrafficDropped(std::size_t count) override { heard.push_back("=" + std::to_string(count)); }
};

ByteString Request(const vorlane::RequestId& id) {
  return std::get<vorlane::Request>(vorlane::LogOnOffPress(id == vorlane::kLogOffId ? 1 : 0, u"u", u"p")).shown;
}

ByteString ExceptionReply(const vorlane::RequestId& id, std::string_view repositoryId) {
  reply_test::Reply r;
  r.id = id;
  r.status = 1;
  r.header.littleEndian = true;
  r.body = reply_test::Cdr(true).String(repositoryId).bytes();
  return reply_test::MakeReply(r);
}

void Connect(TrafficLog& log) { log.Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003}); }

ByteString Bytes(ByteView view) { return ByteString(view.begin(), view.end()); }

// Message bytes the records hold, added up row by row.
std::size_t HeldBytes(const TrafficLog& log) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < log.size(); ++i) total += log.at(i).bytes.size();
  return total;
}

TEST(TrafficLog, RepliesPairWithTheirRequestsByIdInOrderWhateverTheChunking) {
  ManualClock t;
  TrafficLog log(1000, t.clock());
  Recorder heard;
  log.AddListener(&heard);
  t.now += 500;
  Connect(log);
  t.now += 1000;
  log.Sent(Request(vorlane::kLogOnId));   // 2
  log.Sent(Request(vorlane::kLogOffId));  // 3
  t.now += 250;
  log.Sent(Request(vorlane::kLogOnId));   // 4: same id as 2
  const ByteString first = reply_test::SimpleReply(vorlane::kLogOnId);
  const ByteString refusal = ExceptionReply(vorlane::kLogOnId, "IDL:DUV/LogonRefused:1.0");
  const ByteString both = reply_test::Concat({first, refusal});
  t.now += 4000;
  log.Received(ByteView(both).first(5));  // nothing whole yet
  EXPECT_EQ(log.size(), 4u);
  log.Received(ByteView(both).subspan(5));  // 5 and 6 at once

  ASSERT_EQ(log.size(), 6u);
  const auto& sent = log.at(1);
  EXPECT_EQ(sent.sinceConnectUs, 1000);
  EXPECT_EQ(sent.caption, "LogOn");
  EXPECT_EQ(sent.wait, ReplyWait::Answered);
  EXPECT_EQ(sent.partner, 5u);
  const auto& reply = log.at(4);
  EXPECT_EQ(reply.kind, TrafficKind::Received);
  EXPECT_EQ(ByteString(reply.bytes.begin(), reply.bytes.end()), first);
  EXPECT_EQ(reply.status, "NO_EXCEPTION");
  EXPECT_EQ(reply.partner, 2u);
  EXPECT_EQ(reply.replyAfterUs, 4250);
  // The second LogOn reply belongs to the second LogOn request, not the LogOff.
  EXPECT_EQ(log.at(5).status, "IDL:DUV/LogonRefused:1.0");
  EXPECT_EQ(log.at(5).partner, 4u);
  EXPECT_EQ(log.at(5).replyAfterUs, 4000);
  EXPECT_EQ(log.at(2).wait, ReplyWait::Waiting);
  EXPECT_EQ(log.Waiting(), std::vector<std::uint64_t>{3});
  EXPECT_EQ(heard.heard, (std::vector<std::string>{"+1", "+2", "+3", "+4", "+5", "~1", "+6", "~3"}));
  log.RemoveListener(&heard);
}

TEST(TrafficLog, AnEndedConnectionLeavesItsCutMessageAndItsUnansweredRequests) {
  struct Case {
    const char* name;
    void (*end)(TrafficLog&);
    TrafficKind kind;
  };
  const Case cases[] = {
      {"Close", [](TrafficLog& l) { l.ClosedByConsole(); }, TrafficKind::ClosedByConsole},
      {"peer close", [](TrafficLog& l) { l.PeerClosed(false); }, TrafficKind::PeerClosed},
      {"reset", [](TrafficLog& l) { l.PeerClosed(true); }, TrafficKind::PeerReset},
      {"a new connect", [](TrafficLog& l) { Connect(l); }, TrafficKind::Connected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock t;
    TrafficLog log(1000, t.clock());
    Connect(log);
    log.Sent(Request(vorlane::kLogOffId));
    const ByteString reply = reply_test::SimpleReply(vorlane::kLogOffId);
    // Not GIOP, and no "GIOP" in it to start again from: all of it goes.
    log.Received(reply_test::Concat({vorlane::BytesOf("junkgiop"), ByteString(reply.begin() + 4, reply.end())}));
    log.Received(ByteView(reply).first(10));
    c.end(log);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log.at(1).wait, ReplyWait::NoReply);
    EXPECT_EQ(log.at(2).content, ReceivedContent::NotGiop);
    EXPECT_EQ(log.at(2).bytes.size(), 4 + reply.size());
    EXPECT_EQ(log.at(3).content, ReceivedContent::Incomplete);
    EXPECT_EQ(Bytes(log.at(3).bytes), ByteString(reply.begin(), reply.begin() + 10));
    EXPECT_EQ(log.at(4).kind, c.kind);
    EXPECT_TRUE(log.Waiting().empty());
    // Nothing of the old connection reaches the next one.
    Connect(log);
    log.Received(reply);
    EXPECT_EQ(log.at(log.size() - 1).content, ReceivedContent::Message);
    EXPECT_EQ(log.at(log.size() - 1).partner, 0u);
  }
}

TEST(TrafficLog, TheCapDropsTheOldestTenthAndNumbersGoOn) {
  ManualClock t;
  TrafficLog log(100, t.clock());
  Recorder heard;
  log.AddListener(&heard);
  Connect(log);
  for (int i = 0; i < 100; ++i) log.Sent(Request(vorlane::kLogOffId));
  EXPECT_EQ(log.size(), 90u);  // the 101st record passed the cap: 11 went
  EXPECT_EQ(log.dropped(), 11u);
  EXPECT_EQ(log.at(0).number, 12u);
  EXPECT_EQ(log.IndexOf(12), 0u);
  EXPECT_FALSE(log.IndexOf(11));
  EXPECT_EQ(heard.heard[heard.heard.size() - 3], "+101");
  EXPECT_EQ(heard.heard[heard.heard.size() - 2], "-11");
  EXPECT_EQ(heard.heard.back(), "=11");
  // The oldest waiting requests went with their rows; the reply of a kept
  // one still finds it.
  EXPECT_EQ(log.Waiting().front(), 12u);
  log.Received(reply_test::SimpleReply(vorlane::kLogOffId));
  EXPECT_EQ(log.at(log.size() - 1).partner, 12u);
  log.RemoveListener(&heard);
}

// Sent bytes stand for any message here: the byte cap counts them the same.
TEST(TrafficLog, TheByteCapDropsTheOldestDownToNineTenthsAndKeepsTheNewest) {
  constexpr std::size_t kCap = 4096;  // nine tenths: 3687
  const ByteString kilo(1024, 'k');
  struct Case {
    const char* name;
    void (*feed)(TrafficLog&, const ByteString& kilo);
    std::size_t size;
    std::size_t bytes;
    std::uint64_t dropped;
  };
  const Case cases[] = {
      {"exactly at the cap",
       [](TrafficLog& l, const ByteString& k) {
         for (int i = 0; i < 4; ++i) l.Sent(k);
       },
       5, kCap, 0},
      // The connect and the first kilobyte go: 3073 bytes left.
      {"one byte over",
       [](TrafficLog& l, const ByteString& k) {
         for (int i = 0; i < 4; ++i) l.Sent(k);
         l.Sent(ByteString(1, 'x'));
       },
       4, 3073, 2},
      // Small messages show where the drop stops: 41 of 100 bytes are 4100,
      // and nine tenths take five of them, not the one the cap alone would.
      {"small messages, one over: down to nine tenths",
       [](TrafficLog& l, const ByteString&) {
         for (int i = 0; i < 41; ++i) l.Sent(ByteString(100, 's'));
       },
       36, 3600, 6},
      {"a single message larger than the cap stays alone",
       [](TrafficLog& l, const ByteString& k) {
         l.Sent(k);
         l.Sent(ByteString(kCap + 1, 'b'));
       },
       1, kCap + 1, 2},
      {"and goes with the next message",
       [](TrafficLog& l, const ByteString& k) {
         l.Sent(ByteString(kCap + 1, 'b'));
         l.Sent(ByteString(10, 'x'));
         l.Sent(k);
       },
       2, 1034, 2},
      // What a reset leaves (the start of a message) counts, and the count
      // goes on across connections.
      {"after a reset and a new connection",
       [](TrafficLog& l, const ByteString& k) {
         for (int i = 0; i < 3; ++i) l.Sent(k);
         reply_test::Reply r;
         r.id = vorlane::kLogOffId;
         r.body = ByteString(2000, 0);
         l.Received(ByteView(reply_test::MakeReply(r)).first(1000));
         l.PeerClosed(true);
         Connect(l);
         l.Sent(ByteString(96, 'x'));
       },
       6, 3144, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock t;
    TrafficLog log(1000, t.clock(), kCap);
    Recorder heard;
    log.AddListener(&heard);
    Connect(log);
    c.feed(log, kilo);
    EXPECT_EQ(log.size(), c.size);
    EXPECT_EQ(log.bytes(), c.bytes);
    EXPECT_EQ(HeldBytes(log), c.bytes);
    EXPECT_EQ(log.dropped(), c.dropped);
    EXPECT_EQ(log.droppedForBytes(), c.dropped > 0);
    // Numbers go on, and listeners heard of every record that went.
    EXPECT_EQ(log.at(0).number, c.dropped + 1);
    std::uint64_t heardDropped = 0;
    for (const std::string& h : heard.heard) {
      if (h[0] == '=') heardDropped += std::stoull(h.substr(1));
    }
    EXPECT_EQ(heardDropped, c.dropped);
    log.RemoveListener(&heard);
  }
}

// The default cap with replies of the largest size: one past the cap frees
// a tenth of it, not the one message that would fit.
TEST(TrafficLog, TheDefaultByteCapFreesATenthOfItselfUnderTheLargestMessages) {
  constexpr std::size_t kLargest = 256 * 1024;
  static_assert(TrafficLog::kDefaultByteCap % kLargest == 0);
  constexpr std::size_t kAtTheCap = TrafficLog::kDefaultByteCap / kLargest;  // 256
  constexpr std::size_t kTarget = TrafficLog::kDefaultByteCap - TrafficLog::kDefaultByteCap / 10;
  constexpr std::size_t kKept = kTarget / kLargest;  // 230
  ManualClock t;
  TrafficLog log(TrafficLog::kDefaultCap, t.clock());
  Connect(log);
  const ByteString largest(kLargest, 'L');
  for (std::size_t i = 0; i < kAtTheCap; ++i) log.Sent(largest);
  EXPECT_EQ(log.bytes(), TrafficLog::kDefaultByteCap);
  EXPECT_EQ(log.dropped(), 0U);
  log.Sent(largest);
  EXPECT_EQ(log.size(), kKept);
  EXPECT_EQ(log.bytes(), kKept * kLargest);
  EXPECT_EQ(log.dropped(), kAtTheCap + 1 - kKept + 1);  // the connection's record too
  EXPECT_TRUE(log.droppedForBytes());
  // The next ones fit again until the cap is passed once more.
  for (std::size_t i = kKept; i < kAtTheCap; ++i) log.Sent(largest);
  EXPECT_EQ(log.size(), kAtTheCap);
  EXPECT_EQ(log.dropped(), kAtTheCap + 2 - kKept);
}

TEST(TrafficLog, TheBytesOfAKeptRecordSurviveTheDropOfTheirNeighbours) {
  ManualClock t;
  TrafficLog log(1000, t.clock(), 1024 * 1024);
  Connect(log);
  // Sizes that fill blocks unevenly, each message its own byte value.
  std::vector<ByteString> sent;
  for (int i = 0; i < 400; ++i) {
    sent.emplace_back(static_cast<std::size_t>(1 + (i * 7919) % 20000), static_cast<std::uint8_t>(i));
    log.Sent(sent.back());
  }
  ASSERT_GT(log.dropped(), 0u);
  EXPECT_LE(log.bytes(), 1024u * 1024u);
  for (std::size_t i = 0; i < log.size(); ++i) {
    const vorlane::TrafficRecord r = log.at(i);
    ASSERT_EQ(Bytes(r.bytes), sent[r.number - 2]) << r.number;
  }
}

TEST(TrafficLog, AFloodCostsItsBytesAndOneSlotEachWithinTheByteCap) {
  struct Case {
    const char* name;
    ByteString message;
    std::size_t count;
  };
  // The smallest reply, and the largest the console accepts.
  const ByteString small = reply_test::SimpleReply(vorlane::kLogOffId);
  reply_test::Reply largest;
  largest.id = vorlane::RequestId{9, 9, 9, 9};
  largest.body = ByteString(vorlane::kMaxGiopMessageSize - 12, 0);
  const Case cases[] = {
      {"small replies", small, 100000},
      {"the largest replies", reply_test::MakeReply(largest), 400},
  };
  // Two blocks of bytes: the one being filled and the oldest, part of
  // which may belong to records already gone; one block of slots.
  constexpr std::size_t kSlack = 2 * 1024 * 1024 + 1024 * 48;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrafficLog log;
    Connect(log);
    for (std::size_t i = 0; i < c.count; ++i) log.Received(c.message);
    EXPECT_LE(log.bytes(), log.byteCap());
    EXPECT_LE(log.MemoryUsed(), log.bytes() + log.size() * 48 + kSlack);
    EXPECT_EQ(log.at(log.size() - 1).caption, c.message.size() == small.size() ? "LogOff" : "Else");
  }
}

TEST(TrafficLog, DataThatIsNotGiopIsKeptInBoundedPiecesWithinTheByteCap) {
  TrafficLog log(200000, TrafficLog::SystemClock(), 4 * 1024 * 1024);
  Connect(log);
  const ByteString junk(16 * 1024 * 1024, 'j');
  log.Received(junk);
  EXPECT_LE(log.bytes(), log.byteCap());
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_EQ(log.at(i).content, ReceivedContent::NotGiop);
    EXPECT_LE(log.at(i).bytes.size(), 12 + vorlane::kMaxGiopMessageSize);
  }
  EXPECT_GT(log.dropped(), 0u);
}

}  // namespace
