#include "session_model.h"

#include <algorithm>
#include <array>
#include <variant>

#include "messaging/bytes.h"
#include "messaging/giop_header.h"
#include "messaging/request_ids.h"
#include "operations/operation_table.h"

namespace vorlane::model {

namespace {

constexpr int kRefused = -1;

// Output board texts: what Step 1 sends (kRefused: the press is refused)
// and what a lookup sends.
struct BoardText {
  const char16_t* text;
  int step1;
  int lookup;
};
constexpr std::array<BoardText, 10> kBoards = {{
    {u"1", 1, 1},
    {u"3", 3, 3},
    {u"4", 4, 4},
    {u"3.4", 3, 3},
    {u"4.5", 4, 4},  // halves to the even neighbour
    {u"65535", 65535, 65535},
    {u"0", kRefused, 0},
    {u"65536", kRefused, kRefused},
    {u"x", kRefused, 0},
    {u"", kRefused, kRefused},
}};

// Output port texts: the port index sent on a board in port mode 1 and in
// any other mode (kRefused: outside 0..65535, or no port at all).
struct PortText {
  const char16_t* text;
  int mode1;
  int modeOther;
};
constexpr std::array<PortText, 7> kPorts = {{
    {u"1", kRefused, 0},
    {u"2", 0, 1},
    {u"3", 1, 2},
    {u"2.5", 0, 2},  // the index is rounded after the subtraction
    {u"65537", 65535, kRefused},
    {u"0", kRefused, kRefused},
    {u"", kRefused, kRefused},
}};

enum class Button : std::uint8_t { LogOn, GbePortMode, InputLookup, OutputLookup, List, Add, Delete, Switch, Query };
constexpr std::uint8_t kButtons = 9;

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

void AppendCdrText(ByteString& out, std::string_view text) {
  AppendULong(out, static_cast<std::uint32_t>(text.size() + 1));
  Append(out, text);
  out.push_back(0);
}

std::string Text(std::int64_t value) { return std::to_string(value); }

}  // namespace

std::string Describe(const Event& event) {
  static constexpr std::array<const char*, kEventKinds> kNames = {
      "press", "answer", "stray", "deliver", "pass", "connect", "close", "peer-close", "reset"};
  return std::string(kNames.at(static_cast<std::size_t>(event.kind))) + "(" + Text(event.a) + "," + Text(event.b) +
         "," + Text(event.c) + ")";
}

SessionHarness::SessionHarness()
    : dispatcher_(ReplySink{
          .setCaption =
              [this](std::string_view caption) {
                if (onWire_.empty()) return Fail("a reply was handled that the device never sent");
                const OnWire reply = onWire_.front();
                onWire_.pop_front();
                ++repliesHandled_;
                if (reply.end > streamDelivered_) Fail("a reply was handled before all of it arrived");
                const OperationRow* row = FindOperation(reply.id);
                if (caption != (row != nullptr ? row->caption : kUnknownReplyCaption)) {
                  Fail("a reply was handled out of its arrival order");
                }
                // The console matches a port mode reply to its oldest
                // unanswered Step 1 on this connection.
                if (reply.id == kGbePortModeId && !step1Asked_.empty()) {
                  reading_ = Reading{.board = step1Asked_.front(), .refused = reply.exception};
                  step1Asked_.pop_front();
                  if (!reply.exception) modelFlag_ = reply.mode != 1;
                }
                current_ = reply;
              },
          .runBranch =
              [this](OperationId branch, const BodyReader& body) {
                if (current_.exception) Fail("an exception reply was decoded as an answer");
                session_.ApplyReply(branch, body);
              },
          .refused =
              [this](OperationId branch) {
                if (!current_.exception) Fail("a normal reply was taken for a refusal");
                session_.ApplyRefusal(branch);
              },
          .showPane = nullptr,
          .report = nullptr,
          .setRequestId = nullptr,
      }) {
  FieldTexts fields = FieldsFor(kBoards[0], kPorts[1]);
  session_.ResetResultLabels(false, fields);
}

std::string SessionHarness::Apply(const Event& event) {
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
    case EventKind::Deliver: {
      static constexpr std::array<std::size_t, 4> kSizes = {1, 7, 24, 200};
      const std::size_t which = event.a % 6;
      Deliver(which < kSizes.size() ? kSizes[which]
              : which == 4          ? std::max<std::size_t>(1, undelivered_.size() / 2)
                                    : undelivered_.size());
      break;
    }
    case EventKind::Pass:
      dispatcher_.Handle(DispatchBudget{.messages = 1u + event.a % 8u});
      break;
    case EventKind::Connect:
      EndConnection(false, true);
      break;
    case EventKind::Close:
      EndConnection(false, false);
      break;
    case EventKind::PeerClose:
      Deliver(undelivered_.size());  // an orderly close: everything sent arrives
      EndConnection(true, false);
      break;
    case EventKind::Reset:
      EndConnection(true, false);  // what was still under way is lost
      break;
  }
  if (failure_.empty()) failure_ = CheckState();
  return failure_.empty() ? std::string() : Describe(event) + ": " + failure_;
}

