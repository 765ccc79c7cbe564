// The console's own requests against the real ORB, without the window: each
// request is what an operation's press function builds, written to the
// simulator over one plain TCP connection, and each answer goes through the
// console's reply path (assembler, dispatcher, the operation's decoder). A
// request the ORB cannot unmarshal, or a reply the console reads at the
// wrong place, fails here although both sides pass their own tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "messaging/reply_dispatcher.h"
#include "messaging/session_state.h"
#include "operations/alternate_sources.h"
#include "operations/logon.h"
#include "operations/out_service.h"
#include "operations/port_mode.h"
#include "operations/switch_source.h"
#include "operations/transport_lookup.h"
#include "sim_process.h"

namespace vorlane::e2e {
namespace {

using vorlane::sim::test::SimProcess;
using vorlane::sim::test::TempFile;

// What the console's reply path made of one answer.
struct Answer {
  bool handled = false;  // a whole message reached a branch or a report
  std::optional<std::string> caption;
  std::optional<ReplyBranch> branch;  // run only for a NO_EXCEPTION reply
  std::vector<std::string> reports;
  ByteString message;
  std::size_t bodyOffset = 0;
  bool littleEndian = false;

  BodyReader body() const { return BodyReader(message, bodyOffset, littleEndian); }
};

// One connection to the simulator, read through a ReplyDispatcher as the
// window reads its socket.
class ConsoleLink {
 public:
  explicit ConsoleLink(unsigned port)
      : fd_(socket(AF_INET, SOCK_STREAM, 0)),
        dispatcher_(ReplySink{
            .setCaption = [this](std::string_view caption) { answer_.caption = std::string(caption); },
            .runBranch =
                [this](ReplyBranch branch, const BodyReader& body) {
                  answer_.handled = true;
                  answer_.branch = branch;
                  answer_.message.assign(body.message().begin(), body.message().end());
                  answer_.bodyOffset = body.bodyOffset();
                  answer_.littleEndian = body.littleEndian();
                },
            .showPane = nullptr,
            .report =
                [this](std::string_view, std::string_view text) {
                  answer_.handled = true;
                  answer_.reports.emplace_back(text);
                },
        }) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~ConsoleLink() { close(fd_); }
  ConsoleLink(const ConsoleLink&) = delete;
  ConsoleLink& operator=(const ConsoleLink&) = delete;

  bool connected() const { return connected_; }

  // Sends the request the press built and reads until the reply path has
  // handled one whole message (bounded: a silent peer ends the wait).
  Answer Exchange(const Outcome& outcome) {
    answer_ = Answer{};
    const auto* request = std::get_if<Request>(&outcome);
    if (request == nullptr) {
      ADD_FAILURE() << "the press was refused: " << std::get<Refusal>(outcome).text;
      return answer_;
    }
    const ByteString& wire = request->wire;
    if (write(fd_, wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) {
      ADD_FAILURE() << "the request could not be written";
      return answer_;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answer_.handled && !answer_.caption && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, 500) <= 0) continue;
      std::uint8_t buffer[4096];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      dispatcher_.Feed(ByteView(buffer, static_cast<std::size_t>(got)));
    }
    if (!answer_.handled) ADD_FAILURE() << "no whole reply arrived";
    return answer_;
  }

