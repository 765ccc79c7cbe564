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
#include <map>
#include <utility>
#include <vector>

#include "messaging/giop_header.h"
#include "messaging/reply_assembler.h"

namespace vorlane {

namespace {

// Segments waiting for a gap before them are kept up to this much per
// direction; beyond it the gap is taken as lost and the stream goes on.
constexpr std::size_t kMaxPendingBytes = 64 * 1024 * 1024;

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

// What happened on a connection, in the order the capture saw it.
struct StreamEvent {
  std::int64_t timeUs = 0;
  int side = 0;  // 0: the connection's first end, 1: the other
  enum class Kind { Data, Fin, Reset } kind = Kind::Data;
  ByteString bytes;
};

// One direction of a connection, put back in sequence order.
struct Direction {
  bool started = false;
  bool ended = false;
  std::uint32_t next = 0;
  std::map<std::uint32_t, ByteString> pending;  // out of order, by sequence number
  std::size_t pendingBytes = 0;
};

struct Flow {
  std::array<TrafficEndpoint, 2> ends;
  std::int64_t firstUs = 0;
  std::array<Direction, 2> directions;
  std::vector<StreamEvent> events;
  std::uint64_t gaps = 0;

  void Deliver(int side, std::int64_t timeUs, ByteView bytes) {
    if (bytes.empty()) return;
    if (!events.empty() && events.back().kind == StreamEvent::Kind::Data && events.back().side == side &&
        events.back().timeUs == timeUs) {
      events.back().bytes.insert(events.back().bytes.end(), bytes.begin(), bytes.end());
      return;
    }
    events.push_back(StreamEvent{timeUs, side, StreamEvent::Kind::Data, ByteString(bytes.begin(), bytes.end())});
  }

  // In-order bytes at `seq`: what is new of them goes out, then whatever
  // waited for them.
  void Take(int side, std::int64_t timeUs, std::uint32_t seq, ByteView payload) {
    Direction& d = directions[static_cast<std::size_t>(side)];
    const std::int32_t ahead = SeqDiff(seq, d.next);
    if (ahead > 0) {
      auto [it, inserted] = d.pending.try_emplace(seq);
      if (inserted || it->second.size() < payload.size()) {
        d.pendingBytes += payload.size() - it->second.size();
        it->second.assign(payload.begin(), payload.end());
      }
      if (d.pendingBytes > kMaxPendingBytes) SkipGap(side, timeUs);
      return;
    }
    const auto skip = static_cast<std::size_t>(-static_cast<std::int64_t>(ahead));
    if (skip < payload.size()) {
      Deliver(side, timeUs, payload.subspan(skip));
      d.next += static_cast<std::uint32_t>(payload.size() - skip);
    }
    Drain(side, timeUs);
  }

  void Drain(int side, std::int64_t timeUs) {
    Direction& d = directions[static_cast<std::size_t>(side)];
    while (!d.pending.empty()) {
      auto first = d.pending.begin();
      // The entry closest after `next`, whatever the wrap.
      for (auto it = d.pending.begin(); it != d.pending.end(); ++it) {
        if (SeqDiff(it->first, d.next) < SeqDiff(first->first, d.next)) first = it;
      }
      if (SeqDiff(first->first, d.next) > 0) return;
      const std::uint32_t seq = first->first;
      ByteString bytes = std::move(first->second);
      d.pendingBytes -= bytes.size();
      d.pending.erase(first);
      const auto skip = static_cast<std::size_t>(SeqDiff(d.next, seq));
      if (skip < bytes.size()) {
        Deliver(side, timeUs, ByteView(bytes).subspan(skip));
        d.next += static_cast<std::uint32_t>(bytes.size() - skip);
      }
    }
  }

