// Reply reception: bytes from the socket in, whole messages out through
// callbacks. Each message is read against the operation table: its
// caption, and the operation whose result it carries.
//
// Two owners wire one up: the window's Reception (src/console/reception.h),
// which hands results to the session core and holds what it shows until the
// end of a pass, and vorlanectl's runner. In outline:
//
//   ReplySink sink;
//   sink.setCaption   = [](std::string_view caption) { ...the caption to show... };
//   sink.runBranch    = [](OperationId op, const BodyReader& body) { session.ApplyReply(op, body); };
//   sink.noAnswer     = [](const NoAnswer& n) { session.ApplyNoAnswer(n); };
//   sink.showPane     = [](ByteView bytes) { ...the receive pane's hex dump... };
//   sink.report       = [](const OperatorMessage& m) { ...a box for the operator... };
//   sink.setRequestId = [](const RequestId& id) { ...what a report or result answers... };
//   ReplyDispatcher dispatcher(std::move(sink));
//   each pass of the event loop:
//     dispatcher.Append(at most dispatcher.Room() bytes read from the socket)
//     dispatcher.Handle(a budget); another pass follows while it returns true
//   Connect, Close, peer close -> dispatcher.Reset()
//
// Feed() does both steps at once, without a budget, for callers that need
// no slices (tests, the command-line client).
//
// For each whole message the calls come in this order: setRequestId and
// setCaption (for a reply whose header reads), then runBranch or noAnswer,
// then report, then showPane with the whole message. A message too big to
// take gets noAnswer, report and showPane. Every byte received reaches
// showPane: a read that completes no message shows what has arrived of the
// pending one (as a view into the buffer, not a copy), and bytes that are
// dropped (not GIOP at a message boundary, a size above the cap, a Reset)
// are shown as they go.
//
// Re-entrancy: a callback may run a nested event loop, during which the
// socket may deliver more data and the connection may be reset. Feed(),
// Append() and Reset() called from inside a callback only queue their work;
// it is done after the current message's showPane, in order. No callback is
// ever entered while another is running.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/body_reader.h"
#include "messaging/bytes.h"
#include "messaging/operator_message.h"
#include "messaging/reply_assembler.h"
#include "operations/request_ids.h"
#include "operation_table.h"

namespace vorlane {

// Report texts are printable ASCII (device-supplied names are escaped),
// lines separated by "\n", titled kErrorTitle.

// Any callback left empty is skipped.
struct ReplySink {
  std::function<void(std::string_view caption)> setCaption;
  // The operation of a NO_EXCEPTION reply, with its result to apply.
  std::function<void(OperationId operation, const BodyReader& body)> runBranch;
  // A message that may answer a request but holds no answer to apply (see
  // InterpretMessage): what waits for an answer must not wait for it any more.
  std::function<void(const NoAnswer& noAnswer)> noAnswer;
  std::function<void(ByteView bytes)> showPane;  // replaces the pane's content
  std::function<void(const OperatorMessage& message)> report;
  // The request id of the reply being handled: what a report or a result
  // answers.
  std::function<void(const RequestId& requestId)> setRequestId;
};

// What one whole GIOP message means, before anything is shown. `body`
// views into `message`.
struct MessageOutcome {
  std::optional<RequestId> requestId;
  std::optional<std::string_view> caption;
  std::optional<OperationId> operation;  // run only for a NO_EXCEPTION reply
  std::optional<NoAnswer> noAnswer;      // no answer, where one may have been due
  BodyReader body;
  std::optional<OperatorMessage> report;
  // Fragments: `fragment` for a Fragment message or a Reply with flags bit
  // 1; `moreFragments` when flags bit 1 says another piece follows. A
  // continuation's report and noAnswer stand only when it continues no
  // fragmented message.
  bool fragment = false;
  bool continuation = false;  // a Fragment message, not the first piece
  bool moreFragments = false;
};

// Rules, in order:
// - not GIOP 1.1 -> nothing but the pane; a Reply, Fragment,
//   CloseConnection or MessageError of another version answers something
//   whose request id the console cannot read (noAnswer without operation).
// - a fragment (a Fragment message, or a Reply with flags bit 1) ->
//   reported as unsupported (the dispatcher reports each fragmented message
//   once, not every piece); its request id, when the first piece's header
//   holds it, names the request left without an answer; a Fragment that
//   continues no fragmented message names none it could answer.
// - CloseConnection, MessageError -> reported; every waiting request is
//   left without an answer (noAnswer without operation).
// - any other non-Reply type -> nothing.
// - a Reply whose header runs past its end -> reported as malformed; its
//   request id, when the header holds it, as for a fragment.
// - otherwise the caption comes from the operation table ("Else" when the
//   id is in no row, and then nothing else happens); NO_EXCEPTION hands the
//   result to the row's operation; any other status is reported naming it,
//   and the row's request is refused (noAnswer with `refused`).
MessageOutcome InterpretMessage(ByteView message);

// How much one ReplyDispatcher::Handle() call may do before it returns:
// at most `messages`, and no more once `time` has passed, which is looked
// at only after the first `untimed` messages (what one read usually holds
// is then handled in one call, however slow the machine).
struct DispatchBudget {
  std::size_t messages = SIZE_MAX;
  std::chrono::steady_clock::duration time = std::chrono::steady_clock::duration::max();
  std::size_t untimed = 1;
};

class ReplyDispatcher {
 public:
  // At most this many received bytes wait in the dispatcher: room for two
  // messages at the size cap, so a capped message can always be completed
  // while what came before it is handled.
  static constexpr std::size_t kMaxBuffered = 2 * (kGiopHeaderSize + kMaxGiopMessageSize);

