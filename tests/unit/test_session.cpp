// The session core as the window and the command-line client drive it:
// presses and replies in turn, the state and the grid checked together.
#include <gtest/gtest.h>

#include <string>

#include "operations/session.h"
#include "test_op_support.h"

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

TEST(SessionPortMode, TheFlagBelongsToTheBoardItWasReadFor) {
  Session session;
  FieldTexts f = Fields();

  // Before any port mode reply nothing is refused for that reason.
  f.outBoard = u"4";
  EXPECT_EQ(Refused(session.PressFindTss(LookupSide::Output, f)), "");

  f.outBoard = u"3";
  Sent(session.PressGbePortMode(f));
  Apply(session, OperationId::GbePortMode, PortMode(2));
  EXPECT_EQ(session.state().GbePortModeBoard, 3);
  EXPECT_EQ(Refused(session.PressFindTss(LookupSide::Output, f)), "");

  const vorlane::SessionState before = session.state();
  f.outBoard = u"4";
  EXPECT_EQ(Refused(session.PressFindTss(LookupSide::Output, f)), kPortModeOfAnotherBoard);
  optest::ExpectSameState(session.state(), before);
  // The input side has no port mode of its own.
  f.inBoard = u"4";
  EXPECT_EQ(Refused(session.PressFindTss(LookupSide::Input, f)), "");

  // Step 1 for board 4 mends it; the rounded board is what counts.
  Sent(session.PressGbePortMode(f));
  Apply(session, OperationId::GbePortMode, PortMode(1));
  f.outBoard = u"4.2";
  EXPECT_EQ(Refused(session.PressFindTss(LookupSide::Output, f)), "");
  EXPECT_EQ(session.state().OutPort, 0);  // port 2 of a board in port mode 1
}

TEST(SessionPortMode, RepliesAnswerThePressesInOrder) {
  Session session;
  FieldTexts f = Fields();
  for (const char16_t* board : {u"3", u"4"}) {
    f.outBoard = board;
    Sent(session.PressGbePortMode(f));
  }
  Apply(session, OperationId::GbePortMode, PortMode(2));
  EXPECT_EQ(session.state().GbePortModeBoard, 3);
  Apply(session, OperationId::GbePortMode, PortMode(2));
  EXPECT_EQ(session.state().GbePortModeBoard, 4);
  // A refused press asks nothing: the next reply keeps the last board.
  f.outBoard = u"0";
  EXPECT_NE(Refused(session.PressGbePortMode(f)), "");
  Apply(session, OperationId::GbePortMode, PortMode(1));
  EXPECT_EQ(session.state().GbePortModeBoard, 4);
  EXPECT_FALSE(session.state().GbePortModeFlag);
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
