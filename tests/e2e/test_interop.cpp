// The console's own requests against the real ORB, without the window: each
// request is what the session core builds for a press, written to the
// simulator over one plain TCP connection, and each answer goes through the
// console's reply path (assembler, dispatcher, the session's application of
// the reply), the very path the window wires up. A request the ORB cannot
// unmarshal, or a reply the console reads at the wrong place, fails here
// although both sides pass their own tests.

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

#include "operations/reply_dispatcher.h"
#include "operations/session.h"
#include "sim_process.h"

namespace vorlane::e2e {
namespace {

using vorlane::sim::test::SimProcess;
using vorlane::sim::test::TempFile;

// What the console's reply path made of one answer.
struct Answer {
  bool handled = false;  // a whole message reached a branch or a report
  std::optional<std::string> caption;
  std::optional<OperationId> branch;  // run only for a NO_EXCEPTION reply
  std::vector<std::string> reports;   // the dispatcher's and the session's boxes
  ByteString message;
  std::size_t bodyOffset = 0;
  bool littleEndian = false;

  BodyReader body() const { return BodyReader(message, bodyOffset, littleEndian); }
};

// One connection to the simulator, read through a ReplyDispatcher into a
// Session as the window reads its socket.
class ConsoleLink {
 public:
  ConsoleLink(unsigned port, Session& session)
      : fd_(socket(AF_INET, SOCK_STREAM, 0)),
        session_(session),
        dispatcher_(ReplySink{
            .setCaption = [this](std::string_view caption) { answer_.caption = std::string(caption); },
            .runBranch =
                [this](OperationId branch, const BodyReader& body) {
                  answer_.handled = true;
                  answer_.branch = branch;
                  answer_.message.assign(body.message().begin(), body.message().end());
                  answer_.bodyOffset = body.bodyOffset();
                  answer_.littleEndian = body.littleEndian();
                  const ReplyEffect effect = session_.ApplyReply(branch, body);
                  if (effect.message) answer_.reports.push_back(effect.message->text);
                },
            .noAnswer = [this](const NoAnswer& noAnswer) { session_.ApplyNoAnswer(noAnswer); },
            .showPane = nullptr,
            .report =
                [this](const OperatorMessage& message) {
                  answer_.handled = true;
                  answer_.reports.push_back(message.text);
                },
            .setRequestId = nullptr,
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
      ADD_FAILURE() << "the press was refused: " << std::get<OperatorMessage>(outcome).text;
      return answer_;
    }
    // A reply that never came leaves the stream out of step: later
    // exchanges would only wait out their time in turn.
    if (outOfStep_) {
      ADD_FAILURE() << "an earlier reply never came: no further exchange on this connection";
      return answer_;
    }
    const ByteString& wire = request->wire;
    if (write(fd_, wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) {
      ADD_FAILURE() << "the request could not be written";
      return answer_;
    }
    session_.RequestSent(*request);
    // Generous while the test passes; once it has failed, a lost reply
    // should not hold the run up.
    const auto budget = ::testing::Test::HasFailure() ? std::chrono::seconds(2) : std::chrono::seconds(20);
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!answer_.handled && !answer_.caption && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, 500) <= 0) continue;
      std::uint8_t buffer[4096];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      dispatcher_.Feed(ByteView(buffer, static_cast<std::size_t>(got)));
    }
    if (!answer_.handled) {
      outOfStep_ = true;
      ADD_FAILURE() << "no whole reply arrived";
    }
    return answer_;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool outOfStep_ = false;
  Session& session_;
  Answer answer_;
  ReplyDispatcher dispatcher_;
};

// A NO_EXCEPTION reply named by the caption, applied by the branch.
void ExpectAnswered(const Answer& answer, std::string_view caption, OperationId branch) {
  EXPECT_EQ(answer.caption.value_or("(none)"), caption);
  EXPECT_EQ(answer.branch, branch) << (answer.reports.empty() ? "" : answer.reports.front());
  EXPECT_TRUE(answer.reports.empty()) << answer.reports.front();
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

// The grid's source columns as {id, board, port, transport index, SID}.
using Column = std::array<std::u16string, 5>;
std::vector<Column> Columns(const Session& session) {
  std::vector<Column> columns;
  for (const SourceColumnTexts& c : session.grid().columns) {
    if (c.id.empty()) break;
    columns.push_back({c.id, c.board, c.port, c.trans, c.sid});
  }
  return columns;
}

// The console's default fields: board 1, port 1, 127.0.0.1, UDP 1000,
// program 1 on both sides.
FieldTexts DefaultFields() {
  FieldTexts f;
  f.user = f.password = u"quern";
  f.inBoard = f.inPort = f.inPgm = f.outBoard = f.outPort = f.outPgm = u"1";
  f.inIP = f.outIP = u"127.0.0.1";
  f.inUDP = f.outUDP = u"1000";
  return f;
}

// The workflow on the built-in set-up with the console's default fields.
TEST(InteropTest, EveryOperationDecodesToTheSetUpValues) {
  SimProcess sim;
  ASSERT_TRUE(sim.port()) << sim.log();
  Session session;
  ConsoleLink link(*sim.port(), session);
  ASSERT_TRUE(link.connected());
  const FieldTexts fields = DefaultFields();
  session.ResetResultLabels(false, fields);

  ExpectAnswered(link.Exchange(session.PressLogOnOff(0, fields)), "LogOn", OperationId::LogOn);

  {
    SCOPED_TRACE("Step 1: board 1 is in port mode 2");
    const Answer answer = link.Exchange(session.PressGbePortMode(fields));
    ExpectAnswered(answer, "GetGePortMode", OperationId::GbePortMode);
    EXPECT_EQ(answer.body().LastULong(), 2U);
    EXPECT_TRUE(session.state().GbePortModeFlag);
  }
  {
    SCOPED_TRACE("Steps 2 and 3");
    ExpectAnswered(link.Exchange(session.PressFindTss(LookupSide::Input, fields)), "Get Input Transport Index",
                   OperationId::InputFindTss);
    EXPECT_EQ(session.state().InTransportIndex, 20U);
    EXPECT_EQ(session.grid().inTrans10, u"20");

    ExpectAnswered(link.Exchange(session.PressFindTss(LookupSide::Output, fields)), "Get Output Transport Index",
                   OperationId::OutputFindTss);
    EXPECT_EQ(session.state().OutPort, 0);
    EXPECT_EQ(session.state().OutTransportIndex, 10U);
    EXPECT_EQ(session.grid().outTrans, u"10");
    EXPECT_EQ(session.grid().outTrans10, u"10");
  }
  auto list = [&] {
    ExpectAnswered(link.Exchange(session.PressAlternateSourcesGet()), "Alternate Source Get",
                   OperationId::AlternateSourcesGet);
    return Columns(session);
  };
  const Column main{u"100", u"2", u"2", u"31", u"101"};
  const Column alternate{u"101", u"2", u"3", u"32", u"102"};
  const Column added{u"201", u"1", u"1", u"20", u"1"};
  {
    SCOPED_TRACE("Step 4: the set-up's two sources");
    EXPECT_EQ(list(), (std::vector<Column>{main, alternate}));
    EXPECT_EQ(session.state().AltSourceIds, Ids({100, 101}));
  }
  {
    SCOPED_TRACE("Steps 5 and 6: the input becomes the third source");
    ExpectAnswered(link.Exchange(session.PressAlternateSourcesAdd()), "Alternate Source Add",
                   OperationId::AlternateSourcesAdd);
    EXPECT_EQ(list(), (std::vector<Column>{main, alternate, added}));
    EXPECT_EQ(session.state().AltSourceIds, Ids({100, 101, 201}));
  }
  // The query's answer is checked against the grid: the output row after
  // Step 3 and the listed columns.
  auto query = [&](std::size_t version) {
    const Answer answer = link.Exchange(session.PressOutServiceGet(version, fields));
    ExpectAnswered(answer, "IPS_OutServiceGet", OperationId::OutServiceGet);
    return session.grid().nameRed;
  };
  {
    SCOPED_TRACE("Step 7 and the four query versions: the added source is on air");
    list();
    ExpectAnswered(link.Exchange(session.PressSwitchToAlternateSource(3)), "Switch To Alternate Source",
                   OperationId::SwitchToAlternateSource);
    for (std::size_t version = 1; version <= 4; ++version) {
      SCOPED_TRACE(version);
      EXPECT_EQ(query(version), Red(3));
    }
  }
  {
    SCOPED_TRACE("back to the main source, then delete the alternates");
    list();
    ExpectAnswered(link.Exchange(session.PressSwitchToAlternateSource(1)), "Switch To Alternate Source",
                   OperationId::SwitchToAlternateSource);
    EXPECT_EQ(query(1), Red(1));
    ExpectAnswered(link.Exchange(session.PressAlternateSourcesDelete()), "Alternate Source Delete",
                   OperationId::AlternateSourcesDelete);
    EXPECT_EQ(list(), (std::vector<Column>{main}));
    EXPECT_EQ(session.state().AltSourceIds, Ids({100}));
    EXPECT_EQ(query(2), Red(1));
  }
  ExpectAnswered(link.Exchange(session.PressLogOnOff(1, fields)), "LogOff", OperationId::LogOff);
  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.log();
}

// On a board in port mode 1 the console sends the typed output port less 2
// and checks the reported index plus 1 against the typed port: the two
// numberings must meet.
TEST(InteropTest, OutputOnAPortModeOneBoardPassesTheQueryCheck) {
  SimProcess sim;
  ASSERT_TRUE(sim.port()) << sim.log();
  Session session;
  ConsoleLink link(*sim.port(), session);
  ASSERT_TRUE(link.connected());
  FieldTexts fields = DefaultFields();
  fields.outBoard = fields.outPort = u"2";
  fields.outUDP = u"2000";

  ExpectAnswered(link.Exchange(session.PressLogOnOff(0, fields)), "LogOn", OperationId::LogOn);
  ExpectAnswered(link.Exchange(session.PressGbePortMode(fields)), "GetGePortMode", OperationId::GbePortMode);
  EXPECT_FALSE(session.state().GbePortModeFlag);

  ExpectAnswered(link.Exchange(session.PressFindTss(LookupSide::Output, fields)), "Get Output Transport Index",
                 OperationId::OutputFindTss);
  EXPECT_EQ(session.state().OutPort, 0);
  EXPECT_EQ(session.state().OutTransportIndex, 40U);

  ExpectAnswered(link.Exchange(session.PressAlternateSourcesGet()), "Alternate Source Get",
                 OperationId::AlternateSourcesGet);
  EXPECT_EQ(Columns(session), (std::vector<Column>{{u"200", u"2", u"2", u"31", u"101"}}));

  ExpectAnswered(link.Exchange(session.PressOutServiceGet(4, fields)), "IPS_OutServiceGet",
                 OperationId::OutServiceGet);
  EXPECT_EQ(session.grid().nameRed, Red(1));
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
    Session session;
    ConsoleLink link(*sim.port(), session);
    ASSERT_TRUE(link.connected());

    FieldTexts fields;
    fields.user = std::u16string(user.begin(), user.end());
    fields.password = std::u16string(password.begin(), password.end());
    const Answer answer = link.Exchange(session.PressLogOnOff(0, fields));
    EXPECT_EQ(answer.caption.value_or("(none)"), "LogOn");
    EXPECT_EQ(answer.branch, OperationId::LogOn) << (answer.reports.empty() ? "" : answer.reports.front());
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    const std::string logged = "LogOn reserved 0 user \"" + user + "\" options 256 -> ok";
    EXPECT_NE(sim.log().find(logged), std::string::npos) << sim.log();
  }
}

}  // namespace
}  // namespace vorlane::e2e