  // Bytes that never came: the stream goes on after the gap.
  void SkipGap(int side, std::int64_t timeUs) {
    Direction& d = directions[static_cast<std::size_t>(side)];
    if (d.pending.empty()) return;
    ++gaps;
    auto first = d.pending.begin();
    for (auto it = d.pending.begin(); it != d.pending.end(); ++it) {
      if (SeqDiff(it->first, d.next) < SeqDiff(first->first, d.next)) first = it;
    }
    d.next = first->first;
    Drain(side, timeUs);
  }
};

Flow NewFlow(const Segment& first, std::int64_t timeUs) {
  Flow flow;
  flow.ends = {first.from, first.to};
  flow.firstUs = timeUs;
  return flow;
}

bool StartsWithGiop(ByteView bytes, GiopMessageType type) {
  return bytes.size() > kGiopMessageTypeOffset && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'O' &&
         bytes[3] == 'P' && bytes[kGiopMessageTypeOffset] == static_cast<std::uint8_t>(type);
}

// Which end is the console: the one that sent the first GIOP Request, or
// the one that did not send the first Reply; -1 when the flow carries no
// GIOP (or, with a device port, neither end has it).
int ConsoleSide(const Flow& flow, const CaptureReadOptions& options) {
  if (options.devicePort) {
    if (flow.ends[1].port == *options.devicePort) return 0;
    if (flow.ends[0].port == *options.devicePort) return 1;
    return -1;
  }
  for (const StreamEvent& event : flow.events) {
    if (event.kind != StreamEvent::Kind::Data) continue;
    if (StartsWithGiop(event.bytes, GiopMessageType::Request)) return event.side;
    if (StartsWithGiop(event.bytes, GiopMessageType::Reply)) return 1 - event.side;
  }
  return -1;
}

void Feed(const Flow& flow, int consoleSide, TrafficLog& log, TrafficTime& now) {
  const auto device = static_cast<std::size_t>(1 - consoleSide);
  now = TrafficTime{flow.firstUs, flow.firstUs};
  log.Connected(flow.ends[static_cast<std::size_t>(consoleSide)], flow.ends[device]);
  // The console's requests as it sent them, one record each.
  ReplyAssembler requests;
  bool ended = false;
  for (const StreamEvent& event : flow.events) {
    now = TrafficTime{event.timeUs, event.timeUs};
    const bool fromConsole = event.side == consoleSide;
    switch (event.kind) {
      case StreamEvent::Kind::Data:
        if (!fromConsole) {
          log.Received(event.bytes);
          break;
        }
        requests.Append(event.bytes);
        while (std::optional<AssembledItem> item = requests.Next()) log.Sent(item->bytes);
        break;
      case StreamEvent::Kind::Fin:
      case StreamEvent::Kind::Reset:
        if (ended) break;
        ended = true;
        if (fromConsole) {
          log.ClosedByConsole();
        } else {
          log.PeerClosed(event.kind == StreamEvent::Kind::Reset);
        }
        break;
    }
  }
  // A request the capture holds only the start of is kept as it is.
  if (!requests.Pending().empty()) log.Sent(requests.Pending());
  if (!ended) log.ClosedByConsole();  // the capture ends: so does the connection here
}

// The connections of a capture, each segment sorted into its own.
class FlowTable {
 public:
  void Add(const Segment& segment, std::int64_t timeUs) {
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
    // A SYN after this end's FIN or reset between the same ends is a new
    // connection.
    if ((segment.flags & kTcpSyn) && d->ended) {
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
      // A FIN comes after its segment's bytes; a reset ends what is there.
      d->ended = true;
      flow.SkipGap(side, timeUs);
      flow.events.push_back(StreamEvent{
          timeUs, side, (segment.flags & kTcpRst) ? StreamEvent::Kind::Reset : StreamEvent::Kind::Fin, {}});
    }
  }

  // Every connection with whatever still waited for a gap taken as lost.
  std::vector<Flow>& Finish() {
    for (Flow& flow : flows_) {
      for (int side = 0; side < 2; ++side) {
        while (!flow.directions[static_cast<std::size_t>(side)].pending.empty()) flow.SkipGap(side, flow.firstUs);
      }
    }
    return flows_;
  }

 private:
  using End = std::pair<std::string, std::uint16_t>;
  using Key = std::pair<End, End>;

  std::size_t Start(const Key& key, const Segment& segment, std::int64_t timeUs) {
    flows_.push_back(NewFlow(segment, timeUs));
    flowOf_[key] = flows_.size() - 1;
    return flows_.size() - 1;
  }

  std::vector<Flow> flows_;
  std::map<Key, std::size_t> flowOf_;
};

OpenedCapture ReadFrom(pcap_t* pcap, const CaptureReadOptions& options) {
  OpenedCapture result;
  const int linkType = pcap_datalink(pcap);
  FlowTable table;
  pcap_pkthdr* header = nullptr;
  const std::uint8_t* data = nullptr;
  int status = 0;
  while ((status = pcap_next_ex(pcap, &header, &data)) == 1) {
    ++result.packets;
    const std::int64_t timeUs = static_cast<std::int64_t>(header->ts.tv_sec) * 1'000'000 + header->ts.tv_usec;
    if (const std::optional<Segment> segment = TcpSegment(IpPacket(linkType, ByteView(data, header->caplen)))) {
      table.Add(*segment, timeUs);
    } else {
      ++result.skipped;
    }
  }
  if (status == PCAP_ERROR && result.packets == 0) {
    result.error = std::string("the capture file is damaged: ") + pcap_geterr(pcap);
    return result;
  }

  auto clock = std::make_shared<TrafficTime>();
  result.log = std::make_unique<TrafficLog>(kCaptureRowCap, [clock] { return *clock; }, kCaptureByteCap);
  for (const Flow& flow : table.Finish()) {
    result.gaps += flow.gaps;
    const int consoleSide = ConsoleSide(flow, options);
    if (consoleSide < 0) continue;
    ++result.connections;
    Feed(flow, consoleSide, *result.log, *clock);
  }
  if (result.connections == 0) {
    result.error = options.devicePort
                       ? "no TCP connection on port " + std::to_string(*options.devicePort) + " in the capture"
                       : "no GIOP traffic in the capture";
    result.log.reset();
  }
  return result;
}

}  // namespace

OpenedCapture ReadCapture(const std::string& path, const CaptureReadOptions& options) {
  OpenedCapture result;
  // Not a FIFO or a device that would block or never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.error = "cannot open " + path + ": " + std::strerror(errno);
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    result.error = "cannot open " + path + ": not a regular file";
    return result;
  }
  std::FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    result.error = "cannot open " + path + ": " + std::strerror(errno);
    ::close(fd);
    return result;
  }
  return ReadCapture(stream, options);
}

OpenedCapture ReadCapture(std::FILE* stream, const CaptureReadOptions& options) {
  char errorText[PCAP_ERRBUF_SIZE] = {};
  pcap_t* pcap = pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_MICRO, errorText);
  if (pcap == nullptr) {
    std::fclose(stream);
    OpenedCapture result;
    result.error = std::string("not a pcap or pcapng capture: ") + errorText;
    return result;
  }
  OpenedCapture result = ReadFrom(pcap, options);
  pcap_close(pcap);  // closes the stream too
  return result;
}

}  // namespace vorlane
