#include "capture_reader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <map>
#include <tuple>
#include <optional>
#include <utility>
#include <vector>

#include "messaging/giop_header.h"
#include "messaging/reply_assembler.h"

namespace vorlane {

namespace {

// What a read may hold while it puts streams back in order.
struct Limits {
  // Segments waiting for a gap before them, per direction; beyond it the
  // gap is taken as lost and the stream goes on.
  std::size_t pendingBytes;
  // A streamed read: a connection's events held until their order is sure
  // (0: all of them, to the end of the file), and its bytes before its
  // first GIOP message (the oldest go past it).
  std::size_t heldBytes;
  std::size_t undecidedBytes;
};
// A whole file: everything, as long as it takes.
constexpr Limits kWholeLimits{64 * 1024 * 1024, 0, 0};
// A stream: memory flat whatever the file's size.
constexpr Limits kStreamLimits{4 * 1024 * 1024, 4 * 1024 * 1024, 1024 * 1024};
// An event's cost beyond its bytes, in the bounds above.
constexpr std::size_t kEventCost = 64;

// A streamed read gives each connection a log of its own, which only has to
// keep a reply's request near it: the sink sees every record as it comes.
constexpr std::size_t kStreamRowCap = 1000;
constexpr std::size_t kStreamByteCap = 1024 * 1024;

// A file is read whole, not kept as a running session: ten times the live
// caps (two million rows, 640 MiB of messages), so that any capture of a
// real session fits while a file made to exhaust memory still cannot.
constexpr std::size_t kCaptureRowCap = 10 * TrafficLog::kDefaultCap;
constexpr std::size_t kCaptureByteCap = 10 * TrafficLog::kDefaultByteCap;

constexpr std::uint8_t kTcpFin = 0x01;
constexpr std::uint8_t kTcpSyn = 0x02;
constexpr std::uint8_t kTcpRst = 0x04;

// Network headers are big-endian, read by the one number reader.
std::uint32_t Be16(const std::uint8_t* p) { return ReadNumber(ByteView(p, 2), false); }
std::uint32_t Be32(const std::uint8_t* p) { return ReadNumber(ByteView(p, 4), false); }
// Sequence numbers wrap: a before b when the difference is negative.
std::int32_t SeqDiff(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }

struct Segment {
  TrafficEndpoint from;
  TrafficEndpoint to;
  std::uint32_t seq = 0;
  std::uint8_t flags = 0;
  ByteView payload;
};

// The IP packet inside a frame of this link type, or an empty view.
ByteView IpPacket(int linkType, ByteView frame) {
  std::size_t at = 0;
  std::uint32_t type = 0;  // an EtherType; 0: read the IP version
  switch (linkType) {
    case DLT_EN10MB:
      if (frame.size() < 14) return {};
      type = Be16(&frame[12]);
      at = 14;
      while ((type == 0x8100 || type == 0x88A8) && frame.size() >= at + 4) {  // VLAN tags
        type = Be16(&frame[at + 2]);
        at += 4;
      }
      break;
    case DLT_LINUX_SLL:
      if (frame.size() < 16) return {};
      type = Be16(&frame[14]);
      at = 16;
      break;
#ifdef DLT_LINUX_SLL2
    case DLT_LINUX_SLL2:
      if (frame.size() < 20) return {};
      type = Be16(&frame[0]);
      at = 20;
      break;
#endif
    case DLT_NULL:
    case DLT_LOOP:
      at = 4;
      break;
    case DLT_RAW:
#ifdef DLT_IPV4
    case DLT_IPV4:
    case DLT_IPV6:
#endif
      break;
    default:
      return {};
  }
  if (type != 0 && type != 0x0800 && type != 0x86DD) return {};
  if (frame.size() <= at) return {};
  return frame.subspan(at);
}

std::string AddressText(int family, const std::uint8_t* bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, bytes, text, sizeof text);
  return text;
}

std::optional<Segment> TcpSegment(ByteView ip) {
  if (ip.empty()) return std::nullopt;
  Segment segment;
  ByteView tcp;
  const int version = ip[0] >> 4;
  if (version == 4) {
    if (ip.size() < 20) return std::nullopt;
    const std::size_t headerLength = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    const std::size_t total = Be16(&ip[2]);
    if (headerLength < 20 || total < headerLength || ip[9] != 6) return std::nullopt;
    if ((Be16(&ip[6]) & 0x3FFF) != 0) return std::nullopt;  // a fragment
    if (ip.size() < total) return std::nullopt;              // cut short by the snap length
    segment.from.address = AddressText(AF_INET, &ip[12]);
    segment.to.address = AddressText(AF_INET, &ip[16]);
    tcp = ip.subspan(headerLength, total - headerLength);  // Ethernet padding left out
  } else if (version == 6) {
    if (ip.size() < 40 || ip[6] != 6) return std::nullopt;
    const std::size_t total = 40 + Be16(&ip[4]);
    if (ip.size() < total) return std::nullopt;
    segment.from.address = AddressText(AF_INET6, &ip[8]);
    segment.to.address = AddressText(AF_INET6, &ip[24]);
    tcp = ip.subspan(40, total - 40);
  } else {
    return std::nullopt;
  }
  if (tcp.size() < 20) return std::nullopt;
  const std::size_t dataOffset = static_cast<std::size_t>(tcp[12] >> 4) * 4;
  if (dataOffset < 20 || dataOffset > tcp.size()) return std::nullopt;
  segment.from.port = static_cast<std::uint16_t>(Be16(&tcp[0]));
  segment.to.port = static_cast<std::uint16_t>(Be16(&tcp[2]));
  segment.seq = Be32(&tcp[4]);
  segment.flags = tcp[13];
  segment.payload = tcp.subspan(dataOffset);
  return segment;
}

// IPv4 datagrams sent in fragments, put back together as the last of
// them arrives (in any order, overlaps taken once). Held fragments are
// bounded: past the bound the oldest datagram is dropped.
class Ipv4Fragments {
 public:
  static bool IsFragment(ByteView ip) {
    return ip.size() >= 20 && (ip[0] >> 4) == 4 && (Be16(&ip[6]) & 0x3FFF) != 0;
  }

