/*
 * Drives the console's session and reply dispatcher with random events and checks both against a
 * small model of what each event should do. SessionHarness::Apply sends presses to the session.
 * Answers, stray messages and garbage are written as GIOP bytes by Writer into an undelivered
 * stream, and each piece is recorded as an Item with its stream offsets. Deliver and Pass hand
 * bytes to the dispatcher and let it handle messages. CatchUp then works out, from how many bytes
 * the dispatcher still buffers, which Items it has taken, and applies their effects to the model
 * in stream order. After every event, CheckState compares the session's Step 1 bookkeeping, port
 * mode, handled count, source ids and grid labels with the model.
 */
#include "session_model.h"

#include <algorithm>
#include <array>
#include <variant>

#include "messaging/bytes.h"
#include "messaging/giop_header.h"
#include "operations/request_ids.h"
#include "operations/operation_table.h"

namespace vorlane::model {

namespace {

// Negative markers, so none can be mistaken for a board number or port index, which are never
// negative in the tables below.
constexpr int kRefused = -1;  // Step 1 refuses the board
constexpr int kMissing = -2;  // the lookup finds the field empty
constexpr int kRange = -3;    // the lookup finds the value outside its wire field
constexpr int kFirstPort = -4;  // port 1 of a board in port mode 1

// Output board texts: what Step 1 sends and what a lookup sends (or why it
// refuses).
struct BoardText {
  const char16_t* text;
  // What Step 1 sends for this text, or kRefused when Step 1 must refuse to send.
  int step1;
  // The board a lookup compares with the reading and sends, or kMissing or kRange for its refusal;
  // "0" and "x" give 0 here even though Step 1 refuses them.
  int lookup;
};
// Boards 3 and 4 come up most, so that lookups often follow a reading of
// their own board and often one of the other board.
constexpr std::array<BoardText, 16> kBoards = {{
    {u"1", 1, 1},
    {u"3", 3, 3},
    {u"3", 3, 3},
    {u"3", 3, 3},
    {u"4", 4, 4},
    {u"4", 4, 4},
    {u"4", 4, 4},
    {u"3.4", 3, 3},
    {u"4.5", 4, 4},  // halves to the even neighbour
    {u"65535", 65535, 65535},
    {u"0", kRefused, 0},
    {u"65536", kRefused, kRange},
    {u"x", kRefused, 0},
    {u"", kRefused, kMissing},
    {u"3", 3, 3},
    {u"4", 4, 4},
}};

// Output port texts: the port index sent on a board in port mode 1 and in
// any other mode (or why the lookup refuses).
struct PortText {
  const char16_t* text;
  // In port mode 1 the index is the typed port minus 2, so port "1" has none (kFirstPort); in
  // other modes it is the port minus 1.
  int mode1;
  int modeOther;
};
// Worked rows: "2.5" gives 0.5 and then 0 in mode 1, and 1.5 and then 2 otherwise; "65537" gives
// 65535 in mode 1 but 65536 otherwise, past the field, hence kRange.
constexpr std::array<PortText, 8> kPorts = {{
    {u"1", kFirstPort, 0},
    {u"2", 0, 1},
    {u"3", 1, 2},
    {u"2.5", 0, 2},  // the index is rounded after the subtraction
    {u"65537", 65535, kRange},
    {u"0", kMissing, kMissing},
    {u"", kMissing, kMissing},
    {u"3", 1, 2},
}};

// The session presses Press can reach; kButtons picks one from event.a.
enum class Button : std::uint8_t { LogOn, GbePortMode, InputLookup, OutputLookup, List, Add, Delete, Switch, Query };
// Step 1 and the output lookup come up most.
constexpr std::array<Button, 16> kButtons = {
    Button::LogOn,       Button::GbePortMode,  Button::GbePortMode,  Button::GbePortMode,
    Button::InputLookup, Button::OutputLookup, Button::OutputLookup, Button::OutputLookup,
    Button::OutputLookup, Button::OutputLookup, Button::List,        Button::List,
    Button::Add,         Button::Delete,       Button::Switch,       Button::Query,
};

// The kinds of message the device writes, for the counts.
enum MessageKind : std::size_t {
  // Each value indexes counts_.written and the name at the same position in kMessageKindNames, so
  // the two must keep the same order.
  kAnswer,
  kException,
  kEmptyBody,
  kShortBody,
  kFragmented,
  kFragmentedIdCut,
  kCutAfterId,
  kCutBeforeId,
  kOtherVersion,
  kMessageError,
  kCloseConnection,
  kAboveCap,
  kStrayReply,
  kStrayFragment,
  kNoAnswerType,
  kGarbage,
};

// Logon and input fields stay fixed so the input lookup always goes out; only the output board and
// port vary with the event.
FieldTexts FieldsFor(const BoardText& board, const PortText& port) {
  FieldTexts f;
  f.user = f.password = u"quern";
  f.inBoard = f.inPort = f.inPgm = f.outPgm = u"1";
  f.inIP = f.outIP = u"127.0.0.1";
  f.inUDP = f.outUDP = u"1000";
  f.outBoard = board.text;
  f.outPort = port.text;
  return f;
}

std::string Text(std::int64_t value) { return std::to_string(value); }

// Widens the decimal digits one character at a time into the text type the grid labels hold, so
// they compare directly.
WindowText Label(std::uint32_t value) {
  const std::string digits = std::to_string(value);
  return WindowText(digits.begin(), digits.end());
}

// Packs the four id bytes with the first one as the most significant, e.g. {0,0,0,9} gives 9;
// Writer then writes that number in the message's own byte order.
std::uint32_t IdNumber(const RequestId& id) {
  return std::uint32_t{id[0]} << 24 | std::uint32_t{id[1]} << 16 | std::uint32_t{id[2]} << 8 | id[3];
}

// A GIOP message as the device writes it: numbers in the message's byte
// order, each on its boundary counted from the message start.
class Writer {
 public:
  // Starts with a zeroed header-sized block, so alignment counts from the message start; Finish
  // fills that block in.
  explicit Writer(bool littleEndian) : littleEndian_(littleEndian), bytes_(kGiopHeaderSize, 0) {}

