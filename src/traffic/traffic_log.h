// The console's own record of its traffic: every message sent, every
// message (or dropped chunk) received and every connection event, in order,
// with the times an engineer needs. Fed by the window's tap on the socket;
// read by the traffic inspector, its exports and the live capture file.
// Qt-free: one thread, the window's.
//
// A device can send far more than anyone will read, so the log is bounded
// twice: in records and in message bytes, the oldest going first. A logged
// message costs its bytes (packed into shared blocks) and one 48-byte slot;
// everything else a row shows (status, caption, texts) is worked out from
// the bytes when it is read. The bytes kept have every secret field (the
// logon password) masked (MaskSecrets), whatever fed them: the window's
// tap or a capture file anyone made.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/bytes.h"
#include "messaging/giop_request.h"
#include "messaging/reply_assembler.h"

namespace vorlane {

struct MessageReading;

enum class TrafficKind : std::uint8_t {
  Sent,             // one request, as shown (a password masked)
  Received,         // one whole message, or data dropped or cut off
  Connected,        // the connection came up
  ClosedByConsole,  // Close, or Connect dropping the previous connection
  PeerClosed,       // the device closed in good order
  PeerReset,        // the device reset the connection
  Error,            // the socket reported an error (the "TCP ERROR" box)
};

// What a Received record holds.
enum class ReceivedContent : std::uint8_t {
  Message,     // a whole GIOP message
  NotGiop,     // bytes at a message boundary that are not GIOP
  Oversized,   // a header announcing more than the console accepts
  Incomplete,  // the start of a message the connection ended inside
};

// Where a request stands.
enum class ReplyWait : std::uint8_t { None, Waiting, Answered, NoReply };

struct TrafficEndpoint {
  std::string address;  // "127.0.0.1", "::1"
  std::uint16_t port = 0;
  bool operator==(const TrafficEndpoint&) const = default;
};

struct TrafficConnection {
  TrafficEndpoint local;  // the console's end
  TrafficEndpoint peer;   // the device's end
};

// One row of the log as read: built on demand by TrafficLog::at. `bytes`
// points into the log and stays valid until the log next changes.
struct TrafficRecord {
  std::uint64_t number = 0;  // 1, 2, ... for the session; kept when older rows go
  TrafficKind kind = TrafficKind::Sent;
  std::int64_t steadyUs = 0;        // monotonic clock, for durations
  std::int64_t wallUs = 0;          // microseconds since the Unix epoch
  std::int64_t sinceConnectUs = 0;  // since the last connect (the log's start before any)
  std::uint32_t connection = 0;     // 1, 2, ... for each connect; 0 before the first
  ByteView bytes;

  // Read from the bytes.
  ReceivedContent content = ReceivedContent::Message;
  std::optional<std::uint8_t> messageType;  // GIOP 1.x messages only
  std::optional<RequestId> requestId;       // Requests and Replies whose header reads
  std::string_view caption;                 // the request-id table's, "Else" for no row
  std::optional<std::uint32_t> replyStatus;
  std::string status;  // a Reply: "NO_EXCEPTION", or the exception's repository id (EscapedText)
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
  // Message bytes kept: about a quarter of an hour of a busy session, and
  // what a flood of the largest replies can hold the console to.
  static constexpr std::size_t kDefaultByteCap = 64 * 1024 * 1024;
  // The smallest caps accepted (smaller ones are raised to these).
  static constexpr std::size_t kMinimumCap = 10;
  static constexpr std::size_t kMinimumByteCap = 1024;
  using Clock = std::function<TrafficTime()>;

