// Capture files read back into a traffic log: the console's own exports
// (a round trip), hand-made captures of a real session's segments (split,
// merged, out of order, sent again), other link types, and bad files.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostile_captures.h"
#include "messaging/bytes.h"
#include "traffic/capture_file.h"
#include "traffic/capture_reader.h"

namespace {

using vorlane::ByteString;
using vorlane::ReadCapture;
using vorlane::TrafficKind;
using vorlane::TrafficLog;
using vorlane::TrafficTime;

// A GIOP 1.1 big-endian message: header, then the rest.
ByteString Giop(std::uint8_t type, const ByteString& rest) {
  // Twelve header bytes give version 1.1 and the message type, then the size of the rest as a
  // four-byte field, so a message is 12 plus rest.size() bytes.
  ByteString m = {'G', 'I', 'O', 'P', 1, 1, 0, type};
  vorlane::AppendULong(m, static_cast<std::uint32_t>(rest.size()));
  m.insert(m.end(), rest.begin(), rest.end());
  return m;
}

// The id byte leads the four-byte request id, so Request(n) and Reply(n) carry the same id. The
// operation's length 3 counts its terminating zero; the second zero pads it to four bytes.
ByteString Request(std::uint8_t idByte) {
  ByteString rest;
  vorlane::AppendULong(rest, 0);                  // no service contexts
  rest.insert(rest.end(), {idByte, 0, 0, 1});     // request id
  rest.insert(rest.end(), {1, 0, 0, 0});          // response expected, reserved
  vorlane::AppendULong(rest, 4);                  // object key
  rest.insert(rest.end(), {'k', 'e', 'y', '!'});
  vorlane::AppendULong(rest, 3);                  // operation
  rest.insert(rest.end(), {'o', 'p', 0, 0});
  vorlane::AppendULong(rest, 0);                  // principal
  return Giop(0, rest);
}

// No service contexts, the same id layout as Request, a zero status and one four-byte value: 16
// bytes after the header, 28 in all.
ByteString Reply(std::uint8_t idByte, std::uint32_t value) {
  ByteString rest;
  vorlane::AppendULong(rest, 0);
  rest.insert(rest.end(), {idByte, 0, 0, 1});
  vorlane::AppendULong(rest, 0);  // NO_EXCEPTION
  vorlane::AppendULong(rest, value);
  return Giop(1, rest);
}

class TempDir {
 public:
  // mkdtemp rewrites the XXXXXX in the local buffer; path_ copies the result before the buffer
  // goes out of scope.
  TempDir() {
    char name[] = "/tmp/capture-reader-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  // Removes the directory together with every capture a test wrote into it.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A log fed as the window's tap feeds it, with a clock the test moves.
struct Session {
  // Both clocks move together in Tick, so the log's wall times rise by exactly the ticks a test
  // gives.
  TrafficTime now{1'000'000, 1'700'000'000'000'000};
  // The log calls back into this Session for the time, so a Session must stay where it was built
  // and never be copied or moved.
  TrafficLog log{TrafficLog::kDefaultCap, [this] { return now; }};
  void Tick(std::int64_t us) {
    now.steadyUs += us;
    now.wallUs += us;
  }
};

// What a log holds, record by record, as a test compares it.
struct Row {
  TrafficKind kind;
  std::uint32_t connection;
  ByteString bytes;
  std::int64_t wallUs;
  bool operator==(const Row&) const = default;
};

// Error records are dropped because a capture holds only traffic. With withTimes false every wall
// time reads zero, so a capture stamped by its own packets compares on kinds, connections and
// bytes alone.
std::vector<Row> Rows(const TrafficLog& log, bool withTimes = true) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const vorlane::TrafficRecord& r = log.at(i);
    if (r.kind == TrafficKind::Error) continue;  // not traffic: never in a capture
    rows.push_back({r.kind, r.connection, ByteString(r.bytes.begin(), r.bytes.end()), withTimes ? r.wallUs : 0});
  }
  return rows;
}

// A record as both reads have it: what it holds, when, and of what kind;
// not its number (a streamed connection numbers in a log of its own).
struct Kept {
  TrafficKind kind;
  // Compared too, so a record marked Incomplete in one read and not in the other shows as a
  // difference.
  vorlane::ReceivedContent content;
  ByteString bytes;
  std::int64_t wallUs;
  bool operator==(const Kept&) const = default;
};
using ByConnection = std::map<std::uint32_t, std::vector<Kept>>;

// Fills opened from the whole read and groups its records by connection in log order; with no log,
// as on an error, the map stays empty.
ByConnection WholeRead(const std::string& path, const vorlane::CaptureReadOptions& options,
                       vorlane::OpenedCapture& opened) {
  opened = ReadCapture(path, options);
  ByConnection records;
  if (!opened.log) return records;
  for (std::size_t i = 0; i < opened.log->size(); ++i) {
    const vorlane::TrafficRecord& r = opened.log->at(i);
    records[r.connection].push_back({r.kind, r.content, ByteString(r.bytes.begin(), r.bytes.end()), r.wallUs});
  }
  return records;
}

// The streamed read hands on what the whole read holds: each connection's
// records, in the same order, with the same counts and reasons.
void ExpectStreamedAsWhole(const std::string& path, const vorlane::CaptureReadOptions& options = {}) {
  vorlane::OpenedCapture opened;
  const ByConnection whole = WholeRead(path, options, opened);
  ByConnection streamed;
  const vorlane::CaptureSummary summary =
      vorlane::StreamCapture(path, options, [&](const vorlane::StreamedRecord& s) {
        const vorlane::TrafficRecord& r = s.record;
        // Each streamed record comes from a log of its own connection, so its number is always 1;
        // s.connection gives the capture-wide number used as the key.
        EXPECT_EQ(r.connection, 1u);  // its own log's
        streamed[s.connection].push_back({r.kind, r.content, ByteString(r.bytes.begin(), r.bytes.end()), r.wallUs});
      });
  // The summary must match the whole read in its error, warning and every counter, failing reads
  // included.
  EXPECT_EQ(summary.error, opened.error);
  EXPECT_EQ(summary.warning, opened.warning);
  EXPECT_EQ(summary.connections, opened.connections);
  EXPECT_EQ(summary.packets, opened.packets);
  EXPECT_EQ(summary.skipped, opened.skipped);
  EXPECT_EQ(summary.gaps, opened.gaps);
  EXPECT_TRUE(streamed == whole) << "the streamed read differs from the whole read";
}

TEST(CaptureReader, TheConsolesOwnExportReadsBackAsTheSameSession) {
  Session s;
  const ByteString reply = Reply(3, 10);
  s.log.Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
  s.Tick(1000);
  s.log.Sent(Request(3));
  s.Tick(250);
  // The reply enters the live log as two reads, its first 10 bytes and the rest; the read-back
  // rows must still equal the live log's.
  s.log.Received(ByteString(reply.begin(), reply.begin() + 10));  // in two reads
  s.log.Received(ByteString(reply.begin() + 10, reply.end()));
  s.Tick(1000);
  s.log.PeerClosed(false);
  s.Tick(5000);
  // After a reset, a second connection from another local port.
  s.log.Connected({"127.0.0.1", 40002}, {"127.0.0.1", 5003});
  s.Tick(10);
  s.log.Sent(Request(2));
  s.Tick(10);
  s.log.PeerClosed(true);

  TempDir dir;
  const std::string path = dir.File("session.pcap");
  // The export has to succeed, returning std::nullopt, before the file is read back.
  ASSERT_EQ(vorlane::ExportCapture(s.log, {}, path), std::nullopt);
  const vorlane::OpenedCapture opened = ReadCapture(path);
  ASSERT_TRUE(opened.log) << opened.error;
  EXPECT_EQ(opened.connections, 2u);
  EXPECT_EQ(opened.gaps, 0u);
  // Times are compared here, so export and read must keep each record's wall time to the
  // microsecond.
  EXPECT_EQ(Rows(*opened.log), Rows(s.log));
  ExpectStreamedAsWhole(path);
  // Requests and replies are paired again; the endpoints are the real ones.
  EXPECT_EQ(opened.log->at(1).partner, opened.log->at(2).number);
  ASSERT_NE(opened.log->connection(2), nullptr);
  EXPECT_EQ(opened.log->connection(2)->local.port, 40002);
  EXPECT_EQ(opened.log->connection(2)->peer.port, 5003);
}

// Hand-made packets: Ethernet, IPv4, TCP, as a capture of a real session.
class PacketWriter {
 public:
  PacketWriter(const std::string& path, int linkType) {
    // A dead handle with microsecond stamps, so WriteIp's tv_usec values reach the reader as
    // microseconds.
    pcap_ = pcap_open_dead_with_tstamp_precision(linkType, 65535, PCAP_TSTAMP_PRECISION_MICRO);
    dumper_ = pcap_dump_open(pcap_, path.c_str());
    linkType_ = linkType;
  }
  ~PacketWriter() { Close(); }
  // Tests build each writer in its own block so this runs, flushing and closing the file, before
  // it is read. Both pointers are cleared, so a second call or the destructor after it does
  // nothing.
  void Close() {
    if (dumper_ != nullptr) pcap_dump_close(dumper_);
    if (pcap_ != nullptr) pcap_close(pcap_);
    dumper_ = nullptr;
    pcap_ = nullptr;
  }