  using Budget = DispatchBudget;

  explicit ReplyDispatcher(ReplySink sink);

  ReplyDispatcher(const ReplyDispatcher&) = delete;
  ReplyDispatcher& operator=(const ReplyDispatcher&) = delete;

  // Bytes received and not yet handed out or dropped.
  std::size_t Buffered() const;
  // What Append may still take before kMaxBuffered is reached. A caller
  // that keeps to it keeps the dispatcher's memory bounded; more is
  // accepted all the same.
  std::size_t Room() const;

  // Buffers what one socket read delivered; nothing is handled yet.
  void Append(ByteView data);
  // Handles buffered messages in order until nothing whole is left or the
  // budget is spent (checked between messages, so one message is always
  // handled). True when work is left for another call.
  bool Handle(const Budget& budget = {});
  // Append, then Handle everything.
  void Feed(ByteView data);

  // Drops a partially received message, showing it first. For a new or
  // closed connection, where the rest of it can never come.
  void Reset();

  // True while a message is being handled (callbacks may be running).
  bool Dispatching() const { return draining_; }
  // Whole messages handed to the callbacks so far (discards not counted).
  std::uint64_t MessagesHandled() const { return messagesHandled_; }

 private:
  // Work asked for from inside a callback, done after it in order.
  struct Deferred {
    bool reset = false;
    ByteString data;
  };

  void Take(ByteView data);
  void DropBuffered();
  bool ShowPendingIfDue();
  void HandleItem(const AssembledItem& item);
  void Dispatch(ByteView message);
  void Show(ByteView bytes);
  void Report(const OperatorMessage& report);

  ReplySink sink_;
  ReplyAssembler assembler_;
  bool draining_ = false;
  // Inside a fragmented message already reported: its further pieces are
  // only shown. GIOP 1.1 pieces of one message are never interleaved.
  bool inFragmentedMessage_ = false;
  std::vector<Deferred> deferred_;
  std::size_t deferredBytes_ = 0;
  std::uint64_t messagesHandled_ = 0;
  // Positions in the received stream, counted in bytes since construction.
  // They tell whether the latest read completed anything, which decides
  // whether the pane ends up showing the pending message.
  std::uint64_t received_ = 0;
  std::uint64_t lastReadStart_ = 0;
  std::uint64_t settled_ = 0;       // bytes handed out or dropped so far
  std::uint64_t pendingShown_ = 0;  // received_ when the pending part was last shown
};

}  // namespace vorlane
