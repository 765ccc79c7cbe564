// The simulator as a program: start-up refusals and a clean stop, also
// with a client that sends and never reads.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim_process.h"

namespace vorlane::sim::test {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A GIOP 1.1 request in big-endian CDR, built field by field.
class Request {
 public:
  Request(std::uint32_t id, const std::string& key, const std::string& operation) {
    bytes_ = {'G', 'I', 'O', 'P', 1, 1, 0, 0, 0, 0, 0, 0};
    ULong(0);  // no service contexts
    ULong(id);
    bytes_.insert(bytes_.end(), {1, 0, 0, 0});  // response expected
    ULong(static_cast<std::uint32_t>(key.size()));
    bytes_.insert(bytes_.end(), key.begin(), key.end());
    String(operation);
    ULong(0);  // no principal
  }
  Request& ULong(std::uint32_t value) {
    Align(4);
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
  }
  Request& UShort(std::uint16_t value) {
    Align(2);
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(value));
    return *this;
  }
  Request& Octet(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  Request& String(const std::string& text) {
    ULong(static_cast<std::uint32_t>(text.size() + 1));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    return *this;
  }
  // The whole message, its size field filled in.
  std::vector<std::uint8_t> Message() const {
    auto message = bytes_;
    const auto size = static_cast<std::uint32_t>(message.size() - 12);
    for (int i = 0; i < 4; ++i) message[8 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    return message;
  }

 private:
  void Align(std::size_t boundary) {
    while (bytes_.size() % boundary != 0) bytes_.push_back(0);
  }
  std::vector<std::uint8_t> bytes_;
};

constexpr const char* kDeviceKey = "DUV/DeviceControl:1.0";

TEST(SimProcessTest, StopsCleanlyOnSigintAndSigterm) {
  for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
    SCOPED_TRACE(name);
    SimProcess sim;
    ASSERT_TRUE(sim.port().has_value()) << sim.log();
    EXPECT_NE(*sim.port(), 0U);
    EXPECT_EQ(sim.Stop(signal), 0) << sim.log();
    // Sanitizer builds may append their own notes after the log.
    EXPECT_TRUE(sim.log().starts_with(std::string("stopping on ") + name + "\n")) << sim.log();
  }
}

TEST(SimProcessTest, RefusesAPortThatIsTaken) {
  SimProcess first;
  ASSERT_TRUE(first.port().has_value()) << first.log();
  SimProcess second({std::to_string(*first.port())});
  EXPECT_FALSE(second.port().has_value());
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_TRUE(Contains(second.log(), "vorlane-sim: cannot serve on 127.0.0.1:" + std::to_string(*first.port())))
      << second.log();
  EXPECT_EQ(first.Stop(SIGTERM), 0) << first.log();
}

TEST(SimProcessTest, RefusesBadArgumentsAndSetupFiles) {
  const TempFile broken("board 1 mode 0 ports 2\nstream sideways\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"0", "--verbose"}, "usage: vorlane-sim [PORT] [--setup FILE]"},
      {{"0", "70000"}, "usage:"},
      {{"65536"}, "usage:"},
      {{"0", "--setup"}, "usage:"},
      {{"0", "--setup", "/nonexistent/device.setup"}, "vorlane-sim: cannot read /nonexistent/device.setup"},
      {{"0", "--setup", broken.path()},
       "vorlane-sim: " + broken.path() + ": setup line 2: stream needs \"in\" or \"out\" first"},
      // The capture modes: one mode at a time, their options only with them.
      {{"0", "--replay"}, "usage:"},
      {{"0", "--replay", "a.pcap", "--setup", broken.path()}, "usage:"},
      {{"0", "--replay", "a.pcap", "--derive-setup", "a.pcap"}, "usage:"},
      {{"0", "--replay", "a.pcap", "--replay", "b.pcap"}, "usage:"},
      {{"0", "--device-port", "5003"}, "usage:"},
      {{"0", "--replay", "a.pcap", "--device-port", "0"}, "usage:"},
      {{"0", "--replay", "a.pcap", "--device-port", "65536"}, "usage:"},
      {{"0", "--replay", "a.pcap", "--pace", "fast"}, "usage:"},
      {{"0", "--pace", "recorded"}, "usage:"},
      {{"0", "--derive-setup", "a.pcap"}, "usage:"},
      {{"0", "--derive-setup", "a.pcap", "--pace", "recorded"}, "usage:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    SimProcess sim(c.args);
    EXPECT_FALSE(sim.port().has_value());
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_TRUE(Contains(sim.log(), c.message)) << sim.log();
  }
}

// The simulator has replies to send and the client reads none of them: the
// simulator's sending threads block, and a stop must not wait for them.
TEST(SimProcessTest, StopsOnSigtermWhileAClientReadsNothing) {
  SimProcess sim;
  ASSERT_TRUE(sim.port().has_value()) << sim.log();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(*sim.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fcntl(fd, F_SETFL, O_NONBLOCK);

  // Each refusal echoes the 60000-character address it was sent, so a few
  // hundred replies are far more than the socket buffers hold.
  const auto logOn = Request(1, kDeviceKey, "LogOn").ULong(0).String("quern").String("quern").ULong(256).Message();
  const auto lookup = Request(2, kDeviceKey, "IPS_FindTSs")
                          .UShort(1)
                          .ULong(1)
                          .Octet(1)
                          .Octet(0)
                          .UShort(1)
                          .UShort(0)
                          .String(std::string(60000, '9'))
                          .UShort(1000)
                          .Message();
  std::vector<std::uint8_t> pending = logOn;
  int sent = 0;
  bool jammed = false;
  while (!jammed && sent < 400) {
    if (pending.empty()) {
      pending = lookup;
      ++sent;
    }
    const ssize_t wrote = write(fd, pending.data(), pending.size());
    if (wrote > 0) {
      pending.erase(pending.begin(), pending.begin() + wrote);
      continue;
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
    // The simulator reads no more once its replies cannot leave.
    pollfd writable{fd, POLLOUT, 0};
    jammed = poll(&writable, 1, 2000) == 0;
  }
  ASSERT_TRUE(jammed) << "the simulator kept reading " << sent << " requests";

  // A bound against a hang, not a measure of speed: a busy machine may take
  // seconds to schedule the simulator.
  const auto status = sim.StopWithin(SIGTERM, 60000);
  close(fd);
  ASSERT_TRUE(status.has_value()) << "still running 60 s after SIGTERM";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(Contains(sim.log(), "stopping on SIGTERM\n")) << sim.log().substr(0, 2000);
}

}  // namespace
}  // namespace vorlane::sim::test
