// The console's own record of its traffic: every message sent, every
// message (or dropped chunk) received and every connection event, in order,
// with the times an engineer needs. Fed by the window's tap on the socket;
// read by the traffic inspector, its exports and the live capture file.
// Qt-free: one thread, the window's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/bytes.h"
#include "messaging/giop_request.h"
#include "messaging/reply_assembler.h"

namespace vorlane {

enum class TrafficKind {
  Sent,             // one request, as shown (a password masked)
  Received,         // one whole message, or data dropped or cut off
  Connected,        // the connection came up
  ClosedByConsole,  // Close, or Connect dropping the previous connection
  PeerClosed,       // the device closed in good order
  PeerReset,        // the device reset the connection
  Error,            // the socket reported an error (the "TCP ERROR" box)
};

// What a Received record holds.
enum class ReceivedContent {
  Message,     // a whole GIOP message
  NotGiop,     // bytes at a message boundary that are not GIOP
  Oversized,   // a header announcing more than the console accepts
  Incomplete,  // the start of a message the connection ended inside
};

// Where a request stands.
enum class ReplyWait { None, Waiting, Answered, NoReply };

struct TrafficEndpoint {
  std::string address;  // "127.0.0.1", "::1"
  std::uint16_t port = 0;
  bool operator==(const TrafficEndpoint&) const = default;
};

struct TrafficConnection {
  TrafficEndpoint local;  // the console's end
  TrafficEndpoint peer;   // the device's end
};

struct TrafficRecord {
  std::uint64_t number = 0;  // 1, 2, ... for the session; kept when older rows go
  TrafficKind kind = TrafficKind::Sent;
  std::int64_t steadyUs = 0;        // monotonic clock, for durations
  std::int64_t wallUs = 0;          // microseconds since the Unix epoch
  std::int64_t sinceConnectUs = 0;  // since the last connect (the log's start before any)
  std::uint32_t connection = 0;     // 1, 2, ... for each connect; 0 before the first
  ByteString bytes;

  // Worked out once, when the record is made.
  ReceivedContent content = ReceivedContent::Message;
  std::optional<std::uint8_t> messageType;  // GIOP 1.x messages only
  std::optional<RequestId> requestId;       // Requests and Replies whose header reads
  std::string_view caption;                 // the request-id table's, "Else" for no row
  std::optional<std::uint32_t> replyStatus;
  std::string status;  // a Reply: "NO_EXCEPTION", or the exception's repository id
  std::string text;    // an event's or a dropped chunk's description

  // Requests and their replies, matched by request id in order.
  ReplyWait wait = ReplyWait::None;
  std::uint64_t partner = 0;        // the matching reply's or request's number; 0: none
  std::int64_t replyAfterUs = -1;   // a reply: time since its request
};

// Told about every change, in order, on the log's thread.
class TrafficListener {
 public:
  virtual ~TrafficListener() = default;
  virtual void TrafficAppended(const TrafficRecord& record) = 0;
  // A record already in the log changed (a request got its reply or lost
  // its connection); index as for TrafficLog::at.
  virtual void TrafficChanged(std::size_t index) { (void)index; }
  // The oldest `count` records are about to go / have gone.
  virtual void TrafficDropping(std::size_t count) { (void)count; }
  virtual void TrafficDropped(std::size_t count) { (void)count; }
};

struct TrafficTime {
  std::int64_t steadyUs = 0;
  std::int64_t wallUs = 0;
};

class TrafficLog {
 public:
  static constexpr std::size_t kDefaultCap = 200000;
  using Clock = std::function<TrafficTime()>;

  // cap: the most records kept; when it is passed, the oldest tenth goes.
  explicit TrafficLog(std::size_t cap = kDefaultCap, Clock clock = SystemClock());

  TrafficLog(const TrafficLog&) = delete;
  TrafficLog& operator=(const TrafficLog&) = delete;

  // ---- the tap
  void Connected(TrafficEndpoint local, TrafficEndpoint peer);
  void Sent(ByteView shown);
  // Any chunking: whole messages become records as they complete.
  void Received(ByteView data);
  void ClosedByConsole();
  void PeerClosed(bool reset);
  void Error(int number, std::string_view description);

  // ---- reading
  std::size_t size() const { return records_.size(); }
  const TrafficRecord& at(std::size_t index) const { return records_.at(index); }
  std::optional<std::size_t> IndexOf(std::uint64_t number) const;
  // Records dropped for the cap since the start.
  std::uint64_t dropped() const { return dropped_; }
  std::size_t cap() const { return cap_; }
  // Connection 1, 2, ...; nullptr for 0 or an unknown number.
  const TrafficConnection* connection(std::uint32_t number) const;
  // The requests still waiting for their reply, oldest first.
  std::vector<std::uint64_t> Waiting() const;
  TrafficTime Now() const { return clock_(); }

  void AddListener(TrafficListener* listener);
  void RemoveListener(TrafficListener* listener);

  static Clock SystemClock();

 private:
  TrafficRecord& Append(TrafficKind kind);
  void Publish(TrafficRecord& record);
  void AddReceived(ReceivedContent content, ByteString bytes, std::string text);
  void EndConnection();
  void Changed(std::uint64_t number);
  void Summarize(TrafficRecord& record) const;

  std::size_t cap_;
  Clock clock_;
  std::deque<TrafficRecord> records_;
  std::uint64_t nextNumber_ = 1;
  std::uint64_t dropped_ = 0;
  std::int64_t connectSteadyUs_ = 0;
  bool connected_ = false;
  std::vector<TrafficConnection> connections_;
  ReplyAssembler assembler_;
  // Requests waiting, per request id, oldest first.
  std::map<RequestId, std::deque<std::uint64_t>> waiting_;
  std::vector<TrafficListener*> listeners_;
};

}  // namespace vorlane
