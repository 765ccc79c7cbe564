// The console's own request bytes, written out as hex, sent over one plain
// TCP connection, and the replies read at the offsets the console reads.
// This is what ties the IDL to the wire: an IDL field of the wrong size or
// order fails here even though the omniORB client tests would still pass.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim_process.h"

namespace vorlane::sim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    const int nibble = c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  return bytes;
}

// A GIOP reply as the console reads it. Numbers follow the byte order that
// the reply's flags declare (omniORB answers in its host's order).
struct Reply {
  Bytes bytes;

  std::uint32_t At(std::size_t offset, std::size_t width) const {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t at = (bytes[6] & 1) ? offset + width - 1 - i : offset + i;
      value = value << 8 | (at < bytes.size() ? bytes[at] : 0);
    }
    return value;
  }
  std::uint32_t Body(std::size_t offset, std::size_t width = 4) const { return At(24 + offset, width); }
  std::size_t BodySize() const { return bytes.size() - 24; }
  std::uint32_t LastULong() const { return At(bytes.size() - 4, 4); }
  std::uint32_t Status() const { return At(20, 4); }

  // The output service query's walk: two strings from body offset 72, a
  // 4-byte field, then the input's board, port, transport index and SID.
  std::vector<std::uint32_t> QueryInput() const {
    std::size_t cursor = 72;
    for (int text = 0; text < 2; ++text) {
      std::uint32_t length = Body(cursor);
      if (length == 0) length = Body(cursor += 4);
      cursor += 4 + (length + 3) / 4 * 4;
    }
    return {Body(cursor + 4, 2), Body(cursor + 6, 2), Body(cursor + 8), Body(cursor + 12)};
  }
  std::vector<std::uint32_t> QueryOutput() const { return {Body(4, 2), Body(6, 2), Body(8), Body(12)}; }

  // The CDR string at a body offset (without its zero byte), and the offset
  // of the 4-byte boundary after it.
  std::string BodyString(std::size_t offset, std::size_t* next = nullptr) const {
    const std::size_t length = Body(offset);
    const std::size_t from = std::min(bytes.size(), 24 + offset + 4);
    const std::size_t to = std::min(bytes.size(), from + (length > 0 ? length - 1 : 0));
    if (next) *next = offset + 4 + (length + 3) / 4 * 4;
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
  }
};

using Refusal = std::pair<std::string, std::string>;  // repository id, reason

// A user exception whose first member is a reason: repository id and reason.
Refusal RepositoryIdAndReason(const Reply& reply) {
  std::size_t next = 0;
  std::string id = reply.BodyString(0, &next);
  return {id, reply.BodyString(next)};
}

