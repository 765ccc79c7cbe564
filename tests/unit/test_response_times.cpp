// Service response time from the traffic log: requests timed to the reply
// the log pairs with them, requests never answered when their connection
// ends, replies that answer nothing; the percentile's histogram; the text
// table in tshark's form. A table of sequences, then random sequences,
// each against the test's own reckoning of the same events.
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "messaging/giop_request.h"
#include "messaging/request_id_text.h"
#include "operations/request_ids.h"
#include "test_reply_messages.h"
#include "traffic/response_times.h"
#include "traffic/traffic_log.h"

using vorlane::ByteString;
using vorlane::OperationTimes;
using vorlane::RequestId;
using vorlane::ResponseHistogram;
using vorlane::ResponseTimes;
using vorlane::TrafficLog;

namespace {

// An id that tests use for a request with no named operation; its row is captioned "Else" and has
// an empty wire name.
constexpr RequestId kUnknownId = {0x7E, 0x00, 0x00, 0x09};

// ---- the events, fed to a real traffic log

// Garbage: bytes that are no GIOP; Other: GIOP that answers nothing (a
// CloseConnection, a GIOP 1.0 reply, a fragmented one).
enum class Ev { Connect, Request, Reply, Refusal, Close, PeerClose, Reset, Garbage, Other };

// One step of a sequence; both the session and the model play the same Event, so they see the same
// clock and the same order.
struct Event {
  Ev kind;
  RequestId id{};
  // Applied before the event itself, so Rep(id, 1500) right after a request times that reply at
  // 1500 us.
  std::int64_t afterUs = 0;  // the clock moves this much first
};

Event Connect(std::int64_t after = 0) { return {Ev::Connect, {}, after}; }
Event Req(const RequestId& id, std::int64_t after = 0) { return {Ev::Request, id, after}; }
Event Rep(const RequestId& id, std::int64_t after) { return {Ev::Reply, id, after}; }
Event Refuse(const RequestId& id, std::int64_t after) { return {Ev::Refusal, id, after}; }
Event Close(std::int64_t after = 0) { return {Ev::Close, {}, after}; }
Event Reset(std::int64_t after = 0) { return {Ev::Reset, {}, after}; }

// Builds a GIOP request for DeviceControlKey whose operation name is "Ops" followed by its
// terminating zero byte.
ByteString RequestBytes(const RequestId& id) {
  // The name with its zero byte ends on a 4-byte boundary: no padding.
  const std::string operation = "Ops";
  const ByteString name(operation.begin(), operation.end() + 1);
  return vorlane::BuildGiopRequest(id, vorlane::DeviceControlKey(), name, {}, {}, false);
}

// A reply with status 2 and a body holding the exception's repository id, then two zero ULongs
// (the minor code and completion status that GIOP carries after a system exception's id). The
// model counts such a reply as an answer, just like a normal reply.
ByteString RefusalBytes(const RequestId& id) {
  reply_test::Reply r;
  r.id = id;
  r.status = 2;  // SYSTEM_EXCEPTION
  r.body = reply_test::Cdr(false).String("IDL:omg.org/CORBA/BAD_OPERATION:1.0").ULong(0).ULong(0).bytes();
  return reply_test::MakeReply(r);
}

// The log on a clock the events move, and the times read from it as a
// listener hears it.
struct Session : vorlane::TrafficListener {
  // Starts at the same value as Model::now, so both clocks stay in step through every afterUs.
  std::int64_t now = 5'000'000;
  TrafficLog log;
  ResponseTimes heard;
  std::vector<vorlane::ResponseSample> samples;

