/*
 * Turns raw socket bytes into callback calls, one set per message. InterpretMessage reads one
 * whole GIOP message against the operation table into a MessageOutcome and shows or reports
 * nothing itself. ReplyDispatcher buffers reads in a ReplyAssembler and pulls whole items out in
 * Handle. Dispatch then passes each item to the sink. Appends and resets that arrive while a
 * callback runs are queued in deferred_ and replayed in order at the top of the Handle loop.
 * Counters of stream positions decide whether a read that completed nothing gets its partial
 * message shown.
 */
#include "reply_dispatcher.h"

#include <cstdio>
#include <utility>

#include "message_reading.h"
#include "messaging/giop_reply.h"
#include "messaging/scope_exit.h"
#include "messaging/text.h"

namespace vorlane {

namespace {

// A device-supplied name may hold anything; keep reports printable and short.
constexpr std::size_t kMaxShownNameLength = 200;

// Truncates before escaping, so a 250-byte name shows its first 200 bytes escaped plus "...";
// escaping can make the shown text longer than 200 characters.
std::string Printable(std::string_view raw) {
  std::string out = EscapedText(raw.substr(0, kMaxShownNameLength));
  if (raw.size() > kMaxShownNameLength) out += "...";
  return out;
}

std::string RepositoryIdLine(const ExceptionBody& exception) {
  return "\nRepository id: " +
         (exception.repositoryId ? Printable(*exception.repositoryId) : std::string("(missing)"));
}

// Maps 0, 1 and 2 to their names; any other value shows its number, e.g. 7 gives "unknown (7)".
std::string CompletionStatusText(std::uint32_t status) {
  switch (status) {
    case 0: return "COMPLETED_YES";
    case 1: return "COMPLETED_NO";
    case 2: return "COMPLETED_MAYBE";
    default: return "unknown (" + std::to_string(status) + ")";
  }
}

std::string MinorCodeText(std::uint32_t minor) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(minor));
  return std::to_string(minor) + " (" + hex + ")";
}

std::string Quoted(std::string_view caption) {
  return "\"" + std::string(caption) + "\"";
}

OperatorMessage MakeReport(std::string text) {
  return OperatorMessage{std::string(kErrorTitle), std::move(text)};
}

// A reply that is not NO_EXCEPTION: the device refused or redirected the
// operation, and its body is no answer to decode.
OperatorMessage RefusalReport(std::string_view caption, std::uint32_t status, const BodyReader& body) {
  // Statuses outside the enum, and NoException, leave the switch and reach the unknown-status
  // text; InterpretMessage calls this only for statuses other than NO_EXCEPTION.
  switch (static_cast<ReplyStatus>(status)) {
    case ReplyStatus::UserException: {
      const ExceptionBody exception = ReadExceptionBody(body, false);
      return MakeReport("The device refused " + Quoted(caption) + " with a user exception." +
                        RepositoryIdLine(exception) +
                        (exception.reason ? "\nReason given by the device: " + Printable(*exception.reason) : ""));
    }
    case ReplyStatus::SystemException: {
      // Only this case shows the minor code and the completion status, each as "(missing)" when
      // the body lacks it.
      const ExceptionBody exception = ReadExceptionBody(body, true);
      return MakeReport(
          "The device refused " + Quoted(caption) + " with a system exception." +
          RepositoryIdLine(exception) + "\nMinor code: " +
          (exception.minorCode ? MinorCodeText(*exception.minorCode) : std::string("(missing)")) +
          "\nCompletion status: " +
          (exception.completionStatus ? CompletionStatusText(*exception.completionStatus)
                                      : std::string("(missing)")));
    }
    case ReplyStatus::LocationForward:
      // The forward's object reference opens with its type's repository id.
      return MakeReport("The device forwarded " + Quoted(caption) +
                        " to another object (location forward), which the console does not "
                        "follow; the reply was not decoded." +
                        RepositoryIdLine(ReadExceptionBody(body, false)));
    case ReplyStatus::NoException:
      break;
  }
  return MakeReport("The device answered " + Quoted(caption) + " with reply status " +
                    std::to_string(status) +
                    ", which the console does not know; the reply was not decoded.");
}

OperatorMessage OversizedReport(std::uint32_t announced) {
  return MakeReport("The device announced a message of " + std::to_string(announced) +
                    " bytes, more than the " + std::to_string(kMaxGiopMessageSize) +
                    " bytes the console accepts; the data received with it was discarded.");
}

}  // namespace