class Connection {
 public:
  explicit Connection(unsigned port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only a guard against a simulator that never answers.
    timeval guard{60, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { close(fd_); }
  bool connected() const { return connected_; }

  // Ends the connection from our side and returns once the simulator has
  // ended its side too and holds no socket for it any more: the simulator
  // has seen the close. False when it has not within the guard.
  bool CloseAndWaitForPeer(unsigned simPort) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    if (shutdown(fd_, SHUT_WR) != 0) return false;
    // Its end: a read that returns 0 (the receive guard bounds each read).
    std::uint8_t sink[256];
    bool ended = false;
    for (int reads = 0; reads < 1000 && !ended; ++reads) {
      const ssize_t got = read(fd_, sink, sizeof sink);
      if (got < 0) return false;
      ended = got == 0;
    }
    if (!ended) return false;
    // Its socket released: until then it may still count as open.
    const unsigned ourPort = ntohs(local.sin_port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (SimulatorHoldsSocket(simPort, ourPort)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  Reply Exchange(const Bytes& request) {
    Reply reply;
    if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return reply;
    reply.bytes = Read(12);
    if (reply.bytes.size() < 12) return reply;
    const std::uint32_t size = reply.At(8, 4);
    if (size > (1U << 20)) return reply;  // no reply of ours is near this; the header is garbage
    const auto rest = Read(size);
    reply.bytes.insert(reply.bytes.end(), rest.begin(), rest.end());
    return reply;
  }

 private:
  Bytes Read(std::size_t count) {
    Bytes bytes(count);
    std::size_t have = 0;
    while (have < count) {
      const ssize_t got = read(fd_, bytes.data() + have, count - have);
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return bytes;
  }

  // Whether a process holds the simulator's socket of the connection
  // between these ports: the system's socket tables list a socket a
  // process still holds with its inode (a socket left closing has none).
  static bool SimulatorHoldsSocket(unsigned simPort, unsigned clientPort) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string line;
      std::getline(in, line);  // the column heads
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const auto port = [](const std::string& address) {
          return static_cast<unsigned>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
        };
        if (inode.empty() || localAddress.find(':') == std::string::npos || remoteAddress.find(':') == std::string::npos) continue;
        if (port(localAddress) == simPort && port(remoteAddress) == clientPort && inode != "0") return true;
      }
    }
    return false;
  }

  int fd_;
  bool connected_ = false;
};

#define KEY "000000154455562F446576696365436F6E74726F6C3A312E30000000"
#define BINARY_KEY "0000000C6A8F64E84784402632213575"
#define OUTPUT "000100000000000A00000001" /* board 1, port index 0, ts 10, program 1 */

const Bytes kLogOn = FromHex(
    "47494F50 01010000 0000006C"
    "00000001 00000001 0000000C 00000000 00010001 00010109"
    "00000001 01000000" KEY
    "00000006 4C6F674F6E00 0000"
    "00000000"
    "00000000 00000006 717565726E00 0000 00000006 717565726E00 0000 00000100");
const Bytes kLogOnZaza = FromHex(
    "47494F50 01010000 00000044"
    "00000000 00000001 01000000 00000000"
    "00000006 4C6F674F6E00 0000"
    "00000000"
    "00000000 00000006 717565726E00 0000 00000006 717565726E00 0000 00000000 00000100");
const Bytes kLogOff = FromHex(
    "47494F50 01010000 00000042"
    "00000000 00000002 01000000" KEY
    "00000007 4C6F674F666600 00"
    "00000000"
    "00000006 717565726E00");
const Bytes kPortMode = FromHex(
    "47494F50 01010000 00000042"
    "00000000 01000001 01000000" KEY
    "0000000F 476574476265506F72744D6F646500 00"
    "00000000"
    "0001");
const Bytes kFindInput = FromHex(
    "47494F50 01010000 00000062"
    "00000000 02000001 01000000" KEY
    "0000000C 4950535F46696E6454537300"
    "00000000"
    "0001 0000 00000001 01 00 0001 0000 0000 00000010 3132372E3030302E3030302E30303100 03E8");
const Bytes kFindOutput = FromHex(
    "47494F50 01010000 00000062"
    "00000000 03000001 01000000" KEY
    "0000000C 4950535F46696E6454537300"
    "00000000"
    "0001 0000 00000001 00 00 0001 0000 0000 00000010 3132372E3030302E3030302E30303100 03E8");
const Bytes kSourcesGet = FromHex(
    "47494F50 01010000 00000050"
    "00000000 04000001 01000000" KEY
    "00000014 416C7465726E617465536F7572636573476574 00"
    "00000000" OUTPUT);
const Bytes kSourcesAdd = FromHex(  // the default input: board 1, port index 0, ts 20, SID 1, id 0
    "47494F50 01010000 00000064"
    "00000000 05000001 01000000" KEY
    "00000014 416C7465726E617465536F7572636573416464 00"
    "00000000" OUTPUT
    "00000001 0001 0000 00000014 00000001 00000000");
const Bytes kSwitchTo201 = FromHex(
    "47494F50 01010000 00000058"
    "00000000 06000001 01000000" KEY
    "00000018 537769746368546F416C7465726E617465536F75726365 00"
    "00000000" OUTPUT "000000C9");
const Bytes kDeleteWithMain = FromHex(
    "47494F50 01010000 00000058"
    "00000000 07000001 01000000" KEY
    "00000017 416C7465726E617465536F7572636573 44656C657465 00 00"
    "00000000" OUTPUT "00000064");
const Bytes kQueryV1 = FromHex(
    "47494F50 01010000 00000048"
    "00000000 10000001 0100000C" BINARY_KEY
    "00000013 4950535F4F7574536572766963654765744C00 00"
    "00000000" OUTPUT "00000001");
const Bytes kQueryV2 = FromHex(
    "47494F50 01010000 0000004C"
    "00000000 10000001 0100000C" BINARY_KEY
    "00000016 4950535F4F7574536572766963654765744C5F563200 0000"
    "00000000" OUTPUT "00000001");

struct Step {
  const char* what;
  const Bytes& request;
  std::uint32_t requestId;  // echoed as a number in the reply's byte order
  std::uint32_t status;  // 0 no exception, 1 user exception, 2 system exception
  std::function<void(const Reply&)> check;
};

// The console's workflow on one connection, step by step.
TEST(WireTest, ConsoleRequestsGetTheRepliesTheConsoleReads) {
  SimProcess sim;
  ASSERT_TRUE(sim.port().has_value()) << sim.log();
  Connection connection(*sim.port());
  ASSERT_TRUE(connection.connected());

  const auto refused = [](const char* reason) {
    return [reason](const Reply& r) {
      EXPECT_EQ(RepositoryIdAndReason(r), Refusal("IDL:DUV/NotLoggedOn:1.0", reason));
    };
  };
  const Step steps[] = {
      {"GetGbePortMode before the logon", kPortMode, 0x01000001, 1,
       refused("log on first: this connection has not logged on")},
      {"Logon ZAZA: no object has the empty key", kLogOnZaza, 0x00000001, 2, nullptr},
      {"Logon", kLogOn, 0x00000001, 0, [](const Reply& r) { EXPECT_EQ(r.BodySize(), 0U); }},
      {"GetGbePortMode board 1", kPortMode, 0x01000001, 0, [](const Reply& r) { EXPECT_EQ(r.LastULong(), 2U); }},
      {"input lookup", kFindInput, 0x02000001, 0, [](const Reply& r) { EXPECT_EQ(r.LastULong(), 20U); }},
      {"output lookup", kFindOutput, 0x03000001, 0, [](const Reply& r) { EXPECT_EQ(r.LastULong(), 10U); }},
      {"source list", kSourcesGet, 0x04000001, 0,
       [](const Reply& r) {
         ASSERT_EQ(r.Body(0), 2U);
         EXPECT_EQ(r.BodySize(), 4U + 2 * 16);
         const std::vector<std::uint32_t> first = {r.Body(4, 2), r.Body(6, 2), r.Body(8), r.Body(12), r.Body(16)};
         EXPECT_EQ(first, (std::vector<std::uint32_t>{2, 1, 31, 101, 100}));
         EXPECT_EQ(r.Body(20 + 12), 101U);
       }},
      {"add the input", kSourcesAdd, 0x05000001, 0, [](const Reply& r) { EXPECT_EQ(r.BodySize(), 0U); }},
      {"add the input a second time", kSourcesAdd, 0x05000001, 1,
       [](const Reply& r) {
         EXPECT_EQ(RepositoryIdAndReason(r),
                   Refusal("IDL:DUV/DuplicateSource:1.0",
                           "input transport index 20 SID 1 is already source 201 of this output"));
       }},
      {"source list after the add", kSourcesGet, 0x04000001, 0,
       [](const Reply& r) {
         ASSERT_EQ(r.Body(0), 3U);
         const std::vector<std::uint32_t> third = {r.Body(36, 2), r.Body(38, 2), r.Body(40), r.Body(44),
                                                   r.Body(48)};
         EXPECT_EQ(third, (std::vector<std::uint32_t>{1, 0, 20, 1, 201}));
       }},
      {"switch to the added source", kSwitchTo201, 0x06000001, 0, nullptr},
      {"IPS_OutServiceGetL", kQueryV1, 0x10000001, 0,
       [](const Reply& r) {
         EXPECT_EQ(r.QueryOutput(), (std::vector<std::uint32_t>{1, 0, 10, 1}));
         EXPECT_EQ(r.QueryInput(), (std::vector<std::uint32_t>{1, 0, 20, 1}));
       }},
      {"Delete All Alternates", kDeleteWithMain, 0x07000001, 0, nullptr},
      {"IPS_OutServiceGetL_V2 after the delete", kQueryV2, 0x10000001, 0,
       [](const Reply& r) {
         EXPECT_EQ(r.QueryOutput(), (std::vector<std::uint32_t>{1, 0, 10, 1}));
         EXPECT_EQ(r.QueryInput(), (std::vector<std::uint32_t>{2, 1, 31, 101}));
       }},
      {"switch to the deleted source", kSwitchTo201, 0x06000001, 1,
       [](const Reply& r) {
         const std::string repositoryId = "IDL:DUV/UnknownSource:1.0";
         ASSERT_EQ(r.Body(0), repositoryId.size() + 1);
         EXPECT_EQ(std::string(r.bytes.begin() + 28, r.bytes.begin() + 28 + repositoryId.size()), repositoryId);
       }},
      {"Logoff", kLogOff, 0x00000002, 0, [](const Reply& r) { EXPECT_EQ(r.BodySize(), 0U); }},
      {"GetGbePortMode after the logoff", kPortMode, 0x01000001, 1,
       refused("log on again: this connection has logged off")},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto& request = step.request;  // its size field must match, or the hex above is wrong
    ASSERT_EQ(std::uint32_t(request[8] << 24 | request[9] << 16 | request[10] << 8 | request[11]),
              request.size() - 12);
    const Reply reply = connection.Exchange(step.request);
    ASSERT_GE(reply.bytes.size(), 24U) << sim.log();
    EXPECT_EQ(std::string(reply.bytes.begin(), reply.bytes.begin() + 4), "GIOP");
    EXPECT_EQ(reply.bytes[4], 1);
    EXPECT_EQ(reply.bytes[5], 1);
    EXPECT_EQ(reply.bytes[7], 1) << "a Reply message";
    EXPECT_EQ(reply.At(12, 4), 0U) << "no service contexts, so the request id stands at 16";
    EXPECT_EQ(reply.At(16, 4), step.requestId);
    EXPECT_EQ(reply.Status(), step.status);
    if (step.check) step.check(reply);
  }
  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.log();
}

// A logon counts for its own connection: a second one from the same client
// is refused until it logs on itself, and the first stays logged on.
TEST(WireTest, LogonHoldsForItsOwnConnectionOnly) {
  SimProcess sim;
  ASSERT_TRUE(sim.port().has_value()) << sim.log();
  Connection first(*sim.port());
  Connection second(*sim.port());
  ASSERT_TRUE(first.connected() && second.connected());

  ASSERT_EQ(first.Exchange(kLogOn).Status(), 0U) << sim.log();
  const Reply refused = second.Exchange(kPortMode);
  EXPECT_EQ(refused.Status(), 1U);
  EXPECT_EQ(RepositoryIdAndReason(refused).first, "IDL:DUV/NotLoggedOn:1.0");
  const Reply answered = first.Exchange(kPortMode);
  EXPECT_EQ(answered.Status(), 0U);
  EXPECT_EQ(answered.LastULong(), 2U);

  ASSERT_EQ(second.Exchange(kLogOn).Status(), 0U);
  EXPECT_EQ(second.Exchange(kPortMode).Status(), 0U);
  ASSERT_EQ(first.Exchange(kLogOff).Status(), 0U);
  EXPECT_EQ(first.Exchange(kPortMode).Status(), 1U);
  EXPECT_EQ(second.Exchange(kPortMode).Status(), 0U);
  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.log();
}

// The simulator holds a logon state per connection; those of closed
// connections go (at the next accept), so connect, log on, close does not
// grow it, while an open connection keeps its logon throughout.
TEST(WireTest, LogonStatesOfClosedConnectionsAreDropped) {
  SimProcess sim;
  ASSERT_TRUE(sim.port().has_value()) << sim.log();
  Connection kept(*sim.port());
  ASSERT_TRUE(kept.connected());
  ASSERT_EQ(kept.Exchange(kLogOn).Status(), 0U) << sim.log();
  constexpr int kCycles = 20;
  for (int i = 0; i < kCycles; ++i) {
    Connection passing(*sim.port());
    ASSERT_TRUE(passing.connected());
    ASSERT_EQ(passing.Exchange(kLogOn).Status(), 0U) << sim.log();
    ASSERT_TRUE(passing.CloseAndWaitForPeer(*sim.port())) << "the simulator never ended connection " << i << "\n"
                                                          << sim.log();
  }
  Connection last(*sim.port());
  ASSERT_TRUE(last.connected());
  // Its first request is answered after its accept was logged.
  EXPECT_EQ(last.Exchange(kPortMode).Status(), 1U);
  EXPECT_EQ(kept.Exchange(kPortMode).Status(), 0U) << "the open connection lost its logon";

  // Each connection had ended before the next came, so each accept drops
  // the state of the one before it (the first has none before it) and only
  // the kept connection's state is held.
  const std::string log = sim.log();
  std::vector<int> held;
  std::size_t dropped = 0;
  constexpr std::string_view kDropped = "dropped the logon states of ";
  for (std::size_t at = log.find(kDropped); at != std::string::npos; at = log.find(kDropped, at + 1)) {
    std::size_t used = 0;
    dropped += std::stoul(log.substr(at + kDropped.size()), &used);
    const std::size_t semicolon = log.find("; ", at);
    held.push_back(std::stoi(log.substr(semicolon + 2)));
  }
  ASSERT_EQ(held.size(), static_cast<std::size_t>(kCycles)) << log;
  EXPECT_EQ(dropped, static_cast<std::size_t>(kCycles)) << log;
  EXPECT_EQ(*std::max_element(held.begin(), held.end()), 1) << log;
  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.log();
}

}  // namespace
}  // namespace vorlane::sim::test