  explicit Session(std::size_t cap = TrafficLog::kDefaultCap)
      : log(cap, [this] { return vorlane::TrafficTime{now, 1'700'000'000'000'000 + now}; }) {
    // Registered for the life of the session; the destructor unregisters before the members go.
    log.AddListener(this);
  }
  ~Session() override { log.RemoveListener(this); }
  // Every appended record reaches heard.Add, and each sample it returns is kept. The test later
  // checks them one by one against the log.
  void TrafficAppended(const vorlane::TrafficRecord& record) override {
    if (auto sample = heard.Add(record)) samples.push_back(*sample);
  }
  // Passes heard the number of the oldest record still kept after a drop. The model ends waits for
  // requests numbered below its firstKept at the same point.
  void TrafficDropped(std::size_t) override { heard.Forget(log.NumberAt(0)); }

  void Play(const Event& e) {
    now += e.afterUs;
    switch (e.kind) {
      case Ev::Connect: log.Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003}); break;
      case Ev::Request:
        log.Sent(RequestBytes(e.id));
        // Proves that RequestBytes produced bytes the log reads as a request awaiting a reply;
        // otherwise nothing could be timed.
        EXPECT_EQ(log.at(log.size() - 1).wait, vorlane::ReplyWait::Waiting);  // a request the log reads as one
        break;
      case Ev::Reply: log.Received(reply_test::SimpleReply(e.id)); break;
      case Ev::Refusal: log.Received(RefusalBytes(e.id)); break;
      case Ev::Close: log.ClosedByConsole(); break;
      case Ev::PeerClose: log.PeerClosed(false); break;
      case Ev::Reset: log.PeerClosed(true); break;
      case Ev::Garbage: log.Received(ByteString{'X', 'Y', 'Z', '\n'}); break;
      case Ev::Other: {
        reply_test::Reply r;
        r.id = e.id;
        // Picks one of three non-answering forms from the id number, so different ids exercise
        // different forms.
        const int which = static_cast<int>(vorlane::RequestIdNumber(e.id) % 3);
        if (which == 0) r.header.minor = 0;         // GIOP 1.0
        if (which == 1) r.header.extraFlags = 0x02;  // more fragments follow
        ByteString message = reply_test::MakeReply(r);
        // A 12-byte GIOP 1.1 header with a zero flags byte, message type 5 and a zero body size.
        if (which == 2) message = {'G', 'I', 'O', 'P', 1, 1, 0, 5, 0, 0, 0, 0};  // CloseConnection
        log.Received(message);
        break;
      }
    }
  }
};

// ---- the test's own reckoning: per connection, each reply answers the
// oldest request of its id still waiting; the exact nearest rank.

struct Expected {
  std::vector<std::int64_t> times;
  std::uint64_t noReply = 0;
  std::uint64_t unmatched = 0;
  std::uint64_t waiting = 0;

  // Nearest rank, ceil(percent * n / 100), at least 1. For n = 20 and 95 it is (1900 + 99) / 100 =
  // 19, so sorted[18]; for n = 21 it is 20; percent 0 gives the smallest. `times` must not be
  // empty.
  std::int64_t Rank(int percent) const {
    std::vector<std::int64_t> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t rank = std::max<std::size_t>(1, (percent * sorted.size() + 99) / 100);
    return sorted[rank - 1];
  }
};

// The log keeps at most `cap` records: past it, the oldest go (a tenth of
// the cap more than needed), and a request gone stops waiting.
struct Model {
  // A request still waiting: its 1-based record number and the clock when it was sent.
  struct Waiting {
    std::uint64_t number;
    std::int64_t sentUs;
  };
  explicit Model(std::size_t cap = TrafficLog::kDefaultCap) : cap(cap) {}
  std::size_t cap;
  std::int64_t now = 5'000'000;
  bool connected = false;
  // Counts every record the log would write, including those dropped since.
  std::uint64_t records = 0;    // numbered from 1
  std::uint64_t firstKept = 1;
  // Per id number, a FIFO of waiting requests. Numbers only grow as requests are pushed, so each
  // queue stays sorted and its front is the oldest.
  std::map<std::uint32_t, std::deque<Waiting>> waiting;
  std::map<std::uint32_t, Expected> ops;