std::string SessionHarness::Press(const Event& event) {
  const auto button = static_cast<Button>(event.a % kButtons);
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
  const auto* request = std::get_if<Request>(&outcome);

  if (button == Button::GbePortMode && (request != nullptr) != (board.step1 != kRefused)) {
    return "Step 1 for board \"" + std::string(board.text, board.text + std::char_traits<char16_t>::length(board.text)) +
           "\" was " + (request != nullptr ? "sent" : "refused");
  }
  if (button == Button::OutputLookup) {
    ++lookupsChecked_;
    // What may go out: the mode read for this very board, or the start-up
    // default before any Step 1 was answered.
    bool allowed = board.lookup != kRefused;
    if (reading_) allowed = allowed && reading_->board == board.lookup && !reading_->refused;
    const int portIndex = modelFlag_ ? port.modeOther : port.mode1;
    allowed = allowed && portIndex != kRefused;
    if ((request != nullptr) != allowed) {
      return std::string("the output lookup was ") + (request != nullptr ? "sent" : "refused") + " against the model";
    }
    if (request != nullptr && (session_.state().OutPort != portIndex || session_.state().OutBoard != board.lookup)) {
      return "the output lookup went out with port index " + Text(session_.state().OutPort) + " for board " +
             Text(session_.state().OutBoard) + ", not " + Text(portIndex) + " for board " + Text(board.lookup);
    }
  }
  if (request == nullptr || !connected_) return {};  // dropped unsent, as the window drops it
  session_.RequestSent(*request);
  ++requestsSent_;
  unanswered_.push_back(request->id);
  if (button == Button::GbePortMode) step1Asked_.push_back(board.step1);
  return {};
}

void SessionHarness::Answer(const Event& event) {
  if (unanswered_.empty()) return;
  const RequestId id = unanswered_.front();
  unanswered_.pop_front();
  const bool exception = (event.a & 1) != 0;
  const std::uint32_t mode = 1 + event.b % 3;
  ByteString body;
  if (id == kGbePortModeId) {
    AppendULong(body, mode);
  } else if (id == kAlternateSourcesGetId) {
    const std::uint32_t count = event.b % 6;
    AppendULong(body, count);
    for (std::uint32_t i = 0; i < count; ++i) {
      AppendUShort(body, 2);
      AppendUShort(body, static_cast<std::uint16_t>(i));
      AppendULong(body, 30 + i);
      AppendULong(body, 100 + i);
      AppendULong(body, 200 + i + event.c);
    }
  } else {
    AppendULong(body, event.b);
  }
  Put(id, exception, mode, body);
}