  // Pads with zeros to the next multiple of width before writing, as CDR aligns numbers; at size
  // 15, a ULong first adds one zero byte.
  Writer& Number(std::uint32_t value, std::size_t width) {
    while (bytes_.size() % width != 0) bytes_.push_back(0);
    return Raw(value, width);
  }
  // Without alignment.
  Writer& Raw(std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      // Little-endian puts the low byte first: 0x0102 at width 2 becomes 02 01, and big-endian
      // gives 01 02.
      const std::size_t shift = 8 * (littleEndian_ ? i : width - 1 - i);
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return *this;
  }
  Writer& ULong(std::uint32_t value) { return Number(value, 4); }
  Writer& UShort(std::uint32_t value) { return Number(value, 2); }
  // Written as given, without alignment.
  Writer& Octets(std::initializer_list<std::uint8_t> octets) {
    bytes_.insert(bytes_.end(), octets);
    return *this;
  }
  // CDR string: a length that counts the terminating zero, then the characters and that zero;
  // nothing is padded after it.
  Writer& String(std::string_view text) {
    ULong(static_cast<std::uint32_t>(text.size() + 1));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    return *this;
  }
  std::size_t size() const { return bytes_.size(); }
  // Shortens the message to make bodies that stop early.
  void CutTo(std::size_t size) { bytes_.resize(size); }

  // The header in front, its size field counting what follows it.
  ByteString Finish(std::uint8_t type, std::uint8_t minor = 1, std::uint8_t extraFlags = 0) {
    // Works on a copy, so the Writer can still be used afterwards.
    ByteString out = bytes_;
    // Bit 0 of the flags is the byte-order flag; extraFlags adds bits such as the more-fragments
    // flag.
    const std::uint8_t flags = static_cast<std::uint8_t>((littleEndian_ ? 1 : 0) | extraFlags);
    const std::uint8_t header[8] = {'G', 'I', 'O', 'P', 1, minor, flags, type};
    std::copy(std::begin(header), std::end(header), out.begin());
    // The size field counts only the bytes after the header: a header plus 8 body bytes gives 8.
    const auto size = static_cast<std::uint32_t>(out.size() - kGiopHeaderSize);
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t shift = 8 * (littleEndian_ ? i : 3 - i);
      out[kGiopSizeOffset + i] = static_cast<std::uint8_t>(size >> shift);
    }
    return out;
  }

 private:
  bool littleEndian_;
  ByteString bytes_;
};

// The Reply header: no service context, or one whose 3 data bytes put the
// request id behind padding.
Writer ReplyHeader(bool littleEndian, bool context, const RequestId& id, std::uint32_t status) {
  // Layout: service context count, an optional context, then the request id and the reply status.
  Writer w(littleEndian);
  w.ULong(context ? 1 : 0);
  // The three data octets leave the writer off a 4-byte boundary, so the id that follows gets a
  // padding byte in front of it.
  if (context) w.ULong(0x4F4D0001).ULong(3).Octets({1, 2, 3});
  // Status follows GIOP: 0 is no exception, 1 a user exception, 2 a system exception.
  w.ULong(IdNumber(id)).ULong(status);
  return w;
}

// GIOP message type numbers; the code below also passes 0 (Request), 4 (LocateReply), 5
// (CloseConnection) and 6 (MessageError) directly.
constexpr std::uint8_t kReply = 1;
constexpr std::uint8_t kFragment = 7;

}  // namespace

// Printable names for counts.written, in MessageKind order.
const std::array<const char*, 16> kMessageKindNames = {
    "answers",          "exception replies", "empty port mode bodies", "short port mode bodies",
    "fragmented replies", "fragmented replies cut before their id", "headers cut after the id",
    "headers cut before the id", "other GIOP versions", "MessageErrors", "CloseConnections",
    "sizes above the cap", "stray replies", "stray Fragments", "Requests and LocateReplies", "runs of garbage",
};

