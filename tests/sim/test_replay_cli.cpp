// The customer's device brought back from a capture, end to end with the
// real vorlanectl: a workflow against a simulator whose set-up differs from
// the default in every section is captured (by vorlanectl --capture and,
// where it can run, by dumpcap), replayed, and run again; and a set-up
// derived from the capture runs a device that behaves as the original.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_craft.h"
#include "device_setup.h"
#include "recording.h"
#include "sim_process.h"

namespace vorlane::sim::test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Differs from the default set-up in every section: another user, logon
// optional, other boards and modes, streams, a service whose alternate is
// on air, and fresh ids from 900.
constexpr const char* kCustomerSetup = R"(login alice s3cret
logon optional
board 3 mode 1 ports 6
board 4 mode 0 ports 2
stream out board 3 port 3 ip 10.9.8.7 udp 4000 ts 70
stream in  board 4 port 2 ip 10.1.1.1 udp 4100 ts 80
stream in  board 3 port 5 ip 239.9.9.9 udp 4200 ts 81
stream in  board 4 port 1 ip 239.9.9.10 udp 4300 ts 82
service ts 70 program 7
source ts 81 sid 17 id 500
source ts 82 sid 18 id 501
current id 501
next-source-id 900
)";

const std::vector<std::string> kFields = {
    "--set", "Login.User=alice",   "--set", "Login.PW=s3cret",     "--set", "Input.Board=4",
    "--set", "Input.Port=2",       "--set", "Input.IP=10.1.1.1",   "--set", "Input.UDP=4100",
    "--set", "Input.Program=19",   "--set", "Output.Board=3",      "--set", "Output.Port=3",
    "--set", "Output.IP=10.9.8.7", "--set", "Output.UDP=4000",     "--set", "Output.Program=7"};

const std::vector<std::string> kWorkflow = {"logon",  "port-mode", "input-lookup", "output-lookup", "list",
                                            "query",  "add",       "list",         "switch",        "3",
                                            "query",  "2",         "switch",       "1",             "delete",
                                            "list",   "query",     "logoff"};

class ReplayCliTest : public ::testing::Test {
 protected:
  ReplayCliTest() : settings_(""), setup_(kCustomerSetup), capture_(""), replayed_("") {}

  ProgramRun Vorlanectl(unsigned port, const std::string& capture, const std::vector<std::string>& steps) const {
    std::vector<std::string> args = {VORLANECTL_BINARY, "--settings", settings_.path(), "--json",
                                     "--port", std::to_string(port)};
    args.insert(args.end(), kFields.begin(), kFields.end());
    if (!capture.empty()) args.insert(args.end(), {"--capture", capture});
    args.insert(args.end(), steps.begin(), steps.end());
    return RunProgram(args);
  }