namespace {

// What a message that may answer a request answers when it holds no answer:
// the row of its request id, any waiting request when the id cannot be
// read, nothing for an id in no row.
std::optional<NoAnswer> NoAnswerFor(const std::optional<RequestId>& requestId) {
  // With no id, the message could answer any waiting request, so the NoAnswer names no operation.
  if (!requestId) return NoAnswer{};
  const OperationRow* row = FindOperation(*requestId);
  if (row == nullptr) return std::nullopt;
  return NoAnswer{.operation = row->id, .refused = false};
}

// The message types that answer a request, or say that none will come.
bool MayAnswer(const GiopHeader& header) {
  return header.Is(GiopMessageType::Reply) || header.Is(GiopMessageType::Fragment) ||
         header.Is(GiopMessageType::CloseConnection) || header.Is(GiopMessageType::MessageError);
}

}  // namespace

MessageOutcome InterpretMessage(ByteView message) {
  MessageOutcome outcome;
  const std::optional<GiopHeader> header = ReadGiopHeader(message);
  if (!header) return outcome;
  if (!header->IsVersion11()) {
    // Another version's headers are not read: whatever such a message
    // answers, its request id is unknown.
    if (MayAnswer(*header)) outcome.noAnswer = NoAnswer{};
    return outcome;
  }
  const bool littleEndian = header->littleEndian();

  // A Reply with its more-fragments flag set is the first piece of a fragmented message, so it is
  // handled with Fragment messages rather than decoded.
  if (header->Is(GiopMessageType::Fragment) ||
      (header->Is(GiopMessageType::Reply) && header->moreFragments())) {
    outcome.fragment = true;
    outcome.continuation = header->Is(GiopMessageType::Fragment);
    outcome.moreFragments = header->moreFragments();
    outcome.report = MakeReport(
        "The device sent a fragmented message, which the console does not support; it was not "
        "decoded.");
    outcome.noAnswer =
        NoAnswerFor(outcome.continuation ? std::nullopt : ReadReplyRequestId(message, littleEndian));
    return outcome;
  }
  if (header->Is(GiopMessageType::CloseConnection)) {
    outcome.report = MakeReport(
        "The device is closing the connection (GIOP CloseConnection): it has ended the session. Press Connect "
        "to start a new one.");
    outcome.noAnswer = NoAnswer{};
    return outcome;
  }
  if (header->Is(GiopMessageType::MessageError)) {
    outcome.report = MakeReport(
        "The device reports that a message from the console was malformed (GIOP "
        "MessageError).");
    outcome.noAnswer = NoAnswer{};
    return outcome;
  }
  if (!header->Is(GiopMessageType::Reply)) return outcome;

  const MessageReading reading = ReadMessage(message);
  if (!reading.reply) {
    outcome.report = MakeReport("A reply from the device is malformed: its header runs past the "
                                "end of the message (" +
                                std::to_string(message.size()) +
                                " bytes). It was not decoded.");
    // The request id can still be read even when the rest of the header cannot.
    outcome.noAnswer = NoAnswerFor(ReadReplyRequestId(message, littleEndian));
    return outcome;
  }

  outcome.requestId = reading.requestId;
  outcome.caption = reading.caption;
  // With no matching row the outcome keeps only the id and the caption: no result is run and no
  // request is refused.
  if (reading.operation == nullptr) return outcome;
  outcome.body = reading.body;
  if (reading.reply->status == static_cast<std::uint32_t>(ReplyStatus::NoException)) {
    outcome.operation = reading.operation->id;
  } else {
    // Marked refused so that Session records the board as Refused rather than Unreadable.
    outcome.noAnswer = NoAnswer{.operation = reading.operation->id, .refused = true};
    outcome.report = RefusalReport(reading.caption, reading.reply->status, outcome.body);
  }
  return outcome;
}

ReplyDispatcher::ReplyDispatcher(ReplySink sink) : sink_(std::move(sink)) {}

std::size_t ReplyDispatcher::Buffered() const { return assembler_.Buffered() + deferredBytes_; }

std::size_t ReplyDispatcher::Room() const {
  const std::size_t buffered = Buffered();
  return buffered < kMaxBuffered ? kMaxBuffered - buffered : 0;
}

void ReplyDispatcher::Append(ByteView data) {
  if (data.empty()) return;
  if (draining_) {
    // A callback is using views into the buffer: change it only afterwards.
    deferred_.push_back(Deferred{false, ByteString(data.begin(), data.end())});
    // Counted so that Buffered and Room include data waiting in deferred_ before the assembler
    // sees it.
    deferredBytes_ += data.size();
    return;
  }
  Take(data);
}

void ReplyDispatcher::Take(ByteView data) {
  assembler_.Append(data);
  // Marks where this read began in the stream; ShowPendingIfDue compares it with settled_.
  lastReadStart_ = received_;
  received_ += data.size();
}

void ReplyDispatcher::Feed(ByteView data) {
  Append(data);
  Handle();
}