  // The whole datagram once this fragment completes it.
  std::optional<ByteString> Add(ByteView ip) {
    const std::size_t headerLength = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    const std::size_t total = Be16(&ip[2]);
    if (headerLength < 20 || total < headerLength || ip.size() < total || ip[9] != 6) return std::nullopt;
    const std::uint32_t flags = Be16(&ip[6]);
    const std::size_t offset = static_cast<std::size_t>(flags & 0x1FFF) * 8;
    const bool more = (flags & 0x2000) != 0;
    Key key{};
    std::copy(&ip[12], &ip[20], key.addresses.begin());
    key.id = Be16(&ip[4]);
    auto [it, added] = datagrams_.try_emplace(key);
    Datagram& datagram = it->second;
    if (added) order_.push_back(key);
    const ByteView data = ip.subspan(headerLength, total - headerLength);
    if (offset == 0) datagram.header.assign(ip.begin(), ip.begin() + static_cast<std::ptrdiff_t>(headerLength));
    if (!more) datagram.length = offset + data.size();
    ByteString& part = datagram.parts[offset];
    if (part.size() < data.size()) {
      held_ += data.size() - part.size();
      part.assign(data.begin(), data.end());
    }
    std::optional<ByteString> whole = Whole(datagram);
    if (whole) Forget(key);
    while (held_ > kMaxHeldBytes && !order_.empty()) Forget(order_.front());
    return whole;
  }

 private:
  static constexpr std::size_t kMaxHeldBytes = 16 * 1024 * 1024;
  struct Key {
    std::array<std::uint8_t, 8> addresses;  // source, destination
    std::uint32_t id = 0;
    bool operator<(const Key& other) const {
      return std::tie(addresses, id) < std::tie(other.addresses, other.id);
    }
    bool operator==(const Key& other) const = default;
  };
  struct Datagram {
    ByteString header;  // the first fragment's
    std::optional<std::size_t> length;  // of the data, once the last fragment came
    std::map<std::size_t, ByteString> parts;  // by offset
  };