// Sums another run's counts into this one, field by field, including messagesHandled.
void Counts::Add(const Counts& o) {
  events += o.events;
  eventsConnected += o.eventsConnected;
  messagesHandled += o.messagesHandled;
  for (std::size_t i = 0; i < lookupsAfterReading.size(); ++i) {
    lookupsAfterReading[i] += o.lookupsAfterReading[i];
    lookupsSentAfterReading[i] += o.lookupsSentAfterReading[i];
  }
  lookups += o.lookups;
  for (std::size_t i = 0; i < written.size(); ++i) written[i] += o.written[i];
  littleEndian += o.littleEndian;
  nestedData += o.nestedData;
  nestedResets += o.nestedResets;
  closesWithRepliesBuffered += o.closesWithRepliesBuffered;
  step1Unknown += o.step1Unknown;
  step1AllLost += o.step1AllLost;
}

std::string Describe(const Event& event) {
  // Indexed by EventKind's value, so the order must follow EventKind; at() throws for a kind past
  // the table.
  static constexpr std::array<const char*, kEventKinds> kNames = {
      "press", "answer", "stray", "garbage", "deliver", "pass", "nested", "connect", "close", "peer-close", "reset"};
  // A description such as "deliver(4,0,1)": the kind, then the event's three numbers.
  return std::string(kNames.at(static_cast<std::size_t>(event.kind))) + "(" + Text(event.a) + "," + Text(event.b) +
         "," + Text(event.c) + ")";
}

// Every sink callback, including the pane and the report, calls DuringCallback, so an armed nested
// event can fire from inside a dispatch.
SessionHarness::SessionHarness()
    : dispatcher_(ReplySink{
          .setCaption = nullptr,
          .runBranch =
              [this](OperationId operation, const BodyReader& body) {
                session_.ApplyReply(operation, body);
                DuringCallback();
              },
          .noAnswer =
              [this](const NoAnswer& noAnswer) {
                session_.ApplyNoAnswer(noAnswer);
                DuringCallback();
              },
          .showPane = [this](ByteView) { DuringCallback(); },
          .report = [this](const OperatorMessage&) { DuringCallback(); },
          .setRequestId = nullptr,
      }) {
  // The labels start from board "1" and port "2", the first board row and the second port row.
  FieldTexts fields = FieldsFor(kBoards[0], kPorts[1]);
  session_.ResetResultLabels(false, fields);
}

std::string SessionHarness::Apply(const Event& event) {
  // eventsConnected counts only events that start while connected.
  ++counts_.events;
  if (connected_) ++counts_.eventsConnected;
  switch (event.kind) {
    case EventKind::Press:
      Fail(Press(event));
      break;
    case EventKind::Answer:
      Answer(event);
      break;
    case EventKind::Stray:
      Stray(event);
      break;
    case EventKind::Garbage:
      Garbage(event);
      break;
    case EventKind::Deliver: {
      // event.a % 6 picks the amount: 0 to 3 give 1, 7, 24 or 200 bytes, 4 gives half of what is
      // waiting (at least 1), and 5 gives all of it; a = 10 gives 4, so half.
      static constexpr std::array<std::size_t, 4> kSizes = {1, 7, 24, 200};
      const std::size_t which = event.a % 6;
      Deliver(which < kSizes.size() ? kSizes[which]
              : which == 4          ? std::max<std::size_t>(1, undelivered_.size() / 2)
                                    : undelivered_.size());
      break;
    }
    case EventKind::Pass:
      // Lets the dispatcher handle between 1 and 8 messages.
      dispatcher_.Handle(DispatchBudget{.messages = 1u + event.a % 8u});
      break;
    case EventKind::Nested: {
      static constexpr std::array<std::size_t, 3> kSizes = {5, 30, 1000};
      // Arms a one-shot action for the next callback: a % 4 == 3 gives a reset, anything else a
      // delivery; a = 7 gives a reset.
      nested_ = event.a % 4 == 3 ? NestedKind::Reset : NestedKind::Data;
      nestedBytes_ = kSizes[event.a % 3];
      break;
    }
    case EventKind::Connect:
      // A connect while connected does nothing; otherwise the stream state is cleared and the
      // harness counts as connected.
      if (!connected_) EndConnection(false, true);
      break;
    case EventKind::Close:
      // A console-side close: with odd a, all waiting bytes first reach the console, so
      // EndConnection finds whole replies buffered but unhandled.
      if ((event.a & 1) != 0) Deliver(undelivered_.size());  // all of it waits in the console, unhandled
      EndConnection(false, false);
      break;
    case EventKind::PeerClose:
      // The device's orderly close, so every byte it sent is delivered before the end.
      Deliver(undelivered_.size());  // an orderly close: everything sent arrives
      EndConnection(true, false);
      break;
    case EventKind::Reset:
      EndConnection(true, false);  // what was still under way is lost
      break;
  }
  // Cleared before CatchUp so that only the event that reset inside a callback skips it.
  resetInCallback_ = false;
  CatchUp();
  // Only the first failure is kept; later events carry it along with their own description.
  if (failure_.empty()) failure_ = CheckState();
  // Overwritten rather than summed, so it holds the dispatcher's running total.
  counts_.messagesHandled = dispatcher_.MessagesHandled();
  return failure_.empty() ? std::string() : Describe(event) + ": " + failure_;
}