void ReplyDispatcher::Reset() {
  if (draining_) {
    // Queued as a marker after any deferred data, so bytes received before the reset are dropped
    // with the old buffer, and bytes received after it start fresh.
    deferred_.push_back(Deferred{true, {}});
    return;
  }
  DropBuffered();
}

void ReplyDispatcher::DropBuffered() {
  const ByteString dropped = assembler_.TakeAll();
  // Dropped bytes count as settled, so the next read starts with nothing pending from before.
  settled_ = received_;
  inFragmentedMessage_ = false;
  if (!dropped.empty()) Show(dropped);
}

bool ReplyDispatcher::Handle(const Budget& budget) {
  if (draining_) return true;  // the call under way takes it after the current message
  draining_ = true;
  // A throwing callback must not leave the dispatcher deaf; what is still
  // buffered is handled on the next call.
  const ScopeExit done([this] { draining_ = false; });

  const bool timed = budget.time != std::chrono::steady_clock::duration::max();
  const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  std::size_t handled = 0;
  for (;;) {
    // Deferred work is taken first and in full, so a reset queued by a callback drops what came
    // before it before the next item is pulled.
    if (!deferred_.empty()) {
      Deferred next = std::move(deferred_.front());
      deferred_.erase(deferred_.begin());
      deferredBytes_ -= next.data.size();
      next.reset ? DropBuffered() : Take(next.data);
      continue;
    }
    // The handled > 0 test makes sure each call handles at least one message. Example: messages 5
    // returns true after the fifth message even when more are buffered; time 2 ms with untimed 3
    // reads the clock only from the third message on.
    if (handled > 0 && (handled >= budget.messages ||
                        (timed && handled >= budget.untimed && std::chrono::steady_clock::now() - start >= budget.time))) {
      return true;
    }
    if (std::optional<AssembledItem> item = assembler_.Next()) {
      // Counted as settled before handling, so ShowPendingIfDue knows that this read completed
      // something.
      settled_ += item->bytes.size();
      ++handled;
      HandleItem(*item);
      continue;
    }
    // After a pending part is shown the loop runs again, so any work the showPane callback
    // deferred is taken; the next pass finds that part already shown and returns false.
    if (!ShowPendingIfDue()) return false;
  }
}

bool ReplyDispatcher::ShowPendingIfDue() {
  // Nothing whole is left. If the latest read completed nothing, the pane
  // shows what has arrived of the pending message, once per read.
  const ByteView pending = assembler_.Pending();
  // Example: a 10-byte read that completes nothing leaves lastReadStart_ 0 and settled_ 0, so the
  // pending part is shown. A following 20-byte read that completes a 25-byte message leaves
  // lastReadStart_ 10 below settled_ 25, so the pane keeps that message.
  if (pending.empty() || lastReadStart_ < settled_ || pendingShown_ == received_) return false;
  pendingShown_ = received_;
  Show(pending);
  return true;
}

void ReplyDispatcher::HandleItem(const AssembledItem& item) {
  switch (item.kind) {
    case AssembledItem::Kind::Message:
      ++messagesHandled_;
      Dispatch(item.bytes);
      return;
    case AssembledItem::Kind::NotGiop:
      Show(item.bytes);
      return;
    case AssembledItem::Kind::Oversized:
      // Whatever it was, its request id went with it.
      if (sink_.noAnswer) sink_.noAnswer(NoAnswer{});
      Report(OversizedReport(item.announcedSize));
      Show(item.bytes);
      return;
  }
}

void ReplyDispatcher::Dispatch(ByteView message) {
  MessageOutcome outcome = InterpretMessage(message);
  // Example: a Reply with more-fragments set is reported and sets inFragmentedMessage_. A
  // following Fragment with the flag set is only shown and keeps it set. A final Fragment without
  // the flag is only shown and clears it.
  if (outcome.continuation && inFragmentedMessage_) {
    // A further piece of a message already taken for what it answers.
    outcome.report.reset();
    outcome.noAnswer.reset();
  }
  inFragmentedMessage_ = outcome.fragment && outcome.moreFragments;
  if (outcome.requestId && sink_.setRequestId) sink_.setRequestId(*outcome.requestId);
  if (outcome.caption && sink_.setCaption) sink_.setCaption(*outcome.caption);
  if (outcome.operation && sink_.runBranch) sink_.runBranch(*outcome.operation, outcome.body);
  if (outcome.noAnswer && sink_.noAnswer) sink_.noAnswer(*outcome.noAnswer);
  if (outcome.report) Report(*outcome.report);
  // Shown last, so the pane holds this message after every other callback has run.
  Show(message);
}

void ReplyDispatcher::Show(ByteView bytes) {
  if (sink_.showPane) sink_.showPane(bytes);
}

void ReplyDispatcher::Report(const OperatorMessage& report) {
  if (sink_.report) sink_.report(report);
}

}  // namespace vorlane