  static std::optional<ByteString> Whole(const Datagram& datagram) {
    if (datagram.header.empty() || !datagram.length) return std::nullopt;
    const std::size_t length = *datagram.length;
    if (datagram.header.size() + length > 0xFFFF) return std::nullopt;
    ByteString out = datagram.header;
    out.resize(datagram.header.size() + length);
    std::size_t covered = 0;
    for (const auto& [offset, bytes] : datagram.parts) {
      if (offset > covered) return std::nullopt;
      const std::size_t end = std::min(length, offset + bytes.size());
      if (end > covered) {
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(covered - offset),
                  bytes.begin() + static_cast<std::ptrdiff_t>(end - offset),
                  out.begin() + static_cast<std::ptrdiff_t>(datagram.header.size() + covered));
        covered = end;
      }
    }
    if (covered < length) return std::nullopt;
    const auto size = static_cast<std::uint16_t>(out.size());
    out[2] = static_cast<std::uint8_t>(size >> 8);
    out[3] = static_cast<std::uint8_t>(size);
    out[6] = 0;  // no longer a fragment
    out[7] = 0;
    return out;
  }

  void Forget(const Key& key) {
    auto it = datagrams_.find(key);
    if (it != datagrams_.end()) {
      for (const auto& [offset, bytes] : it->second.parts) held_ -= bytes.size();
      datagrams_.erase(it);
    }
    order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
  }

  std::map<Key, Datagram> datagrams_;
  std::vector<Key> order_;  // oldest first
  std::size_t held_ = 0;
};

// What happened on a connection, in the order the capture saw it.
struct StreamEvent {
  std::int64_t timeUs = 0;
  int side = 0;  // 0: the connection's first end, 1: the other
  enum class Kind { Data, Fin, Reset } kind = Kind::Data;
  ByteString bytes;
};

// Bytes that came ahead of a gap, with the time they came.
struct Waiting {
  ByteString bytes;
  std::int64_t timeUs = 0;
};

// One direction of a connection, put back in sequence order. Positions in
// the stream are counted from its first byte (64 bits, no wrap), so the
// waiting pieces sort by where they belong.
struct Direction {
  bool started = false;
  bool ended = false;
  std::uint32_t next = 0;     // the sequence number of the next byte due
  std::uint64_t nextAt = 0;   // its position in the stream
  std::map<std::uint64_t, Waiting> pending;  // out of order, by position
  std::size_t pendingBytes = 0;
  // A FIN counts once the bytes before it are all there (a segment lost
  // before it may still be sent again).
  std::optional<std::uint32_t> finSeq;
  std::int64_t finUs = 0;
  // No earlier than the time of any waiting piece (while one waits).
  std::int64_t earliestPendingUs = 0;

  // Where sequence number `seq` stands in the stream (negative: before
  // the first byte the capture holds).
  std::int64_t At(std::uint32_t seq) const { return static_cast<std::int64_t>(nextAt) + SeqDiff(seq, next); }
};

// A streamed connection's own log, and what hands its records on.
class StreamOutput : private TrafficListener {
 public:
  StreamOutput(const RecordSink& sink, std::uint32_t connection, std::int64_t startUs)
      : sink_(sink), connection_(connection), clock_(std::make_shared<TrafficTime>(TrafficTime{startUs, startUs})),
        log_(kStreamRowCap, [clock = clock_] { return *clock; }, kStreamByteCap) {
    log_.AddListener(this);
  }
  ~StreamOutput() override { log_.RemoveListener(this); }
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;
  TrafficLog& log() { return log_; }
  TrafficTime& clock() { return *clock_; }

 private:
  void TrafficAppended(const TrafficRecord& record) override { sink_(StreamedRecord{log_, record, connection_}); }

  const RecordSink& sink_;
  std::uint32_t connection_;
  std::shared_ptr<TrafficTime> clock_;
  TrafficLog log_;
};

struct Flow {
  std::array<TrafficEndpoint, 2> ends;
  std::int64_t firstUs = 0;
  std::size_t pendingLimit = 0;
  std::array<Direction, 2> directions;
  // Events not yet handed on, and what they hold.
  std::deque<StreamEvent> events;
  std::size_t eventBytes = 0;
  bool unsorted = false;  // an event came after a later one
  bool held = false;      // listed among the flows with events held
  std::uint64_t gaps = 0;

  // Where its events go: the console's end (-1 until a GIOP message tells),
  // or none at all.
  int consoleSide = -1;
  bool notGiop = false;
  std::deque<StreamEvent> undecided;  // handed on before the console's end was known
  std::size_t undecidedBytes = 0;
  bool opened = false;  // its connection is in a log
  bool ended = false;   // the log has its end
  bool retired = false;  // a streamed connection over: nothing more of it goes out
  ReplyAssembler requests;  // the console's requests as it sent them, one record each
  std::unique_ptr<StreamOutput> output;  // a streamed read's log of it