std::string SessionHarness::Press(const Event& event) {
  // a picks the button, b the board, c the port; c also picks the logon key (c % 3) and the column
  // index 1 to 4.
  const Button button = kButtons[event.a % kButtons.size()];
  const BoardText& board = kBoards[event.b % kBoards.size()];
  const PortText& port = kPorts[event.c % kPorts.size()];
  const FieldTexts fields = FieldsFor(board, port);
  const std::size_t index = 1 + event.c % 4;

  Outcome outcome;
  switch (button) {
    case Button::LogOn: outcome = session_.PressLogOnOff(event.c % 3, fields); break;
    case Button::GbePortMode: outcome = session_.PressGbePortMode(fields); break;
    case Button::InputLookup: outcome = session_.PressFindTss(LookupSide::Input, fields); break;
    case Button::OutputLookup: outcome = session_.PressFindTss(LookupSide::Output, fields); break;
    case Button::List: outcome = session_.PressAlternateSourcesGet(); break;
    case Button::Add: outcome = session_.PressAlternateSourcesAdd(); break;
    case Button::Delete: outcome = session_.PressAlternateSourcesDelete(); break;
    case Button::Switch: outcome = session_.PressSwitchToAlternateSource(index); break;
    case Button::Query: outcome = session_.PressOutServiceGet(index, fields); break;
  }
  // The press either produces a request to send or an operator message refusing it.
  const auto* request = std::get_if<Request>(&outcome);
  const auto* refusal = std::get_if<OperatorMessage>(&outcome);

  // Step 1 must go out exactly when the board text is one Step 1 accepts, connected or not.
  if (button == Button::GbePortMode && (request != nullptr) != (board.step1 != kRefused)) {
    return "Step 1 for board \"" + std::string(board.text, board.text + std::char_traits<char16_t>::length(board.text)) +
           "\" was " + (request != nullptr ? "sent" : "refused");
  }
  // The list is gone when its button is pressed, and when a new input is
  // looked up; the input fields here always make a lookup that goes out.
  if (button == Button::List) sources_.fill(std::nullopt);
  // An input lookup clears the model's list, but only after it went out.
  if (button == Button::InputLookup) {
    if (request == nullptr) return "the input lookup was refused: " + refusal->text;
    sources_.fill(std::nullopt);
  }
  if (button == Button::OutputLookup) {
    ++counts_.lookups;
    // What may go out: the mode read for this very board, or the start-up
    // default before any Step 1 was answered. Otherwise the refusal the
    // first failing check gives: the board before the port.
    const int portIndex = modelFlag_ ? port.modeOther : port.mode1;
    // The model checks in this order: an empty or zero port, an empty board, a board out of range,
    // then a reading for another board or one not read, then the port's index.
    std::string expected;  // a phrase of the refusal; "" when it goes out
    if (port.mode1 == kMissing) {
      expected = "No Output Port Specified.";
    } else if (board.lookup == kMissing) {
      expected = "No Output Board Specified.";
    } else if (board.lookup == kRange) {
      expected = "Output Board is out of range";
    } else if (reading_ && (reading_->board != board.lookup || reading_->known != Known::Read)) {
      const std::string readFor = Text(reading_->board);
      const std::string wanted = Text(board.lookup);
      switch (reading_->known) {
        case Known::Read: expected = "was read for Output Board " + readFor + ", not for Output Board " + wanted; break;
        case Known::Refused:
          expected = "refused Step 1 (GetGbePortMode) for Output Board " + readFor + ", so the port mode of Output Board " +
                     wanted;
          break;
        case Known::Unreadable:
          expected = "Step 1 (GetGbePortMode) for Output Board " + readFor +
                     " got no answer the console could read, so the port mode of Output Board " + wanted;
          break;
      }
    } else if (portIndex == kFirstPort) {
      expected = "Output Port 1 carries no outputs";
    } else if (portIndex == kRange) {
      expected = "Output Port is out of range";
    }
    if (reading_) {
      // Buckets: 0 and 1 for a mode read as 1 or as another mode, 2 for a refused Step 1, 3 for an
      // unreadable one.
      const std::size_t which = reading_->known == Known::Read ? (modelFlag_ ? 1 : 0)
                                : reading_->known == Known::Refused ? 2
                                                                     : 3;
      ++counts_.lookupsAfterReading[which];
      if (request != nullptr) ++counts_.lookupsSentAfterReading[which];
    }
    if (request != nullptr && !expected.empty()) return "the output lookup was sent; the model expects \"" + expected + "\"";
    // A refusal passes only when its text contains the model's phrase.
    if (refusal != nullptr && (expected.empty() || refusal->text.find(expected) == std::string::npos)) {
      return "the output lookup was refused with \"" + refusal->text + "\"; the model expects " +
             (expected.empty() ? std::string("it sent") : "\"" + expected + "\"");
    }
    // A lookup that went out must have put the model's index and board into the session.
    if (request != nullptr && (session_.state().OutPort != portIndex || session_.state().OutBoard != board.lookup)) {
      return "the output lookup went out with port index " + Text(session_.state().OutPort) + " for board " +
             Text(session_.state().OutBoard) + ", not " + Text(portIndex) + " for board " + Text(board.lookup);
    }
  }
  // A press while disconnected is dropped; it is not recorded as waiting for an answer.
  if (request == nullptr || !connected_) return {};  // dropped unsent, as the window drops it
  session_.RequestSent(*request);
  unanswered_.push_back(request->id);
  // step1Asked_ holds one board per Step 1 sent, oldest first, and must match the session's
  // GbePortModeBoardsAsked.
  if (button == Button::GbePortMode) step1Asked_.push_back(board.step1);
  return {};
}

