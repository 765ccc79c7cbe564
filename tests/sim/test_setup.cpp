// The device set-up file: what the default gives the console, and the
// faults a hand-written file can have, each reported with its line.

#include <gtest/gtest.h>

#include <string>

#include "device_setup.h"

namespace vorlane::sim {
namespace {

// Parses the built-in set-up and checks the fields the console starts with. Board 1 must not be in
// port mode 1, because the parser refuses an output on port 1 of a board in that mode, and the
// default output sits on board 1 port 1.
TEST(DeviceSetupTest, DefaultMatchesTheConsolesDefaultFields) {
  const auto setup = ParseDeviceSetup(kDefaultDeviceSetup);
  ASSERT_EQ(setup.logins.size(), 1U);
  EXPECT_EQ(setup.logins[0].user, "quern");
  EXPECT_EQ(setup.logins[0].password, "quern");
  ASSERT_EQ(setup.boards.size(), 2U);
  EXPECT_NE(setup.boards[0].portMode, 1U) << "board 1 must number output ports plainly";
  EXPECT_EQ(setup.boards[1].portMode, 1U);

  // The console's default output and input: same fields, both directions.
  const auto localhost = *ParseIpv4("127.0.0.1");
  int defaults = 0;
  for (const auto& stream : setup.streams) {
    if (stream.board == 1 && stream.port == 1 && stream.ipv4 == localhost && stream.udpPort == 1000) ++defaults;
  }
  EXPECT_EQ(defaults, 2);

  ASSERT_FALSE(setup.services.empty());
  const auto& output = setup.services.front();
  EXPECT_EQ(output.program, 1U);
  ASSERT_EQ(output.sources.size(), 2U);
  // No source of the first service may use transport index 20, which the failure message calls the
  // default input.
  for (const auto& source : output.sources) EXPECT_NE(source.transportIndex, 20U) << "the default input";
}

TEST(DeviceSetupTest, LinesMayComeInAnyLayout) {
  const auto setup = ParseDeviceSetup(
      "# comment\n"
      "\n"
      "  login\tme  secret   # trailing comment\r\n"
      "board 3 ports 2 mode 1\n"
      "stream in ts 7 udp 9 ip 010.001.002.003 port 2 board 3\n"
      "stream out board 3 port 2 ip 10.1.2.3 udp 9 ts 8\n"
      "service program 5 ts 8\n"
      "source id 42 sid 6 ts 7");
  ASSERT_EQ(setup.logins.size(), 1U);
  EXPECT_EQ(setup.logins[0].user, "me");
  EXPECT_EQ(setup.logins[0].password, "secret");
  // The text has no logon line, so logons stay required, as in the default.
  EXPECT_TRUE(setup.logonRequired);
  ASSERT_EQ(setup.streams.size(), 2U);
  // Streams keep file order, so index 0 is the "in" line written first.
  EXPECT_EQ(setup.streams[0].ipv4, 0x0A010203U);
  EXPECT_EQ(setup.streams[0].port, 2);
  ASSERT_EQ(setup.services.size(), 1U);
  ASSERT_EQ(setup.services[0].sources.size(), 1U);
  EXPECT_EQ(setup.services[0].sources[0].sourceId, 42U);
}

// When several logon lines are given, the last one decides: "optional" followed by "required"
// leaves logons required.
TEST(DeviceSetupTest, LogonLineSaysWhetherOperationsNeedALogon) {
  EXPECT_TRUE(ParseDeviceSetup(kDefaultDeviceSetup).logonRequired);
  EXPECT_FALSE(ParseDeviceSetup("logon optional\n").logonRequired);
  EXPECT_TRUE(ParseDeviceSetup("logon optional\nlogon required\n").logonRequired);
}

TEST(DeviceSetupTest, FaultsNameTheirLine) {
  const std::string boards = "board 1 mode 0 ports 2\nboard 2 mode 1 ports 2\n";
  const std::string streams = boards +
                              "stream in board 1 port 1 ip 1.2.3.4 udp 5 ts 1\n"
                              "stream out board 1 port 1 ip 1.2.3.4 udp 5 ts 2\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"bored 1 mode 0 ports 2", "setup line 1: unknown line \"bored\""},
      {"login quern", "setup line 1: login needs exactly a user name and a password"},
      {"logon maybe", "setup line 1: logon needs \"required\" or \"optional\""},
      {"logon", "setup line 1: logon needs \"required\" or \"optional\""},
      {"board 1 mode 0", "setup line 1: board needs \"ports\""},
      {"board 1 mode 0 ports", "setup line 1: every name needs a value"},
      {"board 1 mode 0 ports 0", "setup line 1: ports must be a whole number from 1 to 65535, not \"0\""},
      {"board 70000 mode 0 ports 1", "the board number must be a whole number from 0 to 65535"},
      {"board 1 mode -1 ports 1", "mode must be a whole number"},
      {"board 1 mode 0 ports 2 colour red", "setup line 1: unknown name \"colour\" after board"},
      {boards + "board 1 mode 0 ports 2", "setup line 3: board 1 is defined twice"},
      {"stream in board 1 port 1 ip 1.2.3.4 udp 5 ts 1", "setup line 1: board 1 is not defined above"},
      {boards + "stream up board 1 port 1 ip 1.2.3.4 udp 5 ts 1", "setup line 3: stream needs \"in\" or \"out\""},
      {boards + "stream in board 1 port 3 ip 1.2.3.4 udp 5 ts 1", "port must be a whole number from 1 to 2"},
      {boards + "stream out board 2 port 1 ip 1.2.3.4 udp 5 ts 1",
       "setup line 3: port 1 of a board in port mode 1 carries no outputs"},
      {boards + "stream in board 1 port 1 ip 1.2.3 udp 5 ts 1", "ip must be a dotted IPv4 address"},
      {boards + "stream in board 1 port 1 ip 1.2.3.4 udp 5 ts 1 udp 6", "\"udp\" given twice"},
      {streams + "stream in board 1 port 2 ip 1.2.3.4 udp 5 ts 2", "setup line 5: transport index 2 is used twice"},
      {streams + "stream in board 1 port 1 ip 1.2.3.4 udp 5 ts 3", "setup line 5: the same stream is defined twice"},
      {streams + "service ts 1 program 1", "setup line 5: no output stream with transport index 1"},
      {streams + "source ts 1 sid 1 id 1", "setup line 5: a source belongs to a service"},
      {streams + "service ts 2 program 1\nsource ts 2 sid 1 id 1", "setup line 6: no input stream with transport index 2"},
      {streams + "service ts 2 program 1\nsource ts 1 sid 1 id 0", "setup line 6: id must be a whole number from 1"},
      {streams + "service ts 2 program 1\nsource ts 1 sid 1 id 4\nsource ts 1 sid 1 id 4",
       "setup line 7: source id 4 is used twice"},
      {streams + "service ts 2 program 1\nsource ts 1 sid 1 id 4\nservice ts 2 program 1",
       "setup line 7: this service is defined twice"},
      {streams + "service ts 2 program 1\n", "setup line 5: the service has no source line"},
      {streams + "service ts 2 program 1\n# none\nservice ts 2 program 2\nsource ts 1 sid 1 id 4",
       "setup line 5: the service has no source line"},
      {"login-any", "setup line 1: login-any needs exactly a user name"},
      {"login-any a b", "setup line 1: login-any needs exactly a user name"},
      {"login a b\nlogin-any a", "setup line 2: user \"a\" is defined twice"},
      {"login a b\nlogin a c", "setup line 2: user \"a\" is defined twice"},
      {"current id 1", "setup line 1: current belongs to a service"},
      {streams + "service ts 2 program 1\nsource ts 1 sid 1 id 4\ncurrent id 5",
       "setup line 7: source id 5 is not a source of the service above"},
      {streams + "service ts 2 program 1\nsource ts 1 sid 1 id 4\ncurrent", "setup line 7: current needs \"id\""},
      {"next-source-id 0", "setup line 1: next-source-id must be a whole number from 1"},
      {"next-ts", "setup line 1: next-ts needs exactly one number"},
      {"next-ts 4294967296", "setup line 1: next-ts must be a whole number from 1 to 4294967295"},
  };
  // A case that parses without throwing fails through ADD_FAILURE. An exception other than
  // SetupError is not caught, so it fails the test too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseDeviceSetup(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const SetupError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Users, the source on air and the first fresh numbers, as a set-up
// derived from a capture writes them.
TEST(DeviceSetupTest, LoginsOnAirAndFreshNumbers) {
  // "login-any" accepts any password, while `login bob ""` sets a real empty password, so
  // anyPassword stays false. "next-ts 1" is the lowest allowed value, since the range is 1 to
  // 4294967295.
  const auto setup = ParseDeviceSetup(
      "login-any alice\n"
      "login bob \"\"\n"
      "board 1 mode 0 ports 2\n"
      "stream in board 1 port 1 ip 1.2.3.4 udp 5 ts 1\n"
      "stream out board 1 port 1 ip 1.2.3.4 udp 5 ts 2\n"
      "service ts 2 program 1\n"
      "source ts 1 sid 1 id 4\n"
      "source ts 1 sid 2 id 9\n"
      "current id 9\n"
      "next-source-id 900\n"
      "next-ts 1\n");
  ASSERT_EQ(setup.logins.size(), 2U);
  EXPECT_EQ(setup.logins[0].user, "alice");
  EXPECT_TRUE(setup.logins[0].anyPassword);
  EXPECT_EQ(setup.logins[1].user, "bob");
  EXPECT_EQ(setup.logins[1].password, "");
  EXPECT_FALSE(setup.logins[1].anyPassword);
  ASSERT_EQ(setup.services.size(), 1U);
  EXPECT_EQ(setup.services[0].current, std::optional<std::uint32_t>(9));
  EXPECT_EQ(setup.nextSourceId, 900U);
  EXPECT_EQ(setup.nextTransportIndex, 1U);
  // Without the lines: the built-in user, the main source, nothing raised.
  const auto plain = ParseDeviceSetup(kDefaultDeviceSetup);
  // Without a "current" line the optional stays empty. Without "next-source-id" the field stays 0,
  // because the line only accepts values from 1.
  EXPECT_FALSE(plain.services[0].current);
  EXPECT_EQ(plain.nextSourceId, 0U);
}

TEST(DeviceSetupTest, Ipv4Addresses) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001},       {"127.000.000.001", 0x7F000001}, {"255.255.255.255", 0xFFFFFFFF},
      {"0.0.0.0", 0},                  {"256.0.0.1", std::nullopt},     {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},     {"1.2.3.", std::nullopt},        {"1..3.4", std::nullopt},
      {"0001.2.3.4", std::nullopt},    {" 1.2.3.4", std::nullopt},      {"1.2.3.4 ", std::nullopt},
      {"", std::nullopt},              {"a.b.c.d", std::nullopt},       {"1.2.3.-4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIpv4(c.text), c.value);
  }
  EXPECT_EQ(Ipv4Text(0x7F000001), "127.0.0.1");
}

}  // namespace
}  // namespace vorlane::sim