  void Push(StreamEvent event) {
    if (!events.empty() && event.timeUs < events.back().timeUs) unsorted = true;
    eventBytes += event.bytes.size() + kEventCost;
    events.push_back(std::move(event));
  }

  void Deliver(int side, std::int64_t timeUs, ByteView bytes) {
    if (bytes.empty()) return;
    if (!events.empty() && events.back().kind == StreamEvent::Kind::Data && events.back().side == side &&
        events.back().timeUs == timeUs) {
      events.back().bytes.insert(events.back().bytes.end(), bytes.begin(), bytes.end());
      eventBytes += bytes.size();
      return;
    }
    Push(StreamEvent{timeUs, side, StreamEvent::Kind::Data, ByteString(bytes.begin(), bytes.end())});
  }

  // Events from now on come no earlier than this, whatever the next packets
  // hold, as long as their time stamps do not go back.
  std::int64_t NoEventBefore(std::int64_t packetUs) const {
    std::int64_t earliest = packetUs;
    for (const Direction& d : directions) {
      if (!d.pending.empty()) earliest = std::min(earliest, d.earliestPendingUs);
      if (d.finSeq) earliest = std::min(earliest, d.finUs);
    }
    return earliest;
  }

  // Nothing of it is left to come: both ends closed, nothing waits.
  bool Over() const {
    for (const Direction& d : directions) {
      if (!d.ended || !d.pending.empty() || d.finSeq) return false;
    }
    return events.empty();
  }

  // The bytes of `bytes` past `next` (they start at position `at`) go out.
  void Advance(int side, std::int64_t timeUs, std::int64_t at, ByteView bytes) {
    Direction& d = directions[static_cast<std::size_t>(side)];
    if (at > static_cast<std::int64_t>(d.nextAt)) return;
    const auto skip = static_cast<std::uint64_t>(static_cast<std::int64_t>(d.nextAt) - at);
    if (skip >= bytes.size()) return;
    Deliver(side, timeUs, bytes.subspan(static_cast<std::size_t>(skip)));
    const std::size_t taken = bytes.size() - static_cast<std::size_t>(skip);
    d.next += static_cast<std::uint32_t>(taken);
    d.nextAt += taken;
  }

  // Bytes at `seq`: in order, they go out with whatever waited for them;
  // ahead of a gap, they wait.
  void Take(int side, std::int64_t timeUs, std::uint32_t seq, ByteView payload) {
    Direction& d = directions[static_cast<std::size_t>(side)];
    if (SeqDiff(seq, d.next) > 0) {
      d.earliestPendingUs = d.pending.empty() ? timeUs : std::min(d.earliestPendingUs, timeUs);
      Waiting& w = d.pending[static_cast<std::uint64_t>(d.At(seq))];
      if (w.bytes.size() < payload.size()) {
        d.pendingBytes += payload.size() - w.bytes.size();
        w.bytes.assign(payload.begin(), payload.end());
        w.timeUs = timeUs;
      }
      if (d.pendingBytes > pendingLimit) SkipGap(side);
      return;
    }
    Advance(side, timeUs, d.At(seq), payload);
    Drain(side, timeUs);
  }

  // What waited and now follows on goes out, no earlier than `floorUs`
  // nor than it came.
  void Drain(int side, std::int64_t floorUs) {
    Direction& d = directions[static_cast<std::size_t>(side)];
    std::int64_t latest = floorUs;
    while (!d.pending.empty() && d.pending.begin()->first <= d.nextAt) {
      auto first = d.pending.begin();
      const auto at = static_cast<std::int64_t>(first->first);
      Waiting waiting = std::move(first->second);
      d.pending.erase(first);
      d.pendingBytes -= waiting.bytes.size();
      latest = std::max(latest, waiting.timeUs);
      Advance(side, latest, at, waiting.bytes);
    }
    EndIfComplete(side, latest);
  }