void SessionHarness::Answer(const Event& event) {
  // Answers the oldest request still waiting; c bit 0 chooses little-endian and bit 1 adds a
  // service context.
  if (!connected_ || unanswered_.empty()) return;
  const RequestId id = unanswered_.front();
  unanswered_.pop_front();
  const bool littleEndian = (event.c & 1) != 0;
  const bool context = (event.c & 2) != 0;
  const bool portMode = id == kGbePortModeId;
  const bool list = id == kAlternateSourcesGetId;
  // Forms 0..47 and 59..63 answer as a device should; the others are every
  // way an answer can fail to be one.
  const std::size_t form = event.a % 64;
  // What taking this message should do to the model.
  Item item;

  auto normal = [&] {
    Writer w = ReplyHeader(littleEndian, context, id, 0);
    std::size_t kind = kAnswer;
    if (portMode) {
      static constexpr std::array<std::uint32_t, 3> kModes = {1, 2, 0};
      item.effect = Effect::Mode;
      // b % 3 picks the mode, and b / 3 % 4 picks the body shape below; only mode 1 keeps
      // modelFlag_ false.
      item.mode = kModes[event.b % 3];
      switch (event.b / 3 % 4) {
        case 2: w.Raw(0xA5A5A5A5, 4).Raw(item.mode, 4); break;  // only the last 4 bytes count
        case 3:
          w.Raw(item.mode, 2);  // a shorter body is read whole
          kind = kShortBody;
          break;
        default: w.Raw(item.mode, 4); break;
      }
    } else if (list) {
      item.effect = Effect::SourceList;
      // 0 to 5 records, or 11 when b % 7 is 6, one more than the 10 slots the model keeps.
      item.count = event.b % 7 == 6 ? 11 : event.b % 7;
      w.ULong(item.count);
      for (std::uint32_t i = 1; i <= item.count; ++i) {
        // Every field its own range of values, so one read from the wrong
        // field shows.
        const Record r{.board = 10 + i,
                       .portIndex = 20 + i,
                       .transportIndex = 1000 + i + 7u * event.c,
                       .sid = 5000 + i + event.b,
                       .id = 70000 + 3 * i + 11u * event.b + event.c};
        // Aligned writes: two UShorts, then three ULongs.
        w.UShort(r.board).UShort(r.portIndex).ULong(r.transportIndex).ULong(r.sid).ULong(r.id);
        item.records.push_back(r);
      }
    } else {
      // Other operations get a one-ULong body and change nothing in the model.
      w.ULong(event.b);
    }
    Put(kind, w.Finish(kReply), item);
  };
  // The request's own turn taken without an answer: Step 1 unknown.
  const Effect unreadableTurn = portMode ? Effect::Unreadable : Effect::None;

  // 53 of the 64 forms are proper answers.
  if (form < 48 || form >= 59) return normal();
  switch (form) {
    // A user exception: a refused Step 1, and no model effect for anything else.
    case 48:
    case 49: {
      Writer w = ReplyHeader(littleEndian, context, id, 1);
      w.String("IDL:DUV/Refused:1.0");
      item.effect = portMode ? Effect::Refused : Effect::None;
      return Put(kException, w.Finish(kReply), item);
    }
    case 50:
      // Only Step 1 gets an empty body; other requests get a normal answer.
      if (!portMode) return normal();
      item.effect = Effect::Unreadable;
      return Put(kEmptyBody, ReplyHeader(littleEndian, context, id, 0).Finish(kReply), item);
    case 51:
    case 52: {
      // A reply in pieces: its first piece, one or two more.
      Writer w = ReplyHeader(littleEndian, context, id, 0);
      // The first piece carries the start of a body and the more-fragments flag.
      w.Raw(0x0102, 2);
      std::size_t kind = kFragmented;
      item.effect = unreadableTurn;
      if (form == 52) {
        // Keeps only the service context count, so the id is missing and no request can be
        // matched; every waiting Step 1 is lost.
        w.CutTo(kGiopHeaderSize + 4);  // the piece ends before the request id
        item.effect = Effect::AllLost;
        kind = kFragmentedIdCut;
      }
      item.fragment = item.moreFragments = true;
      Put(kind, w.Finish(kReply, 1, kGiopMoreFragmentsFlag), item);
      // One or two Fragment messages follow; only the last clears the more flag.
      const std::size_t more = 1 + event.b % 2;
      for (std::size_t i = 0; i < more; ++i) {
        Writer piece(littleEndian);
        piece.Raw(0x0304, 2);
        Item next;
        next.effect = Effect::Continuation;
        next.fragment = true;
        next.moreFragments = i + 1 < more;
        // SIZE_MAX is past counts.written, so these pieces are not counted as a kind.
        Put(SIZE_MAX, piece.Finish(kFragment, 1, next.moreFragments ? kGiopMoreFragmentsFlag : 0), next);
      }
      return;
    }
    case 53: {
      Writer w = ReplyHeader(littleEndian, context, id, 0);
      // Drops the trailing status ULong, so the id is there but the reply cannot be read.
      w.CutTo(w.size() - 4);  // no status after the id
      item.effect = unreadableTurn;
      return Put(kCutAfterId, w.Finish(kReply), item);
    }
    case 54: {
      Writer w(littleEndian);
      w.ULong(context ? 1 : 0);
      // The context claims 40 data bytes the message does not have, so no id can be read.
      if (context) w.ULong(0x4F4D0001).ULong(40);  // a context longer than the message
      item.effect = Effect::AllLost;
      return Put(kCutBeforeId, w.Finish(kReply), item);
    }
    case 55: {
      static constexpr std::array<std::uint8_t, 4> kMinors = {0, 2, 3, 255};
      Writer w = ReplyHeader(littleEndian, context, id, 0);
      // The body goes out with GIOP 1.0, 1.2, 1.3 or 1.255 in the header.
      w.ULong(1);
      item.effect = Effect::AllLost;
      return Put(kOtherVersion, w.Finish(kReply, kMinors[event.b % 4]), item);
    }
    case 56:
      item.effect = Effect::AllLost;
      // An empty MessageError (type 6); CloseConnection (type 5) below is also empty. Both lose
      // every waiting Step 1.
      return Put(kMessageError, Writer(littleEndian).Finish(6), item);
    case 57:
      item.effect = Effect::AllLost;
      return Put(kCloseConnection, Writer(littleEndian).Finish(5), item);
    default: {
      // A size above the cap, then what the device claims is its body.
      static constexpr std::array<std::uint32_t, 3> kSizes = {0x00100000, 0x7FFFFFFF, 0xFFFFFFFF};
      Writer w(littleEndian);
      ByteString bytes = w.Finish(kReply);
      const std::uint32_t size = kSizes[event.b % 3];
      for (std::size_t i = 0; i < 4; ++i) {
        bytes[kGiopSizeOffset + i] = static_cast<std::uint8_t>(size >> (8 * (littleEndian ? i : 3 - i)));
      }
      bytes.insert(bytes.end(), event.c % 40, 0x00);
      item.effect = Effect::AllLost;
      // Not a message: it is not counted as handled and can be taken before all of it arrives.
      item.message = false;
      return Put(kAboveCap, bytes, item);
    }
  }
}