  // cap: the most records kept; when it is passed, the oldest tenth goes.
  // byteCap: the most message bytes kept; when it is passed, the oldest
  // records go until a tenth of it is free. The newest record always stays,
  // even alone above the byte cap.
  explicit TrafficLog(std::size_t cap = kDefaultCap, Clock clock = SystemClock(),
                      std::size_t byteCap = kDefaultByteCap);
  ~TrafficLog();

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
  std::size_t size() const { return slots_.size(); }
  TrafficRecord at(std::size_t index) const;
  // The record's bytes alone, without working out the rest.
  ByteView BytesAt(std::size_t index) const;
  std::optional<std::size_t> IndexOf(std::uint64_t number) const;
  // The number of the record at this index (at(index).number, for less).
  std::uint64_t NumberAt(std::size_t index) const { return firstNumber_ + index; }
  // Records dropped for the caps since the start.
  std::uint64_t dropped() const { return dropped_; }
  // Whether the byte cap (not only the record cap) has dropped records.
  bool droppedForBytes() const { return droppedForBytes_; }
  std::size_t cap() const { return cap_; }
  std::size_t byteCap() const { return byteCap_; }
  // Message bytes the records hold now.
  std::size_t bytes() const { return bytes_; }
  // What the records take in memory: the blocks of bytes and of slots.
  std::size_t MemoryUsed() const;
  // Connection 1, 2, ...; nullptr for 0 or an unknown number.
  const TrafficConnection* connection(std::uint32_t number) const;
  // The requests still waiting for their reply, oldest first.
  std::vector<std::uint64_t> Waiting() const;
  TrafficTime Now() const { return clock_(); }
  // The log's clock when the log was made: the start of the session.
  std::int64_t startSteadyUs() const { return startSteadyUs_; }

  void AddListener(TrafficListener* listener);
  void RemoveListener(TrafficListener* listener);

  static Clock SystemClock();

  // The fixed part of one record, whatever its bytes.
  struct Slot {
    std::int64_t steadyUs;
    std::int64_t wallUs;
    std::int64_t extra;        // a reply: time since its request (-1: none); Oversized: the size announced
    std::uint32_t block;       // the block of bytes (counted from the session's first)
    std::uint32_t offset;      // within the block
    std::uint32_t size;        // bytes
    std::uint32_t connection;
    std::uint32_t partnerGap;  // numbers between a request and its reply; 0: none
    TrafficKind kind;
    ReceivedContent content;
    ReplyWait wait;
    std::uint8_t unused;
  };
  static_assert(sizeof(Slot) == 48);

 private:
  // Slots in fixed-size blocks, oldest first: no per-record allocation, and
  // a dropped block goes back at once.
  class SlotRing {
   public:
    static constexpr std::size_t kBlock = 1024;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Slot& operator[](std::size_t i) { return At(i); }
    const Slot& operator[](std::size_t i) const { return const_cast<SlotRing*>(this)->At(i); }
    Slot& back() { return At(size_ - 1); }
    void push_back(const Slot& slot);
    void pop_front(std::size_t count);
    std::size_t capacity() const { return blocks_.size() * kBlock; }

   private:
    Slot& At(std::size_t i) {
      const std::size_t at = first_ + i;
      return blocks_[at / kBlock][at % kBlock];
    }
    std::deque<std::unique_ptr<Slot[]>> blocks_;
    std::size_t first_ = 0;  // in the front block
    std::size_t size_ = 0;
  };

  // Message bytes, packed one after another into blocks; a full block is
  // trimmed to what it holds.
  struct Block {
    struct Free {
      void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> data;
    std::uint32_t capacity = 0;
    std::uint32_t used = 0;
  };
  static constexpr std::size_t kBlockBytes = 256 * 1024;

  // reading: ReadMessage of `bytes`, when the caller has made it.
  void Append(TrafficKind kind, ByteView bytes, const MessageReading* reading = nullptr);
  void Publish();
  void AddReceived(ReceivedContent content, ByteView bytes, std::uint32_t announced = 0);
  void EndConnection();
  void Changed(std::uint64_t number);
  void Store(Slot& slot, ByteView bytes, const MessageReading* reading);
  std::uint64_t Number(std::size_t index) const { return firstNumber_ + index; }
  std::size_t Connections() const { return connections_.size(); }

  std::size_t cap_;
  std::size_t byteCap_;
  Clock clock_;
  std::int64_t startSteadyUs_ = 0;
  SlotRing slots_;
  std::deque<Block> blocks_;
  std::uint32_t firstBlock_ = 0;  // the number of blocks_.front()
  std::size_t bytes_ = 0;
  std::uint64_t firstNumber_ = 1;  // the number of the oldest record kept
  std::uint64_t dropped_ = 0;
  bool droppedForBytes_ = false;
  bool connected_ = false;
  std::vector<TrafficConnection> connections_;
  std::vector<std::int64_t> connectSteadyUs_;  // per connection
  // The socket's error texts, by record number (errors are rare: one per
  // connection at most).
  std::map<std::uint64_t, std::string> errorTexts_;
  ReplyAssembler assembler_;
  // Requests waiting, per request id, oldest first.
  std::map<RequestId, std::deque<std::uint64_t>> waiting_;
  std::vector<TrafficListener*> listeners_;
};

}  // namespace vorlane
