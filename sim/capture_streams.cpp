/*
 * Reads a capture file through libpcap and rebuilds its TCP connections. Each frame is cut down to
 * its IP packet by `IpPacket`, then parsed into a `Segment` by `TcpSegment`. `FlowTable::Add`
 * files each segment under its connection and direction, copying the payload. Once every packet
 * has been added, each `Direction` is reassembled into stream-ordered chunks, since `Reassemble`
 * may lower its base from pieces seen later. `DeviceSide` then picks the device end by port or by
 * the first GIOP message, and flows with no device end are dropped.
 */
#include "capture_streams.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <tuple>

namespace vorlane::sim {
namespace {

using Bytes = std::span<const std::uint8_t>;

// More payload than this in one capture is refused rather than held.
constexpr std::size_t kMaxPayloadBytes = std::size_t{256} << 20;

// Bits of the TCP flags byte (header byte 13).
constexpr std::uint8_t kFin = 0x01;
constexpr std::uint8_t kSyn = 0x02;
constexpr std::uint8_t kRst = 0x04;
constexpr std::uint8_t kAck = 0x10;

// Network-order reads; the caller must make sure 2 or 4 bytes are there.
unsigned Be16(const std::uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The IP packet inside a frame of this link type; empty when it holds none.
Bytes IpPacket(int linkType, Bytes frame) {
  // The bytes after a link header of `header` bytes; a frame no longer than its header gives an
  // empty span.
  auto after = [&frame](std::size_t header) { return frame.size() > header ? frame.subspan(header) : Bytes{}; };
  switch (linkType) {
    // The EtherType sits at byte 12 and each VLAN tag pushes it 4 bytes on. With one 802.1Q tag,
    // 0x8100 at 12 moves `at` to 16, 0x0800 is found there and the IP packet starts at 18; a third
    // tag ends the loop with nothing.
    case DLT_EN10MB: {
      std::size_t at = 12;
      // VLAN tags, at most two (a QinQ frame).
      for (int tags = 0; tags < 3 && frame.size() >= at + 2; ++tags) {
        const unsigned type = Be16(&frame[at]);
        if (type == 0x8100 || type == 0x88A8) {
          at += 4;
          continue;
        }
        return (type == 0x0800 || type == 0x86DD) ? after(at + 2) : Bytes{};
      }
      return {};
    }
    // Linux cooked header: 16 bytes, protocol type at byte 14.
    case DLT_LINUX_SLL:
      if (frame.size() < 16) return {};
      return (Be16(&frame[14]) == 0x0800 || Be16(&frame[14]) == 0x86DD) ? after(16) : Bytes{};
#ifdef DLT_LINUX_SLL2
    // Second cooked form: 20 bytes, protocol type first.
    case DLT_LINUX_SLL2:
      if (frame.size() < 20) return {};
      return (Be16(&frame[0]) == 0x0800 || Be16(&frame[0]) == 0x86DD) ? after(20) : Bytes{};
#endif
    case DLT_NULL:
    case DLT_LOOP:
      return after(4);  // the family; the version nibble says the rest
    // The frame is the IP packet itself.
    case DLT_RAW:
#ifdef DLT_IPV4
    case DLT_IPV4:
    case DLT_IPV6:
#endif
      return frame;
    default:
      return {};
  }
}

// `payload` points into libpcap's packet buffer, which only lasts until the next `pcap_next_ex`,
// so `FlowTable::Add` copies it.
struct Segment {
  TcpEnd from;
  TcpEnd to;
  std::uint32_t seq = 0;
  std::uint8_t flags = 0;
  Bytes payload;
};

std::string AddressText(int family, const std::uint8_t* bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, bytes, text, sizeof text);
  return text;
}

std::optional<Segment> TcpSegment(Bytes ip) {
  if (ip.empty()) return std::nullopt;
  Segment segment;
  Bytes tcp;
  const unsigned version = ip[0] >> 4;
  if (version == 4) {
    if (ip.size() < 20) return std::nullopt;
    // The header length is counted in 32-bit words: a value of 5 gives 20 bytes.
    const std::size_t headerSize = std::size_t{ip[0] & 0x0Fu} * 4;
    const std::size_t total = Be16(&ip[2]);
    if (headerSize < 20 || total < headerSize || ip.size() < headerSize || ip[9] != 6) return std::nullopt;
    // The mask keeps the more-fragments bit and the offset and ignores don't-fragment; any
    // fragment is dropped, not reassembled.
    if ((Be16(&ip[6]) & 0x3FFF) != 0) return std::nullopt;  // a fragment
    segment.from.address = AddressText(AF_INET, &ip[12]);
    segment.to.address = AddressText(AF_INET, &ip[16]);
    // TCP ends at the IP total length, or earlier when the capture was cut short. Link padding
    // after the packet is left out: with 60 bytes captured, a total of 40 and a 20-byte header,
    // TCP gets 20 bytes.
    tcp = ip.subspan(headerSize, std::min(ip.size(), total) - headerSize);
  } else if (version == 6) {
    if (ip.size() < 40) return std::nullopt;
    unsigned next = ip[6];
    std::size_t at = 40;
    const std::size_t end = std::min(ip.size(), 40 + std::size_t{Be16(&ip[4])});
    // Extension headers before TCP; a fragment is left out.
    for (int hops = 0; hops < 8 && (next == 0 || next == 43 || next == 60); ++hops) {
      if (end < at + 8) return std::nullopt;
      next = ip[at];
      at += (std::size_t{ip[at + 1]} + 1) * 8;
    }
    // `end < at` catches an extension header whose length runs past the packet.
    if (next != 6 || end < at) return std::nullopt;
    segment.from.address = AddressText(AF_INET6, &ip[8]);
    segment.to.address = AddressText(AF_INET6, &ip[24]);
    tcp = ip.subspan(at, end - at);
  } else {
    return std::nullopt;
  }
  if (tcp.size() < 20) return std::nullopt;
  // The data offset is counted in 32-bit words, in the high nibble of byte 12.
  const auto dataOffset = static_cast<std::size_t>(tcp[12] >> 4) * 4;
  if (dataOffset < 20 || dataOffset > tcp.size()) return std::nullopt;
  segment.from.port = static_cast<std::uint16_t>(Be16(&tcp[0]));
  segment.to.port = static_cast<std::uint16_t>(Be16(&tcp[2]));
  segment.seq = Be32(&tcp[4]);
  segment.flags = tcp[13];
  segment.payload = tcp.subspan(dataOffset);
  return segment;
}

// One direction of a connection as captured, before reassembly.
struct Direction {
  // `ended` is set once this direction's sender has sent FIN or RST; `started` once any segment of
  // it has been seen.
  bool started = false;
  bool synSeen = false;
  bool ended = false;
  std::uint32_t base = 0;  // sequence number of the first data byte
  struct Piece {
    std::int64_t timeUs;
    std::uint32_t seq;
    // The arrival index across the whole table, which breaks ties between pieces at one offset.
    std::size_t order;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Piece> pieces;