  // Bytes that never came: the stream goes on after the gap, each piece at
  // the time it came.
  void SkipGap(int side) {
    Direction& d = directions[static_cast<std::size_t>(side)];
    if (d.pending.empty()) return;
    ++gaps;
    const std::uint64_t at = d.pending.begin()->first;
    d.next += static_cast<std::uint32_t>(at - d.nextAt);
    d.nextAt = at;
    Drain(side, d.pending.begin()->second.timeUs);
  }

  // The FIN once every byte before it is there.
  // (at the FIN's time, or at `completedUs` when its bytes came after it).
  void EndIfComplete(int side, std::int64_t completedUs) {
    Direction& d = directions[static_cast<std::size_t>(side)];
    if (!d.finSeq || SeqDiff(*d.finSeq, d.next) > 0) return;
    d.finSeq.reset();
    Push(StreamEvent{std::max(d.finUs, completedUs), side, StreamEvent::Kind::Fin, {}});
  }
};

bool StartsWithGiop(ByteView bytes, GiopMessageType type) {
  return bytes.size() > kGiopMessageTypeOffset && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'O' &&
         bytes[3] == 'P' && bytes[kGiopMessageTypeOffset] == static_cast<std::uint8_t>(type);
}

// The connections of a capture, each segment sorted into its own, and their
// events handed on into logs: for a whole file, all at its end, each
// connection's in turn (in the order they began) into one log; for a
// stream, each connection into a log of its own as soon as the order of its
// events is sure (their times: no later packet can bring an earlier one),
// the connections interleaved.
class Parser {
 public:
  // Whole file: `log` and its `clock`; stream: `sink`.
  Parser(const CaptureReadOptions& options, const Limits& limits, TrafficLog* log, TrafficTime* clock,
         const RecordSink* sink)
      : options_(options), limits_(limits), log_(log), clock_(clock), sink_(sink) {}

  void Add(const Segment& segment, std::int64_t timeUs) {
    const std::size_t index = Sort(segment, timeUs);
    if (!streaming()) return;
    Flow& flow = flows_[index];
    if (!flow.events.empty() && !flow.held) {
      flow.held = true;
      held_.push_back(index);
    }
    // Every flow holding events: this packet's time may let them go.
    for (std::size_t i = 0; i < held_.size();) {
      Flow& f = flows_[held_[i]];
      Release(f, f.NoEventBefore(timeUs));
      if (f.events.empty()) {
        f.held = false;
        held_[i] = held_.back();
        held_.pop_back();
      } else {
        ++i;
      }
      if (f.Over() && !f.retired) Retire(f);
    }
  }

  // The file's end: every connection with whatever still waited for a gap
  // taken as lost (its bytes at the times they came, a FIN behind them at
  // its own), its events in the order of their times, and its end.
  void Finish() {
    for (Flow& flow : flows_) {
      for (int side = 0; side < 2; ++side) {
        Direction& d = flow.directions[static_cast<std::size_t>(side)];
        while (!d.pending.empty()) flow.SkipGap(side);
        if (d.finSeq) {
          // The FIN's own bytes never all came: the stream ends there.
          ++flow.gaps;
          d.next = *d.finSeq;
          flow.EndIfComplete(side, d.finUs);
        }
      }
      if (!flow.retired) {
        // Decided by the port: a connection even without a byte.
        if (flow.consoleSide >= 0 && !flow.opened) Open(flow);
        Release(flow, std::nullopt);
        Retire(flow);
      }
      gaps_ += flow.gaps;
    }
  }

  std::uint32_t connections() const { return connections_; }
  std::uint64_t gaps() const { return gaps_; }

 private:
  using End = std::pair<std::string, std::uint16_t>;
  using Key = std::pair<End, End>;

  bool streaming() const { return sink_ != nullptr; }

