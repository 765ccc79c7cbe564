// The session core as the window and the command-line client drive it:
// presses and replies in turn, the state and the grid checked together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operations/reply_dispatcher.h"
#include "operations/session.h"
#include "test_op_support.h"
#include "test_reply_messages.h"

namespace {

using optest::Hex;
using optest::Refused;
using optest::Sent;
using vorlane::BodyReader;
using vorlane::ByteString;
using vorlane::FieldTexts;
using vorlane::LookupSide;
using vorlane::OperationId;
using vorlane::Session;

FieldTexts Fields() {
  FieldTexts f;
  f.user = f.password = u"quern";
  f.inBoard = f.inPort = f.inPgm = f.outPgm = u"1";
  f.outBoard = u"3";
  f.outPort = u"2";
  f.inIP = f.outIP = u"127.0.0.1";
  f.inUDP = f.outUDP = u"1000";
  return f;
}

// A reply body on its own, big-endian.
void Apply(Session& session, OperationId branch, const ByteString& body) {
  session.ApplyReply(branch, BodyReader(body, 0, false));
}

ByteString PortMode(std::uint32_t mode) {
  ByteString body;
  vorlane::AppendULong(body, mode);
  return body;
}

const std::string kPortModeOfAnotherBoard =
    "The GbE port mode was read for Output Board 3, not for Output Board 4, so the port index would address "
    "another port. Press Step 1 (GetGbePortMode) for Output Board 4 first.";

std::string RefusedPortMode(int refusedBoard, int wanted) {
  return "The device refused Step 1 (GetGbePortMode) for Output Board " + std::to_string(refusedBoard) +
         ", so the port mode of Output Board " + std::to_string(wanted) +
         " is not known and the port index could address another port. Press Step 1 (GetGbePortMode) for "
         "Output Board " + std::to_string(wanted) + " first.";
}

std::string UnreadPortMode(int lostBoard, int wanted) {
  return "Step 1 (GetGbePortMode) for Output Board " + std::to_string(lostBoard) +
         " got no answer the console could read, so the port mode of Output Board " + std::to_string(wanted) +
         " is not known and the port index could address another port. Press Step 1 (GetGbePortMode) for "
         "Output Board " + std::to_string(wanted) + " first.";
}

// Step 1 for a board, written to the device.
void Ask(Session& session, FieldTexts& f, const char16_t* board) {
  f.outBoard = board;
  const vorlane::Outcome outcome = session.PressGbePortMode(f);
  Sent(outcome);
  if (const auto* request = std::get_if<vorlane::Request>(&outcome)) session.RequestSent(*request);
}

// Step 3 for a board and port: the refusal, or "" when it was sent.
std::string Lookup(Session& session, FieldTexts f, const char16_t* board, const char16_t* port) {
  f.outBoard = board;
  f.outPort = port;
  return Refused(session.PressFindTss(LookupSide::Output, f));
}

TEST(SessionPortMode, TheFlagBelongsToTheBoardItWasReadFor) {
  Session session;
  FieldTexts f = Fields();

  // Before any port mode reply nothing is refused for that reason.
  EXPECT_EQ(Lookup(session, f, u"4", u"2"), "");

  Ask(session, f, u"3");
  Apply(session, OperationId::GbePortMode, PortMode(2));
  EXPECT_EQ(session.state().GbePortModeBoard, 3);
  EXPECT_EQ(Lookup(session, f, u"3", u"2"), "");

  const vorlane::SessionValues before = session.state();
  EXPECT_EQ(Lookup(session, f, u"4", u"2"), kPortModeOfAnotherBoard);
  optest::ExpectSameState(session.state(), before);
  // The input side has no port mode of its own.
  f.inBoard = u"4";
  EXPECT_EQ(Refused(session.PressFindTss(LookupSide::Input, f)), "");

  // Step 1 for board 4 mends it; the rounded board is what counts.
  Ask(session, f, u"4");
  Apply(session, OperationId::GbePortMode, PortMode(1));
  EXPECT_EQ(Lookup(session, f, u"4.2", u"2"), "");
  EXPECT_EQ(session.state().OutPort, 0);  // port 2 of a board in port mode 1
}

TEST(SessionPortMode, RepliesAnswerTheRequestsSentInOrder) {
  Session session;
  FieldTexts f = Fields();
  Ask(session, f, u"3");
  Ask(session, f, u"4");
  Apply(session, OperationId::GbePortMode, PortMode(2));
  EXPECT_EQ(session.state().GbePortModeBoard, 3);
  Apply(session, OperationId::GbePortMode, PortMode(2));
  EXPECT_EQ(session.state().GbePortModeBoard, 4);
  // A refused press asks nothing, and a press that was never written asks
  // nothing either: a reply that answers no request changes nothing.
  f.outBoard = u"0";
  EXPECT_NE(Refused(session.PressGbePortMode(f)), "");
  f.outBoard = u"5";
  Sent(session.PressGbePortMode(f));
  Apply(session, OperationId::GbePortMode, PortMode(1));
  EXPECT_EQ(session.state().GbePortModeBoard, 4);
  EXPECT_TRUE(session.state().GbePortModeFlag);
}

// Each row: what happens to the Step 1 requests for board 3 and then 4,
// sent in that order; then the lookups for both boards.
TEST(SessionPortMode, EveryAnswerAndEveryConnectionEventIsCreditedToItsOwnRequest) {
  enum class Event { Mode1ForNext, Mode2ForNext, ExceptionForNext, UnreadableForNext, AnyLost, ConnectionChanged };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::string board3;  // the lookup of board 3, port 3
    std::string board4;  // the lookup of board 4, port 3
    std::int64_t port4;  // the port index sent for board 4 when sent
  };
  const std::string readFor4Not3 =
      "The GbE port mode was read for Output Board 4, not for Output Board 3, so the port index would address "
      "another port. Press Step 1 (GetGbePortMode) for Output Board 3 first.";
  const Case cases[] = {
      {"both answered, board 4 last", {Event::Mode1ForNext, Event::Mode1ForNext}, readFor4Not3, "", 1},
      {"board 3 refused, board 4 read", {Event::ExceptionForNext, Event::Mode1ForNext}, readFor4Not3, "", 1},
      {"board 3 read, board 4 refused", {Event::Mode2ForNext, Event::ExceptionForNext}, RefusedPortMode(4, 3),
       RefusedPortMode(4, 4), 0},
      {"board 3 read, then the connection ends", {Event::Mode2ForNext, Event::ConnectionChanged}, "",
       kPortModeOfAnotherBoard, 0},
      {"the connection ends before any answer (after a reset: the default holds)", {Event::ConnectionChanged},
       "", "", 1},
      {"a late answer after the connection ended is no answer",
       {Event::ConnectionChanged, Event::Mode2ForNext, Event::Mode2ForNext}, "", "", 1},
      {"board 3 unreadable, board 4 read", {Event::UnreadableForNext, Event::Mode1ForNext}, readFor4Not3, "", 1},
      {"board 3 read, board 4 unreadable", {Event::Mode2ForNext, Event::UnreadableForNext}, UnreadPortMode(4, 3),
       UnreadPortMode(4, 4), 0},
      {"both lost at once: a later mode answers neither", {Event::AnyLost, Event::Mode1ForNext}, UnreadPortMode(4, 3),
       UnreadPortMode(4, 4), 0},
      {"board 3 read, then board 4 lost with whatever waited", {Event::Mode2ForNext, Event::AnyLost, Event::Mode1ForNext},
       UnreadPortMode(4, 3), UnreadPortMode(4, 4), 0},
      {"lost after a reset (nothing waits): the default holds",
       {Event::ConnectionChanged, Event::AnyLost}, "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    FieldTexts f = Fields();
    Ask(session, f, u"3");
    Ask(session, f, u"4");
    for (const Event event : c.events) {
      switch (event) {
        case Event::Mode1ForNext: Apply(session, OperationId::GbePortMode, PortMode(1)); break;
        case Event::Mode2ForNext: Apply(session, OperationId::GbePortMode, PortMode(2)); break;
        case Event::ExceptionForNext: session.ApplyRefusal(OperationId::GbePortMode); break;
        case Event::UnreadableForNext: session.ApplyNoAnswer({.operation = OperationId::GbePortMode}); break;
        case Event::AnyLost: session.ApplyNoAnswer({}); break;
        case Event::ConnectionChanged: session.ConnectionChanged(); break;
      }
    }
    EXPECT_TRUE(session.state().GbePortModeBoardsAsked.empty() || c.events.size() < 2);
    EXPECT_EQ(Lookup(session, f, u"3", u"3"), c.board3);
    EXPECT_EQ(Lookup(session, f, u"4", u"3"), c.board4);
    if (c.board4.empty()) {
      EXPECT_EQ(session.state().OutPort, c.port4);
    }
  }
}

// The session behind the dispatcher, wired as the window, vorlanectl and
// the interop test wire them.
struct Wired {
  Session session;
  std::vector<std::string> boxes;
  vorlane::ReplyDispatcher dispatcher{vorlane::ReplySink{
      .setCaption = nullptr,
      .runBranch =
          [this](OperationId operation, const BodyReader& body) {
            const vorlane::ReplyEffect effect = session.ApplyReply(operation, body);
            if (effect.message) boxes.push_back(effect.message->text);
          },
      .noAnswer = [this](const vorlane::NoAnswer& noAnswer) { session.ApplyNoAnswer(noAnswer); },
      .showPane = nullptr,
      .report = [this](const vorlane::OperatorMessage& message) { boxes.push_back(message.text); },
      .setRequestId = nullptr,
  }};
};

// Step 1 for board 3, then for board 4, are waiting; one message arrives,
// then a port mode reply of mode 1. Whatever the message is, the mode must
// not be credited to a board it does not answer: a Step 3 on board 3 may
// go out (with index port - 2) only when board 3 really read mode 1.
TEST(SessionPortMode, EveryKindOfMessageTakesItsTurnAmongTheWaitingStep1s) {
  using namespace reply_test;
  using vorlane::PortModeAnswer;
  auto portMode = [](ByteString body, bool littleEndian = false, std::uint8_t minor = 1, std::uint32_t status = 0) {
    Reply r;
    r.id = vorlane::kGbePortModeId;
    r.status = status;
    r.body = std::move(body);
    r.header.littleEndian = littleEndian;
    r.header.minor = minor;
    return MakeReply(r);
  };
  Reply fragmented;
  fragmented.id = vorlane::kGbePortModeId;
  fragmented.body = {1, 0};
  fragmented.header.littleEndian = true;
  fragmented.header.extraFlags = 0x02;
  Message piece;
  piece.type = 7;
  Message cutFragment;
  cutFragment.extraFlags = 0x02;
  Cdr idOnly = Payload(false);
  idOnly.ULong(0).ULong(IdNumber(vorlane::kGbePortModeId));
  Message bare;
  auto typed = [](std::uint8_t type) {
    Message m;
    m.type = type;
    return Frame(m, {});
  };
  const ByteString oversized = {'G', 'I', 'O', 'P', 1, 1, 0, 1, 0x00, 0x10, 0x00, 0x00};
  const ByteString refusal = Cdr(false).String("IDL:DUV/Refused:1.0").bytes();

  struct Case {
    const char* name;
    ByteString message;
    std::vector<std::int64_t> waiting;     // the Step 1 boards still waiting after it
    std::optional<std::int64_t> credited;  // GbePortModeBoard after it
    PortModeAnswer answer;                 // and how it was answered
    std::size_t boxes;                     // boxes it raised
    bool board3Sent;                       // Step 3 on board 3 goes out after the mode 1 reply
  };
  const PortModeAnswer read = PortModeAnswer::Read;
  const PortModeAnswer refused = PortModeAnswer::Refused;
  const PortModeAnswer unreadable = PortModeAnswer::Unreadable;
  const Case cases[] = {
      // Answers with a mode: board 3's.
      {"mode 2", portMode({0, 0, 0, 2}), {4}, 3, read, 0, false},
      {"mode 2, little-endian", portMode({2, 0, 0, 0}, true), {4}, 3, read, 0, false},
      {"mode 1 in a 2-byte body", portMode({0, 1}), {4}, 3, read, 0, false},
      // Answers without a mode: board 3 unknown, board 4 takes the mode.
      {"exception reply", portMode(refusal, false, 1, 1), {4}, 3, refused, 1, false},
      {"system exception, little-endian", portMode({}, true, 1, 2), {4}, 3, refused, 1, false},
      {"empty body", portMode({}), {4}, 3, unreadable, 1, false},
      {"empty body, little-endian", portMode({}, true), {4}, 3, unreadable, 1, false},
      {"fragmented reply", MakeReply(fragmented), {4}, 3, unreadable, 1, false},
      {"header cut after the request id", Frame(bare, PayloadOf(idOnly)), {4}, 3, unreadable, 1, false},
      // Whose answer cannot be told: both unknown, the mode answers neither.
      {"fragmented reply cut before its request id", Frame(cutFragment, {0, 0, 0, 0}), {}, 4, unreadable, 1, false},
      {"a Fragment continuing nothing", Frame(piece, {0, 0, 0, 1}), {}, 4, unreadable, 1, false},
      {"header cut before the request id", Frame(bare, {0, 0, 0, 0}), {}, 4, unreadable, 1, false},
      {"MessageError", typed(6), {}, 4, unreadable, 1, false},
      {"CloseConnection", typed(5), {}, 4, unreadable, 1, false},
      {"GIOP 1.0 reply", portMode({0, 0, 0, 1}, false, 0), {}, 4, unreadable, 0, false},
      {"GIOP 1.2 reply", portMode({0, 0, 0, 1}, false, 2), {}, 4, unreadable, 0, false},
      {"GIOP 1.3 reply", portMode({0, 0, 0, 1}, false, 3), {}, 4, unreadable, 0, false},
      {"a message above the size cap", oversized, {}, 4, unreadable, 1, false},
      // Answers no Step 1: the mode is board 3's.
      {"bytes that are not GIOP", vorlane::BytesOf("noise"), {3, 4}, std::nullopt, read, 0, true},
      {"a reply of another operation", SimpleReply(vorlane::kLogOffId), {3, 4}, std::nullopt, read, 0, true},
      {"a reply to an unknown request id", SimpleReply({0, 0, 0, 9}, {0, 0, 0, 2}), {3, 4}, std::nullopt, read, 0,
       true},
      {"a LocateReply", typed(4), {3, 4}, std::nullopt, read, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wired wired;
    FieldTexts f = Fields();
    Ask(wired.session, f, u"3");
    Ask(wired.session, f, u"4");
    wired.dispatcher.Feed(c.message);
    const vorlane::SessionValues& state = wired.session.state();
    EXPECT_EQ(std::vector<std::int64_t>(state.GbePortModeBoardsAsked.begin(), state.GbePortModeBoardsAsked.end()),
              c.waiting);
    EXPECT_EQ(state.GbePortModeBoard, c.credited);
    if (c.credited) {
      EXPECT_EQ(state.GbePortModeAnswer, c.answer);
    }
    EXPECT_EQ(wired.boxes.size(), c.boxes);

    wired.dispatcher.Feed(portMode({0, 0, 0, 1}));
    const std::string board3 = Lookup(wired.session, f, u"3", u"3");
    EXPECT_EQ(board3.empty(), c.board3Sent) << board3;
    if (board3.empty()) {
      EXPECT_EQ(state.OutPort, 1);
    }
    if (c.waiting.empty()) {
      // Nothing was left to answer: the mode changed nothing.
      EXPECT_EQ(state.GbePortModeBoard, c.credited);
      EXPECT_EQ(Lookup(wired.session, f, u"4", u"3"), UnreadPortMode(4, 4));
    } else {
      EXPECT_EQ(state.GbePortModeBoard, c.waiting.front());
      EXPECT_EQ(state.GbePortModeAnswer, read);
      EXPECT_FALSE(state.GbePortModeFlag);
    }
  }
}

// A Fragment takes no turn while it continues a fragmented message, which
// took its own; after a reset it continues nothing, and may be any answer.
TEST(SessionPortMode, AFragmentContinuesOnlyAMessageOfItsOwnConnection) {
  using namespace reply_test;
  Reply start;
  start.id = vorlane::kLogOffId;
  start.header.extraFlags = 0x02;
  Message piece;
  piece.type = 7;
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "after a reset" : "on one connection");
    Wired wired;
    FieldTexts f = Fields();
    wired.dispatcher.Feed(MakeReply(start));
    if (reset) {
      wired.dispatcher.Reset();
      wired.session.ConnectionChanged();
    }
    Ask(wired.session, f, u"3");
    Ask(wired.session, f, u"4");
    wired.dispatcher.Feed(Frame(piece, {0, 0, 0, 1}));
    wired.dispatcher.Feed(SimpleReply(vorlane::kGbePortModeId, {0, 0, 0, 1}));
    const vorlane::SessionValues& state = wired.session.state();
    if (reset) {
      EXPECT_TRUE(state.GbePortModeBoardsAsked.empty());
      EXPECT_EQ(Lookup(wired.session, f, u"4", u"3"), UnreadPortMode(4, 4));
    } else {
      EXPECT_EQ(state.GbePortModeBoardsAsked.size(), 1u);
      EXPECT_EQ(Lookup(wired.session, f, u"3", u"3"), "");
      EXPECT_EQ(state.OutPort, 1);
    }
  }
}