  // Pops, from the front of every queue, each request numbered below `before`, turning it from
  // waiting into no reply. Passing records + 1 ends every wait.
  void EndWaits(std::uint64_t before) {
    for (auto& [id, queue] : waiting) {
      while (!queue.empty() && queue.front().number < before) {
        queue.pop_front();
        ++ops[id].noReply;
        --ops[id].waiting;
      }
    }
  }
  // Mirrors the log's cap. With cap 100, record 101 gives kept = 101, so firstKept moves by 1 + 10
  // to 12. That leaves 90 kept, and requests numbered 1 to 11 end as no reply.
  void Record() {
    ++records;
    const std::uint64_t kept = records - firstKept + 1;
    if (kept <= cap) return;
    firstKept += kept - cap + cap / 10;
    EndWaits(firstKept);
  }
  void Play(const Event& e) {
    now += e.afterUs;
    const std::uint32_t id = vorlane::RequestIdNumber(e.id);
    switch (e.kind) {
      case Ev::Connect:
        // A Connect, even while already connected, ends every wait before it takes its own record.
        EndWaits(records + 1);
        connected = true;
        Record();
        break;
      case Ev::Request:
        // records + 1 is the number Record is about to give this request.
        waiting[id].push_back({records + 1, now});
        ++ops[id].waiting;
        Record();
        break;
      case Ev::Reply:
      case Ev::Refusal:
        // A reply with nothing of its id waiting counts as unmatched, including a duplicate or one
        // after a reconnect. operator[] creates an empty queue, which EndWaits skips.
        if (waiting[id].empty()) {
          ++ops[id].unmatched;
        } else {
          // Timed from the oldest waiting request of the same id, whatever other ids came in
          // between.
          ops[id].times.push_back(now - waiting[id].front().sentUs);
          waiting[id].pop_front();
          --ops[id].waiting;
        }
        Record();
        break;
      case Ev::Close:
      case Ev::PeerClose:
      case Ev::Reset:
        // In the model, a close while disconnected neither ends waits nor takes a record.
        if (!connected) break;
        EndWaits(records + 1);
        connected = false;
        Record();
        break;
      case Ev::Garbage:
      // These answer nothing but still use up a record number, so they count toward the cap.
      case Ev::Other: Record(); break;
    }
  }
};

// The percentile as documented: the exact rank's time, read at most a
// 1024th above (exact below 2048 us), never above the largest.
::testing::AssertionResult PercentileWithinBucket(std::int64_t got, std::int64_t exact, std::int64_t max) {
  // Exact below 2048 us; above that, up to exact / 1024 more, capped at the largest time. For
  // example, exact 3000 allows up to 3002, or up to 3001 if that is the maximum.
  const std::int64_t bound = std::min(max, exact < 2048 ? exact : exact + exact / 1024);
  if (got >= exact && got <= bound) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " is not in [" << exact << ", " << bound << "]";
}

// Compares every row with the reckoning; the empty string when they agree.
std::string Differences(const ResponseTimes& times, const Model& model) {
  std::ostringstream out;
  std::map<std::uint32_t, const OperationTimes*> rows;
  // Keyed by id number so each row can be looked up against the model's map.
  for (const OperationTimes* row : times.Operations()) rows[vorlane::RequestIdNumber(row->requestId)] = row;
  std::uint64_t waiting = 0;
  for (const auto& [id, want] : model.ops) {
    // Sums the model's waiting over all ids, to compare with the total that ResponseTimes reports.
    waiting += want.waiting;
    const auto found = rows.find(id);
    if (found == rows.end()) {
      out << "no row for " << id << "; ";
      continue;
    }
    const OperationTimes& row = *found->second;
    const auto n = static_cast<std::int64_t>(want.times.size());
    if (row.calls != want.times.size()) out << id << ": calls " << row.calls << " not " << n << "; ";
    if (row.noReply != want.noReply) out << id << ": no reply " << row.noReply << " not " << want.noReply << "; ";
    if (row.unmatched != want.unmatched) out << id << ": unmatched " << row.unmatched << " not " << want.unmatched << "; ";
    if (row.waiting != want.waiting) out << id << ": waiting " << row.waiting << " not " << want.waiting << "; ";
    // When no calls were made or the counts already disagree, time checks would only repeat the
    // error. With no calls, the mean and percentile must be empty optionals.
    if (n == 0 || row.calls != want.times.size()) {
      if (n == 0 && (row.MeanUs() || row.PercentileUs())) out << id << ": times without calls; ";
      continue;
    }
    const auto [min, max] = std::minmax_element(want.times.begin(), want.times.end());
    std::int64_t sum = 0;
    for (const std::int64_t t : want.times) sum += t;
    if (row.minUs != *min || row.maxUs != *max || row.sumUs != sum) out << id << ": min/max/sum; ";
    // Rounds half up: times {1, 2} give (3 + 1) / 2 = 2.
    if (row.MeanUs() != (sum + n / 2) / n) out << id << ": mean " << *row.MeanUs() << "; ";
    // Dereferencing is sound here because n > 0 and calls equals n.
    const auto p = PercentileWithinBucket(*row.PercentileUs(), want.Rank(95), *max);
    if (!p) out << id << ": percentile " << p.message() << "; ";
  }
  // Catches rows for ids the model never saw, which the loop above cannot find.
  if (rows.size() != model.ops.size()) out << rows.size() << " rows, not " << model.ops.size() << "; ";
  if (times.waiting() != waiting) out << "waiting " << times.waiting() << " not " << waiting << "; ";
  return out.str();
}

// Each request comes 1000 us after the previous event and its reply comes t later, so each
// sample's time is exactly t.
std::vector<Event> Samples(const RequestId& id, std::vector<std::int64_t> times) {
  std::vector<Event> events{Connect()};
  for (const std::int64_t t : times) {
    events.push_back(Req(id, 1000));
    events.push_back(Rep(id, t));
  }
  return events;
}

// Ramp(3, 100) gives 300, 200, 100.
std::vector<std::int64_t> Ramp(int n, std::int64_t step) {
  std::vector<std::int64_t> times;
  for (int i = n; i >= 1; --i) times.push_back(i * step);  // largest first: order must not matter
  return times;
}

struct Case {
  const char* name;
  std::vector<Event> events;
  // Stated by hand for the request id kLogOnId, beside the reckoning:
  // calls, min, max, mean, percentile, no reply, unmatched.
  std::array<std::int64_t, 7> logOn;
};

const std::vector<Case>& Cases() {
  using vorlane::kLogOffId;
  using vorlane::kLogOnId;
  // Traces: in "two requests", requests go out at 0 and 100 and replies arrive at 500 and 1400,
  // giving 500 and 1300 with a mean of 900. In "a reset", the Reset makes both requests no reply,
  // the LogOn reply after the reconnect is unmatched, and the next request is timed at 70. In the
  // 20-time ramp, rank 19 is 1900 and the mean is 21000 / 20 = 1050.
  static const std::vector<Case> cases = {
      {"request and reply", {Connect(), Req(kLogOnId, 10), Rep(kLogOnId, 1500)}, {1, 1500, 1500, 1500, 1500, 0, 0}},
      {"two requests of one id: replies in order",
       {Connect(), Req(kLogOnId), Req(kLogOnId, 100), Rep(kLogOnId, 400), Rep(kLogOnId, 900)},
       {2, 500, 1300, 900, 1300, 0, 0}},
      {"interleaved ids", {Connect(), Req(kLogOnId), Req(kLogOffId, 200), Rep(kLogOffId, 300), Rep(kLogOnId, 700)},
       {1, 1200, 1200, 1200, 1200, 0, 0}},
      {"an exception reply answers too", {Connect(), Req(kLogOnId), Refuse(kLogOnId, 800)}, {1, 800, 800, 800, 800, 0, 0}},
      {"a lost reply: the console closes", {Connect(), Req(kLogOnId), Req(kLogOnId), Rep(kLogOnId, 50), Close(9000)},
       {1, 50, 50, 50, 50, 1, 0}},
      {"a reply to an unknown id", {Connect(), Req(kLogOnId), Rep(kUnknownId, 100), Rep(kLogOnId, 200)},
       {1, 300, 300, 300, 300, 0, 0}},
      {"a duplicate reply", {Connect(), Req(kLogOnId), Rep(kLogOnId, 100), Rep(kLogOnId, 100)},
       {1, 100, 100, 100, 100, 0, 1}},
      {"a reset with requests outstanding; the reply after the new connect answers nothing",
       {Connect(), Req(kLogOnId), Req(kLogOffId), Reset(500), Connect(10), Rep(kLogOnId, 10), Req(kLogOnId, 10),
        Rep(kLogOnId, 70)},
       {1, 70, 70, 70, 70, 1, 1}},
      {"a new connect ends the wait too", {Connect(), Req(kLogOnId), Connect(100), Rep(kLogOnId, 100)},
       {0, 0, 0, 0, 0, 1, 1}},
      {"the device's close ends the wait", {Connect(), Req(kLogOnId), {Ev::PeerClose, {}, 10}}, {0, 0, 0, 0, 0, 1, 0}},
      {"still waiting", {Connect(), Req(kLogOnId), {Ev::Garbage, {}, 10}}, {0, 0, 0, 0, 0, 0, 0}},
      {"one sample", Samples(kLogOnId, {123456}), {1, 123456, 123456, 123456, 123456, 0, 0}},
      {"the same time throughout", Samples(kLogOnId, {700, 700, 700}), {3, 700, 700, 700, 700, 0, 0}},
      {"a reply in the same microsecond", Samples(kLogOnId, {0}), {1, 0, 0, 0, 0, 0, 0}},
      // ceil(0.95 n): the largest up to 19 times, the 19th of 20, the 20th of 21.
      {"percentile: 19 times, the largest", Samples(kLogOnId, Ramp(19, 100)), {19, 100, 1900, 1000, 1900, 0, 0}},
      {"percentile: 20 times, the 19th", Samples(kLogOnId, Ramp(20, 100)), {20, 100, 2000, 1050, 1900, 0, 0}},
      {"percentile: 21 times, the 20th", Samples(kLogOnId, Ramp(21, 90)), {21, 90, 1890, 990, 1800, 0, 0}},
      {"the mean rounds half up", Samples(kLogOnId, {1, 2}), {2, 1, 2, 2, 2, 0, 0}},
  };
  return cases;
}

// Every case includes a LogOn request, so a LogOn row always exists for the checks that follow.
TEST(ResponseTimes, SequencesGiveTheTimesTheirRepliesTook) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Session session;
    Model model;
    for (const Event& e : c.events) {
      session.Play(e);
      model.Play(e);
    }
    EXPECT_EQ(Differences(session.heard, model), "");
    // The log read back after the fact gives the same.
    ResponseTimes read;
    // AddAll over the finished log must agree with what the listener built record by record.
    read.AddAll(session.log);
    EXPECT_EQ(Differences(read, model), "");