 private:
  int fd_;
  bool connected_ = false;
  Answer answer_;
  ReplyDispatcher dispatcher_;
};

// A NO_EXCEPTION reply named by the caption, decoded by the branch.
void ExpectAnswered(const Answer& answer, std::string_view caption, ReplyBranch branch) {
  EXPECT_EQ(answer.caption.value_or("(none)"), caption);
  EXPECT_EQ(answer.branch, branch) << (answer.reports.empty() ? "" : answer.reports.front());
  EXPECT_TRUE(answer.reports.empty()) << answer.reports.front();
}

// The source grid as the window fills it from a list reply, and the output
// row as the output lookup leaves it (the typed texts, the received index).
OutServiceGrid GridOf(const SourceList& list, std::array<double, 4> outputRow) {
  OutServiceGrid grid;
  grid.output = outputRow;
  for (std::size_t i = 0; i < list.columns.size() && i < 4; ++i) {
    const SourceColumn& c = list.columns[i];
    grid.sources[i] = {double(c.board), double(c.port), double(c.transportIndex), double(c.sid)};
  }
  return grid;
}

std::array<ReceivedId, 11> Ids(std::initializer_list<std::uint32_t> listed) {
  std::array<ReceivedId, 11> ids{};
  std::size_t slot = 1;
  for (std::uint32_t id : listed) ids[slot++] = id;
  return ids;
}

constexpr std::array<bool, 4> Red(int column) {
  std::array<bool, 4> red{};
  red[static_cast<std::size_t>(column - 1)] = true;
  return red;
}

// The workflow on the built-in set-up with the console's default fields.
TEST(InteropTest, EveryOperationDecodesToTheSetUpValues) {
  SimProcess sim;
  ASSERT_TRUE(sim.port()) << sim.log();
  ConsoleLink link(*sim.port());
  ASSERT_TRUE(link.connected());
  SessionState state;
  state.ResetMarkers();

  ExpectAnswered(link.Exchange(LogOnOffPress(0, u"quern", u"quern")), "LogOn", ReplyBranch::LogOn);

  {
    SCOPED_TRACE("Step 1: board 1 is in port mode 2");
    const Answer answer = link.Exchange(GetGbePortModePress(u"1"));
    ExpectAnswered(answer, "GetGePortMode", ReplyBranch::GbePortMode);
    EXPECT_EQ(answer.body().LastULong(), 2U);
    state.GbePortModeFlag = DecodeGbePortModeFlag(answer.body());
    EXPECT_TRUE(state.GbePortModeFlag);
  }
  {
    SCOPED_TRACE("Steps 2 and 3");
    const Answer input = link.Exchange(
        FindTssPress(LookupSide::Input, LookupFields{u"1", u"1", u"127.0.0.1", u"1000", u"1"}, state));
    ExpectAnswered(input, "Get Input Transport Index", ReplyBranch::InputTransportIndex);
    state.InTransportIndex = DecodeTransportIndex(input.body());
    EXPECT_EQ(state.InTransportIndex, 20U);

    const Answer output = link.Exchange(
        FindTssPress(LookupSide::Output, LookupFields{u"1", u"1", u"127.0.0.1", u"1000", u"1"}, state));
    ExpectAnswered(output, "Get Output Transport Index", ReplyBranch::OutputTransportIndex);
    EXPECT_EQ(state.OutPort, 0);
    state.OutTransportIndex = DecodeTransportIndex(output.body());
    EXPECT_EQ(state.OutTransportIndex, 10U);
  }
  const OutputRowCaptions outputRow{u"1", u"1", u"1"};
  auto list = [&] {
    const Answer answer = link.Exchange(AlternateSourcesGetPress(outputRow, state));
    ExpectAnswered(answer, "Alternate Source Get", ReplyBranch::AlternateSourceGet);
    SourceList decoded = DecodeSourceList(answer.body());
    state.AltSourceIds = decoded.ids;
    return decoded;
  };
  const SourceColumn main{100, 2, 2, 31, 101};
  const SourceColumn alternate{101, 2, 3, 32, 102};
  const SourceColumn added{201, 1, 1, 20, 1};
  {
    SCOPED_TRACE("Step 4: the set-up's two sources");
    const SourceList sources = list();
    EXPECT_EQ(sources.count, 2U);
    EXPECT_EQ(sources.columns, (std::vector<SourceColumn>{main, alternate}));
    EXPECT_EQ(state.AltSourceIds, Ids({100, 101}));
  }
  {
    SCOPED_TRACE("Steps 5 and 6: the input becomes the third source");
    ExpectAnswered(link.Exchange(AlternateSourcesAddPress(state)), "Alternate Source Add",
                   ReplyBranch::AlternateSourceAdd);
    const SourceList sources = list();
    EXPECT_EQ(sources.columns, (std::vector<SourceColumn>{main, alternate, added}));
    EXPECT_EQ(state.AltSourceIds, Ids({100, 101, 201}));
  }
  // The output row after Step 3: board, port and SID as typed, the index received.
  const std::array<double, 4> outputRowValues = {1, 1, 10, 1};
  auto query = [&](std::size_t version, const SourceList& sources) {
    const Answer answer = link.Exchange(OutServiceGetPress(version, u"1", state));
    ExpectAnswered(answer, "IPS_OutServiceGet", ReplyBranch::OutServiceGet);
    const OutServiceDescription reply = DecodeOutService(answer.body());
    EXPECT_FALSE(reply.malformed);
    EXPECT_EQ((std::array{reply.outBoard, reply.outPortIndex, reply.outTransportIndex, reply.outSid}),
              (std::array<std::uint32_t, 4>{1, 0, 10, 1}));
    return CheckOutService(reply, GridOf(sources, outputRowValues));
  };
  {
    SCOPED_TRACE("Step 7 and the four query versions: the added source is on air");
    const SourceList sources = list();
    ExpectAnswered(link.Exchange(SwitchToAlternateSourcePress(3, state)), "Switch To Alternate Source",
                   ReplyBranch::SwitchToAlternateSource);
    for (std::size_t version = 1; version <= 4; ++version) {
      SCOPED_TRACE(version);
      const OutServiceCheck check = query(version, sources);
      EXPECT_EQ(check.verdict, OutServiceVerdict::Matched);
      EXPECT_EQ(check.red, Red(3));
      EXPECT_FALSE(check.box);
    }
  }
  {
    SCOPED_TRACE("back to the main source, then delete the alternates");
    const SourceList sources = list();
    ExpectAnswered(link.Exchange(SwitchToAlternateSourcePress(1, state)), "Switch To Alternate Source",
                   ReplyBranch::SwitchToAlternateSource);
    EXPECT_EQ(query(1, sources).red, Red(1));
    ExpectAnswered(link.Exchange(AlternateSourcesDeletePress(state)), "Alternate Source Delete",
                   ReplyBranch::AlternateSourceDelete);
    const SourceList after = list();
    EXPECT_EQ(after.columns, (std::vector<SourceColumn>{main}));
    EXPECT_EQ(state.AltSourceIds, Ids({100}));
    EXPECT_EQ(query(2, after).red, Red(1));
  }
  ExpectAnswered(link.Exchange(LogOnOffPress(1, u"quern", u"")), "LogOff", ReplyBranch::LogOff);
  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.log();
}

// On a board in port mode 1 the console sends the typed output port less 2
// and checks the reported index plus 1 against the typed port: the two
// numberings must meet.
TEST(InteropTest, OutputOnAPortModeOneBoardPassesTheQueryCheck) {
  SimProcess sim;
  ASSERT_TRUE(sim.port()) << sim.log();
  ConsoleLink link(*sim.port());
  ASSERT_TRUE(link.connected());
  SessionState state;
  state.ResetMarkers();

  ExpectAnswered(link.Exchange(LogOnOffPress(0, u"quern", u"quern")), "LogOn", ReplyBranch::LogOn);
  const Answer mode = link.Exchange(GetGbePortModePress(u"2"));
  ExpectAnswered(mode, "GetGePortMode", ReplyBranch::GbePortMode);
  state.GbePortModeFlag = DecodeGbePortModeFlag(mode.body());
  EXPECT_FALSE(state.GbePortModeFlag);

  const Answer output = link.Exchange(
      FindTssPress(LookupSide::Output, LookupFields{u"2", u"2", u"127.0.0.1", u"2000", u"1"}, state));
  ExpectAnswered(output, "Get Output Transport Index", ReplyBranch::OutputTransportIndex);
  EXPECT_EQ(state.OutPort, 0);
  state.OutTransportIndex = DecodeTransportIndex(output.body());
  EXPECT_EQ(state.OutTransportIndex, 40U);

  const Answer listed = link.Exchange(AlternateSourcesGetPress({u"2", u"2", u"1"}, state));
  ExpectAnswered(listed, "Alternate Source Get", ReplyBranch::AlternateSourceGet);
  const SourceList sources = DecodeSourceList(listed.body());
  EXPECT_EQ(sources.columns, (std::vector<SourceColumn>{{200, 2, 2, 31, 101}}));

  const Answer queried = link.Exchange(OutServiceGetPress(4, u"2", state));
  ExpectAnswered(queried, "IPS_OutServiceGet", ReplyBranch::OutServiceGet);
  const OutServiceDescription reply = DecodeOutService(queried.body());
  EXPECT_EQ(reply.outPortIndex, 1U);
  const OutServiceCheck check = CheckOutService(reply, GridOf(sources, {2, 2, 40, 1}));
  EXPECT_EQ(check.verdict, OutServiceVerdict::Matched);
  EXPECT_EQ(check.red, Red(1));
  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.log();
}

// "Logon" for user names and passwords of 0 to 8 characters: every number
// of the body must land where CDR puts it, whatever the lengths, so the ORB
// reads the user, the password and the closing 256 as sent. One simulator
// per case, its login set to the case's credentials.
TEST(InteropTest, LogonOfEveryUserAndPasswordLengthIsReadAsSent) {
  std::vector<std::pair<std::size_t, std::size_t>> lengths;  // user, password
  for (std::size_t length = 0; length <= 8; ++length) {
    lengths.emplace_back(length, 5);
    if (length != 5) lengths.emplace_back(5, length);
  }
  for (const auto& [userLength, passwordLength] : lengths) {
    const std::string user = std::string("abcdefgh").substr(0, userLength);
    const std::string password = std::string("12345678").substr(0, passwordLength);
    SCOPED_TRACE("user \"" + user + "\", password \"" + password + "\"");
    const auto word = [](const std::string& text) { return text.empty() ? std::string("\"\"") : text; };
    const TempFile setup("login " + word(user) + " " + word(password) + "\n");
    SimProcess sim({"--setup", setup.path()});
    ASSERT_TRUE(sim.port()) << sim.log();
    ConsoleLink link(*sim.port());
    ASSERT_TRUE(link.connected());

    const Answer answer = link.Exchange(LogOnOffPress(0, std::u16string(user.begin(), user.end()),
                                                      std::u16string(password.begin(), password.end())));
    EXPECT_EQ(answer.caption.value_or("(none)"), "LogOn");
    EXPECT_EQ(answer.branch, ReplyBranch::LogOn) << (answer.reports.empty() ? "" : answer.reports.front());
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    const std::string logged = "LogOn reserved 0 user \"" + user + "\" options 256 -> ok";
    EXPECT_NE(sim.log().find(logged), std::string::npos) << sim.log();
  }
}

}  // namespace
}  // namespace vorlane::e2e