TEST(SessionPortMode, TheBoardIsCheckedBeforeThePort) {
  Session session;
  FieldTexts f = Fields();
  Ask(session, f, u"3");
  Apply(session, OperationId::GbePortMode, PortMode(1));
  // Port 1 is refused on board 3 in mode 1, but board 4 was never read.
  EXPECT_EQ(Lookup(session, f, u"4", u"1"), kPortModeOfAnotherBoard);
  EXPECT_NE(Lookup(session, f, u"3", u"1").find("Output Port 1 carries no outputs"), std::string::npos);
}

TEST(SessionLookup, AnIpThatIsNotDottedIpv4IsRefusedNotRepaired) {
  struct Case {
    const char16_t* ip;
    std::string refusal;  // "" when sent
  };
  const std::string tail =
      "\" is not an IPv4 address: it needs four whole numbers from 0 to 255 separated by dots, such as "
      "192.168.0.10.";
  const Case cases[] = {
      {u"300.1.1.1", "Output IP \"300.1.1.1" + tail},
      {u"1.2.3", "Output IP \"1.2.3" + tail},
      {u"1.2.3.4.5", "Output IP \"1.2.3.4.5" + tail},
      {u"1.2.3.x", "Output IP \"1.2.3.x" + tail},
      {u"1.2..4", "Output IP \"1.2..4" + tail},
      {u"1.2.3.-4", "Output IP \"1.2.3.-4" + tail},
      {u"1.2.3.4.", "Output IP \"1.2.3.4." + tail},
      {u"1.5.2.3e0", "Output IP \"1.5.2.3e0" + tail},
      {u"1.2.3.256", "Output IP \"1.2.3.256" + tail},
      {u"256.0.0.0", "Output IP \"256.0.0.0" + tail},
      {u"255.255.255.255", ""},
      {u"0.0.0.0", ""},
      {u" 10.0.0.1 ", ""},
      {u"010.000.1 . 255", ""},
      {u"0000255.0.0.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip, c.ip + std::char_traits<char16_t>::length(c.ip)));
    Session session;
    FieldTexts f = Fields();
    f.outIP = c.ip;
    EXPECT_EQ(Refused(session.PressFindTss(LookupSide::Output, f)), c.refusal);
  }
  // The input side names its own field; a valid address pads as before.
  Session session;
  FieldTexts f = Fields();
  f.inIP = u"1.2.3";
  EXPECT_EQ(Refused(session.PressFindTss(LookupSide::Input, f)), "Input IP \"1.2.3" + tail);
  f.inIP = u" 7 . 42 .1.2";
  const ByteString sent = Sent(session.PressFindTss(LookupSide::Input, f));
  const std::string text(sent.begin(), sent.end());
  EXPECT_NE(text.find("007.042.001.002"), std::string::npos);
}

ByteString ListReply(std::uint32_t count) {
  ByteString body;
  vorlane::AppendULong(body, count);
  for (std::uint32_t i = 1; i <= count; ++i) {
    vorlane::AppendUShort(body, 2);
    vorlane::AppendUShort(body, static_cast<std::uint16_t>(i));
    vorlane::AppendULong(body, 30 + i);
    vorlane::AppendULong(body, 100 + i);
    vorlane::AppendULong(body, 200 + i);
  }
  return body;
}

TEST(SessionSourceList, TheGridAndTheStoredIdentifiersAlwaysAgree) {
  Session session;
  Apply(session, OperationId::AlternateSourcesGet, ListReply(3));
  ASSERT_EQ(session.grid().columns[2].id, u"203");
  // A late, shorter list: the columns beyond its records empty, their slots none.
  Apply(session, OperationId::AlternateSourcesGet, ListReply(1));
  EXPECT_EQ(session.grid().columns[0].id, u"201");
  for (std::size_t column = 1; column < 4; ++column) {
    EXPECT_EQ(session.grid().columns[column], vorlane::SourceColumnTexts{}) << column;
    EXPECT_FALSE(session.state().AltSourceIds[column + 1]) << column;
  }
  // Their switch buttons refuse for the right reason, the first one sends.
  session.stateForTesting().OutTransportIndex = 5;
  EXPECT_EQ(Refused(session.PressSwitchToAlternateSource(2)),
            "No valid input alternate source ID.  Please use Alternate Source Get first");
  EXPECT_EQ(Refused(session.PressSwitchToAlternateSource(1)), "");
}

TEST(SessionReplies, ATransportIndexFillsItsLabelsAndTheOutputCheckReadsThem) {
  Session session;
  const FieldTexts f = Fields();
  Sent(session.PressFindTss(LookupSide::Output, f));
  EXPECT_EQ(session.grid().outBoard, u"3");
  EXPECT_EQ(session.grid().outPort, u"2");
  Apply(session, OperationId::OutputFindTss, Hex("00 00 00 0A"));
  EXPECT_EQ(session.grid().outTrans, u"10");
  EXPECT_EQ(session.grid().outTrans10, u"10");
  EXPECT_EQ(session.state().OutTransportIndex, 10u);

  // A new press of the same side forgets the index it showed.
  Sent(session.PressFindTss(LookupSide::Output, f));
  EXPECT_EQ(session.grid().outTrans, u"");
  EXPECT_FALSE(session.state().OutTransportIndex);
}

}  // namespace