    const OperationTimes* logOn = nullptr;
    for (const OperationTimes* row : session.heard.Operations()) {
      if (row->requestId == vorlane::kLogOnId) logOn = row;
    }
    ASSERT_NE(logOn, nullptr);
    EXPECT_EQ(logOn->caption, "LogOn");
    EXPECT_EQ(logOn->wireName, "LogOn");
    const auto& [calls, min, max, mean, percentile, noReply, unmatched] = c.logOn;
    EXPECT_EQ(static_cast<std::int64_t>(logOn->calls), calls);
    EXPECT_EQ(static_cast<std::int64_t>(logOn->noReply), noReply);
    EXPECT_EQ(static_cast<std::int64_t>(logOn->unmatched), unmatched);
    // With no calls, the mean and percentile stay empty rather than zero.
    if (calls > 0) {
      EXPECT_EQ(logOn->minUs, min);
      EXPECT_EQ(logOn->maxUs, max);
      EXPECT_EQ(logOn->MeanUs(), mean);
      EXPECT_EQ(logOn->PercentileUs(), percentile);
    } else {
      EXPECT_EQ(logOn->MeanUs(), std::nullopt);
      EXPECT_EQ(logOn->PercentileUs(), std::nullopt);
    }
    // One sample per request answered, in order of the replies, each
    // naming its request and reply in the log.
    std::uint64_t answered = 0;
    for (const OperationTimes* row : session.heard.Operations()) answered += row->calls;
    ASSERT_EQ(session.samples.size(), answered);
    for (const vorlane::ResponseSample& s : session.samples) {
      // IndexOf is dereferenced, so each sampled record must still be in the log. The default cap
      // keeps these short cases whole.
      const auto request = session.log.at(*session.log.IndexOf(s.request));
      const auto reply = session.log.at(*session.log.IndexOf(s.reply));
      // The log's pairing and the sample must agree: the reply's partner is the request the sample
      // names, and the time is the difference of their steady stamps.
      EXPECT_EQ(reply.partner, s.request);
      EXPECT_EQ(request.requestId, s.requestId);
      EXPECT_EQ(s.requestSteadyUs, request.steadyUs);
      EXPECT_EQ(s.responseUs, reply.steadyUs - request.steadyUs);
    }
  }
}

