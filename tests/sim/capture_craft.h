// Capture files made by hand for the replay tests: GIOP messages in either
// byte order, TCP segments cut and ordered at will, written as pcap or as
// pcapng (the format dumpcap writes) with Ethernet and IPv4 or IPv6 headers.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vorlane::sim::test {

using Bytes = std::vector<std::uint8_t>;

// A GIOP message built field by field in CDR, aligned from the message start.
class Giop {
 public:
  // type 0 Request, 1 Reply.
  Giop(std::uint8_t type, bool littleEndian, std::uint8_t minor = 1) : little_(littleEndian) {
    // Twelve header bytes: the GIOP magic, version 1.`minor`, a flags octet whose value 1 marks
    // little endian, the message type, and four zero size bytes that Message() fills in later.
    bytes_ = {'G', 'I', 'O', 'P', 1, minor, static_cast<std::uint8_t>(littleEndian ? 1 : 0), type, 0, 0, 0, 0};
  }
  // A GIOP 1.1 request header.
  static Giop Request(std::uint32_t id, const std::string& key, const std::string& operation,
                      bool littleEndian = false) {
    // Follows the GIOP 1.1 request order: an empty service context list, the request id,
    // response_expected 1 with three reserved octets, the object key as an octet sequence, the
    // operation, then an empty principal.
    Giop g(0, littleEndian);
    g.ULong(0).ULong(id).Octet(1).Octet(0).Octet(0).Octet(0);
    g.ULong(static_cast<std::uint32_t>(key.size())).Raw(Bytes(key.begin(), key.end()));
    g.String(operation).ULong(0);
    return g;
  }
  // A GIOP 1.1 reply header, with one service context when `context`.
  static Giop Reply(std::uint32_t id, std::uint32_t status, bool littleEndian, bool context = false) {
    Giop g(1, littleEndian);
    if (context) {
      // One context: count 1, its id, then a three-octet data sequence; that leaves 27 bytes, so
      // the ULong(id) below pads one zero to reach offset 28.
      g.ULong(1).ULong(0x56000001).ULong(3).Raw({'a', 'b', 'c'});
    } else {
      g.ULong(0);
    }
    // Only the header is written; the caller appends the reply body.
    g.ULong(id).ULong(status);
    return g;
  }
  Giop& ULong(std::uint32_t v) {
    // Alignment counts from the message start, the 12 header bytes included, as CDR does for GIOP.
    Align(4);
    // Big endian shifts by 24, 16, 8, 0 and little endian by 0, 8, 16, 24, so 0x01020304 becomes
    // 01 02 03 04 or 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (little_ ? 8 * i : 24 - 8 * i)));
    return *this;
  }
  Giop& UShort(std::uint16_t v) {
    Align(2);
    for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (little_ ? 8 * i : 8 - 8 * i)));
    return *this;
  }
  Giop& Octet(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  Giop& String(const std::string& s) {
    // The length counts the terminating zero, so "abc" is written as length 4, the three
    // characters, then 0.
    ULong(static_cast<std::uint32_t>(s.size() + 1));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    return *this;
  }
  Giop& Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // The whole message with its size filled in.
  Bytes Message() const {
    Bytes m = bytes_;
    // The size counts only the bytes after the header: a header-only message gets size 0.
    const auto size = static_cast<std::uint32_t>(m.size() - 12);
    // Written into a copy at offsets 8 to 11 in the message's own byte order, so the builder can
    // go on appending.
    for (int i = 0; i < 4; ++i) m[8 + i] = static_cast<std::uint8_t>(size >> (little_ ? 8 * i : 24 - 8 * i));
    return m;
  }

 private:
  void Align(std::size_t n) {
    while (bytes_.size() % n != 0) bytes_.push_back(0);
  }
  bool little_;
  Bytes bytes_;
};

// A capture of TCP connections between a console (client) and a device.
class CaptureCraft {
 public:
  enum class Format { Pcap, Pcapng };
  explicit CaptureCraft(Format format = Format::Pcap, bool ipv6 = false) : format_(format), ipv6_(ipv6) {}