  // fromConsole: 10.0.0.1:40000 -> 10.0.0.2:5003, else the other way.
  void Tcp(bool fromConsole, std::uint32_t seq, std::uint8_t flags, const ByteString& payload) {
    WriteIp(TcpDatagram(fromConsole, seq, flags, payload));
  }

  // The same datagram in two IPv4 fragments, the first `cut` bytes of its
  // data (a multiple of 8) in the first; sent in that order or reversed.
  void TcpInFragments(bool fromConsole, std::uint32_t seq, std::uint8_t flags, const ByteString& payload,
                      std::size_t cut, bool reversed) {
    const ByteString whole = TcpDatagram(fromConsole, seq, flags, payload);
    // The first 20 bytes are the IPv4 header, copied into each fragment; the rest, TCP header and
    // payload, is split at cut.
    const ByteString header(whole.begin(), whole.begin() + 20);
    auto fragment = [&](std::size_t from, std::size_t to, bool more) {
      ByteString ip = header;
      ip.insert(ip.end(), whole.begin() + static_cast<std::ptrdiff_t>(20 + from),
                whole.begin() + static_cast<std::ptrdiff_t>(20 + to));
      // Bytes 2 and 3 take the fragment's total length; bytes 6 and 7 take its offset in 8-byte
      // units, with the more-fragments bit 0x2000 on the first. With cut 24 the second fragment's
      // field is 3 and it starts at the payload's fifth byte.
      ip[2] = static_cast<std::uint8_t>(ip.size() >> 8);
      ip[3] = static_cast<std::uint8_t>(ip.size());
      const std::size_t field = (more ? 0x2000 : 0) | (from / 8);
      ip[6] = static_cast<std::uint8_t>(field >> 8);
      ip[7] = static_cast<std::uint8_t>(field);
      return ip;
    };
    const ByteString first = fragment(0, cut, true);
    const ByteString second = fragment(cut, whole.size() - 20, false);
    // reversed writes the tail first, so the reader must hold it until the datagram is whole.
    WriteIp(reversed ? second : first);
    WriteIp(reversed ? first : second);
  }