  // The segment into its flow; the flow's index.
  std::size_t Sort(const Segment& segment, std::int64_t timeUs) {
    const Key key{{segment.from.address, segment.from.port}, {segment.to.address, segment.to.port}};
    const Key reversed{key.second, key.first};
    int side = 0;
    std::size_t index = 0;
    if (auto it = flowOf_.find(key); it != flowOf_.end()) {
      index = it->second;
    } else if (auto back = flowOf_.find(reversed); back != flowOf_.end()) {
      index = back->second;
      side = 1;
    } else {
      index = Start(key, segment, timeUs);
    }
    Direction* d = &flows_[index].directions[static_cast<std::size_t>(side)];
    // A SYN after either end's FIN or reset between the same ends is a new
    // connection.
    const bool over = flows_[index].directions[0].ended || flows_[index].directions[1].ended;
    if ((segment.flags & kTcpSyn) && over) {
      flowOf_.erase(side == 0 ? key : reversed);
      index = Start(key, segment, timeUs);
      side = 0;
      d = &flows_[index].directions[0];
    }
    Flow& flow = flows_[index];
    if (!d->started) {
      // Without the SYN, the capture began inside the connection.
      d->started = true;
      d->next = segment.seq + ((segment.flags & kTcpSyn) ? 1 : 0);
    }
    const std::uint32_t dataSeq = segment.seq + ((segment.flags & kTcpSyn) ? 1 : 0);
    if (!segment.payload.empty()) flow.Take(side, timeUs, dataSeq, segment.payload);
    if ((segment.flags & (kTcpFin | kTcpRst)) && !d->ended) {
      d->ended = true;
      if (segment.flags & kTcpRst) {
        // A reset ends what is there: nothing lost is sent again.
        while (!d->pending.empty()) flow.SkipGap(side);
        d->finSeq.reset();
        flow.Push(StreamEvent{timeUs, side, StreamEvent::Kind::Reset, {}});
      } else {
        // A FIN comes after its segment's bytes, and after any lost before
        // them that are sent again.
        d->finSeq = dataSeq + static_cast<std::uint32_t>(segment.payload.size());
        d->finUs = timeUs;
        flow.EndIfComplete(side, timeUs);
      }
    }
    return index;
  }

  std::size_t Start(const Key& key, const Segment& segment, std::int64_t timeUs) {
    Flow& flow = flows_.emplace_back();
    flow.ends = {segment.from, segment.to};
    flow.firstUs = timeUs;
    flow.pendingLimit = limits_.pendingBytes;
    // With the device's port the console's end is known from the start;
    // without it, from the first GIOP message.
    if (options_.devicePort) {
      if (flow.ends[1].port == *options_.devicePort) {
        flow.consoleSide = 0;
      } else if (flow.ends[0].port == *options_.devicePort) {
        flow.consoleSide = 1;
      } else {
        flow.notGiop = true;
      }
      if (flow.consoleSide >= 0 && streaming()) Open(flow);
    }
    flowOf_[key] = flows_.size() - 1;
    return flows_.size() - 1;
  }

  // The flow's events up to (not at) `beforeUs` go on, in the order of
  // their times (a streamed flow's also while it holds too much); all of
  // them without it.
  void Release(Flow& flow, std::optional<std::int64_t> beforeUs) {
    if (flow.unsorted) {
      std::stable_sort(flow.events.begin(), flow.events.end(),
                       [](const StreamEvent& a, const StreamEvent& b) { return a.timeUs < b.timeUs; });
      flow.unsorted = false;
    }
    while (!flow.events.empty() &&
           (!beforeUs || flow.events.front().timeUs < *beforeUs ||
            (limits_.heldBytes != 0 && flow.eventBytes > limits_.heldBytes))) {
      StreamEvent event = std::move(flow.events.front());
      flow.events.pop_front();
      flow.eventBytes -= event.bytes.size() + kEventCost;
      HandOn(flow, std::move(event));
    }
  }

  // One event, in order: until a GIOP message says which end is the
  // console's, it waits.
  void HandOn(Flow& flow, StreamEvent event) {
    if (flow.retired || flow.notGiop) return;
    if (flow.consoleSide < 0) {
      // Which end is the console: the one that sent the first GIOP
      // Request, or the one that did not send the first Reply.
      if (event.kind == StreamEvent::Kind::Data) {
        if (StartsWithGiop(event.bytes, GiopMessageType::Request)) flow.consoleSide = event.side;
        if (StartsWithGiop(event.bytes, GiopMessageType::Reply)) flow.consoleSide = 1 - event.side;
      }
      if (flow.consoleSide < 0) {
        flow.undecidedBytes += event.bytes.size() + kEventCost;
        flow.undecided.push_back(std::move(event));
        while (limits_.undecidedBytes != 0 && flow.undecidedBytes > limits_.undecidedBytes) {
          flow.undecidedBytes -= flow.undecided.front().bytes.size() + kEventCost;
          flow.undecided.pop_front();
        }
        return;
      }
      Open(flow);
      for (const StreamEvent& waited : flow.undecided) Feed(flow, waited);
      flow.undecided.clear();
      flow.undecidedBytes = 0;
    }
    Feed(flow, event);
  }

