// Arbitrary byte streams, cut into arbitrary reads, through the reply
// assembler and dispatcher into the session core, exactly as the window
// wires them, with resets. Two ways of feeding, chosen by bit 0x40 of the
// first byte:
//   nested   each read fed at once, and data or a reset also arriving while
//            a branch or a report is "on screen" (inside a callback)
//   socket   as the window's reception does it: reads land in a socket
//            buffer; each pass takes what fits in the dispatcher's room and
//            handles a budget of messages; nothing is fed from inside a
//            callback, and the dispatcher never holds more than its bound
//
// Input layout, so that a plain GIOP message is still a useful seed:
//   byte 0          k = number of control bytes (taken modulo 64), mode bit
//   bytes 1..k      control bytes, used in turn, round and round
//   the rest        the stream the device sends
// With k = 0 the whole stream arrives in one read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "operations/reply_dispatcher.h"
#include "operations/session.h"

namespace {

using vorlane::ByteView;

// Read lengths a control byte selects (low 4 bits); 0 means "all the rest".
constexpr std::size_t kReadLengths[16] = {1, 2, 3, 4, 5, 7, 8, 11, 12, 13, 16, 23, 24, 100, 1460, 0};

enum class Action { Read, ResetFirst, ReadDuringCallback, ResetDuringCallback, EmptyRead };

Action ActionOf(std::uint8_t control) {
  if ((control & 0xF0) != 0xF0) return Action::Read;
  switch (control & 0x0F) {
    case 0: return Action::ResetFirst;
    case 1: return Action::ReadDuringCallback;
    case 2: return Action::ResetDuringCallback;
    case 3: return Action::EmptyRead;
    default: return Action::Read;
  }
}

// Every field width at every offset near both ends, one past the end
// included, so the body reader's bounds are exercised on every message that
// gets there.
void ReadWholeBody(const vorlane::BodyReader& body) {
  volatile std::uint32_t sink = 0;
  // Both ends of a large body: the bounds are where the faults would be.
  constexpr std::size_t kEnds = 4096;
  for (std::size_t offset = 0; offset <= body.size(); ++offset) {
    if (offset == kEnds && body.size() > 2 * kEnds) offset = body.size() - kEnds;
    for (std::size_t width = 1; width <= 4; ++width) sink = sink + body.Number(offset, width);
  }
  sink = sink + body.LastULong();
  (void)sink;
}

bool PrintableReport(std::string_view text) {
  for (const char c : text) {
    if (c != '\n' && (c < 32 || c > 126)) return false;
  }
  return !text.empty();
}

// An output row the stream can match (board 1, port 2, program 1), so the
// output service check runs its search as well as its refusals.
vorlane::Session PrimedSession() {
  vorlane::Session session;
  vorlane::FieldTexts fields;
  fields.outBoard = u"1";
  fields.outPort = u"2";
  fields.outPgm = u"1";
  session.ResetResultLabels(false, fields);
  return session;
}

struct Harness {
  vorlane::Session session = PrimedSession();
  vorlane::ReplyDispatcher dispatcher{Sink()};
  int depth = 0;
  ByteView nestedRead;  // fed from inside the next branch or report
  bool nestedReadPending = false;
  bool nestedResetPending = false;
  bool socketMode = false;

  void Check(bool ok) {
    if (!ok) __builtin_trap();
  }

  // What a modal box's nested event loop may deliver.
  void DuringCallback() {
    if (socketMode) return;
    if (nestedResetPending) {
      nestedResetPending = false;
      dispatcher.Reset();
    }
    if (nestedReadPending) {
      nestedReadPending = false;
      dispatcher.Feed(nestedRead);
    }
  }

  struct Enter {
    Harness& h;
    explicit Enter(Harness& harness) : h(harness) { h.Check(++h.depth == 1); }
    ~Enter() { --h.depth; }
  };

  vorlane::ReplySink Sink() {
    vorlane::ReplySink sink;
    sink.setCaption = [this](std::string_view caption) {
      Enter enter(*this);
      Check(!caption.empty());
    };
    sink.runBranch = [this](vorlane::OperationId branch, const vorlane::BodyReader& body) {
      Enter enter(*this);
      Check(body.bodyOffset() <= body.message().size());
      Check(body.size() == body.message().size() - body.bodyOffset());
      const vorlane::ReplyEffect effect = session.ApplyReply(branch, body);
      if (effect.message) Check(!effect.message->title.empty() && !effect.message->text.empty());
      ReadWholeBody(body);
      DuringCallback();
    };
    sink.noAnswer = [this](const vorlane::NoAnswer& noAnswer) {
      Enter enter(*this);
      session.ApplyNoAnswer(noAnswer);
      DuringCallback();
    };
    sink.showPane = [this](ByteView bytes) {
      Enter enter(*this);
      Check(!bytes.empty());
    };
    sink.report = [this](const vorlane::OperatorMessage& message) {
      Enter enter(*this);
      Check(message.title == vorlane::kErrorTitle);
      Check(PrintableReport(message.text));
      DuringCallback();
    };
    return sink;
  }
};

}  // namespace