  // `vorlanectl decode --json`, each message without its time.
  static std::vector<std::string> Decoded(const std::string& capture) {
    const ProgramRun run = RunProgram({VORLANECTL_BINARY, "decode", capture, "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> messages;
    std::istringstream lines(run.out);
    static const std::regex time(R"re("time":\s*"[^"]*",?)re");
    for (std::string line; std::getline(lines, line);) messages.push_back(std::regex_replace(line, time, ""));
    return messages;
  }

  TempFile settings_;
  TempFile setup_;
  TempFile capture_;
  TempFile replayed_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ReplayCliTest, ReplayedSessionMatchesTheOriginal) {
  ProgramRun original;
  {
    SimProcess device({"--setup", setup_.path()});
    ASSERT_TRUE(device.port()) << device.log();
    original = Vorlanectl(*device.port(), capture_.path(), kWorkflow);
  }
  ASSERT_EQ(original.exitCode, 0) << original.out << original.err;
  ASSERT_EQ(Lines(original.out).size(), 15U) << original.out;

  SimProcess replay({"--replay", capture_.path()});
  ASSERT_TRUE(replay.port()) << replay.log();
  const ProgramRun again = Vorlanectl(*replay.port(), replayed_.path(), kWorkflow);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(Lines(again.out), Lines(original.out));
  const auto decoded = Decoded(capture_.path());
  EXPECT_EQ(decoded.size(), 30U);
  EXPECT_EQ(Decoded(replayed_.path()), decoded);
  EXPECT_EQ(replay.Stop(SIGTERM), 0);
  EXPECT_TRUE(Contains(replay.log(), "replay summary: 15 requests answered from the recording, 0 with none, "
                                     "0 recorded requests never asked"))
      << replay.log();
}

TEST_F(ReplayCliTest, DerivedSetupReproducesTheDevice) {
  ProgramRun original;
  {
    SimProcess device({"--setup", setup_.path()});
    ASSERT_TRUE(device.port()) << device.log();
    original = Vorlanectl(*device.port(), capture_.path(), kWorkflow);
  }
  ASSERT_EQ(original.exitCode, 0) << original.out << original.err;

  const ProgramRun derived = RunProgram({SimBinary(), "--derive-setup", capture_.path()});
  ASSERT_EQ(derived.exitCode, 0) << derived.err;
  const DeviceSetup setup = ParseDeviceSetup(derived.out);

  // What the capture showed, as the original had it.
  ASSERT_EQ(setup.logins.size(), 1U) << derived.out;
  EXPECT_EQ(setup.logins[0].user, "alice");
  EXPECT_TRUE(setup.logins[0].anyPassword) << "the capture masks the password";
  EXPECT_TRUE(Contains(derived.out, "# The capture masks alice's password")) << derived.out;
  const auto board = std::find_if(setup.boards.begin(), setup.boards.end(), [](const BoardSetup& b) { return b.number == 3; });
  ASSERT_NE(board, setup.boards.end()) << derived.out;
  EXPECT_EQ(board->portMode, 1U);
  struct StreamRow {
    std::uint32_t ts;
    Direction direction;
    std::uint16_t board;
    std::uint16_t port;
    const char* ip;
    std::uint16_t udp;
  } streams[] = {{70, Direction::Output, 3, 3, "10.9.8.7", 4000},
                 {80, Direction::Input, 4, 2, "10.1.1.1", 4100},
                 {81, Direction::Input, 3, 5, "239.9.9.9", 4200},
                 {82, Direction::Input, 4, 1, "239.9.9.10", 4300}};
  for (const StreamRow& row : streams) {
    SCOPED_TRACE("ts " + std::to_string(row.ts));
    const auto s = std::find_if(setup.streams.begin(), setup.streams.end(),
                                [&](const StreamSetup& x) { return x.transportIndex == row.ts; });
    ASSERT_NE(s, setup.streams.end()) << derived.out;
    EXPECT_EQ(s->direction, row.direction);
    EXPECT_EQ(s->board, row.board);
    EXPECT_EQ(s->port, row.port);
    EXPECT_EQ(s->ipv4, *ParseIpv4(row.ip));
    EXPECT_EQ(s->udpPort, row.udp);
  }
  const auto service = std::find_if(setup.services.begin(), setup.services.end(),
                                    [](const ServiceSetup& s) { return s.transportIndex == 70 && s.program == 7; });
  ASSERT_NE(service, setup.services.end()) << derived.out;
  ASSERT_EQ(service->sources.size(), 2U) << "the source added later is not the device's at the start";
  EXPECT_EQ(service->sources[0].sourceId, 500U);
  EXPECT_EQ(service->sources[1].sourceId, 501U);
  EXPECT_EQ(service->sources[1].sid, 18U);
  EXPECT_EQ(service->current, std::optional<std::uint32_t>(501));
  EXPECT_EQ(setup.nextSourceId, 900U);
  EXPECT_TRUE(Contains(derived.out, "not in the capture")) << derived.out;

  // Run as a device: the whole workflow (an add, lists and switches among
  // it) answers as the original did, byte for byte.
  const TempFile derivedFile(derived.out);
  SimProcess device({"--setup", derivedFile.path()});
  ASSERT_TRUE(device.port()) << device.log();
  const ProgramRun again = Vorlanectl(*device.port(), "", kWorkflow);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(Lines(again.out), Lines(original.out));
}

// dumpcap on the loopback interface, filtered to one port, writing to
// `path`; ready() once it says it captures.
class Dumpcap {
 public:
  Dumpcap(unsigned port, const std::string& path) : path_(path) {
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {"/usr/bin/dumpcap", "-q", "-i", "lo", "-f", "tcp port " + std::to_string(port),
                                     "-w", path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(errPipe[1], STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(errPipe[1]);
    // dumpcap says "Capturing on ..." once its filter is in place.
    for (int polls = 0; polls < 60 && !Contains(said_, "Capturing on"); ++polls) {
      pollfd ready{errPipe[0], POLLIN, 0};
      if (poll(&ready, 1, 1000) <= 0) continue;
      char buffer[256];
      const ssize_t got = read(errPipe[0], buffer, sizeof buffer);
      if (got <= 0) break;
      said_.append(buffer, static_cast<std::size_t>(got));
    }
    // Kept open until dumpcap ends: it writes more, and a closed pipe would end it.
    errFd_ = errPipe[0];
  }
  ~Dumpcap() { Stop(); }
  bool ready() const { return Contains(said_, "Capturing on"); }
  const std::string& said() const { return said_; }
  // dumpcap writes its file as it goes, but reads the kernel's buffer only
  // now and then: stopped at once it may lose the end. Stops it once
  // `done` says the file holds everything (bounded; the file is read as the
  // replay will read it).
  template <typename Done>
  void StopOnce(Done&& done) {
    for (int reads = 0; pid_ > 0 && reads < 200; ++reads) {
      try {
        if (done(ReadRecording(path(), std::nullopt))) break;
      } catch (const CaptureError&) {
        // Not yet a capture with a request in it.
      }
      pollfd none{-1, 0, 0};
      poll(&none, 0, 100);
    }
    Stop();
  }
  static bool Usable() { return geteuid() == 0 && access("/usr/bin/dumpcap", X_OK) == 0; }
  std::string path() const { return path_; }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(errFd_);
  }
  pid_t pid_ = -1;
  int errFd_ = -1;
  std::string said_;
  std::string path_;
};

// dumpcap on the loopback interface, as a support engineer captures at a
// customer's site; skipped where it cannot capture (not root, no dumpcap).
TEST_F(ReplayCliTest, DumpcapCaptureReplays) {
  if (!Dumpcap::Usable()) GTEST_SKIP() << "dumpcap cannot capture on lo here";
  SimProcess device({"--setup", setup_.path()});
  ASSERT_TRUE(device.port()) << device.log();
  ProgramRun original;
  {
    Dumpcap dumpcap(*device.port(), capture_.path());
    ASSERT_TRUE(dumpcap.ready()) << dumpcap.said();
    original = Vorlanectl(*device.port(), "", kWorkflow);
    dumpcap.StopOnce([](const Recording& r) { return r.exchanges.size() == 15 && !r.exchanges.back().answer.empty(); });
  }
  ASSERT_EQ(original.exitCode, 0) << original.err;

  SimProcess replay({"--replay", capture_.path()});
  ASSERT_TRUE(replay.port()) << replay.log();
  const ProgramRun again = Vorlanectl(*replay.port(), "", kWorkflow);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(Lines(again.out), Lines(original.out));

  // The set-up derived from it knows the password: dumpcap saw it in clear.
  const ProgramRun derived = RunProgram({SimBinary(), "--derive-setup", capture_.path()});
  ASSERT_EQ(derived.exitCode, 0) << derived.err;
  EXPECT_TRUE(Contains(derived.out, "login alice s3cret")) << derived.out;
}

// A reply the capture holds in three segments goes out in three: dumpcap
// on the replay's port sees the same cuts.
TEST_F(ReplayCliTest, ReplayKeepsTheRecordedSegments) {
  if (!Dumpcap::Usable()) GTEST_SKIP() << "dumpcap cannot capture on lo here";
  // The board of the fields vorlanectl is given.
  const Bytes request = Giop::Request(1, "DUV/DeviceControl:1.0", "GetGbePortMode").UShort(3).Message();
  const Bytes reply = Giop::Reply(1, 0, true, true).ULong(7).Message();
  CaptureCraft craft;
  const int c = craft.Connect(40000, 5003);
  craft.Send(c, true, request);
  craft.Send(c, false, reply, {5, 17});
  craft.Write(capture_.path());

  SimProcess replay({"--replay", capture_.path()});
  ASSERT_TRUE(replay.port()) << replay.log();
  {
    Dumpcap dumpcap(*replay.port(), replayed_.path());
    ASSERT_TRUE(dumpcap.ready()) << dumpcap.said();
    const ProgramRun run = Vorlanectl(*replay.port(), "", {"port-mode"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    dumpcap.StopOnce([](const Recording& r) { return !r.exchanges.empty() && !r.exchanges.back().answer.empty(); });
  }
  const Recording seen = ReadRecording(replayed_.path(), std::nullopt);
  ASSERT_EQ(seen.exchanges.size(), 1U);
  ASSERT_EQ(seen.exchanges[0].answer.size(), 1U);
  std::vector<std::size_t> cuts;
  for (const StreamChunk& piece : seen.exchanges[0].answer[0].pieces) cuts.push_back(piece.bytes.size());
  EXPECT_EQ(cuts, (std::vector<std::size_t>{5, 17, reply.size() - 22}));
}

// A scripted device on a loopback port: it answers each request of one
// connection with the next reply of its script, little-endian, in the
// script's segments, its request id put in.
class ScriptedDevice {
 public:
  struct Answer {
    Bytes reply;                    // with request id 0 at `idOffset`
    std::size_t idOffset;
    std::vector<std::size_t> cuts;  // segment sizes
  };
  explicit ScriptedDevice(std::vector<Answer> script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedDevice() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  unsigned port() const { return port_; }

 private:
  void Serve() {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 30000) <= 0) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Bytes buffer;
    for (const Answer& answer : script_) {
      // One whole request (the client's are big-endian, without service contexts).
      std::size_t need = 12;
      while (buffer.size() < need) {
        pollfd in{fd, POLLIN, 0};
        if (poll(&in, 1, 30000) <= 0) break;
        std::uint8_t chunk[4096];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        buffer.insert(buffer.end(), chunk, chunk + got);
        if (buffer.size() >= 12) need = 12 + ((std::size_t{buffer[8]} << 24) | (std::size_t{buffer[9]} << 16) | (std::size_t{buffer[10]} << 8) | buffer[11]);
      }
      if (buffer.size() < need || need < 20) break;
      Bytes reply = answer.reply;
      for (std::size_t i = 0; i < 4; ++i) reply[answer.idOffset + i] = buffer[16 + 3 - i];  // little-endian
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(need));
      std::size_t at = 0;
      std::vector<std::size_t> cuts = answer.cuts;
      cuts.push_back(reply.size());
      for (std::size_t cut : cuts) {
        const std::size_t size = std::min(cut, reply.size() - at);
        if (size > 0) send(fd, reply.data() + at, size, MSG_NOSIGNAL);
        at += size;
      }
    }
    // The client ends the connection.
    pollfd in{fd, POLLIN, 0};
    std::uint8_t rest[256];
    while (poll(&in, 1, 30000) > 0 && recv(fd, rest, sizeof rest, 0) > 0) {
    }
    close(fd);
  }

  std::vector<Answer> script_;
  int listener_ = -1;
  unsigned port_ = 0;
  std::thread thread_;
};

// The scripted device's odd answers, captured by vorlanectl, replayed: the
// same JSON lines and the same decoded messages.
TEST_F(ReplayCliTest, ScriptedDeviceSessionReplays) {
  const std::vector<ScriptedDevice::Answer> script = {
      // logon: little-endian, a service context, three segments
      {Giop::Reply(0, 0, true, true).Message(), 28, {5, 17}},
      // port-mode: mode 1 with bytes after it
      {Giop::Reply(0, 0, true).ULong(1).Raw({0xDE, 0xAD}).Message(), 16, {3}},
      // input-lookup: a user exception with a reason
      {Giop::Reply(0, 1, true).String("IDL:DUV/InvalidArgument:1.0").String("bad ip").Message(), 16, {20, 20}},
      // output-lookup: a system exception
      {Giop::Reply(0, 2, true).String("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0").ULong(2).ULong(1).Message(), 16, {}},
      // logoff: a body that is cut short
      {Giop::Reply(0, 0, true).ULong(0x01020304).Message(), 16, {1}},
  };
  const std::vector<std::string> steps = {"--keep-going", "logon", "port-mode", "input-lookup", "output-lookup"};
  ProgramRun original;
  {
    ScriptedDevice device(script);
    original = Vorlanectl(device.port(), capture_.path(), steps);
  }
  ASSERT_EQ(Lines(original.out).size(), 5U) << original.out << original.err;

  SimProcess replay({"--replay", capture_.path()});
  ASSERT_TRUE(replay.port()) << replay.log();
  const ProgramRun again = Vorlanectl(*replay.port(), replayed_.path(), steps);
  EXPECT_EQ(again.exitCode, original.exitCode);
  EXPECT_EQ(Lines(again.out), Lines(original.out));
  const auto decoded = Decoded(capture_.path());
  EXPECT_EQ(decoded.size(), 10U);
  EXPECT_EQ(Decoded(replayed_.path()), decoded);
}

}  // namespace
}  // namespace vorlane::sim::test