  // The time the next packet gets: 100 µs apart.
  std::int64_t NextWallUs() const { return 1'700'000'000'000'000 + (packets_ + 1) * 100; }

 private:
  // The console always uses port 40000 and the device 5003; the acknowledgement number stays zero
  // and the TCP header is 20 bytes, so the IPv4 total length is 40 plus the payload.
  static ByteString TcpDatagram(bool fromConsole, std::uint32_t seq, std::uint8_t flags, const ByteString& payload) {
    ByteString tcp;
    vorlane::AppendUShort(tcp, fromConsole ? 40000 : 5003);
    vorlane::AppendUShort(tcp, fromConsole ? 5003 : 40000);
    vorlane::AppendULong(tcp, seq);
    vorlane::AppendULong(tcp, 0);
    tcp.insert(tcp.end(), {0x50, flags, 0xFF, 0xFF, 0, 0, 0, 0});
    tcp.insert(tcp.end(), payload.begin(), payload.end());
    ByteString ip = {0x45, 0};
    vorlane::AppendUShort(ip, static_cast<std::uint16_t>(20 + tcp.size()));
    ip.insert(ip.end(), {0x12, 0x34, 0x00, 0, 64, 6, 0, 0});
    const ByteString console = {10, 0, 0, 1};
    const ByteString device = {10, 0, 0, 2};
    Append(ip, fromConsole ? console : device);
    Append(ip, fromConsole ? device : console);
    ip.insert(ip.end(), tcp.begin(), tcp.end());
    return ip;
  }

  void WriteIp(const ByteString& ip) {
    ByteString frame;
    // For DLT_RAW, as for any other type, no link header is added and the frame is the IPv4
    // datagram alone.
    if (linkType_ == DLT_EN10MB) {
      frame = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
    } else if (linkType_ == DLT_LINUX_SLL) {
      frame = {0, 0, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0, 0x08, 0x00};
    }
    frame.insert(frame.end(), ip.begin(), ip.end());
    pcap_pkthdr header{};
    ++packets_;
    header.ts.tv_sec = 1700000000;
    header.ts.tv_usec = static_cast<suseconds_t>(packets_ * 100);
    // caplen equals len, so every packet is stored whole.
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, frame.data());
  }