  TrafficLog& LogOf(Flow& flow) { return flow.output ? flow.output->log() : *log_; }
  TrafficTime& ClockOf(Flow& flow) { return flow.output ? flow.output->clock() : *clock_; }

  // The connection comes up in its log, at its first packet's time.
  void Open(Flow& flow) {
    flow.opened = true;
    ++connections_;
    if (streaming()) flow.output = std::make_unique<StreamOutput>(*sink_, connections_, flow.firstUs);
    const auto console = static_cast<std::size_t>(flow.consoleSide);
    ClockOf(flow) = TrafficTime{flow.firstUs, flow.firstUs};
    LogOf(flow).Connected(flow.ends[console], flow.ends[1 - console]);
  }

  void Feed(Flow& flow, const StreamEvent& event) {
    TrafficLog& log = LogOf(flow);
    ClockOf(flow) = TrafficTime{event.timeUs, event.timeUs};
    const bool fromConsole = event.side == flow.consoleSide;
    switch (event.kind) {
      case StreamEvent::Kind::Data:
        if (!fromConsole) {
          log.Received(event.bytes);
          break;
        }
        flow.requests.Append(event.bytes);
        while (std::optional<AssembledItem> item = flow.requests.Next()) log.Sent(item->bytes);
        break;
      case StreamEvent::Kind::Fin:
      case StreamEvent::Kind::Reset:
        if (flow.ended) break;
        flow.ended = true;
        if (fromConsole) {
          log.ClosedByConsole();
        } else {
          log.PeerClosed(event.kind == StreamEvent::Kind::Reset);
        }
        break;
    }
  }

  // Nothing more of the flow goes out: its connection ends in its log.
  void Retire(Flow& flow) {
    flow.retired = true;
    if (flow.opened) {
      TrafficLog& log = LogOf(flow);
      // A request the capture holds only the start of is kept as it is.
      if (!flow.requests.Pending().empty()) log.Sent(flow.requests.Pending());
      if (!flow.ended) log.ClosedByConsole();  // the capture ends: so does the connection here
    }
    // What is left of it goes back (a stream's flows stay for the packets
    // that still come, sent again after the end).
    flow.output.reset();
    flow.requests = ReplyAssembler();
    flow.undecided = {};
    flow.events = {};
    flow.eventBytes = 0;
    flow.undecidedBytes = 0;
  }

  CaptureReadOptions options_;
  Limits limits_;
  TrafficLog* log_;
  TrafficTime* clock_;
  const RecordSink* sink_;
  std::deque<Flow> flows_;  // a stream's logs hold on to their flows' places
  std::map<Key, std::size_t> flowOf_;
  std::vector<std::size_t> held_;  // flows with events held for their order
  std::uint32_t connections_ = 0;
  std::uint64_t gaps_ = 0;
};

// The packets of the file through the parser; the counts and what went
// wrong. `parser.Finish()` is left to the caller.
CaptureSummary ReadPackets(pcap_t* pcap, Parser& parser) {
  CaptureSummary result;
  const int linkType = pcap_datalink(pcap);
  pcap_pkthdr* header = nullptr;
  const std::uint8_t* data = nullptr;
  int status = 0;
  Ipv4Fragments fragments;
  while ((status = pcap_next_ex(pcap, &header, &data)) == 1) {
    ++result.packets;
    const std::int64_t timeUs = static_cast<std::int64_t>(header->ts.tv_sec) * 1'000'000 + header->ts.tv_usec;
    ByteView ip = IpPacket(linkType, ByteView(data, header->caplen));
    std::optional<ByteString> datagram;
    if (Ipv4Fragments::IsFragment(ip)) {
      // Held until the datagram is whole; read then, as one packet.
      datagram = fragments.Add(ip);
      if (!datagram) continue;
      ip = *datagram;
    }
    if (const std::optional<Segment> segment = TcpSegment(ip)) {
      parser.Add(*segment, timeUs);
    } else {
      ++result.skipped;
    }
  }
  if (status == PCAP_ERROR && result.packets == 0) {
    result.error = std::string("the capture file is damaged: ") + pcap_geterr(pcap);
    return result;
  }
  if (status == PCAP_ERROR) {
    const std::string why = pcap_geterr(pcap);
    result.warning = why.find("truncated") != std::string::npos
                         ? "the capture file is cut short in the middle of a packet (after packet " +
                               std::to_string(result.packets) + ")"
                         : "the capture file is damaged after packet " + std::to_string(result.packets) + ": " + why;
  }
  return result;
}

