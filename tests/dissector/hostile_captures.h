// Hand-made captures of a console (10.0.0.1:40000) and a device
// (10.0.0.2:5003): Ethernet, IPv4, TCP packets written through libpcap,
// and the captures a hostile or broken peer makes, for the dissector's
// tests, the capture fuzzer and the capture benchmark.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "messaging/bytes.h"

namespace vorlane::captures {

inline constexpr std::uint16_t kConsolePort = 40000;
inline constexpr std::uint16_t kDevicePort = 5003;
inline constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

class PacketFile {
 public:
  explicit PacketFile(const std::string& path) {
    pcap_ = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, 262144, PCAP_TSTAMP_PRECISION_MICRO);
    dumper_ = pcap_ != nullptr ? pcap_dump_open(pcap_, path.c_str()) : nullptr;
  }
  ~PacketFile() { Close(); }
  PacketFile(const PacketFile&) = delete;
  PacketFile& operator=(const PacketFile&) = delete;
  bool ok() const { return dumper_ != nullptr; }
  void Close() {
    if (dumper_ != nullptr) pcap_dump_close(dumper_);
    if (pcap_ != nullptr) pcap_close(pcap_);
    dumper_ = nullptr;
    pcap_ = nullptr;
  }

  // One segment, acknowledging `ack`; packets are 100 µs apart.
  void Tcp(bool fromConsole, std::uint32_t seq, std::uint8_t flags, ByteView payload, std::uint32_t ack = 0) {
    ByteString frame = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
    ByteString ip = {0x45, 0};
    AppendUShort(ip, static_cast<std::uint16_t>(40 + payload.size()));
    ip.insert(ip.end(), {0, 0, 0x40, 0, 64, 6, 0, 0});
    const ByteString console = {10, 0, 0, 1};
    const ByteString device = {10, 0, 0, 2};
    const ByteString& from = fromConsole ? console : device;
    const ByteString& to = fromConsole ? device : console;
    ip.insert(ip.end(), from.begin(), from.end());
    ip.insert(ip.end(), to.begin(), to.end());
    AppendUShort(ip, fromConsole ? kConsolePort : kDevicePort);
    AppendUShort(ip, fromConsole ? kDevicePort : kConsolePort);
    AppendULong(ip, seq);
    AppendULong(ip, ack);
    ip.insert(ip.end(), {0x50, flags, 0xFF, 0xFF, 0, 0, 0, 0});
    ip.insert(ip.end(), payload.begin(), payload.end());
    frame.insert(frame.end(), ip.begin(), ip.end());
    if (dumper_ == nullptr) return;
    pcap_pkthdr header{};
    ++packets_;
    header.ts.tv_sec = 1700000000 + packets_ / 10000;
    header.ts.tv_usec = static_cast<suseconds_t>(packets_ % 10000 * 100);
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, frame.data());
  }

 private:
  pcap_t* pcap_ = nullptr;
  pcap_dumper_t* dumper_ = nullptr;
  long packets_ = 0;
};

// The two byte streams of a connection, each sent as the test says, with
// the sequence numbers kept.
class Connection {
 public:
  explicit Connection(PacketFile& file) : file_(file) {
    file_.Tcp(true, seq_[0] - 1, kSyn, {});
    file_.Tcp(false, seq_[1] - 1, kSyn | kAck, {}, seq_[0]);
  }
  // `bytes` in segments of at most `piece` bytes (0: one segment).
  void Send(bool fromConsole, ByteView bytes, std::size_t piece = 0) {
    std::uint32_t& seq = seq_[fromConsole ? 0 : 1];
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
      file_.Tcp(fromConsole, seq, kAck | kPsh, bytes.subspan(at, n), Ack(fromConsole));
      seq += static_cast<std::uint32_t>(n);
      at += n;
    }
  }
  // The same in 1-byte segments, the last byte first.
  void SendReversed(bool fromConsole, ByteView bytes) {
    std::uint32_t& seq = seq_[fromConsole ? 0 : 1];
    for (std::size_t i = bytes.size(); i-- > 0;) {
      file_.Tcp(fromConsole, seq + static_cast<std::uint32_t>(i), kAck | kPsh, bytes.subspan(i, 1), Ack(fromConsole));
    }
    seq += static_cast<std::uint32_t>(bytes.size());
  }
  void Close(bool fromConsole) {
    file_.Tcp(fromConsole, seq_[fromConsole ? 0 : 1], kAck | kFin, {}, Ack(fromConsole));
  }

 private:
  // What this end has of the other's stream.
  std::uint32_t Ack(bool fromConsole) const { return seq_[fromConsole ? 1 : 0]; }

  PacketFile& file_;
  std::uint32_t seq_[2] = {1000, 4294967000u};  // the device's wrap inside the session
};