 private:
  static void Append(ByteString& to, const ByteString& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
  pcap_t* pcap_ = nullptr;
  pcap_dumper_t* dumper_ = nullptr;
  int linkType_ = DLT_EN10MB;
  int packets_ = 0;
};

// TCP flag bits as they sit in the header's flag byte.
constexpr std::uint8_t kSyn = 0x02, kAck = 0x10, kFin = 0x01, kRst = 0x04, kPsh = 0x08;

TEST(CaptureReader, SegmentsAreReassembledBySequenceNumberWhateverTheirOrder) {
  struct Case {
    const char* name;
    int linkType;
  };
  // One session under three link layers: the reader must strip each one's header and give the same
  // rows.
  for (const Case c : {Case{"Ethernet", DLT_EN10MB}, Case{"Linux cooked", DLT_LINUX_SLL}, Case{"raw IP", DLT_RAW}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("real.pcap");
    const ByteString request1 = Request(2), request2 = Request(3);
    const ByteString reply1 = Reply(2, 20), reply2 = Reply(3, 10);
    ByteString replies = reply1;
    replies.insert(replies.end(), reply2.begin(), reply2.end());
    // A SYN takes one sequence number, so each side's data starts one past these.
    const std::uint32_t c0 = 1000, d0 = 90000;  // initial sequence numbers
    {
      PacketWriter w(path, c.linkType);
      w.Tcp(true, c0, kSyn, {});
      w.Tcp(false, d0, kSyn | kAck, {});
      // The first request in two segments, its first one sent again.
      w.Tcp(true, c0 + 1, kAck, ByteString(request1.begin(), request1.begin() + 20));
      // The repeat covers the same 20 bytes; kept twice, request1 would read 20 bytes too long.
      w.Tcp(true, c0 + 1, kAck, ByteString(request1.begin(), request1.begin() + 20));
      w.Tcp(true, c0 + 21, kAck | kPsh, ByteString(request1.begin() + 20, request1.end()));
      w.Tcp(true, c0 + 1 + static_cast<std::uint32_t>(request1.size()), kAck | kPsh, request2);
      // Both replies merged, their second half first.
      const std::size_t half = replies.size() / 2;
      w.Tcp(false, d0 + 1 + static_cast<std::uint32_t>(half), kAck, ByteString(replies.begin() + half, replies.end()));
      w.Tcp(false, d0 + 1, kAck, ByteString(replies.begin(), replies.begin() + half));
      // A FIN from the device ends the log with PeerClosed.
      w.Tcp(false, d0 + 1 + static_cast<std::uint32_t>(replies.size()), kFin | kAck, {});
    }
    ExpectStreamedAsWhole(path);
    const vorlane::OpenedCapture opened = ReadCapture(path);
    ASSERT_TRUE(opened.log) << opened.error;
    // Packet stamps follow no clock of this test, so rows compare without times, and bytes only
    // for Sent and Received rows.
    const std::vector<Row> rows = Rows(*opened.log, false);
    const std::vector<Row> expected = {
        {TrafficKind::Connected, 1, {}, 0},       {TrafficKind::Sent, 1, request1, 0},
        {TrafficKind::Sent, 1, request2, 0},      {TrafficKind::Received, 1, reply1, 0},
        {TrafficKind::Received, 1, reply2, 0},    {TrafficKind::PeerClosed, 1, {}, 0},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].kind, expected[i].kind) << i;
      if (expected[i].kind == TrafficKind::Sent || expected[i].kind == TrafficKind::Received) {
        EXPECT_EQ(rows[i].bytes, expected[i].bytes) << i;
      }
    }
    EXPECT_EQ(opened.log->connection(1)->peer.address, "10.0.0.2");
    EXPECT_EQ(opened.log->connection(1)->peer.port, 5003);
    // Rows run Connected, request1, request2, reply1, so record 3 is the reply with request1's id.
    EXPECT_EQ(opened.log->at(1).partner, opened.log->at(3).number);  // request 1 with reply 1
  }
}

TEST(CaptureReader, TheDevicePortDecidesWhenGiven) {
  TempDir dir;
  const std::string path = dir.File("port.pcap");
  {
    PacketWriter w(path, DLT_EN10MB);
    // No handshake here: the port option alone says which end is the device.
    w.Tcp(true, 1, kAck, Request(2));
    // An RST from the device makes the last record PeerReset.
    w.Tcp(false, 7, kAck | kRst, {});
  }
  vorlane::CaptureReadOptions options;
  options.devicePort = 5003;
  vorlane::OpenedCapture opened = ReadCapture(path, options);
  ASSERT_TRUE(opened.log) << opened.error;
  EXPECT_EQ(opened.log->at(opened.log->size() - 1).kind, TrafficKind::PeerReset);
  ExpectStreamedAsWhole(path, options);
  // Both ends of the port range, neither in the capture.
  for (const std::uint16_t port : {std::uint16_t{1}, std::uint16_t{65535}}) {
    options.devicePort = port;
    opened = ReadCapture(path, options);
    EXPECT_FALSE(opened.log);
    EXPECT_EQ(opened.error, "no TCP connection on port " + std::to_string(port) + " in the capture");
  }
}

TEST(CaptureReader, BadFilesAreToldApartAndNeverCrash) {
  TempDir dir;
  // A good capture to cut short.
  const std::string good = dir.File("good.pcap");
  {
    PacketWriter w(good, DLT_EN10MB);
    w.Tcp(true, 1, kAck, Request(2));
    w.Tcp(false, 7, kAck, Reply(2, 5));
  }
  std::ifstream in(good, std::ios::binary);
  // The good capture's bytes, cut at different lengths below to make damaged files.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two segments that are not GIOP, to cut in the second.
  const std::string plain = dir.File("plain.pcap");
  {
    PacketWriter w(plain, DLT_EN10MB);
    w.Tcp(true, 1, kAck, ByteString{'h', 'e', 'l', 'l', 'o'});
    w.Tcp(false, 7, kAck, ByteString{'w', 'o', 'r', 'l', 'd', '!'});
  }
  std::ifstream plainIn(plain, std::ios::binary);
  const std::string noGiop((std::istreambuf_iterator<char>(plainIn)), std::istreambuf_iterator<char>());
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir.File(name), std::ios::binary) << content;
    return dir.File(name);
  };