namespace {

// The window's way: a socket buffer, passes that take what fits and handle
// a budget of messages.
void FeedLikeTheSocket(Harness& harness, ByteView controls, ByteView stream) {
  vorlane::ByteString socket;
  auto pass = [&](std::uint8_t control) {
    const std::size_t take = std::min(socket.size(), harness.dispatcher.Room());
    harness.dispatcher.Append(ByteView(socket).first(take));
    socket.erase(socket.begin(), socket.begin() + static_cast<std::ptrdiff_t>(take));
    harness.Check(harness.dispatcher.Buffered() <= vorlane::ReplyDispatcher::kMaxBuffered);
    vorlane::DispatchBudget budget;
    budget.messages = 1 + ((control >> 4) & 3);
    const bool more = harness.dispatcher.Handle(budget);
    harness.Check(!harness.dispatcher.Dispatching() && harness.depth == 0);
    return more || !socket.empty();
  };

  for (std::size_t turn = 0; !stream.empty(); ++turn) {
    const std::uint8_t control = controls.empty() ? 0x0F : controls[turn % controls.size()];
    std::size_t length = kReadLengths[control & 0x0F];
    if (length == 0 || length > stream.size()) length = stream.size();
    socket.insert(socket.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
    stream = stream.subspan(length);
    if (ActionOf(control) == Action::ResetFirst) {
      // The connection ended: what arrived is handled, the rest dropped.
      while (pass(control)) {
      }
      harness.dispatcher.Reset();
      harness.Check(harness.dispatcher.Buffered() == 0);
      continue;
    }
    pass(control);
  }
  // Every pass takes bytes or handles a message, so this ends.
  while (pass(0x30)) {
  }
  harness.Check(harness.dispatcher.Buffered() < vorlane::kGiopHeaderSize + vorlane::kMaxGiopMessageSize);
}

// Each read fed at once; data and resets also arrive inside callbacks.
void FeedNested(Harness& harness, ByteView controls, ByteView stream) {
  for (std::size_t turn = 0; !stream.empty(); ++turn) {
    const std::uint8_t control = controls.empty() ? 0x0F : controls[turn % controls.size()];
    std::size_t length = kReadLengths[control & 0x0F];
    if (length == 0 || length > stream.size()) length = stream.size();
    const ByteView read = stream.first(length);

    switch (ActionOf(control)) {
      case Action::ResetFirst:
        harness.dispatcher.Reset();
        harness.dispatcher.Feed(read);
        break;
      case Action::ReadDuringCallback:
        if (harness.nestedReadPending) harness.dispatcher.Feed(harness.nestedRead);
        harness.nestedRead = read;
        harness.nestedReadPending = true;
        break;
      case Action::ResetDuringCallback:
        harness.nestedResetPending = true;
        harness.dispatcher.Feed(read);
        break;
      case Action::EmptyRead:
        harness.dispatcher.Feed({});
        harness.dispatcher.Feed(read);
        break;
      case Action::Read:
        harness.dispatcher.Feed(read);
        break;
    }
    harness.Check(!harness.dispatcher.Dispatching());
    stream = stream.subspan(length);
  }
  if (harness.nestedReadPending) harness.dispatcher.Feed(harness.nestedRead);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t controlCount = std::min<std::size_t>(data[0] % 64, size - 1);
  const ByteView controls(data + 1, controlCount);
  const ByteView stream(data + 1 + controlCount, size - 1 - controlCount);

  Harness harness;
  harness.socketMode = (data[0] & 0x40) != 0;
  if (harness.socketMode) {
    FeedLikeTheSocket(harness, controls, stream);
  } else {
    FeedNested(harness, controls, stream);
  }
  harness.dispatcher.Reset();
  harness.Check(harness.depth == 0 && !harness.dispatcher.Dispatching() && harness.dispatcher.Buffered() == 0);
  return 0;
}