  // A connection from `clientPort` to `serverPort`; `handshake` writes its
  // SYNs first (without them the capture starts inside the connection).
  int Connect(std::uint16_t clientPort, std::uint16_t serverPort, bool handshake = true) {
    // The sequence numbers are each direction's next data byte; the SYNs use one less, because a
    // SYN takes one sequence number.
    connections_.push_back(Connection{clientPort, serverPort, 1000, 50000});
    const int id = static_cast<int>(connections_.size() - 1);
    if (handshake) {
      // Flags 0x02, 0x12 and 0x10 are SYN, SYN+ACK and ACK.
      Packet(id, true, 0x02, connections_[id].clientSeq - 1, {});
      Packet(id, false, 0x12, connections_[id].serverSeq - 1, {});
      Packet(id, true, 0x10, connections_[id].clientSeq, {});
    }
    return id;
  }
  // The next bytes of one direction, cut into segments of these sizes (the
  // last takes the rest).
  void Send(int id, bool fromClient, const Bytes& bytes, std::vector<std::size_t> cuts = {}) {
    // Empty input writes nothing and leaves the sequence number where it was.
    if (bytes.empty()) return;
    std::uint32_t& seq = fromClient ? connections_[id].clientSeq : connections_[id].serverSeq;
    std::size_t at = 0;
    // Appending the total lets the last segment take the rest: 10 bytes with cuts {3, 4} give
    // segments 0–3, 3–7 and 7–10.
    cuts.push_back(bytes.size());
    for (std::size_t cut : cuts) {
      const std::size_t end = std::min(bytes.size(), at + cut);
      // A zero cut gives no segment, and a cut past the end is clamped by min, after which the
      // loop stops.
      if (end > at) {
        // Flags 0x18 are PSH+ACK; each segment's sequence number is the direction's next byte plus
        // its offset.
        Packet(id, fromClient, 0x18, seq + static_cast<std::uint32_t>(at),
               Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end)));
      }
      at = end;
      if (at >= bytes.size()) break;
    }
    // The direction moves on only once, by the whole length, after all its segments are written.
    seq += static_cast<std::uint32_t>(bytes.size());
  }
  // A segment at `offset` bytes past the direction's next byte, without
  // moving it on: for segments out of order or sent again.
  void SendAt(int id, bool fromClient, std::int64_t offset, const Bytes& bytes) {
    const std::uint32_t seq = fromClient ? connections_[id].clientSeq : connections_[id].serverSeq;
    // A negative offset converts to a large unsigned value, so the sum wraps modulo 2^32 to a
    // point before the next byte.
    Packet(id, fromClient, 0x18, seq + static_cast<std::uint32_t>(offset), bytes);
  }
  // Moves the next byte on without writing anything, leaving a gap in the stream.
  void Advance(int id, bool fromClient, std::uint32_t count) {
    (fromClient ? connections_[id].clientSeq : connections_[id].serverSeq) += count;
  }
  void Close(int id) {
    // A FIN+ACK from each side, client first, at the current sequence numbers, which are not moved
    // on.
    Packet(id, true, 0x11, connections_[id].clientSeq, {});
    Packet(id, false, 0x11, connections_[id].serverSeq, {});
  }
  // A UDP datagram (no TCP at all).
  void Udp(const Bytes& payload) {
    // Eight-byte UDP header: fixed ports, the length counting header and payload, and a zero
    // checksum.
    Bytes udp = {0x13, 0x88, 0x13, 0x89, static_cast<std::uint8_t>((payload.size() + 8) >> 8),
                 static_cast<std::uint8_t>(payload.size() + 8), 0, 0};
    udp.insert(udp.end(), payload.begin(), payload.end());
    // Protocol 17 is UDP; the datagram goes from the client's address.
    Frame(17, udp, true);
  }

  void Write(const std::string& path) const {
    // The whole file is built in memory and written with a single call.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Bytes file;
    if (format_ == Format::Pcap) {
      // The pcap global header, little endian: the microsecond magic, version 2.4, zone and
      // accuracy 0, snapshot length 65535, link type 1 (Ethernet).
      Le32(file, 0xA1B2C3D4);
      Le16(file, 2);
      Le16(file, 4);
      Le32(file, 0);
      Le32(file, 0);
      Le32(file, 65535);
      Le32(file, 1);
      for (const auto& [us, frame] : frames_) {
        // Each record header has the seconds, the microseconds, then the captured and original
        // lengths, which are equal because frames are never cut.
        Le32(file, static_cast<std::uint32_t>(us / 1000000));
        Le32(file, static_cast<std::uint32_t>(us % 1000000));
        Le32(file, static_cast<std::uint32_t>(frame.size()));
        Le32(file, static_cast<std::uint32_t>(frame.size()));
        file.insert(file.end(), frame.begin(), frame.end());
      }
    } else {
      // Section header block: the byte-order magic, version 1.0, and a section length of -1 for
      // unknown.
      Block(file, 0x0A0D0D0A, {0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
      // Interface description block: link type 1 (Ethernet), two reserved bytes, snapshot length
      // 65535; with no options, timestamps are in microseconds.
      Block(file, 1, {1, 0, 0, 0, 0xFF, 0xFF, 0, 0});
      for (const auto& [us, frame] : frames_) {
        Bytes body;
        // Enhanced packet block: interface 0, the timestamp split into high and low 32 bits, both
        // lengths, then the frame padded to four bytes.
        Le32(body, 0);
        Le32(body, static_cast<std::uint32_t>(static_cast<std::uint64_t>(us) >> 32));
        Le32(body, static_cast<std::uint32_t>(us));
        Le32(body, static_cast<std::uint32_t>(frame.size()));
        Le32(body, static_cast<std::uint32_t>(frame.size()));
        body.insert(body.end(), frame.begin(), frame.end());
        while (body.size() % 4 != 0) body.push_back(0);
        Block(file, 6, body);
      }
    }
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }

  // Every packet is this many microseconds after the one before.
  std::int64_t stepUs = 1000;

 private:
  struct Connection {
    std::uint16_t clientPort;
    std::uint16_t serverPort;
    std::uint32_t clientSeq;
    std::uint32_t serverSeq;
  };

  static void Le16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  static void Le32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  static void Be16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  }
  static void Be32(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  static void Block(Bytes& file, std::uint32_t type, const Bytes& body) {
    Le32(file, type);
    // The total length counts the type, both length fields and the body, and is written before and
    // after the body.
    Le32(file, static_cast<std::uint32_t>(body.size() + 12));
    file.insert(file.end(), body.begin(), body.end());
    Le32(file, static_cast<std::uint32_t>(body.size() + 12));
  }

  void Packet(int id, bool fromClient, std::uint8_t flags, std::uint32_t seq, const Bytes& payload) {
    const Connection& c = connections_[static_cast<std::size_t>(id)];
    Bytes tcp;
    Be16(tcp, fromClient ? c.clientPort : c.serverPort);
    Be16(tcp, fromClient ? c.serverPort : c.clientPort);
    Be32(tcp, seq);
    // Each segment acknowledges everything the other direction has sent so far.
    Be32(tcp, fromClient ? c.serverSeq : c.clientSeq);
    // Data offset 5 words (a 20-byte header without options), the flags, window 0xFFFF, then a
    // zero checksum and urgent pointer.
    tcp.insert(tcp.end(), {0x50, flags, 0xFF, 0xFF, 0, 0, 0, 0});
    tcp.insert(tcp.end(), payload.begin(), payload.end());
    Frame(6, tcp, fromClient);
  }

  void Frame(std::uint8_t protocol, const Bytes& transport, bool fromClient) {
    // Destination MAC then source MAC; the client's ends in 1 and the server's in 2.
    Bytes frame = {2, 0, 0, 0, 0, static_cast<std::uint8_t>(fromClient ? 2 : 1),
                   2, 0, 0, 0, 0, static_cast<std::uint8_t>(fromClient ? 1 : 2)};
    const std::uint8_t client = 1;
    const std::uint8_t server = 2;
    if (!ipv6_) {
      Be16(frame, 0x0800);
      // Version 4 with a five-word header, then a total length that includes the 20 header bytes.
      frame.insert(frame.end(), {0x45, 0});
      Be16(frame, static_cast<std::uint16_t>(20 + transport.size()));
      frame.insert(frame.end(), {0, 0, 0x40, 0, 64, protocol, 0, 0});
      frame.insert(frame.end(), {10, 0, 0, fromClient ? client : server});
      frame.insert(frame.end(), {10, 0, 0, fromClient ? server : client});
    } else {
      Be16(frame, 0x86DD);
      frame.insert(frame.end(), {0x60, 0, 0, 0});
      // Unlike IPv4, the IPv6 length counts only the payload, not the 40 header bytes.
      Be16(frame, static_cast<std::uint16_t>(transport.size()));
      frame.insert(frame.end(), {protocol, 64});
      // Source first, then destination: fd00::1 for the client and fd00::2 for the server.
      for (const bool source : {true, false}) {
        frame.insert(frame.end(), {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        frame.push_back(source == fromClient ? client : server);
      }
    }
    frame.insert(frame.end(), transport.begin(), transport.end());
    // Timestamps grow by stepUs for each frame, so changing stepUs between calls spaces out the
    // packets that follow.
    timeUs_ += stepUs;
    frames_.emplace_back(timeUs_, std::move(frame));
  }

  Format format_;
  bool ipv6_;
  std::vector<Connection> connections_;
  std::vector<std::pair<std::int64_t, Bytes>> frames_;
  std::int64_t timeUs_ = 1'800'000'000'000'000;
};

}  // namespace vorlane::sim::test