  struct Case {
    const char* name;
    std::string path;
    std::string errorStart;  // "" when it reads
    std::size_t connections;
    std::string warning;  // said when it reads, but not whole
  };
  // Both cut-short files keep their first packet, the request, and the warning says where the cut
  // came.
  const std::string cutShort = "the capture file is cut short in the middle of a packet (after packet 1)";
  const Case cases[] = {
      {"not a capture", write("text.pcap", "GET / HTTP/1.1\r\n\r\n"), "not a pcap or pcapng capture", 0, ""},
      {"empty", write("empty.pcap", ""), "not a pcap or pcapng capture", 0, ""},
      {"only the file header", write("header.pcap", bytes.substr(0, 24)), "no GIOP traffic in the capture", 0, ""},
      {"whole", good, "", 1, ""},
      {"cut in the middle of a packet", write("cut.pcap", bytes.substr(0, bytes.size() - 5)), "", 1, cutShort},
      {"cut one byte into a packet's record header", write("cut1.pcap", bytes.substr(0, bytes.size() - 77)), "",
       1, cutShort},
      {"cut inside its first packet", write("cut0.pcap", bytes.substr(0, 24 + 16 + 10)),
       "the capture file is damaged: truncated", 0, ""},
      {"no GIOP before the cut: the cut said with the error", write("nogiop.pcap", noGiop.substr(0, noGiop.size() - 5)),
       "no GIOP traffic in the capture (the capture file is cut short in the middle of a packet (after packet 1))", 0,
       ""},
      {"missing", dir.File("missing.pcap"), "cannot open", 0, ""},
      {"a directory", dir.File(""), "cannot open", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vorlane::OpenedCapture opened = ReadCapture(c.path);
    // Only the start of the error is fixed; an empty errorStart means the read must succeed and
    // give a log.
    EXPECT_EQ(opened.error.substr(0, c.errorStart.size()), c.errorStart) << opened.error;
    // Failing files too must stream with the same error, warning and counts as the whole read.
    ExpectStreamedAsWhole(c.path);
    EXPECT_EQ(opened.log != nullptr, c.errorStart.empty());
    EXPECT_EQ(opened.connections, c.connections);
    EXPECT_EQ(opened.warning, c.warning);
  }

  // A stream that never completes a message: its start is kept, marked.
  const std::string partial = dir.File("partial.pcap");
  {
    PacketWriter w(partial, DLT_EN10MB);
    w.Tcp(true, 1, kAck, Request(2));
    const ByteString reply = Reply(2, 5);
    // Only the reply's first 15 bytes are sent, then a FIN at sequence 22, just past them, so the
    // stream ends inside a message.
    w.Tcp(false, 7, kAck, ByteString(reply.begin(), reply.begin() + 15));
    w.Tcp(false, 22, kAck | kFin, {});
  }
  const vorlane::OpenedCapture opened = ReadCapture(partial);
  ASSERT_TRUE(opened.log) << opened.error;
  bool incomplete = false;
  for (std::size_t i = 0; i < opened.log->size(); ++i) {
    incomplete |= opened.log->at(i).kind == TrafficKind::Received &&
                  opened.log->at(i).content == vorlane::ReceivedContent::Incomplete;
  }
  EXPECT_TRUE(incomplete);
}

// Captures where a real capture's segments come as tshark reads them: each
// row's messages as tshark shows them, in the order of their times.
TEST(CaptureReader, ReadsAsTsharkDoesWhereSegmentsAreLostOrCut) {
  const ByteString request = Request(2), reply = Reply(2, 20), reply2 = Reply(3, 30);
  ByteString longReply = Reply(2, 7);
  longReply.insert(longReply.end(), 3000, 0x5A);
  // Bytes 8 to 11 hold the size big-endian; the new size, 3016, fits in the low two bytes, so
  // bytes 8 and 9 stay zero.
  longReply[11] = static_cast<std::uint8_t>(longReply.size() - 12);  // the size field, big-endian
  longReply[10] = static_cast<std::uint8_t>((longReply.size() - 12) >> 8);
  const auto part = [](const ByteString& m, std::size_t from, std::size_t to) {
    return ByteString(m.begin() + static_cast<std::ptrdiff_t>(from), m.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const auto size = [](const ByteString& m) { return static_cast<std::uint32_t>(m.size()); };
  // 4294967290 is 2^32 minus 6, so d0 + 14 wraps to 8 and the reply's sequence numbers cross zero;
  // the reader must follow the wrap.
  const std::uint32_t c0 = 1000, d0 = 4294967290u;  // the device's numbers wrap inside the reply
  struct Case {
    const char* name;
    std::function<void(PacketWriter&, std::vector<std::int64_t>&)> write;
    std::optional<std::uint16_t> devicePort;
    // Row 0 is left out; the loop checks it is Connected.
    std::vector<TrafficKind> kinds;  // every row but the connection's
    std::vector<ByteString> messages;  // each request or reply, whole or as read
    std::uint64_t gaps;
  };
  const std::vector<Case> cases = {
      {"a lost segment sent again after the FIN",
       [&](PacketWriter& w, std::vector<std::int64_t>&) {
         w.Tcp(true, c0 - 1, kSyn, {});
         w.Tcp(false, d0 - 1, kSyn | kAck, {});
         w.Tcp(true, c0, kAck | kPsh, request);
         // The reply's first 14 bytes come only after the FIN, yet the reply must read whole and
         // before PeerClosed.
         w.Tcp(false, d0 + 14, kAck, part(reply, 14, reply.size()));  // the first 14 bytes lost
         w.Tcp(false, d0 + size(reply), kAck | kFin, {});
         w.Tcp(false, d0, kAck, part(reply, 0, 14));  // sent again
       },
       std::nullopt, {TrafficKind::Sent, TrafficKind::Received, TrafficKind::PeerClosed}, {request, reply}, 0},
      {"a request in two IPv4 fragments",
       [&](PacketWriter& w, std::vector<std::int64_t>&) {
         // cut 24 puts the 20-byte TCP header and the payload's first 4 bytes in the first
         // fragment.
         w.TcpInFragments(true, c0, kAck | kPsh, request, 24, false);
         w.Tcp(false, d0, kAck | kPsh, reply);
       },
       std::nullopt, {TrafficKind::Sent, TrafficKind::Received, TrafficKind::ClosedByConsole}, {request, reply}, 0},
      {"a request in two IPv4 fragments, the last first",
       [&](PacketWriter& w, std::vector<std::int64_t>&) {
         // cut 16 leaves part of the TCP header in the second fragment, which is written first;
         // the device port is given here.
         w.TcpInFragments(true, c0, kAck | kPsh, request, 16, true);
         w.Tcp(false, d0, kAck | kPsh, reply);
       },
       5003, {TrafficKind::Sent, TrafficKind::Received, TrafficKind::ClosedByConsole}, {request, reply}, 0},
      {"a gap never filled: what follows it at its own time",
       [&](PacketWriter& w, std::vector<std::int64_t>& times) {
         // times holds each packet's stamp in order, so each message must carry the time of the
         // packet that brought it.
         times.push_back(w.NextWallUs());
         w.Tcp(true, c0, kAck | kPsh, request);
         times.push_back(w.NextWallUs());
         w.Tcp(false, d0, kAck | kPsh, reply);
         // The second reply's first 10 bytes never come.
         times.push_back(w.NextWallUs());
         // The device's stream skips 10 bytes; the rest of reply2 is still given as a Received row
         // and the gap counted once.
         w.Tcp(false, d0 + size(reply) + 10, kAck | kPsh, part(reply2, 10, reply2.size()));
         times.push_back(w.NextWallUs());
         w.Tcp(true, c0 + size(request), kAck | kPsh, request);
       },
       std::nullopt, {TrafficKind::Sent, TrafficKind::Received, TrafficKind::Received, TrafficKind::Sent,
                      TrafficKind::ClosedByConsole},
       {request, reply, part(reply2, 10, reply2.size()), request}, 1},
      {"a long reply in 1-byte segments, the last byte first",
       [&](PacketWriter& w, std::vector<std::int64_t>&) {
         // After the handshake, which tells where each stream starts.
         w.Tcp(true, c0 - 1, kSyn, {});
         w.Tcp(false, d0 - 1, kSyn | kAck, {});
         w.Tcp(true, c0, kAck | kPsh, request);
         // All 3028 bytes come one per segment, last first; the handshake fixes where the stream
         // starts, so each byte can be placed before the first arrives.
         for (std::size_t i = longReply.size(); i-- > 0;) {
           w.Tcp(false, d0 + static_cast<std::uint32_t>(i), kAck, part(longReply, i, i + 1));
         }
       },
       std::nullopt, {TrafficKind::Sent, TrafficKind::Received, TrafficKind::ClosedByConsole}, {request, longReply},
       0},
      {"the capture begins with the device's reply (no device port given)",
       [&](PacketWriter& w, std::vector<std::int64_t>&) {
         // The reply comes first, with no handshake and no port option; the final checks still
         // find the console on port 40000.
         w.Tcp(false, d0, kAck | kPsh, reply);
         w.Tcp(true, c0, kAck | kPsh, request);
       },
       std::nullopt, {TrafficKind::Received, TrafficKind::Sent, TrafficKind::ClosedByConsole}, {reply, request}, 0},
      {"after a reset: a new connection on the same ends",
       [&](PacketWriter& w, std::vector<std::int64_t>&) {
         w.Tcp(true, c0, kAck | kPsh, request);
         w.Tcp(false, d0, kAck | kRst, {});
         // A SYN after the RST starts a new connection with new sequence numbers, seen as a second
         // Connected row.
         w.Tcp(true, 7, kSyn, {});
         w.Tcp(false, 70, kSyn | kAck, {});
         w.Tcp(false, 71, kAck | kPsh, reply);
       },
       std::nullopt, {TrafficKind::Sent, TrafficKind::PeerReset, TrafficKind::Connected, TrafficKind::Received,
                      TrafficKind::ClosedByConsole},
       {request, reply}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("case.pcap");
    std::vector<std::int64_t> times;
    {
      PacketWriter w(path, DLT_EN10MB);
      c.write(w, times);
    }
    vorlane::CaptureReadOptions options;
    options.devicePort = c.devicePort;
    ExpectStreamedAsWhole(path, options);
    const vorlane::OpenedCapture opened = ReadCapture(path, options);
    ASSERT_TRUE(opened.log) << opened.error;
    EXPECT_EQ(opened.gaps, c.gaps);
    EXPECT_EQ(opened.warning, "");
    std::vector<TrafficKind> kinds;
    std::vector<ByteString> messages;
    std::vector<std::int64_t> messageTimes;
    // Holds the previous row's wall time: rows must never go back in time, whatever order the
    // packets came in.
    std::int64_t last = 0;
    for (std::size_t i = 0; i < opened.log->size(); ++i) {
      const vorlane::TrafficRecord& r = opened.log->at(i);
      EXPECT_GE(r.wallUs, last) << "row " << i << " goes back in time";
      last = r.wallUs;
      if (i == 0) {
        EXPECT_EQ(r.kind, TrafficKind::Connected);
        continue;
      }
      kinds.push_back(r.kind);
      if (r.kind == TrafficKind::Sent || r.kind == TrafficKind::Received) {
        messages.emplace_back(r.bytes.begin(), r.bytes.end());
        messageTimes.push_back(r.wallUs);
      }
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(messages, c.messages);
    // Only the gap case fills times; elsewhere message times go unchecked.
    if (!times.empty()) {
      EXPECT_EQ(messageTimes, times);
    }
    // The console is the end on 40000 whichever end spoke first.
    const vorlane::TrafficConnection* connection = opened.log->connection(1);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->local.port, 40000);
    EXPECT_EQ(connection->peer.port, 5003);
  }
}

// The dissector's hostile captures (sizes past every cap, bytes that are
// no GIOP, a stream the capture ends inside, ...): the stream reads each as
// the whole read does, with the device's port and without.
TEST(CaptureReader, AStreamedReadOfAHostileCaptureIsTheWholeRead) {
  for (const vorlane::captures::HostileCapture& hostile : vorlane::captures::HostileCaptures()) {
    SCOPED_TRACE(hostile.name);
    TempDir dir;
    const std::string path = dir.File("hostile.pcap");
    {
      vorlane::captures::PacketFile file(path);
      hostile.write(file);
    }
    ExpectStreamedAsWhole(path);
    // Each capture is streamed twice, once finding the device by itself and once with kDevicePort.
    ExpectStreamedAsWhole(path, {.devicePort = vorlane::captures::kDevicePort});
  }
}

// Two connections between the same ends, one after the other (a SYN after
// both FINs): each streamed as the whole read has it.
TEST(CaptureReader, AStreamedReadKeepsEachConnectionsOrder) {
  TempDir dir;
  const std::string path = dir.File("two.pcap");
  {
    vorlane::captures::PacketFile file(path);
    vorlane::captures::Connection first(file);
    first.Send(true, vorlane::captures::Request());
    first.Send(false, vorlane::captures::Reply(), 5);
    first.Close(true);
    first.Close(false);
    // The same two ends again after both FINs: the reader must open a second connection, not
    // extend the first.
    vorlane::captures::Connection second(file);  // the same ends: a new connection after the FINs
    second.Send(true, vorlane::captures::Request());
    second.Send(false, vorlane::captures::Reply());
  }
  ExpectStreamedAsWhole(path);
}

// A stream goes as the file is read: the first records are handed on while
// most of a long capture is still unread.
TEST(CaptureReader, AStreamedReadHandsOnRecordsBeforeTheFileEnds) {
  TempDir dir;
  const std::string path = dir.File("long.pcap");
  constexpr int kExchanges = 20000;
  {
    vorlane::captures::PacketFile file(path);
    vorlane::captures::Connection c(file);
    for (int i = 0; i < kExchanges; ++i) {
      c.Send(true, vorlane::captures::Request());
      c.Send(false, vorlane::captures::Reply());
    }
    c.Close(false);
  }
  // Streaming from a FILE* lets the callback ask ftell how far the reader has got.
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  std::fseek(stream, 0, SEEK_END);
  const long size = std::ftell(stream);
  std::rewind(stream);
  long readWhenFirstSent = -1;
  std::size_t messages = 0;
  const vorlane::CaptureSummary summary =
      vorlane::StreamCapture(stream, {}, [&](const vorlane::StreamedRecord& s) {
        // Notes the file offset when the first request is handed on; it must lie within the first
        // tenth of the file.
        if (s.record.kind == TrafficKind::Sent && readWhenFirstSent < 0) readWhenFirstSent = std::ftell(stream);
        messages += s.record.kind == TrafficKind::Sent || s.record.kind == TrafficKind::Received ? 1 : 0;
      });
  EXPECT_EQ(summary.error, "");
  // Every one of the 20000 requests and 20000 replies must still be handed on.
  EXPECT_EQ(messages, 2u * kExchanges);
  ASSERT_GT(readWhenFirstSent, 0);
  EXPECT_LT(readWhenFirstSent, size / 10) << "of " << size << " bytes";
}

}  // namespace