// The counts once the parser is done; the error when no connection was
// found.
void Conclude(CaptureSummary& result, const Parser& parser, const CaptureReadOptions& options) {
  result.connections = parser.connections();
  result.gaps = parser.gaps();
  if (result.connections == 0) {
    result.error = options.devicePort
                       ? "no TCP connection on port " + std::to_string(*options.devicePort) + " in the capture"
                       : "no GIOP traffic in the capture";
    // What a cut or damaged file lost may be why: said with the error, as
    // a warning goes only with records.
    if (!result.warning.empty()) result.error += " (" + result.warning + ")";
    result.warning.clear();
  }
}

OpenedCapture ReadFrom(pcap_t* pcap, const CaptureReadOptions& options) {
  auto clock = std::make_shared<TrafficTime>();
  auto log = std::make_unique<TrafficLog>(kCaptureRowCap, [clock] { return *clock; }, kCaptureByteCap);
  Parser parser(options, kWholeLimits, log.get(), clock.get(), nullptr);
  CaptureSummary summary = ReadPackets(pcap, parser);
  OpenedCapture result;
  if (summary.error.empty()) {
    parser.Finish();
    Conclude(summary, parser, options);
  }
  result.error = summary.error;
  result.packets = summary.packets;
  result.connections = summary.connections;
  result.skipped = summary.skipped;
  result.gaps = summary.gaps;
  result.warning = summary.warning;
  if (result.error.empty()) result.log = std::move(log);
  return result;
}

CaptureSummary StreamFrom(pcap_t* pcap, const CaptureReadOptions& options, const RecordSink& sink) {
  Parser parser(options, kStreamLimits, nullptr, nullptr, &sink);
  CaptureSummary summary = ReadPackets(pcap, parser);
  if (summary.error.empty()) {
    parser.Finish();
    Conclude(summary, parser, options);
  }
  return summary;
}

// The stream of a regular file, or why there is none.
std::FILE* OpenFile(const std::string& path, std::string& error) {
  // Not a FIFO or a device that would block or never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = "cannot open " + path + ": not a regular file";
    return nullptr;
  }
  std::FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    ::close(fd);
  }
  return stream;
}

// libpcap over the stream (which it then owns), or why not.
pcap_t* OpenPcap(std::FILE* stream, std::string& error) {
  char errorText[PCAP_ERRBUF_SIZE] = {};
  pcap_t* pcap = pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_MICRO, errorText);
  if (pcap == nullptr) {
    std::fclose(stream);
    error = std::string("not a pcap or pcapng capture: ") + errorText;
  }
  return pcap;
}

}  // namespace

OpenedCapture ReadCapture(const std::string& path, const CaptureReadOptions& options) {
  OpenedCapture result;
  std::FILE* stream = OpenFile(path, result.error);
  if (stream == nullptr) return result;
  return ReadCapture(stream, options);
}

OpenedCapture ReadCapture(std::FILE* stream, const CaptureReadOptions& options) {
  OpenedCapture result;
  pcap_t* pcap = OpenPcap(stream, result.error);
  if (pcap == nullptr) return result;
  result = ReadFrom(pcap, options);
  pcap_close(pcap);  // closes the stream too
  return result;
}

CaptureSummary StreamCapture(const std::string& path, const CaptureReadOptions& options, const RecordSink& sink) {
  CaptureSummary result;
  std::FILE* stream = OpenFile(path, result.error);
  if (stream == nullptr) return result;
  return StreamCapture(stream, options, sink);
}

CaptureSummary StreamCapture(std::FILE* stream, const CaptureReadOptions& options, const RecordSink& sink) {
  CaptureSummary result;
  pcap_t* pcap = OpenPcap(stream, result.error);
  if (pcap == nullptr) return result;
  result = StreamFrom(pcap, options, sink);
  pcap_close(pcap);
  return result;
}

}  // namespace vorlane