  // The bytes in sequence order: a byte sent again is taken once, a gap is
  // skipped and counted.
  std::vector<StreamChunk> Reassemble(std::size_t& gaps) {
    if (!synSeen && !pieces.empty()) {
      // Without the SYN the first byte is the lowest one captured, which
      // need not have come first.
      for (const Piece& piece : pieces) {
        // The comparison is made modulo 2^32, so it holds across sequence wrap. With base 1000 and
        // a piece at 900, (int32)(900 - 1000) is -100 and base drops to 900.
        if (static_cast<std::int32_t>(piece.seq - base) < 0) base = piece.seq;
      }
    }
    std::vector<std::pair<std::uint32_t, const Piece*>> sorted;
    for (const Piece& piece : pieces) {
      const std::uint32_t offset = piece.seq - base;
      // An offset of 2^31 or more is a negative distance: the piece lies before the base.
      if (offset >= 0x80000000U) continue;  // before the first byte seen
      sorted.emplace_back(offset, &piece);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return std::tie(a.first, a.second->order) < std::tie(b.first, b.second->order);
    });
    std::vector<StreamChunk> chunks;
    // `next` is the stream offset of the first byte not yet emitted.
    std::uint64_t next = 0;
    for (const auto& [offset, piece] : sorted) {
      const std::uint64_t end = std::uint64_t{offset} + piece->bytes.size();
      // Wholly covered by bytes already emitted: a retransmission.
      if (end <= next) continue;
      if (offset > next) {
        ++gaps;
        next = offset;
      }
      // The already-emitted front of a partly overlapping piece is dropped. With `next` 100 and a
      // piece at 90 of 30 bytes, 10 are skipped, 20 are emitted and `next` becomes 120.
      const auto skip = static_cast<std::size_t>(next - offset);
      chunks.push_back(StreamChunk{piece->timeUs, {piece->bytes.begin() + static_cast<std::ptrdiff_t>(skip),
                                                   piece->bytes.end()}});
      next = end;
    }
    return chunks;
  }
};

// `ends[0]` sent the flow's first segment; `directions[s]` holds the bytes sent by `ends[s]`.
struct Flow {
  TcpEnd ends[2];
  Direction directions[2];
};

bool IsGiop(const std::vector<std::uint8_t>& bytes, std::uint8_t type) {
  // The GIOP header is 8 bytes: the magic, then version and flags, then the message type at byte 7
  // (0 Request, 1 Reply).
  return bytes.size() > 7 && std::memcmp(bytes.data(), "GIOP", 4) == 0 && bytes[7] == type;
}

class FlowTable {
 public:
  void Add(const Segment& segment, std::int64_t timeUs) {
    const Key key{{segment.from.address, segment.from.port}, {segment.to.address, segment.to.port}};
    const Key reversed{key.second, key.first};
    std::size_t side = 0;
    std::size_t index = 0;
    // The map holds only the first sender's key. A hit on the reversed key means the segment came
    // from `ends[1]`.
    if (auto it = flowOf_.find(key); it != flowOf_.end()) {
      index = it->second;
    } else if (auto back = flowOf_.find(reversed); back != flowOf_.end()) {
      index = back->second;
      side = 1;
    } else {
      index = Start(key, segment);
    }
    // A new SYN after this end's FIN or reset opens a new connection.
    if ((segment.flags & kSyn) && !(segment.flags & kAck) && flows_[index].directions[side].ended) {
      flowOf_.erase(side == 0 ? key : reversed);
      index = Start(key, segment);
      side = 0;
    }
    Direction& d = flows_[index].directions[side];
    // The base is set by the first segment, and set again if a SYN turns up after segments without
    // one. A SYN takes one sequence number, so data starts at seq + 1.
    if (!d.started || ((segment.flags & kSyn) && !d.synSeen)) {
      d.started = true;
      d.synSeen = (segment.flags & kSyn) != 0;
      d.base = segment.seq + (d.synSeen ? 1 : 0);
    }
    if (!segment.payload.empty()) {
      // The limit covers all flows together and counts retransmitted bytes as well.
      payloadBytes_ += segment.payload.size();
      if (payloadBytes_ > kMaxPayloadBytes) {
        throw CaptureError("the capture holds more than " + std::to_string(kMaxPayloadBytes >> 20) +
                           " MiB of TCP data; cut it down to the connection to replay (--device-port, "
                           "or editcap/tshark)");
      }
      // Data carried on a SYN starts one past its sequence number.
      d.pieces.push_back(Direction::Piece{timeUs, segment.seq + ((segment.flags & kSyn) ? 1U : 0U), order_++,
                                          {segment.payload.begin(), segment.payload.end()}});
    }
    if (segment.flags & (kFin | kRst)) d.ended = true;
  }