TEST(ResponseTimes, AnUnknownIdHasARowOfItsOwn) {
  Session session;
  // The request is answered after 2500 us, and the second reply, with nothing waiting, is
  // unmatched.
  for (const Event& e : {Connect(), Req(kUnknownId), Rep(kUnknownId, 2500), Rep(kUnknownId, 10)}) session.Play(e);
  const auto rows = session.heard.Operations();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->caption, "Else");
  EXPECT_EQ(rows[0]->wireName, "");
  EXPECT_EQ(rows[0]->calls, 1u);
  EXPECT_EQ(rows[0]->unmatched, 1u);
}

TEST(ResponseTimes, ALogOpenedLateCountsFromItsFirstRecord) {
  // The replies to requests sent before the first record read: neither
  // timed nor unmatched.
  struct Late : vorlane::TrafficListener {
    ResponseTimes times;
    void TrafficAppended(const vorlane::TrafficRecord& r) override { times.Add(r); }
  };
  Session session;
  for (const Event& e : {Connect(), Req(vorlane::kLogOnId), Req(vorlane::kLogOffId)}) session.Play(e);
  Late late;
  session.log.AddListener(&late);
  // The LogOn reply and the first LogOff reply pair, in the log, with requests sent before `late`
  // listened, so neither is timed or counted, and LogOn gets no row. The second LogOff request is
  // answered 10 + 20 = 30 us later by the second reply.
  for (const Event& e : {Rep(vorlane::kLogOnId, 100), Req(vorlane::kLogOffId, 5), Rep(vorlane::kLogOffId, 10),
                         Rep(vorlane::kLogOffId, 20)}) {
    session.Play(e);
  }
  session.log.RemoveListener(&late);
  const auto rows = late.times.Operations();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->requestId, vorlane::kLogOffId);
  EXPECT_EQ(rows[0]->calls, 1u);  // the second LogOff request, answered by the second reply
  EXPECT_EQ(rows[0]->minUs, 30);
  EXPECT_EQ(rows[0]->unmatched, 0u);
  EXPECT_EQ(rows[0]->waiting, 0u);
}