namespace vorlane::sim {
namespace {

// The checker a derived set-up is written with: over seeded random blocks
// of lines, valid and not, it accepts a block exactly when the whole text
// so far plus the block parses, and a refused block leaves no trace (the
// model is the plain parser of the accepted text).
TEST(DeviceSetupTest, CheckerAcceptsExactlyWhatTheParserWould) {
  // The pool mixes blocks that are always valid, blocks that are never valid, and blocks whose
  // validity depends on earlier ones. A stream needs its board, a source needs a service above it,
  // and a second "login a" or "board 3" is a duplicate. Random order therefore reaches both
  // outcomes of many rules.
  const std::vector<std::string> pool = {
      "login a x\n", "login-any b\n", "login a y\n", "logon optional\n", "logon sometimes\n",
      "board 1 mode 0 ports 2\n", "board 2 mode 1 ports 3\n", "board 1 mode 2 ports 4\n",
      "stream in board 1 port 1 ip 1.2.3.4 udp 5 ts 1\n", "stream out board 1 port 2 ip 1.2.3.4 udp 5 ts 2\n",
      "stream out board 2 port 1 ip 1.2.3.4 udp 6 ts 3\n", "stream in board 2 port 3 ip 1.2.3.4 udp 7 ts 4\n",
      "stream in board 1 port 1 ip 1.2.3.4 udp 5 ts 9\n",
      "service ts 2 program 1\nsource ts 1 sid 1 id 10\n", "service ts 2 program 2\nsource ts 4 sid 1 id 11\nsource ts 1 sid 2 id 12\n",
      "service ts 2 program 3\nsource ts 1 sid 1 id 10\n", "service ts 2 program 4\n", "source ts 4 sid 3 id 13\n",
      "source ts 1 sid 3 id 10\n", "current id 12\n",
      "stream in board 2 port 1 ip 9.9.9.9 udp 1 ts 20\nstream in board 2 port 1 ip 9.9.9.9 udp 1 ts 21\n",
      "stream in board 2 port 1 ip 9.9.9.9 udp 1 ts 22\n", "board 3 mode 0 ports 1\nboard 3 mode 0 ports 1\n",
      "board 3 mode 1 ports 1\n", "current id 10\n", "next-source-id 50\n", "next-ts 0\n"};
  // A 64-bit linear congruential generator with a fixed seed, so every run repeats and a failure
  // can be reproduced. The high bits (state >> 33) are used because the low bits of such a
  // generator cycle quickly.
  std::uint64_t state = 42;
  const auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  // 200 independent runs of 12 blocks each, each run with a fresh checker and an empty accepted
  // text.
  for (int run = 0; run < 200; ++run) {
    SetupChecker checker;
    std::string accepted;
    for (int step = 0; step < 12; ++step) {
      const std::string& block = pool[next(pool.size())];
      // The oracle: the whole accepted text plus the new block, parsed from scratch.
      bool parses = true;
      try {
        ParseDeviceSetup(accepted + block);
      } catch (const SetupError&) {
        parses = false;
      }
      bool added = true;
      try {
        checker.Add(block);
      } catch (const SetupError&) {
        added = false;
      }
      // On a mismatch the message gives the run number, the text accepted so far and the block,
      // which is enough to replay the case by hand.
      ASSERT_EQ(added, parses) << "run " << run << ", after:\n" << accepted << "adding:\n" << block;
      // Only accepted blocks join the model text. If the checker kept any part of a refused block,
      // later answers would drift away from the parser's answers on `accepted`, and this assertion
      // would catch it.
      if (added) accepted += block;
    }
  }
}

}  // namespace
}  // namespace vorlane::sim