void SessionHarness::Stray(const Event& event) {
  // Messages nobody asked for; a % 8 picks which.
  if (!connected_) return;
  const bool littleEndian = (event.c & 1) != 0;
  const bool context = (event.c & 2) != 0;
  Item item;
  switch (event.a % 8) {
    case 0: {
      // A reply to id 9 with status 0 or 1: no model effect.
      Writer w = ReplyHeader(littleEndian, context, RequestId{0, 0, 0, 9}, event.b % 2);
      w.ULong(2);
      return Put(kStrayReply, w.Finish(kReply), item);
    }
    case 1: {
      // Answers whichever Step 1 waits longest, as the device meant or not.
      item.effect = Effect::Mode;
      item.mode = event.b % 3;
      Writer w = ReplyHeader(littleEndian, context, kGbePortModeId, 0);
      w.Raw(item.mode, 4);
      return Put(kStrayReply, w.Finish(kReply), item);
    }
    case 2: {
      item.effect = Effect::Refused;
      // A system exception: repository id, minor code 0, completion status 1; the model counts the
      // oldest Step 1 as refused.
      Writer w = ReplyHeader(littleEndian, context, kGbePortModeId, 2);
      w.String("IDL:omg.org/CORBA/TRANSIENT:1.0").ULong(0).ULong(1);
      return Put(kStrayReply, w.Finish(kReply), item);
    }
    case 3: {
      // A list nobody asked for is shown all the same.
      Event asList = event;
      // Queued at the front and answered with form 0, so a normal list is written.
      unanswered_.push_front(kAlternateSourcesGetId);
      asList.a = 0;
      return Answer(asList);
    }
    case 4:
    case 5: {
      Writer w(littleEndian);
      w.ULong(event.b);
      item.effect = Effect::Continuation;
      item.fragment = true;
      // A Fragment with no reply in front of it continues a reply only if one was still open;
      // otherwise ApplyEffect treats it as losing every Step 1.
      item.moreFragments = event.a % 8 == 5;
      return Put(kStrayFragment, w.Finish(kFragment, 1, item.moreFragments ? kGiopMoreFragmentsFlag : 0), item);
    }
    case 6: {
      // A Request or LocateReply of the device's own: no answer to anything.
      Writer w(littleEndian);
      w.ULong(IdNumber(kGbePortModeId)).ULong(1);
      // Type 0 (Request) or 4 (LocateReply), depending on b.
      return Put(kNoAnswerType, w.Finish(event.b % 2 == 0 ? 0 : 4), item);
    }
    default: {
      // Another version: a Reply, Fragment, CloseConnection or MessageError
      // may answer anything; a Request or LocateReply answers nothing.
      static constexpr std::array<std::uint8_t, 6> kTypes = {0, 1, 4, 5, 6, 7};
      const std::uint8_t type = kTypes[event.b % kTypes.size()];
      Writer w(littleEndian);
      w.ULong(0).ULong(IdNumber(kGbePortModeId)).ULong(0).ULong(1);
      // Request and LocateReply change nothing; the other types lose every waiting Step 1.
      item.effect = type == 0 || type == 4 ? Effect::None : Effect::AllLost;
      // The header carries GIOP 1.2 or 1.0, depending on c.
      return Put(kOtherVersion, w.Finish(type, event.c % 2 == 0 ? 2 : 0), item);
    }
  }
}