// A GIOP message: version, flags, type, and the rest after the header; the
// size field says `size` when given, else the rest's length.
inline ByteString Giop(std::uint8_t major, std::uint8_t minor, std::uint8_t flags, std::uint8_t type,
                       const ByteString& rest, std::int64_t size = -1) {
  ByteString m = {'G', 'I', 'O', 'P', major, minor, flags, type};
  AppendULong(m, static_cast<std::uint32_t>(size < 0 ? static_cast<std::int64_t>(rest.size()) : size));
  m.insert(m.end(), rest.begin(), rest.end());
  return m;
}

// A big-endian request for operation `op` (a LogOff's request id: a row of
// the table) and a big-endian reply with `body` after the reply header.
inline ByteString Request(std::uint8_t major = 1, std::uint8_t minor = 1, std::uint32_t id = 0x02000003) {
  ByteString rest;
  AppendULong(rest, 0);
  AppendULong(rest, id);
  rest.insert(rest.end(), {1, 0, 0, 0});
  AppendULong(rest, 4);
  rest.insert(rest.end(), {'k', 'e', 'y', '!'});
  AppendULong(rest, 3);
  rest.insert(rest.end(), {'o', 'p', 0, 0});
  AppendULong(rest, 0);
  return Giop(major, minor, 0, 0, rest);
}
inline ByteString Reply(const ByteString& body = {0, 0, 0, 1}, std::int64_t size = -1,
                        std::uint32_t id = 0x02000003) {
  ByteString rest;
  AppendULong(rest, 0);
  AppendULong(rest, id);
  AppendULong(rest, 0);
  rest.insert(rest.end(), body.begin(), body.end());
  return Giop(1, 1, 0, 1, rest, size);
}

// A hostile capture: how it is written, and the frames where the plugin
// must mark a fault (1-based).
struct HostileCapture {
  std::string name;
  std::function<void(PacketFile&)> write;
  std::vector<int> markedFrames;
};

// Frames 1 and 2 are the handshake in every one; the next is frame 3.
inline std::vector<HostileCapture> HostileCaptures() {
  auto versioned = [](std::uint8_t major, std::uint8_t minor) {
    return [major, minor](PacketFile& f) {
      Connection c(f);
      c.Send(true, Request(major, minor));  // frame 3
      c.Send(false, Reply());
      c.Send(true, Request());
      c.Send(false, Reply());
    };
  };
  return {
      {"a GIOP 1.3 request", versioned(1, 3), {3}},
      {"a GIOP 2.3 request", versioned(2, 3), {3}},
      {"a GIOP 1.255 request", versioned(1, 255), {3}},
      {"a size field of 20 MB in the first reply (31 messages)",
       [](PacketFile& f) {
         Connection c(f);
         for (int i = 0; i < 16; ++i) {
           c.Send(true, Request());
           if (i < 15) c.Send(false, i == 0 ? Reply({0, 0, 0, 1}, 20 * 1024 * 1024) : Reply());
         }
       },
       {4}},
      {"a size field one past the console's cap",
       [](PacketFile& f) {
         Connection c(f);
         c.Send(true, Request());
         c.Send(false, Reply({0, 0, 0, 1}, 256 * 1024 + 1));
         c.Send(true, Request());
         c.Send(false, Reply());
       },
       {4}},
      {"a 4000-byte reply in 1-byte segments",
       [](PacketFile& f) {
         Connection c(f);
         c.Send(true, Request());
         c.Send(false, Reply(ByteString(4000 - 24, 0)), 1);
         c.Send(true, Request());
         c.Send(false, Reply());
       },
       {}},
      {"bytes that are no GIOP between two replies",
       [](PacketFile& f) {
         Connection c(f);
         c.Send(true, Request());
         ByteString stream = Reply();
         stream.insert(stream.end(), {'G', 'I', 'O', 'X', 0, 1, 2});
         const ByteString second = Reply();
         stream.insert(stream.end(), second.begin(), second.end());
         c.Send(false, stream);
       },
       {4}},
      {"a reply the capture ends inside",
       [](PacketFile& f) {
         Connection c(f);
         c.Send(true, Request());
         const ByteString reply = Reply(ByteString(100, 0));
         c.Send(false, ByteView(reply).subspan(0, 40));
       },
       {}},
  };
}

}  // namespace vorlane::captures
