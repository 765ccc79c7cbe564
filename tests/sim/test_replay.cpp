// Replaying a capture: a scripted device's odd replies (little-endian,
// split into segments, exceptions, bodies that do not read) come back byte
// for byte with only the request id put right, whatever the capture's
// format and however its segments were ordered; a question the capture does
// not hold gets a system exception; bad captures are refused with a reason.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture_craft.h"
#include "derive_setup.h"
#include "device_setup.h"
#include "recording.h"
#include "sim_process.h"

namespace vorlane::sim::test {
namespace {

constexpr const char* kDeviceKey = "DUV/DeviceControl:1.0";
const std::string kQueryKey = "\x6A\x8F\x64\xE8\x47\x84\x40\x26\x32\x21\x35\x75";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Client {
 public:
  explicit Client(unsigned port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  void Send(const Bytes& bytes) const { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  // Exactly `count` bytes, or fewer when the peer closes or nothing comes
  // for the bound.
  Bytes Receive(std::size_t count) const {
    Bytes out;
    while (out.size() < count) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 10000) <= 0) break;
      std::uint8_t buffer[4096];
      const ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), buffer, buffer + got);
    }
    return out;
  }
  // The next whole GIOP message.
  Bytes ReceiveMessage() const {
    Bytes header = Receive(12);
    if (header.size() < 12) return header;
    const bool little = header[6] & 1;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | header[8 + (little ? 3 - i : i)];
    Bytes body = Receive(size);
    header.insert(header.end(), body.begin(), body.end());
    return header;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The recorded reply with the request id the replay must put in, at the
// offset of a GIOP 1.1 reply without service contexts (or with the one the
// scripted device adds).
Bytes WithRequestId(Bytes reply, std::size_t offset, std::uint32_t id) {
  const bool little = reply[6] & 1;
  for (int i = 0; i < 4; ++i) reply[offset + i] = static_cast<std::uint8_t>(id >> (little ? 8 * i : 24 - 8 * i));
  return reply;
}

struct Exchange {
  const char* name;
  Bytes request;  // as the console sent it in the capture, request id 1..n
  Bytes reply;    // as the device sent it
  std::vector<std::size_t> cuts;  // the reply's segment sizes
  std::size_t idOffset;           // of the request id in the reply
};

Bytes PortModeRequest(std::uint32_t id, std::uint16_t board) {
  return Giop::Request(id, kDeviceKey, "GetGbePortMode").UShort(board).Message();
}

Bytes LogOnRequest(std::uint32_t id, const std::string& password) {
  return Giop::Request(id, kDeviceKey, "LogOn").ULong(0).String("quern").String(password).ULong(256).Message();
}

// What the scripted device answered, in recorded order.
std::vector<Exchange> ScriptedExchanges() {
  std::vector<Exchange> e;
  // Little-endian, a service context, cut into three segments.
  e.push_back({"little-endian reply in three segments", PortModeRequest(1, 1),
               Giop::Reply(1, 0, true, true).ULong(7).Message(), {5, 17}, 28});
  // The same question again: its own recorded answer (big-endian).
  e.push_back({"same question, second answer", PortModeRequest(2, 1), Giop::Reply(2, 0, false).ULong(8).Message(), {}, 16});
  // A user exception with a reason.
  e.push_back({"user exception", Giop::Request(3, kDeviceKey, "AlternateSourcesGet").UShort(1).UShort(0).ULong(10).ULong(1).Message(),
               Giop::Reply(3, 1, true).String("IDL:DUV/UnknownService:1.0").String("no such service").Message(), {30}, 16});
  // A system exception.
  e.push_back({"system exception", Giop::Request(4, kDeviceKey, "IPS_FindTSs").UShort(1).Message(),
               Giop::Reply(4, 2, false).String("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0").ULong(0x4F4D0001).ULong(1).Message(), {}, 16});
  // A logon with the password masked, as the console's captures hold it,
  // answered with bytes after the (empty) result.
  e.push_back({"odd body after a masked logon", LogOnRequest(5, "*****"),
               Giop::Reply(5, 0, true).Raw({0xDE, 0xAD, 0xBE}).Message(), {1}, 16});
  // A body that does not read as the operation's answer at all.
  e.push_back({"malformed body", Giop::Request(6, kQueryKey, "IPS_OutServiceGetL").UShort(1).UShort(0).ULong(10).ULong(1).ULong(1).Message(),
               Giop::Reply(6, 0, false).ULong(0xFFFFFFFF).Raw({'x'}).Message(), {13, 1, 1}, 16});
  return e;
}

void WriteScriptedCapture(const std::string& path, CaptureCraft::Format format, bool ipv6) {
  CaptureCraft capture(format, ipv6);
  const int c = capture.Connect(40000, 5003);
  for (const Exchange& x : ScriptedExchanges()) {
    capture.Send(c, true, x.request);
    capture.Send(c, false, x.reply, x.cuts);
  }
  capture.Close(c);
  capture.Write(path);
}

struct CaptureCase {
  const char* name;
  CaptureCraft::Format format;
  bool ipv6;
};

class ReplayFormats : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(ReplayFormats, RepliesComeBackByteForByteWithTheRequestIdPutRight) {
  const TempFile file("");
  WriteScriptedCapture(file.path(), GetParam().format, GetParam().ipv6);
  SimProcess sim({"--replay", file.path()});
  ASSERT_TRUE(sim.port()) << sim.log();
  Client client(*sim.port());
  ASSERT_TRUE(client.connected());

  const auto exchanges = ScriptedExchanges();
  std::uint32_t id = 0x70000000;
  for (const Exchange& x : exchanges) {
    SCOPED_TRACE(x.name);
    Bytes request = x.request;
    // A fresh request id, in the request's own place (after an empty
    // service context list).
    for (int i = 0; i < 4; ++i) request[16 + i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
    if (std::string(x.name).find("masked") != std::string::npos) request = LogOnRequest(id, "quern");
    client.Send(request);
    EXPECT_EQ(client.Receive(x.reply.size()), WithRequestId(x.reply, x.idOffset, id));
    ++id;
  }
  // Asked a third time, a question answered twice gets the last answer again.
  client.Send(PortModeRequest(id, 1));
  EXPECT_EQ(client.Receive(exchanges[1].reply.size()), WithRequestId(exchanges[1].reply, 16, id));
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  EXPECT_TRUE(Contains(sim.log(), "replay summary: 7 requests answered from the recording, 0 with none, "
                                  "0 recorded requests never asked"))
      << sim.log();
}

INSTANTIATE_TEST_SUITE_P(Captures, ReplayFormats,
                         ::testing::Values(CaptureCase{"pcap_ipv4", CaptureCraft::Format::Pcap, false},
                                           CaptureCase{"pcapng_ipv4", CaptureCraft::Format::Pcapng, false},
                                           CaptureCase{"pcapng_ipv6", CaptureCraft::Format::Pcapng, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Segments captured out of order, sent again and overlapping, and a capture
// that starts inside the connection (no handshake; a reply is its first
// GIOP message): the device's bytes still come back in stream order.
TEST(ReplayTest, ReassemblesSegmentsBySequenceNumber) {
  const Bytes request = PortModeRequest(1, 3);
  const Bytes reply = Giop::Reply(1, 0, true).ULong(42).Message();
  const Bytes earlierReply = Giop::Reply(9, 0, false).ULong(1).Message();
  CaptureCraft capture;
  const int c = capture.Connect(40001, 6100, false);
  // The end of an exchange the capture missed the request of.
  capture.Send(c, false, earlierReply);
  const Bytes first(request.begin(), request.begin() + 10);
  const Bytes rest(request.begin() + 10, request.end());
  capture.SendAt(c, true, 10, rest);          // the second half first
  capture.SendAt(c, true, 0, first);          // then the first
  capture.SendAt(c, true, 4, Bytes(request.begin() + 4, request.begin() + 14));  // sent again, overlapping
  capture.Advance(c, true, static_cast<std::uint32_t>(request.size()));
  capture.SendAt(c, false, 8, Bytes(reply.begin() + 8, reply.end()));
  capture.SendAt(c, false, 0, Bytes(reply.begin(), reply.begin() + 8));
  capture.Advance(c, false, static_cast<std::uint32_t>(reply.size()));
  const TempFile file("");
  capture.Write(file.path());

  SimProcess sim({"--replay", file.path()});
  ASSERT_TRUE(sim.port()) << sim.log();
  Client client(*sim.port());
  client.Send(PortModeRequest(77, 3));
  EXPECT_EQ(client.Receive(reply.size()), WithRequestId(reply, 16, 77));
  EXPECT_TRUE(Contains(sim.log(), "replaying " + file.path() + ": 1 requests, 1 with a recorded reply, on 1 connections; "
                                  "1 device messages answer no request (not sent)"))
      << sim.log();
}

// The device end as the console's reader takes it, or as --device-port
// names it: with two devices in one capture, only the named one's answers.
TEST(ReplayTest, DevicePortChoosesTheConnection) {
  CaptureCraft capture;
  const int a = capture.Connect(40002, 5003);
  capture.Send(a, true, PortModeRequest(1, 1));
  capture.Send(a, false, Giop::Reply(1, 0, false).ULong(111).Message());
  const int b = capture.Connect(40003, 6200);
  capture.Send(b, true, PortModeRequest(1, 1));
  capture.Send(b, false, Giop::Reply(1, 0, false).ULong(222).Message());
  const TempFile file("");
  capture.Write(file.path());

  struct Row {
    std::vector<std::string> options;
    std::uint32_t mode;  // the first answer
  } rows[] = {{{}, 111}, {{"--device-port", "6200"}, 222}, {{"--device-port", "5003"}, 111}};
  for (const Row& row : rows) {
    std::vector<std::string> args = {"--replay", file.path()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    SimProcess sim(args);
    ASSERT_TRUE(sim.port()) << sim.log();
    Client client(*sim.port());
    client.Send(PortModeRequest(5, 1));
    EXPECT_EQ(client.ReceiveMessage(), Giop::Reply(5, 0, false).ULong(row.mode).Message());
  }
}

// A question the capture does not hold: a system exception whose
// repository id the console shows says so, a line on stderr, and the
// summary counts it; recorded questions never asked are named.
TEST(ReplayTest, UnrecordedQuestionGetsASystemException) {
  const TempFile file("");
  WriteScriptedCapture(file.path(), CaptureCraft::Format::Pcap, false);
  SimProcess sim({"--replay", file.path()});
  ASSERT_TRUE(sim.port()) << sim.log();
  Client client(*sim.port());
  struct Row {
    const char* name;
    Bytes request;
  } rows[] = {{"another board", PortModeRequest(0x11, 9)},
              {"a password of another length than the masked one", LogOnRequest(0x12, "quern2")},
              {"an operation never recorded", Giop::Request(0x13, kDeviceKey, "LogOff").String("quern").Message()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    client.Send(row.request);
    const Bytes got = client.ReceiveMessage();
    const Bytes expected = Giop::Reply(row.request[19], 2, false)
                               .String("IDL:omg.org/CORBA/NO_IMPLEMENT:1.0 (not in the recording)")
                               .ULong(0)
                               .ULong(1)
                               .Message();
    EXPECT_EQ(got, expected);
  }
  client.Send(PortModeRequest(0x14, 1));
  EXPECT_EQ(client.ReceiveMessage().size(), ScriptedExchanges()[0].reply.size());
  EXPECT_EQ(sim.Stop(SIGINT), 0);
  const std::string log = sim.log();
  EXPECT_TRUE(Contains(log, "GetGbePortMode on \"DUV/DeviceControl:1.0\" -> not in the recording")) << log;
  EXPECT_TRUE(Contains(log, "replay summary: 1 requests answered from the recording, 3 with none, "
                            "5 recorded requests never asked"))
      << log;
  EXPECT_TRUE(Contains(log, "never asked: IPS_FindTSs on \"DUV/DeviceControl:1.0\"")) << log;
}

// Bad captures: a clear reason and status 2, in both capture modes.
TEST(ReplayTest, BadCapturesAreRefusedWithAReason) {
  const TempFile text("GIOP is not a capture\n");
  const TempFile empty("");
  const TempFile udpOnly("");
  {
    CaptureCraft capture;
    capture.Udp({'G', 'I', 'O', 'P'});
    capture.Write(udpOnly.path());
  }
  const TempFile http("");
  {
    CaptureCraft capture;
    const int c = capture.Connect(40004, 80);
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    capture.Send(c, true, Bytes(get.begin(), get.end()));
    capture.Write(http.path());
  }
  const TempFile repliesOnly("");
  {
    CaptureCraft capture;
    const int c = capture.Connect(40005, 5003);
    capture.Send(c, false, Giop::Reply(1, 0, false).ULong(1).Message());
    capture.Write(repliesOnly.path());
  }
  const TempFile good("");
  WriteScriptedCapture(good.path(), CaptureCraft::Format::Pcap, false);
  const TempFile truncated("");
  {
    // The good capture cut inside its global header.
    std::FILE* out = std::fopen(truncated.path().c_str(), "wb");
    std::fwrite("\xD4\xC3\xB2\xA1\x02\x00", 1, 6, out);
    std::fclose(out);
  }

  struct Row {
    const char* name;
    std::string path;
    std::vector<std::string> extra;
    const char* message;
  } rows[] = {
      {"not a capture", text.path(), {}, "is not a pcap or pcapng capture"},
      {"empty file", empty.path(), {}, "is not a pcap or pcapng capture"},
      {"cut in its header", truncated.path(), {}, "is not a pcap or pcapng capture"},
      {"no TCP", udpOnly.path(), {}, "no TCP connection in"},
      {"TCP but no GIOP", http.path(), {}, "no GIOP traffic in"},
      {"no device end asked", repliesOnly.path(), {}, "no GIOP request to the device in"},
      {"a port not in it", good.path(), {"--device-port", "7777"}, "no TCP connection on port 7777 in"},
      {"missing file", "/nonexistent/capture.pcap", {}, "cannot open /nonexistent/capture.pcap"},
      {"a directory", "/tmp", {}, "not a regular file"},
  };
  for (const Row& row : rows) {
    for (const char* mode : {"--replay", "--derive-setup"}) {
      SCOPED_TRACE(std::string(row.name) + " " + mode);
      std::vector<std::string> args = {SimBinary(), mode, row.path};
      if (std::string(mode) == "--replay") args.insert(args.begin() + 1, "0");
      args.insert(args.end(), row.extra.begin(), row.extra.end());
      const ProgramRun run = RunProgram(args);
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_TRUE(Contains(run.err, row.message)) << run.err;
      EXPECT_TRUE(run.out.empty()) << run.out;
    }
  }
}

// --pace recorded keeps a reply's delay, the default answers at once. The
// recorded delay is far longer than any healthy answer, so the check is of
// the order, not of a time: the paced reply is not there before the
// prompt one on a second connection is.
TEST(ReplayTest, RecordedPaceHoldsTheReplyBack) {
  CaptureCraft capture;
  const int c = capture.Connect(40006, 5003);
  capture.Send(c, true, PortModeRequest(1, 1));
  capture.stepUs = 3'600'000'000;  // an hour later
  capture.Send(c, false, Giop::Reply(1, 0, false).ULong(5).Message());
  capture.stepUs = 1000;
  capture.Send(c, true, PortModeRequest(2, 2));
  capture.Send(c, false, Giop::Reply(2, 0, false).ULong(6).Message());
  const TempFile file("");
  capture.Write(file.path());

  SimProcess paced({"--replay", file.path(), "--pace", "recorded"});
  ASSERT_TRUE(paced.port()) << paced.log();
  Client slow(*paced.port());
  slow.Send(PortModeRequest(3, 1));
  Client quick(*paced.port());
  quick.Send(PortModeRequest(4, 2));
  EXPECT_EQ(quick.ReceiveMessage(), Giop::Reply(4, 0, false).ULong(6).Message());
  // The stop ends the hour's wait at once and closes the connection.
  EXPECT_EQ(paced.StopWithin(SIGTERM, 10000), 0);
  EXPECT_TRUE(slow.Receive(1).empty());

  SimProcess prompt({"--replay", file.path()});
  Client client(*prompt.port());
  client.Send(PortModeRequest(3, 1));
  EXPECT_EQ(client.ReceiveMessage(), Giop::Reply(3, 0, false).ULong(5).Message());
}

}  // namespace
}  // namespace vorlane::sim::test

namespace vorlane::sim::test {
namespace {

// A capture is outside input: seeded random damage to a good one (bytes
// changed, cut short, a block repeated) gives a reading or a CaptureError,
// never a crash or a hang, and a derived set-up that always loads.
TEST(ReplayTest, DamagedCapturesReadOrRefuseCleanly) {
  const TempFile good("");
  WriteScriptedCapture(good.path(), CaptureCraft::Format::Pcapng, false);
  std::FILE* in = std::fopen(good.path().c_str(), "rb");
  ASSERT_NE(in, nullptr);
  Bytes original;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) original.push_back(static_cast<std::uint8_t>(c));
  std::fclose(in);

  std::uint64_t state = 0x5EED;
  const auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  const TempFile damaged("");
  std::size_t read = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes bytes = original;
    switch (next(3)) {
      case 0:  // bytes changed
        for (std::uint64_t n = 1 + next(8); n > 0; --n) bytes[next(bytes.size())] = static_cast<std::uint8_t>(next(256));
        break;
      case 1:  // cut short
        bytes.resize(next(bytes.size()));
        break;
      default: {  // a stretch repeated
        const std::size_t at = next(bytes.size());
        const std::size_t size = std::min<std::size_t>(bytes.size() - at, next(200));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
      }
    }
    std::FILE* out = std::fopen(damaged.path().c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    SCOPED_TRACE("round " + std::to_string(round));
    try {
      const Recording recording = ReadRecording(damaged.path(), std::nullopt);
      const std::string text = DeriveSetup(recording, "damaged");
      EXPECT_NO_THROW(ParseDeviceSetup(text)) << text;
      ++read;
    } catch (const CaptureError&) {
    }
  }
  // Most damage leaves something to read; the rounds are not all refusals.
  EXPECT_GT(read, 50U);
}

}  // namespace
}  // namespace vorlane::sim::test

namespace vorlane::sim::test {
namespace {

// What single replies tell a derived set-up, each from its own small
// capture: the line the reply must give, and one it must not.
TEST(DeriveSetupTest, RepliesBecomeSetupLines) {
  const Bytes ok = Giop::Reply(1, 0, false).Message();
  const Bytes locator = Giop::Request(2, kDeviceKey, "AlternateSourcesGet").UShort(2).UShort(0).ULong(40).ULong(3).Message();
  struct Row {
    const char* name;
    std::vector<std::pair<Bytes, Bytes>> exchanges;
    const char* present;
    const char* absent;
  } rows[] = {
      {"a clear password", {{LogOnRequest(1, "pw1"), ok}}, "login quern pw1", "login-any"},
      {"a masked password", {{LogOnRequest(1, "***"), ok}}, "login-any quern", "login quern"},
      {"a refused logon", {{LogOnRequest(1, "bad"), Giop::Reply(1, 1, false).String("IDL:DUV/LogonRefused:1.0").String("no").Message()}},
       "login quern quern  # not in the capture", "bad"},
      {"a call before any logon", {{PortModeRequest(1, 2), Giop::Reply(1, 0, true).ULong(1).Message()}},
       "logon optional", "logon required"},
      {"a port mode, little-endian", {{LogOnRequest(1, "q"), ok}, {PortModeRequest(2, 2), Giop::Reply(2, 0, true).ULong(1).Message()}},
       "board 2 mode 1 ports 4  # mode: GetGbePortMode", "logon optional"},
      {"a service listed empty", {{LogOnRequest(1, "q"), ok}, {locator, Giop::Reply(2, 0, false).ULong(0).Message()}},
       "# service ts 40 program 3: listed with no source", "service ts 40 program 3  #"},
      {"a service and its sources", {{LogOnRequest(1, "q"), ok},
                                     {locator, Giop::Reply(2, 0, false).ULong(1).UShort(2).UShort(1).ULong(31).ULong(9).ULong(77).Message()}},
       "service ts 40 program 3  # AlternateSourcesGet\nsource ts 31 sid 9 id 77\n", "current id"},
      {"a body that does not read", {{LogOnRequest(1, "q"), ok}, {PortModeRequest(2, 5), Giop::Reply(2, 0, false).Raw({1}).Message()}},
       "login quern q", "board 5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CaptureCraft capture;
    const int c = capture.Connect(40010, 5003);
    for (const auto& [request, reply] : row.exchanges) {
      capture.Send(c, true, request);
      capture.Send(c, false, reply);
    }
    const TempFile file("");
    capture.Write(file.path());
    const std::string text = DeriveSetup(ReadRecording(file.path(), std::nullopt), "x");
    EXPECT_TRUE(Contains(text, row.present)) << text;
    EXPECT_FALSE(Contains(text, row.absent)) << text;
    EXPECT_NO_THROW(ParseDeviceSetup(text)) << text;
  }
}

}  // namespace
}  // namespace vorlane::sim::test