  std::vector<Flow>& flows() { return flows_; }

 private:
  using End = std::pair<std::string, std::uint16_t>;
  using Key = std::pair<End, End>;

  std::size_t Start(const Key& key, const Segment& segment) {
    flows_.push_back(Flow{{segment.from, segment.to}, {}});
    flowOf_[key] = flows_.size() - 1;
    return flows_.size() - 1;
  }

  std::vector<Flow> flows_;
  // Maps a flow's first-sender key to its index in `flows_`.
  std::map<Key, std::size_t> flowOf_;
  std::size_t payloadBytes_ = 0;
  std::size_t order_ = 0;
};

// Which end is the device (0 or 1), or nullopt.
std::optional<std::size_t> DeviceSide(const Flow& flow, const std::vector<StreamChunk> (&chunks)[2],
                                      std::optional<std::uint16_t> devicePort) {
  if (devicePort) {
    // `ends[1]` is tested first, so when both ends use the port, the end that received the first
    // segment is taken as the device.
    if (flow.ends[1].port == *devicePort) return 1;
    if (flow.ends[0].port == *devicePort) return 0;
    return std::nullopt;
  }
  // The first chunk in time that opens with a GIOP Request or Reply.
  std::optional<std::size_t> side;
  std::int64_t firstUs = 0;
  for (std::size_t s = 0; s < 2; ++s) {
    for (const StreamChunk& chunk : chunks[s]) {
      // Side 1 replaces side 0's finding only with a strictly earlier chunk. With a Reply from
      // side 0 at t=5 and a Request from side 1 at t=3, the Request wins, which still makes side 0
      // the device. Only chunks that start with a GIOP header count.
      if (side && chunk.timeUs >= firstUs) break;
      if (IsGiop(chunk.bytes, 0)) {
        side = 1 - s;  // the Request went to the device
      } else if (IsGiop(chunk.bytes, 1)) {
        side = s;  // the Reply came from the device
      } else {
        continue;
      }
      firstUs = chunk.timeUs;
      break;
    }
  }
  return side;
}

// `pcap_close` also closes the stream handed to `pcap_fopen_offline`.
struct PcapCloser {
  void operator()(pcap_t* pcap) const { pcap_close(pcap); }
};

}  // namespace

CapturedTraffic ReadCapturedTraffic(const std::string& path, std::optional<std::uint16_t> devicePort) {
  // Not a FIFO or a device that would block or never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw CaptureError("cannot open " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw CaptureError("cannot open " + path + ": not a regular file");
  }
  // After this the stream owns `fd`, and closing the stream closes it.
  std::FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    ::close(fd);
    throw CaptureError("cannot open " + path + ": " + std::strerror(errno));
  }
  char errorText[PCAP_ERRBUF_SIZE] = {};
  // Microsecond precision makes `tv_usec` microseconds even for nanosecond pcapng files.
  std::unique_ptr<pcap_t, PcapCloser> pcap(
      pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_MICRO, errorText));
  if (!pcap) {
    // The stream is only closed for us by `pcap_close` when opening succeeded.
    std::fclose(stream);
    throw CaptureError(path + " is not a pcap or pcapng capture: " + errorText);
  }

  CapturedTraffic traffic;
  FlowTable table;
  bool anyTcp = false;
  const int linkType = pcap_datalink(pcap.get());
  pcap_pkthdr* header = nullptr;
  const std::uint8_t* data = nullptr;
  int status = 0;
  // A return of 1 is a packet; the end of the file or an error stops the loop.
  while ((status = pcap_next_ex(pcap.get(), &header, &data)) == 1) {
    ++traffic.packets;
    // A damaged time must not overflow: seconds are held to ±2^42 (some 140,000 years).
    constexpr std::int64_t kMaxSeconds = std::int64_t{1} << 42;
    const std::int64_t seconds = std::clamp<std::int64_t>(header->ts.tv_sec, -kMaxSeconds, kMaxSeconds);
    const std::int64_t timeUs = seconds * 1'000'000 + std::clamp<std::int64_t>(header->ts.tv_usec, 0, 999'999'999);
    // `caplen` is used because only the captured bytes are present, whatever the original length
    // was.
    if (const auto segment = TcpSegment(IpPacket(linkType, Bytes(data, header->caplen)))) {
      anyTcp = true;
      table.Add(*segment, timeUs);
    }
  }
  // An error after some packets keeps what was read, as for a truncated capture.
  if (status == PCAP_ERROR && traffic.packets == 0) {
    throw CaptureError(path + " is damaged: " + pcap_geterr(pcap.get()));
  }

  bool onPort = false;
  for (Flow& flow : table.flows()) {
    std::size_t gaps = 0;
    // Gaps from both directions are added into one count.
    std::vector<StreamChunk> chunks[2] = {flow.directions[0].Reassemble(gaps), flow.directions[1].Reassemble(gaps)};
    const auto device = DeviceSide(flow, chunks, devicePort);
    if (!device) continue;
    onPort = true;
    CapturedConnection connection;
    connection.device = flow.ends[*device];
    connection.console = flow.ends[1 - *device];
    connection.fromDevice = std::move(chunks[*device]);
    connection.toDevice = std::move(chunks[1 - *device]);
    connection.gaps = gaps;
    traffic.connections.push_back(std::move(connection));
  }
  if (!onPort) {
    if (devicePort) {
      throw CaptureError("no TCP connection on port " + std::to_string(*devicePort) + " in " + path);
    }
    throw CaptureError(anyTcp ? "no GIOP traffic in " + path + " (no end sent a GIOP Request or Reply)"
                              : "no TCP connection in " + path);
  }
  return traffic;
}

}  // namespace vorlane::sim