// ---- random sequences

// How RapidCheck prints an event of a failing sequence.
[[maybe_unused]] void showValue(const Event& e, std::ostream& os) {
  // Indexed by the Ev value, so the names must keep the enum's order.
  static constexpr const char* kNames[] = {"connect", "request", "reply", "refusal", "close", "peer close", "reset",
                                           "garbage", "other"};
  os << "+" << e.afterUs << "us " << kNames[static_cast<int>(e.kind)] << " " << vorlane::RequestIdText(e.id);
}

rc::Gen<Event> AnyEvent() {
  const std::array<RequestId, 4> ids = {vorlane::kLogOnId, vorlane::kAlternateSourcesGetId, vorlane::kOutServiceGetId,
                                        kUnknownId};
  // Requests and replies take 60 of the 80 weight; connection events stay rare, so waits last long
  // enough to be answered, lost or dropped.
  const rc::Gen<Ev> kind = rc::gen::weightedElement<Ev>({
      {30, Ev::Request},
      {30, Ev::Reply},
      {4, Ev::Refusal},
      {3, Ev::Garbage},
      {3, Ev::Other},
      {4, Ev::Connect},
      {2, Ev::Close},
      {2, Ev::PeerClose},
      {2, Ev::Reset},
  });
  return rc::gen::apply(
      [ids](Ev k, std::size_t id, std::int64_t after) { return Event{k, ids[id % ids.size()], after}; }, kind,
      rc::gen::inRange<std::size_t>(0, ids.size()),
      rc::gen::oneOf(rc::gen::inRange<std::int64_t>(0, 3000), rc::gen::inRange<std::int64_t>(0, 40'000'000)));
}

TEST(ResponseTimes, RandomSequencesAgreeWithTheReckoning) {
  // Fixed seeds make each run repeatable; each seed runs 300 sequences of up to 300 events.
  constexpr std::array<std::uint64_t, 3> kSeeds = {1, 31, 20261213};
  std::uint64_t answered = 0;
  std::uint64_t noReply = 0;
  std::uint64_t unmatched = 0;
  for (const std::uint64_t seed : kSeeds) {
    rc::detail::TestParams params;
    params.seed = seed;
    params.maxSuccess = 300;
    params.maxSize = 300;
    rc::detail::TestMetadata metadata;
    metadata.id = metadata.description = "response times, seed " + std::to_string(seed);
    const auto result = rc::detail::checkTestable(
        [&] {
          const auto events = *rc::gen::container<std::vector<Event>>(AnyEvent());
          // The smallest log drops requests before their replies.
          const bool smallLog = *rc::gen::arbitrary<bool>();
          // The small cap makes the log drop requests while they are still waiting, which
          // exercises TrafficDropped against Model::Record.
          const std::size_t cap = smallLog ? TrafficLog::kMinimumCap : TrafficLog::kDefaultCap;
          Session session(cap);
          Model model(cap);
          // Both start connected; otherwise the filter below would skip every event until a
          // generated Connect.
          session.Play(Connect());
          model.Play(Connect());
          for (const Event& e : events) {
            // The console writes and reads only while connected.
            if (!model.connected && e.kind != Ev::Connect) continue;
            session.Play(e);
            model.Play(e);
          }
          const std::string differences = Differences(session.heard, model);
          if (!differences.empty()) RC_FAIL(differences);
          for (const auto& [id, op] : model.ops) {
            answered += op.times.size();
            noReply += op.noReply;
            unmatched += op.unmatched;
          }
        },
        metadata, params);
    // checkTestable reports the failure itself, so it is turned into a gtest failure here, with
    // RapidCheck's message.
    if (!result.template is<rc::detail::SuccessResult>()) {
      std::ostringstream message;
      rc::detail::printResultMessage(result, message);
      ADD_FAILURE() << "seed " << seed << ": " << message.str();
    }
  }
  std::cout << "random sequences: " << answered << " requests answered, " << noReply << " never, " << unmatched
            << " replies unmatched\n";
  // What the run must have gone through to mean anything.
  EXPECT_GT(answered, 2000u);
  EXPECT_GT(noReply, 1000u);
  EXPECT_GT(unmatched, 1000u);
}