void SessionHarness::Garbage(const Event& event) {
  static constexpr std::array<std::size_t, 4> kLengths = {1, 3, 7, 20};
  ByteString bytes;
  // 1, 3, 7 or 20 bytes, each b + 37 * i truncated to a byte.
  for (std::size_t i = 0; i < kLengths[event.a % 4]; ++i) {
    const auto byte = static_cast<std::uint8_t>(event.b + 37 * i);
    bytes.push_back(byte == 'G' ? 0 : byte);  // no "GIOP" can start inside it
  }
  Item item;
  item.message = false;
  Put(kGarbage, bytes, item);
}

void SessionHarness::Put(std::size_t kind, const ByteString& bytes, Item item) {
  // Nothing is written while disconnected.
  if (!connected_) return;
  // Kinds past counts.written, such as SIZE_MAX, are not counted.
  if (kind < counts_.written.size()) {
    ++counts_.written[kind];
    if (bytes.size() > kGiopFlagsOffset && (bytes[kGiopFlagsOffset] & kGiopLittleEndianFlag) != 0 &&
        kind != kGarbage) {
      ++counts_.littleEndian;
    }
  }
  // start and end are offsets in this connection's byte stream, which CatchUp compares with what
  // the dispatcher has taken.
  item.start = streamWritten_;
  streamWritten_ += bytes.size();
  item.end = streamWritten_;
  undelivered_.insert(undelivered_.end(), bytes.begin(), bytes.end());
  onWire_.push_back(std::move(item));
}

void SessionHarness::Deliver(std::size_t bytes) {
  // Clamped to what is waiting, so asking for 200 with 50 waiting delivers 50.
  bytes = std::min(bytes, undelivered_.size());
  if (bytes == 0) return;
  // The bytes are handed to the dispatcher before they are erased here.
  dispatcher_.Append(ByteView(undelivered_.data(), bytes));
  undelivered_.erase(undelivered_.begin(), undelivered_.begin() + static_cast<std::ptrdiff_t>(bytes));
  streamDelivered_ += bytes;
}

void SessionHarness::Drain() {
  // Bounded: every call handles at least one message while any is whole.
  for (int i = 0; i < 1'000'000 && dispatcher_.Handle(DispatchBudget{.messages = 64}); ++i) {
  }
}

void SessionHarness::DuringCallback() {
  // One-shot: it fires only inside a dispatch and is disarmed before it acts.
  if (!nested_ || !dispatcher_.Dispatching()) return;
  const NestedKind kind = *nested_;
  nested_.reset();
  if (kind == NestedKind::Data) {
    if (undelivered_.empty()) return;
    ++counts_.nestedData;
    // Keeps nestedData counted only when bytes were actually waiting.
    Deliver(nestedBytes_);  // the dispatcher must take it after the current message
    return;
  }
  if (!connected_) return;
  ++counts_.nestedResets;
  // What was handled up to this callback counts; nothing after it does.
  CatchUp();
  dispatcher_.Reset();
  session_.ConnectionChanged();
  ForgetConnection();
  connected_ = false;
  // CatchUp does nothing until Apply clears this, so nothing handled after the reset is credited
  // to the model.
  resetInCallback_ = true;
}

void SessionHarness::EndConnection(bool deviceEnded, bool connectedAfter) {
  if (deviceEnded) {
    // Everything that arrived before the device's end is handled first.
    Drain();
    CatchUp();
    // After draining, the oldest Item still on the wire must not have fully arrived.
    if (connected_ && !onWire_.empty() && onWire_.front().end <= streamDelivered_) {
      Fail("a message that arrived before the connection ended was never handled");
    }
  } else if (connected_) {
    CatchUp();
    // Counts console closes that leave whole messages delivered but not yet handled.
    if (std::any_of(onWire_.begin(), onWire_.end(),
                    [this](const Item& item) { return item.message && item.end <= streamDelivered_; })) {
      ++counts_.closesWithRepliesBuffered;
    }
  }
  dispatcher_.Reset();
  session_.ConnectionChanged();
  ForgetConnection();
  connected_ = connectedAfter;
}

// Forgets only this connection's stream; reading_, modelFlag_, sources_ and handled_ are kept.
void SessionHarness::ForgetConnection() {
  unanswered_.clear();
  undelivered_.clear();
  onWire_.clear();
  step1Asked_.clear();
  inFragments_ = false;
  streamDelivered_ = streamWritten_ = 0;
}