void SessionHarness::Stray(const Event& event) {
  ByteString body;
  const std::uint32_t mode = 1 + event.b % 3;
  AppendULong(body, mode);
  switch (event.a % 3) {
    case 0: Put(RequestId{0, 0, 0, 9}, false, mode, body); break;
    case 1: Put(kGbePortModeId, false, mode, body); break;
    default: Put(kGbePortModeId, true, mode, body); break;
  }
}

void SessionHarness::Put(const RequestId& id, bool exception, std::uint32_t mode, ByteView body) {
  if (!connected_) return;
  ByteString message = {'G', 'I', 'O', 'P', 1, 1, 0, 1, 0, 0, 0, 0};
  AppendULong(message, 0);  // no service contexts
  message.insert(message.end(), id.begin(), id.end());
  AppendULong(message, exception ? 1 : 0);
  if (exception) {
    AppendCdrText(message, "IDL:DUV/Refused:1.0");
  } else {
    message.insert(message.end(), body.begin(), body.end());
  }
  const auto size = static_cast<std::uint32_t>(message.size() - kGiopHeaderSize);
  for (int i = 0; i < 4; ++i) message[kGiopSizeOffset + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  undelivered_.insert(undelivered_.end(), message.begin(), message.end());
  streamWritten_ += message.size();
  onWire_.push_back(OnWire{.id = id, .exception = exception, .mode = mode, .end = streamWritten_});
}

void SessionHarness::Deliver(std::size_t bytes) {
  bytes = std::min(bytes, undelivered_.size());
  if (bytes == 0) return;
  dispatcher_.Append(ByteView(undelivered_.data(), bytes));
  undelivered_.erase(undelivered_.begin(), undelivered_.begin() + static_cast<std::ptrdiff_t>(bytes));
  streamDelivered_ += bytes;
}

void SessionHarness::Drain() {
  // Bounded: every call handles at least one message while any is whole.
  for (int i = 0; i < 1'000'000 && dispatcher_.Handle(DispatchBudget{.messages = 64}); ++i) {
  }
}

void SessionHarness::EndConnection(bool deviceEnded, bool connectedAfter) {
  if (deviceEnded) {
    // Everything that arrived before the device's end is handled first.
    Drain();
    if (!onWire_.empty() && onWire_.front().end <= streamDelivered_) {
      Fail("a reply that arrived before the connection ended was never handled");
    }
  }
  dispatcher_.Reset();
  session_.ConnectionChanged();
  connected_ = connectedAfter;
  unanswered_.clear();
  undelivered_.clear();
  onWire_.clear();
  step1Asked_.clear();
  streamDelivered_ = streamWritten_ = 0;
}

std::string SessionHarness::CheckState() const {
  const SessionValues& state = session_.state();
  if (!std::equal(state.GbePortModeBoardsAsked.begin(), state.GbePortModeBoardsAsked.end(), step1Asked_.begin(),
                  step1Asked_.end())) {
    return "the Step 1 requests waiting for an answer are not the ones sent on this connection";
  }
  if (!connected_ && !state.GbePortModeBoardsAsked.empty()) return "a Step 1 is waiting while disconnected";
  if (state.GbePortModeFlag != modelFlag_) return "GbePortModeFlag is not the mode last read";
  if (state.GbePortModeBoard.has_value() != reading_.has_value() ||
      (reading_ && (*state.GbePortModeBoard != reading_->board || state.GbePortModeRefused != reading_->refused))) {
    return "the port mode is credited to another board than the model's";
  }
  const ResultGrid& grid = session_.grid();
  for (std::size_t i = 1; i <= grid.columns.size(); ++i) {
    const ReceivedId& id = state.AltSourceIds[i];
    const WindowText expected = id ? NumberText(*id) : WindowText();
    if (grid.columns[i - 1].id != expected) return "grid column " + Text(static_cast<std::int64_t>(i)) +
                                                   " does not show the stored source id";
  }
  return {};
}

}  // namespace vorlane::model
