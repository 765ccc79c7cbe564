/*
 * Tests ReplyDispatcher, which takes device bytes through Feed, or through Append and a later
 * Handle, splits them into GIOP messages and reports each one through the callbacks of a
 * ReplySink: a caption, the branch for a known request id, a no-answer notice, an operator report,
 * and a pane of the raw bytes. Recorder turns each callback into a line of text so that whole
 * sequences can be compared, and it marks any callback entered inside another. The tests cover
 * every message kind and reply status, replies split or merged across reads, junk and oversized
 * headers, fragments, the handling budget, the buffering bound, Reset, and data fed or a reset
 * made from inside a callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "operations/reply_dispatcher.h"
#include "test_reply_messages.h"

using vorlane::BodyReader;
using vorlane::ByteString;
using vorlane::ByteView;
using vorlane::OperationId;
using vorlane::ReplyDispatcher;
using namespace reply_test;
using vorlane::BytesOf;

namespace {

// Upper-case byte pairs joined by single spaces, for example 2A 00, so panes and branch bodies
// read plainly in a failing comparison.
std::string Hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// The events a window would see, as comparable text.
std::string Caption(std::string_view caption) { return "caption " + std::string(caption); }
// Records the operation as its integer value together with the byte order, so a branch handed the
// wrong order fails the comparison.
std::string Branch(OperationId branch, const ByteString& body, bool littleEndian = false) {
  return "branch " + std::to_string(static_cast<int>(branch)) + (littleEndian ? " LE" : " BE") +
         " [" + Hex(body) + "]";
}
std::string Pane(ByteView bytes) { return "pane [" + Hex(bytes) + "]"; }
// No answer: for the request of `branch`, or for any waiting request.
std::string NoAnswerTo(OperationId branch, bool refused = false) {
  return "no answer to " + std::to_string(static_cast<int>(branch)) + (refused ? " (refused)" : "");
}
const std::string kNoAnswerToAny = "no answer to any";
// Only for reports titled Error; the sink itself records whatever title arrives.
std::string Report(std::string_view text) { return "report Error: " + std::string(text); }

using Events = std::vector<std::string>;

// Records every callback and checks that none is entered inside another.
struct Recorder {
  Events events;
  int depth = 0;
  bool nested = false;
  // Optional hooks run inside the branch or report callback, letting a test feed data or reset the
  // dispatcher while a callback is active.
  std::function<void(OperationId)> duringBranch;
  std::function<void()> duringReport;

  // Raises depth on entry and lowers it on exit; entering while depth is already 1 sets nested for
  // good, and TearDown then fails.
  struct Enter {
    Recorder& r;
    explicit Enter(Recorder& recorder) : r(recorder) {
      if (++r.depth > 1) r.nested = true;
    }
    ~Enter() { --r.depth; }
  };

  // Every lambda captures this, so the Recorder must outlive the dispatcher that holds the sink;
  // DispatcherTest declares recorder first, so it is built before the dispatcher and destroyed
  // after it.
  vorlane::ReplySink Sink() {
    vorlane::ReplySink sink;
    sink.setCaption = [this](std::string_view caption) {
      Enter enter(*this);
      events.push_back(Caption(caption));
    };
    sink.runBranch = [this](OperationId branch, const BodyReader& body) {
      Enter enter(*this);
      events.push_back(Branch(branch, ByteString(body.body().begin(), body.body().end()),
                              body.littleEndian()));
      // The hook runs after the branch's own event is recorded, so anything it causes is listed
      // later.
      if (duringBranch) duringBranch(branch);
    };
    sink.noAnswer = [this](const vorlane::NoAnswer& noAnswer) {
      Enter enter(*this);
      events.push_back(noAnswer.operation ? NoAnswerTo(*noAnswer.operation, noAnswer.refused) : kNoAnswerToAny);
    };
    sink.showPane = [this](ByteView bytes) {
      Enter enter(*this);
      events.push_back(Pane(bytes));
    };
    sink.report = [this](const vorlane::OperatorMessage& message) {
      const std::string_view title = message.title;
      const std::string_view text = message.text;
      Enter enter(*this);
      events.push_back("report " + std::string(title) + ": " + std::string(text));
      if (duringReport) duringReport();
    };
    return sink;
  }
};

class DispatcherTest : public testing::Test {
 protected:
  void TearDown() override { EXPECT_FALSE(recorder.nested) << "a callback ran inside another"; }
  // Returns the events so far and clears them, so each check sees only what the last step caused.
  Events Take() { return std::exchange(recorder.events, {}); }

  Recorder recorder;
  ReplyDispatcher dispatcher{recorder.Sink()};
};

// Events of a NO_EXCEPTION reply with a known id, big-endian.
Events Handled(std::string_view caption, OperationId branch, const ByteString& message, std::size_t bodyOffset = 24) {
  return {Caption(caption), Branch(branch, ByteString(message.begin() + static_cast<std::ptrdiff_t>(bodyOffset), message.end())),
          Pane(message)};
}

Events Join(std::initializer_list<Events> parts) {
  Events out;
  for (const Events& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const ByteString kLogOff = SimpleReply(vorlane::kLogOffId);
const ByteString kPortMode = SimpleReply(vorlane::kGbePortModeId, {0, 0, 0, 1});
const ByteString kSwitch = SimpleReply(vorlane::kSwitchToAlternateSourceId, {9, 9, 9, 9, 9, 9, 9, 9});

// Status follows GIOP: 0 is NO_EXCEPTION, 1 USER_EXCEPTION, 2 SYSTEM_EXCEPTION and 3
// LOCATION_FORWARD, matching the reports expected below.
Reply ReplyWith(vorlane::RequestId id, std::uint32_t status, ByteString body = {}) {
  Reply r;
  r.id = id;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A header-only message of the given type, with minor version 1 unless told otherwise.
ByteString Bare(std::uint8_t type, std::uint8_t minor = 1) {
  Message m;
  m.type = type;
  m.minor = minor;
  return Frame(m, {});
}

struct MessageCase {
  const char* name;
  ByteString message;
  Events expected;  // the pane of the whole message is appended to these
};

TEST_F(DispatcherTest, EachKindOfMessage) {
  Reply littleEndian = ReplyWith(vorlane::kOutputFindTssId, 0, {0x2A, 0, 0, 0});
  littleEndian.header.littleEndian = true;
  Reply withContexts = ReplyWith(vorlane::kAlternateSourcesGetId, 0, {0, 0, 0, 0});
  // Two service contexts come before the request id; the branch must still receive the body after
  // them.
  withContexts.contexts = {{1, {0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 9}}, {0x4F4D0000, {1, 2, 3}}};
  Reply version12 = ReplyWith(vorlane::kLogOffId, 0);
  version12.header.minor = 2;
  Reply version10 = ReplyWith(vorlane::kLogOffId, 0);
  version10.header.minor = 0;
  Reply moreFragments = ReplyWith(vorlane::kLogOffId, 0, {1, 2, 3, 4});
  // 0x02 sets the more-fragments flag of the header.
  moreFragments.header.extraFlags = 0x02;
  Reply fragmentedPortMode = ReplyWith(vorlane::kGbePortModeId, 0, {0, 0});
  fragmentedPortMode.header.extraFlags = 0x02;
  fragmentedPortMode.header.littleEndian = true;
  Reply fragmentedUnknownId = ReplyWith({0, 0, 0, 9}, 0);
  fragmentedUnknownId.header.extraFlags = 0x02;
  Message fragmentedCutHeader;
  fragmentedCutHeader.extraFlags = 0x02;
  Reply version13 = ReplyWith(vorlane::kGbePortModeId, 0, {0, 0, 0, 1});
  version13.header.minor = 3;
  Reply version1255 = ReplyWith(vorlane::kGbePortModeId, 0, {0, 0, 0, 1});
  version1255.header.minor = 255;
  // A little-endian payload that ends right after the request id, with no reply status: 12 + 8 =
  // 20 bytes in all.
  Cdr idOnly = Payload(true);
  idOnly.ULong(0).ULong(IdNumber(vorlane::kGbePortModeId));
  Message littleEndianReply;
  littleEndianReply.littleEndian = true;
  Cdr lyingCount = Payload(false);
  // A context count of 0x7FFFFFFF that the 20-byte payload cannot hold, making a 32-byte message.
  lyingCount.ULong(0x7FFFFFFF).ULong(1).ULong(0).ULong(2).ULong(0);
  const ByteString lyingContexts = Frame(Message{}, PayloadOf(lyingCount));

  // Shared report text for every fragment case.
  const std::string fragment =
      Report("The device sent a fragmented message, which the console does not support; it was not decoded.");
  // Known ids give a caption then a branch, while an unknown id gets only the Else caption, even
  // with an exception status. For a version other than 1.1 no request id is read: its replies,
  // CloseConnection, MessageError and Fragment give only a notice to any request and no report.
  // LocateReply, Request and unknown types give nothing but the pane. A fragmented reply names its
  // request when the id can be read and gives only the report when the id is unknown.
  const MessageCase cases[] = {
      {"24-byte reply", kLogOff, {Caption("LogOff"), Branch(OperationId::LogOff, {})}},
      {"24-byte reply hands an empty body", SimpleReply(vorlane::kInputFindTssId),
       {Caption("Get Input Transport Index"), Branch(OperationId::InputFindTss, {})}},
      {"unknown id", SimpleReply({0, 0, 0, 9}, {1, 2, 3, 4}), {Caption("Else")}},
      {"unknown id carrying an exception", MakeReply(ReplyWith({0, 0, 0, 9}, 2)), {Caption("Else")}},
      {"little-endian reply", MakeReply(littleEndian),
       {Caption("Get Output Transport Index"), Branch(OperationId::OutputFindTss, {0x2A, 0, 0, 0}, true)}},
      {"service contexts", MakeReply(withContexts),
       {Caption("Alternate Source Get"), Branch(OperationId::AlternateSourcesGet, {0, 0, 0, 0})}},
      // Another version's request id is not read: it may answer anything.
      {"version 1.2", MakeReply(version12), {kNoAnswerToAny}},
      {"version 1.0", MakeReply(version10), {kNoAnswerToAny}},
      {"version 1.3 port mode reply", MakeReply(version13), {kNoAnswerToAny}},
      {"version 1.255 port mode reply", MakeReply(version1255), {kNoAnswerToAny}},
      {"version 1.2 CloseConnection", Bare(5, 2), {kNoAnswerToAny}},
      {"version 1.0 MessageError", Bare(6, 0), {kNoAnswerToAny}},
      {"version 1.2 Fragment", Bare(7, 2), {kNoAnswerToAny}},
      {"version 1.2 LocateReply", Bare(4, 2), {}},
      {"version 1.2 Request", Bare(0, 2), {}},
      {"CloseConnection", Bare(5), {kNoAnswerToAny, Report("The device is closing the connection (GIOP CloseConnection): it has ended the session. Press "
                     "Connect to start a new one.")}},
      {"MessageError", Bare(6),
       {kNoAnswerToAny,
        Report("The device reports that a message from the console was malformed (GIOP MessageError).")}},
      {"Fragment message", Bare(7), {kNoAnswerToAny, fragment}},
      {"reply with more fragments to come", MakeReply(moreFragments), {NoAnswerTo(OperationId::LogOff), fragment}},
      {"port mode reply with more fragments to come, little-endian", MakeReply(fragmentedPortMode),
       {NoAnswerTo(OperationId::GbePortMode), fragment}},
      {"fragmented reply to an unknown id", MakeReply(fragmentedUnknownId), {fragment}},
      {"fragmented reply whose first piece ends before the request id", Frame(fragmentedCutHeader, {0, 0, 0, 0}),
       {kNoAnswerToAny, fragment}},
      {"LocateReply", Bare(4), {}},
      {"Request from the device", Bare(0), {}},
      {"unknown message type", Bare(0x42), {}},
      {"reply header cut short", Bare(1),
       {kNoAnswerToAny,
        Report("A reply from the device is malformed: its header runs past the end of the message (12 "
               "bytes). It was not decoded.")}},
      {"reply header cut after the request id, little-endian", Frame(littleEndianReply, PayloadOf(idOnly)),
       {NoAnswerTo(OperationId::GbePortMode),
        Report("A reply from the device is malformed: its header runs past the end of the message (20 "
               "bytes). It was not decoded.")}},
      {"context count the message cannot hold", lyingContexts,
       {kNoAnswerToAny,
        Report("A reply from the device is malformed: its header runs past the end of the message (32 "
               "bytes). It was not decoded.")}},
  };
  // Each case runs on the same dispatcher, so a case that left bytes buffered would disturb the
  // next one.
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    dispatcher.Feed(c.message);
    Events expected = c.expected;
    expected.push_back(Pane(c.message));
    EXPECT_EQ(Take(), expected);
  }
}

TEST_F(DispatcherTest, RefusalsSetTheCaptionAndReportInsteadOfRunningTheBranch) {
  Cdr systemBody(true);
  // Minor code 0x4F4D0009 and completion status 1, which the report shows as 1330446345
  // (0x4F4D0009) and COMPLETED_NO.
  systemBody.String("IDL:omg.org/CORBA/BAD_PARAM:1.0").ULong(0x4F4D0009).ULong(1);
  Reply system = ReplyWith(vorlane::kAlternateSourcesGetId, 2, systemBody.bytes());
  system.header.littleEndian = true;
  system.contexts = {{1, {1, 2, 3, 4, 5}}};

  Reply reasoned = ReplyWith(vorlane::kInputFindTssId, 1,
                             Cdr(true).String("IDL:DUV/UnknownService:1.0").String("no service with program 1\x07").bytes());
  reasoned.header.littleEndian = true;

  Cdr forward(false);  // an object reference: type id, then its profiles
  forward.String("IDL:DUV/DeviceControl:1.0").ULong(1).ULong(0).ULong(4).ULong(0);

  // Each refusal gives a caption, a refused notice, a report and then the pane, never a branch. A
  // reason is shown only when the first member reads as a non-blank string: 3 is not taken as one,
  // and 1 is read as a one-byte string whose only byte is the zero that begins the big-endian 7,
  // which leaves the reason empty and unshown. Fields that are absent show as (missing), and
  // unprintable bytes and backslashes are escaped.
  const MessageCase cases[] = {
      {"user exception", MakeReply(ReplyWith(vorlane::kLogOnId, 1, Cdr(false).String("IDL:DUV/AccessDenied:1.0").bytes())),
       {Caption("LogOn"), NoAnswerTo(OperationId::LogOn, true),
        Report("The device refused \"LogOn\" with a user exception.\nRepository id: IDL:DUV/AccessDenied:1.0")}},
      {"user exception with a reason, little-endian",
       MakeReply(reasoned),
       {Caption("Get Input Transport Index"), NoAnswerTo(OperationId::InputFindTss, true),
        Report("The device refused \"Get Input Transport Index\" with a user exception.\n"
               "Repository id: IDL:DUV/UnknownService:1.0\nReason given by the device: no service with program 1\\x07")}},
      {"user exception whose member is a number, not a reason",
       MakeReply(ReplyWith(vorlane::kSwitchToAlternateSourceId, 1,
                           Cdr(false).String("IDL:DUV/UnknownSource:1.0").ULong(3).bytes())),
       {Caption("Switch To Alternate Source"), NoAnswerTo(OperationId::SwitchToAlternateSource, true),
        Report("The device refused \"Switch To Alternate Source\" with a user exception.\n"
               "Repository id: IDL:DUV/UnknownSource:1.0")}},
      {"user exception whose first member is the number 1, read as an empty string",
       MakeReply(ReplyWith(vorlane::kSwitchToAlternateSourceId, 1,
                           Cdr(false).String("IDL:DUV/NotMainSource:1.0").ULong(1).ULong(7).bytes())),
       {Caption("Switch To Alternate Source"), NoAnswerTo(OperationId::SwitchToAlternateSource, true),
        Report("The device refused \"Switch To Alternate Source\" with a user exception.\n"
               "Repository id: IDL:DUV/NotMainSource:1.0")}},
      {"user exception whose reason is only blanks",
       MakeReply(ReplyWith(vorlane::kLogOnId, 1, Cdr(false).String("IDL:DUV/AccessDenied:1.0").String("  ").bytes())),
       {Caption("LogOn"), NoAnswerTo(OperationId::LogOn, true),
        Report("The device refused \"LogOn\" with a user exception.\nRepository id: IDL:DUV/AccessDenied:1.0")}},
      {"user exception whose reason is one character",
       MakeReply(ReplyWith(vorlane::kLogOnId, 1, Cdr(false).String("IDL:DUV/AccessDenied:1.0").String("x").bytes())),
       {Caption("LogOn"), NoAnswerTo(OperationId::LogOn, true),
        Report("The device refused \"LogOn\" with a user exception.\nRepository id: IDL:DUV/AccessDenied:1.0\n"
               "Reason given by the device: x")}},
      {"system exception, little-endian, after a service context", MakeReply(system),
       {Caption("Alternate Source Get"), NoAnswerTo(OperationId::AlternateSourcesGet, true),
        Report("The device refused \"Alternate Source Get\" with a system exception.\n"
               "Repository id: IDL:omg.org/CORBA/BAD_PARAM:1.0\n"
               "Minor code: 1330446345 (0x4F4D0009)\nCompletion status: COMPLETED_NO")}},
      {"system exception cut short",
       MakeReply(ReplyWith(vorlane::kSwitchToAlternateSourceId, 2, Cdr(false).String("IDL:omg.org/CORBA/UNKNOWN:1.0").bytes())),
       {Caption("Switch To Alternate Source"), NoAnswerTo(OperationId::SwitchToAlternateSource, true),
        Report("The device refused \"Switch To Alternate Source\" with a system exception.\n"
               "Repository id: IDL:omg.org/CORBA/UNKNOWN:1.0\nMinor code: (missing)\nCompletion status: (missing)")}},
      {"exception with an empty body", MakeReply(ReplyWith(vorlane::kAlternateSourcesAddId, 1)),
       {Caption("Alternate Source Add"), NoAnswerTo(OperationId::AlternateSourcesAdd, true),
        Report("The device refused \"Alternate Source Add\" with a user exception.\nRepository id: (missing)")}},
      {"repository id with unprintable bytes",
       MakeReply(ReplyWith(vorlane::kLogOnId, 1, Cdr(false).String(std::string("IDL:\x01\\\xE9", 7)).bytes())),
       {Caption("LogOn"), NoAnswerTo(OperationId::LogOn, true),
        Report("The device refused \"LogOn\" with a user exception.\nRepository id: IDL:\\x01\\\\\\xE9")}},
      {"location forward", MakeReply(ReplyWith(vorlane::kLogOffId, 3, forward.bytes())),
       {Caption("LogOff"), NoAnswerTo(OperationId::LogOff, true),
        Report("The device forwarded \"LogOff\" to another object (location forward), which the console does "
               "not follow; the reply was not decoded.\nRepository id: IDL:DUV/DeviceControl:1.0")}},
      {"status unknown to GIOP 1.1", MakeReply(ReplyWith(vorlane::kLogOffId, 7, {0, 0, 0, 0})),
       {Caption("LogOff"), NoAnswerTo(OperationId::LogOff, true),
        Report("The device answered \"LogOff\" with reply status 7, which the console does not know; the reply "
               "was not decoded.")}},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    dispatcher.Feed(c.message);
    Events expected = c.expected;
    expected.push_back(Pane(c.message));
    EXPECT_EQ(Take(), expected);
  }
}

TEST_F(DispatcherTest, AFragmentedReplyIsReportedOnceAndNeverDecoded) {
  Reply first = ReplyWith(vorlane::kAlternateSourcesGetId, 0, {0, 0, 0, 4});
  first.header.extraFlags = 0x02;
  Message piece;
  // A three-piece message: a reply with the more-fragments flag, then a Fragment (type 7) still
  // flagged, then one without the flag that ends the series.
  piece.type = 7;
  piece.extraFlags = 0x02;
  const ByteString middle = Frame(piece, {1, 2, 3, 4});
  piece.extraFlags = 0;
  const ByteString last = Frame(piece, {5, 6, 7, 8});
  const ByteString start = MakeReply(first);

  dispatcher.Feed(Concat({start, middle, last}));
  // One notice and one report cover the whole series, while each piece still gets its own pane.
  EXPECT_EQ(Take(), (Events{NoAnswerTo(OperationId::AlternateSourcesGet),
                            Report("The device sent a fragmented message, which the console does not support; it "
                                   "was not decoded."),
                            Pane(start), Pane(middle), Pane(last)}));

  // A piece with no start before it is reported on its own, and may be
  // what any waiting request was answered with.
  dispatcher.Feed(last);
  // A notice to any request, the report, and a pane.
  EXPECT_EQ(Take().size(), 3u);

  // After a reset (a new connection), a piece that follows a fragmented
  // start of the old connection is no continuation of it: reported.
  dispatcher.Feed(Concat({start, middle}));
  // The events of this partial feed and of the Reset are discarded unchecked.
  Take();
  dispatcher.Reset();
  Take();
  dispatcher.Feed(middle);
  EXPECT_EQ(Take(), (Events{kNoAnswerToAny,
                            Report("The device sent a fragmented message, which the console does not support; it "
                                   "was not decoded."),
                            Pane(middle)}));
}

TEST_F(DispatcherTest, SplitReplyIsHandledOnceWhenCompleteAndShownMeanwhile) {
  // In two reads.
  dispatcher.Feed(ByteView(kPortMode).first(10));
  // Ten bytes complete nothing, so only a pane of them is shown.
  EXPECT_EQ(Take(), Events{Pane(ByteView(kPortMode).first(10))});
  dispatcher.Feed(ByteView(kPortMode).subspan(10));
  EXPECT_EQ(Take(), Handled("GetGePortMode", OperationId::GbePortMode, kPortMode));

  // Byte by byte: each read shows what has arrived so far.
  Events expected;
  for (std::size_t n = 1; n < kSwitch.size(); ++n) {
    dispatcher.Feed(ByteView(kSwitch).subspan(n - 1, 1));
    // Each read's pane shows every byte received since the reply began, not just the new one.
    expected.push_back(Pane(ByteView(kSwitch).first(n)));
  }
  dispatcher.Feed(ByteView(kSwitch).last(1));
  // The final byte completes the reply, giving its caption, its branch and a pane of the whole
  // reply.
  expected = Join({expected, Handled("Switch To Alternate Source", OperationId::SwitchToAlternateSource, kSwitch)});
  EXPECT_EQ(Take(), expected);
}

TEST_F(DispatcherTest, MergedRepliesAreEachHandledInOrder) {
  // Three replies in one read are handled in arrival order, each with its own pane.
  dispatcher.Feed(Concat({kLogOff, kPortMode, kSwitch}));
  EXPECT_EQ(Take(), Join({Handled("LogOff", OperationId::LogOff, kLogOff),
                          Handled("GetGePortMode", OperationId::GbePortMode, kPortMode),
                          Handled("Switch To Alternate Source", OperationId::SwitchToAlternateSource, kSwitch)}));

  // A read that completes one reply and starts the next: the pane keeps the
  // completed reply until the next one is complete or the next read
  // completes nothing.
  dispatcher.Feed(Concat({kLogOff, ByteString(kPortMode.begin(), kPortMode.begin() + 5)}));
  EXPECT_EQ(Take(), Handled("LogOff", OperationId::LogOff, kLogOff));
  dispatcher.Feed(ByteView(kPortMode).subspan(5, 10));
  // This read completes nothing, so the pane now shows the 15 bytes of the unfinished reply.
  EXPECT_EQ(Take(), Events{Pane(ByteView(kPortMode).first(15))});
  dispatcher.Feed(Concat({ByteString(kPortMode.begin() + 15, kPortMode.end()), kLogOff}));
  EXPECT_EQ(Take(), Join({Handled("GetGePortMode", OperationId::GbePortMode, kPortMode),
                          Handled("LogOff", OperationId::LogOff, kLogOff)}));
}

TEST_F(DispatcherTest, NonGiopDataIsShownAndDroppedUpToTheNextMessage) {
  const ByteString junk = BytesOf("tail of something");
  dispatcher.Feed(junk);
  EXPECT_EQ(Take(), Events{Pane(junk)});

  // The next read is examined afresh.
  dispatcher.Feed(kLogOff);
  EXPECT_EQ(Take(), Handled("LogOff", OperationId::LogOff, kLogOff));

  // Junk at a boundary is dropped up to the reply behind it.
  dispatcher.Feed(Concat({junk, kLogOff}));
  EXPECT_EQ(Take(), Join({{Pane(junk)}, Handled("LogOff", OperationId::LogOff, kLogOff)}));

  // One stray byte, then a reply split right after it.
  dispatcher.Feed(Concat({BytesOf("G"), ByteString(kPortMode.begin(), kPortMode.begin() + 3)}));
  EXPECT_EQ(Take(), Events{Pane(BytesOf("G"))});
  dispatcher.Feed(ByteView(kPortMode).subspan(3));
  EXPECT_EQ(Take(), Handled("GetGePortMode", OperationId::GbePortMode, kPortMode));

  // A reply, then junk: the reply is handled, then the junk shown.
  dispatcher.Feed(Concat({kLogOff, junk}));
  EXPECT_EQ(Take(), Join({Handled("LogOff", OperationId::LogOff, kLogOff), {Pane(junk)}}));

  // The start of "GIOP" waits; a wrong letter after it drops both reads.
  dispatcher.Feed(BytesOf("GI"));
  EXPECT_EQ(Take(), Events{Pane(BytesOf("GI"))});
  dispatcher.Feed(BytesOf("Xz"));
  // The pane shows the kept GI together with the new bytes, all of which are dropped.
  EXPECT_EQ(Take(), Events{Pane(BytesOf("GIXz"))});
}

TEST_F(DispatcherTest, OversizedMessageIsReportedOnceAndMemoryStaysBounded) {
  // Big-endian size 0x7FFFFFF0 = 2147483632, far above the cap.
  const ByteString header = {'G', 'I', 'O', 'P', 1, 1, 0, 1, 0x7F, 0xFF, 0xFF, 0xF0};
  const ByteString firstRead = Concat({header, ByteString(100, 0x55)});
  dispatcher.Feed(firstRead);
  // One notice, one report and a pane of the whole read; the 100 bytes after the header are
  // discarded along with it.
  EXPECT_EQ(Take(), (Events{kNoAnswerToAny,
                            Report("The device announced a message of 2147483632 bytes, more than the 262144 "
                                   "bytes the console accepts; the data received with it was discarded."),
                            Pane(firstRead)}));

  // The rest of what the peer claimed to send is not GIOP: shown, dropped,
  // not reported again.
  const ByteString more(4096, 0x55);
  for (int i = 0; i < 3; ++i) {
    dispatcher.Feed(more);
    EXPECT_EQ(Take(), Events{Pane(more)});
  }
  dispatcher.Feed(kLogOff);
  EXPECT_EQ(Take(), Handled("LogOff", OperationId::LogOff, kLogOff));

  // A reply right behind the oversized header survives it.
  const ByteString again = Concat({header, kPortMode});
  dispatcher.Feed(again);
  const Events events = Take();
  ASSERT_EQ(events.size(), 6u);
  // The oversized header gets a pane of its own, and the magic of the reply right behind it ends
  // the discard.
  EXPECT_EQ(events[2], Pane(header));
  EXPECT_EQ(Events(events.begin() + 3, events.end()), Handled("GetGePortMode", OperationId::GbePortMode, kPortMode));
}

TEST_F(DispatcherTest, HandleStopsWhenItsBudgetIsSpentAndGoesOnInOrder) {
  dispatcher.Append(Concat({kLogOff, kPortMode, kSwitch, ByteString(kLogOff.begin(), kLogOff.begin() + 9)}));
  EXPECT_TRUE(Take().empty());  // nothing is handled until asked

  ReplyDispatcher::Budget oneMessage;
  oneMessage.messages = 1;
  // Handle returns true when it stopped because its budget was spent, here after one message with
  // two complete ones still left.
  EXPECT_TRUE(dispatcher.Handle(oneMessage));
  EXPECT_EQ(Take(), Handled("LogOff", OperationId::LogOff, kLogOff));
  EXPECT_TRUE(dispatcher.Handle(oneMessage));
  EXPECT_EQ(Take(), Handled("GetGePortMode", OperationId::GbePortMode, kPortMode));

  // A spent time budget still handles one message per call.
  ReplyDispatcher::Budget noTime;
  noTime.time = std::chrono::steady_clock::duration::zero();
  // It returns true even though, after the third message, only the 9-byte tail is left.
  EXPECT_TRUE(dispatcher.Handle(noTime));
  EXPECT_EQ(Take(), Handled("Switch To Alternate Source", OperationId::SwitchToAlternateSource, kSwitch));
  EXPECT_EQ(dispatcher.MessagesHandled(), 3u);

  // The read completed messages: its unfinished tail is not shown.
  EXPECT_FALSE(dispatcher.Handle());
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(dispatcher.Buffered(), 9u);
  dispatcher.Append(ByteView(kLogOff).subspan(9));
  // false means it stopped for want of a complete message; the LogOff completed by the append is
  // handled first.
  EXPECT_FALSE(dispatcher.Handle());
  EXPECT_EQ(Take(), Handled("LogOff", OperationId::LogOff, kLogOff));
  EXPECT_EQ(dispatcher.Buffered(), 0u);

  // The untimed first messages are handled however long they take.
  dispatcher.Append(Concat({kLogOff, kPortMode, kSwitch}));
  ReplyDispatcher::Budget twoUntimed;
  twoUntimed.time = std::chrono::steady_clock::duration::zero();
  // Two messages are handled before the zero time budget applies, and then it stops with the third
  // still waiting.
  twoUntimed.untimed = 2;
  EXPECT_TRUE(dispatcher.Handle(twoUntimed));
  EXPECT_EQ(Take(), Join({Handled("LogOff", OperationId::LogOff, kLogOff),
                          Handled("GetGePortMode", OperationId::GbePortMode, kPortMode)}));
  EXPECT_FALSE(dispatcher.Handle());
  EXPECT_EQ(Take(), Handled("Switch To Alternate Source", OperationId::SwitchToAlternateSource, kSwitch));
}

TEST_F(DispatcherTest, RoomKeepsBufferedBytesUnderTheBound) {
  // An empty dispatcher has room for the whole of kMaxBuffered.
  EXPECT_EQ(dispatcher.Room(), ReplyDispatcher::kMaxBuffered);
  // Two replies at the cap fill it; both are handled whole.
  Reply big = ReplyWith(vorlane::kOutServiceGetId, 0);
  // A body of the cap minus 12 bytes, so with the 12-byte reply header the GIOP body is exactly at
  // the cap; two such messages fill kMaxBuffered.
  big.body = ByteString(vorlane::kMaxGiopMessageSize - 12, 0x5A);
  const ByteString capped = MakeReply(big);
  ASSERT_EQ(capped.size() * 2, ReplyDispatcher::kMaxBuffered);
  const ByteString stream = Concat({capped, capped});
  std::size_t at = 0;
  for (int guard = 0; at < stream.size() && guard < 100; ++guard) {
    // Each append takes at most Room, so the buffer never exceeds the bound; the assert catches
    // Room reaching 0 before the whole stream is in.
    const std::size_t take = std::min({dispatcher.Room(), std::size_t{100000}, stream.size() - at});
    ASSERT_GT(take, 0u);
    dispatcher.Append(ByteView(stream).subspan(at, take));
    at += take;
    EXPECT_LE(dispatcher.Buffered(), ReplyDispatcher::kMaxBuffered);
  }
  EXPECT_EQ(dispatcher.Room(), 0u);
  // The events of the large messages are not compared here, only the counts.
  recorder.events.clear();
  EXPECT_FALSE(dispatcher.Handle());
  EXPECT_EQ(dispatcher.MessagesHandled(), 2u);
  // Handling both messages frees the full room again.
  EXPECT_EQ(dispatcher.Room(), ReplyDispatcher::kMaxBuffered);
}

TEST_F(DispatcherTest, ResetShowsAndDropsAPartialMessage) {
  dispatcher.Reset();
  // A reset with nothing buffered shows no pane.
  EXPECT_TRUE(Take().empty());

  dispatcher.Feed(ByteView(kPortMode).first(20));
  Take();
  dispatcher.Reset();
  // The 20 buffered bytes are shown once as a pane and then dropped.
  EXPECT_EQ(Take(), Events{Pane(ByteView(kPortMode).first(20))});

  // The next connection starts at a message boundary.
  dispatcher.Feed(kLogOff);
  EXPECT_EQ(Take(), Handled("LogOff", OperationId::LogOff, kLogOff));
  dispatcher.Reset();
  // Nothing is buffered after a complete reply, so this reset shows nothing.
  EXPECT_TRUE(Take().empty());
}

TEST_F(DispatcherTest, DataArrivingDuringABranchIsHandledAfterTheCurrentMessage) {
  // The branch runs a nested event loop that delivers the next reply.
  int fed = 0;
  // fed lets only the first branch feed data, so the LogOff branch adds kPortMode while the port
  // mode branch adds nothing.
  recorder.duringBranch = [&](OperationId) {
    if (fed++ == 0) {
      dispatcher.Feed(kPortMode);
      // Feed inside a branch only queues the bytes; the outer call handles them once LogOff is
      // finished, as the order of events shows.
      EXPECT_TRUE(dispatcher.Dispatching());
    }
  };
  dispatcher.Feed(kLogOff);
  EXPECT_EQ(Take(), Join({Handled("LogOff", OperationId::LogOff, kLogOff),
                          Handled("GetGePortMode", OperationId::GbePortMode, kPortMode)}));
  EXPECT_FALSE(dispatcher.Dispatching());

  // Half a reply during the branch: shown after the current reply's pane,
  // since that read completed nothing; the rest completes it later.
  fed = 0;
  recorder.duringBranch = [&](OperationId) {
    if (fed++ == 0) dispatcher.Feed(ByteView(kSwitch).first(14));
  };
  dispatcher.Feed(kLogOff);
  EXPECT_EQ(Take(), Join({Handled("LogOff", OperationId::LogOff, kLogOff), {Pane(ByteView(kSwitch).first(14))}}));
  dispatcher.Feed(ByteView(kSwitch).subspan(14));
  EXPECT_EQ(Take(), Handled("Switch To Alternate Source", OperationId::SwitchToAlternateSource, kSwitch));
}

TEST_F(DispatcherTest, DataArrivingDuringAReportIsHandledAfterTheCurrentMessage) {
  const ByteString refused = MakeReply(ReplyWith(vorlane::kLogOnId, 1, Cdr(false).String("IDL:E:1.0").bytes()));
  int fed = 0;
  recorder.duringReport = [&] {
    if (fed++ == 0) dispatcher.Feed(Concat({kLogOff, kLogOff}));
  };
  dispatcher.Feed(refused);
  const Events events = Take();
  // The refusal's caption, refused notice, report and pane come first, then three events for each
  // LogOff fed inside the report.
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events[0], Caption("LogOn"));
  EXPECT_EQ(events[1], NoAnswerTo(OperationId::LogOn, true));
  EXPECT_EQ(events[3], Pane(refused));
  EXPECT_EQ(Events(events.begin() + 4, events.end()),
            Join({Handled("LogOff", OperationId::LogOff, kLogOff), Handled("LogOff", OperationId::LogOff, kLogOff)}));
}

TEST_F(DispatcherTest, ResetDuringABranchShowsTheDroppedBytesAfterTheCurrentMessage) {
  // One read: a whole reply and the start of another. The branch's box is
  // open when the connection closes.
  int resets = 0;
  recorder.duringBranch = [&](OperationId) {
    if (resets++ == 0) {
      dispatcher.Reset();
      dispatcher.Feed(kPortMode);  // the new connection's first reply
    }
  };
  // The reset inside the LogOff branch drops the 7 unfinished bytes, whose pane appears after
  // LogOff's own; the reply fed on the new connection is handled after that.
  dispatcher.Feed(Concat({kLogOff, ByteString(kSwitch.begin(), kSwitch.begin() + 7)}));
  EXPECT_EQ(Take(), Join({Handled("LogOff", OperationId::LogOff, kLogOff), {Pane(ByteView(kSwitch).first(7))},
                          Handled("GetGePortMode", OperationId::GbePortMode, kPortMode)}));
}

TEST_F(DispatcherTest, AThrowingBranchLeavesTheRestForTheNextRead) {
  recorder.duringBranch = [](OperationId branch) {
    if (branch == OperationId::LogOff) throw std::runtime_error("decoder failed");
  };
  // The exception leaves Feed at the LogOff branch, with kPortMode still buffered.
  EXPECT_THROW(dispatcher.Feed(Concat({kLogOff, kPortMode})), std::runtime_error);
  // Dispatching is cleared even though Feed was left by an exception.
  EXPECT_FALSE(dispatcher.Dispatching());
  Take();
  // The next Feed handles the leftover kPortMode before kSwitch.
  dispatcher.Feed(kSwitch);
  EXPECT_EQ(Take(), Join({Handled("GetGePortMode", OperationId::GbePortMode, kPortMode),
                          Handled("Switch To Alternate Source", OperationId::SwitchToAlternateSource, kSwitch)}));
}

}  // namespace