// ---- the histogram alone

TEST(ResponseHistogram, APercentileIsWithinABucketOfTheExactRank) {
  // A fixed seed, so the same 5000 values are drawn each run.
  std::mt19937_64 random(7);
  // Three scales: one almost all inside the exact 2048 us range, one beyond it, and one beyond 32
  // bits.
  for (const std::int64_t scale : {std::int64_t{2000}, std::int64_t{50'000}, std::int64_t{3'000'000'000}}) {
    SCOPED_TRACE(scale);
    ResponseHistogram histogram;
    Expected exact;
    std::uniform_int_distribution<std::int64_t> value(0, scale);
    for (int i = 0; i < 5000; ++i) {
      exact.times.push_back(value(random));
      histogram.Add(exact.times.back());
    }
    const std::int64_t max = *std::max_element(exact.times.begin(), exact.times.end());
    // Percents 0 and 100 check both ends: the smallest value and the largest.
    for (const int percent : {0, 1, 50, 95, 99, 100}) {
      SCOPED_TRACE(percent);
      EXPECT_TRUE(PercentileWithinBucket(*histogram.Percentile(percent), exact.Rank(percent), max));
    }
    // At 100 the histogram gives the exact maximum, not a bucket bound.
    EXPECT_EQ(histogram.Percentile(100), max);
    // Memory by the buckets in use, not the count.
    EXPECT_LE(histogram.buckets(), 2048u + 40u * 1024u);
  }
  // An empty histogram has no percentile.
  EXPECT_EQ(ResponseHistogram().Percentile(95), std::nullopt);
  ResponseHistogram negative;
  negative.Add(-5);  // a reply stamped before its request (a capture's clocks)
  // A negative time is read as 0.
  EXPECT_EQ(negative.Percentile(95), 0);
}

// ---- the table

TEST(ResponseTimes, TheTextTableHasTsharksForm) {
  Session session;
  // OutputFindTss is answered after 1.234567 s and LogOn after 999 us. The second LogOn request is
  // still waiting at Close, so it counts once under no reply. The rows come out ordered by index.
  for (const Event& e : {Connect(), Req(vorlane::kOutputFindTssId), Rep(vorlane::kOutputFindTssId, 1'234'567),
                         Req(vorlane::kLogOnId, 10), Rep(vorlane::kLogOnId, 999), Req(vorlane::kLogOnId), Close()}) {
    session.Play(e);
  }
  EXPECT_EQ(vorlane::SrtTableText(session.heard),
            "===================================================================\n"
            "Vorlane SRT Statistics:\n"
            "Index       Procedure                   Calls    Min SRT    Max SRT    Avg SRT    Sum SRT    95% SRT "
            "No reply Unmatched\n"
            "0x00000001  LogOn                           1   0.000999   0.000999   0.000999   0.000999   0.000999 "
            "       1         0\n"
            "0x03000001  Get Output Transport Index      1   1.234567   1.234567   1.234567   1.234567   1.234567 "
            "       0         0\n"
            "==================================================================\n");
  // Microseconds shown as seconds with six decimals, keeping the sign: -1500 gives -0.001500.
  EXPECT_EQ(vorlane::SrtSeconds(0), "0.000000");
  EXPECT_EQ(vorlane::SrtSeconds(-1500), "-0.001500");
}

}  // namespace