void SessionHarness::CatchUp() {
  if (resetInCallback_) return;
  const std::size_t buffered = dispatcher_.Buffered();
  // The dispatcher cannot buffer more than was delivered on this connection.
  if (buffered > streamDelivered_) return Fail("the console holds more bytes than this connection delivered");
  // Bytes the dispatcher has consumed: with Items [0,20) and [20,50), 50 delivered and 30 buffered
  // give 20 taken, so only the first Item is applied.
  const std::uint64_t taken = streamDelivered_ - buffered;
  while (!onWire_.empty() && onWire_.front().start < taken) {
    const Item item = onWire_.front();
    // A message must be consumed whole once its start is taken; garbage and oversized headers may
    // be taken in part.
    if (item.message && item.end > taken) return Fail("a message was taken before all of it arrived");
    onWire_.pop_front();
    ApplyEffect(item);
  }
}

void SessionHarness::ApplyEffect(const Item& item) {
  Effect effect = item.effect;
  if (item.message) {
    ++handled_;
    // A continuation is harmless inside a fragmented reply, and otherwise loses every waiting Step
    // 1.
    if (effect == Effect::Continuation) effect = inFragments_ ? Effect::None : Effect::AllLost;
    // A reply stays open while its last piece carried the more-fragments flag.
    inFragments_ = item.fragment && item.moreFragments;
  }
  switch (effect) {
    case Effect::None:
    case Effect::Continuation:
      return;
    case Effect::Mode:
      if (step1Asked_.empty()) return;
      // Credits the mode to the oldest Step 1 still waiting.
      reading_ = Reading{.board = step1Asked_.front(), .known = Known::Read};
      modelFlag_ = item.mode != 1;
      step1Asked_.pop_front();
      return;
    case Effect::Refused:
    case Effect::Unreadable:
      if (step1Asked_.empty()) return;
      ++counts_.step1Unknown;
      reading_ = Reading{.board = step1Asked_.front(),
                         .known = effect == Effect::Refused ? Known::Refused : Known::Unreadable};
      step1Asked_.pop_front();
      return;
    case Effect::AllLost:
      if (step1Asked_.empty()) return;
      ++counts_.step1AllLost;
      // The reading goes to the newest asked board as unreadable, and every waiting Step 1 is
      // dropped.
      reading_ = Reading{.board = step1Asked_.back(), .known = Known::Unreadable};
      step1Asked_.clear();
      return;
    case Effect::SourceList:
      sources_.fill(std::nullopt);
      // Slots 1 to 10 take the records in order and slot 0 stays empty; with 11 records the last
      // one is dropped.
      for (std::size_t i = 1; i <= std::min<std::size_t>(item.count, 10); ++i) sources_[i] = item.records[i - 1];
      return;
  }
}

std::string SessionHarness::CheckState() const {
  const SessionValues& state = session_.state();
  // Same boards in the same order, oldest first.
  if (!std::equal(state.GbePortModeBoardsAsked.begin(), state.GbePortModeBoardsAsked.end(), step1Asked_.begin(),
                  step1Asked_.end())) {
    return "the Step 1 requests waiting for an answer are not the ones sent on this connection";
  }
  if (!connected_ && !state.GbePortModeBoardsAsked.empty()) return "a Step 1 is waiting while disconnected";
  if (state.GbePortModeFlag != modelFlag_) return "GbePortModeFlag is not the mode last read";
  if (state.GbePortModeBoard.has_value() != reading_.has_value() ||
      (reading_ && *state.GbePortModeBoard != reading_->board)) {
    return "the port mode is credited to another board than the model's";
  }
  if (reading_) {
    // Indexed by Known's value, so its order must follow Known's.
    static constexpr std::array<PortModeAnswer, 3> kAnswers = {PortModeAnswer::Read, PortModeAnswer::Refused,
                                                               PortModeAnswer::Unreadable};
    if (state.GbePortModeAnswer != kAnswers[static_cast<std::size_t>(reading_->known)]) {
      return "the port mode of board " + Text(reading_->board) + " is known otherwise than the model's";
    }
  }
  if (dispatcher_.MessagesHandled() != handled_) {
    return "the console handled " + Text(static_cast<std::int64_t>(dispatcher_.MessagesHandled())) +
           " messages; the model took " + Text(static_cast<std::int64_t>(handled_)) + " from the stream";
  }
  // The list as the model sent it: the stored ids and the labels.
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    // Slot 0 and any slot the list did not fill must hold no id.
    const ReceivedId expected = sources_[i] ? ReceivedId(sources_[i]->id) : std::nullopt;
    if (state.AltSourceIds[i] != expected) return "source id slot " + Text(static_cast<std::int64_t>(i)) + " is not the id sent";
  }
  const ResultGrid& grid = session_.grid();
  for (std::size_t i = 1; i <= grid.columns.size(); ++i) {
    SourceColumnTexts expected;
    // An empty slot expects an all-empty column, and the port label shows the index plus one:
    // index 21 reads "22".
    if (const std::optional<Record>& r = sources_[i]) {
      expected = {.id = Label(r->id),
                  .board = Label(r->board),
                  .port = Label(r->portIndex + 1),
                  .trans = Label(r->transportIndex),
                  .sid = Label(r->sid)};
    }
    if (grid.columns[i - 1] != expected) {
      return "grid column " + Text(static_cast<std::int64_t>(i)) + " does not show the source the device sent";
    }
  }
  return {};
}

}  // namespace vorlane::model
