// The session core driven the way the window drives it, event by event,
// beside a small model of what was really sent and answered: presses with
// varied field texts; the device's answers in either byte order, with or
// without service contexts, and every way an answer can fail to be one
// (exception replies, empty bodies, fragments, headers cut short, other
// GIOP versions, MessageError, CloseConnection, a size above the cap);
// messages nobody asked for and bytes that are not GIOP between messages;
// the bytes delivered in arbitrary pieces and handled in passes of any
// budget; data and resets arriving while a callback runs; and connection
// events, the operator's Close with replies still buffered among them.
// After every event the invariants are checked against the model, which
// knows each message it wrote and what it must do, and never reads the
// console's state to decide what to expect.
//
// Shared by the property test (RapidCheck) and the libFuzzer target, which
// reads its events from the input bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "operations/reply_dispatcher.h"
#include "operations/session.h"

namespace vorlane::model {

enum class EventKind : std::uint8_t {
  Press,      // a: the button, b: the board text, c: the port text
  Answer,     // the device answers its oldest unanswered request; a: the form, b: the value, c: byte order, contexts
  Stray,      // a message nobody asked for; a: which, b: its value, c: byte order
  Garbage,    // bytes that are not GIOP, between two messages; a: how many
  Deliver,    // bytes on the wire reach the console; a: how many
  Pass,       // one reception pass; a: its message budget
  Nested,     // data or a reset will arrive during the next callback; a: which
  Connect,    // the operator connects (nothing while connected: the button is off)
  Close,      // the operator closes; a odd: all that was sent has arrived, unhandled
  PeerClose,  // the device closes the connection
  Reset,      // the device resets the connection
};
inline constexpr std::uint8_t kEventKinds = 11;

struct Event {
  EventKind kind = EventKind::Pass;
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  std::uint8_t c = 0;
};

std::string Describe(const Event& event);

// What one run went through, for the property test to print.
struct Counts {
  std::uint64_t events = 0;
  std::uint64_t eventsConnected = 0;
  std::uint64_t messagesHandled = 0;
  // Output lookups pressed after Step 1 was answered, by that answer:
  // mode 1, any other mode, refused, unreadable; and those sent.
  std::array<std::uint64_t, 4> lookupsAfterReading{};
  std::array<std::uint64_t, 4> lookupsSentAfterReading{};
  std::uint64_t lookups = 0;
  // The messages written, by kind (see kMessageKindNames).
  std::array<std::uint64_t, 16> written{};
  std::uint64_t littleEndian = 0;
  std::uint64_t nestedData = 0;
  std::uint64_t nestedResets = 0;
  std::uint64_t closesWithRepliesBuffered = 0;
  // Step 1 answers that took their turn without a mode, one or all at once.
  std::uint64_t step1Unknown = 0;
  std::uint64_t step1AllLost = 0;

  void Add(const Counts& other);
};
extern const std::array<const char*, 16> kMessageKindNames;

class SessionHarness {
 public:
  SessionHarness();
  SessionHarness(const SessionHarness&) = delete;
  SessionHarness& operator=(const SessionHarness&) = delete;

  // Applies the event; "" while every invariant holds, else the first one
  // broken.
  std::string Apply(const Event& event);

  const Session& session() const { return session_; }
  const Counts& counts() const { return counts_; }

 private:
  // What a message does to the waiting Step 1 requests and the source list,
  // as the model reads it.
  enum class Effect : std::uint8_t {
    None,
    Mode,        // a port mode answer with a mode: the oldest waiting Step 1 reads it
    Refused,     // the oldest waiting Step 1 was refused
    Unreadable,  // the oldest waiting Step 1 was answered without a mode
    AllLost,     // which Step 1 it answered cannot be told: every waiting one is lost
    Continuation,  // a Fragment: nothing inside a fragmented message, else AllLost
    SourceList,  // a source list to show
  };
  struct Record {
    std::uint32_t board, portIndex, transportIndex, sid, id;
  };
  // One thing the device wrote: a message, a discard, bytes that are not GIOP.
  struct Item {
    Effect effect = Effect::None;
    bool message = true;         // handed out whole (not garbage, not above the cap)
    bool fragment = false;       // a piece of a fragmented message
    bool moreFragments = false;  // a fragment piece that says another follows
    std::uint32_t mode = 0;
    std::vector<Record> records;
    std::uint32_t count = 0;
    std::uint64_t start = 0;  // positions in the connection's stream
    std::uint64_t end = 0;
  };
  // What the console knows of the port mode, in the model's own terms.
  enum class Known : std::uint8_t { Read, Refused, Unreadable };
  struct Reading {
    std::int64_t board = 0;
    Known known = Known::Read;
  };
  enum class NestedKind : std::uint8_t { Data, Reset };

  std::string Press(const Event& event);
  void Answer(const Event& event);
  void Stray(const Event& event);
  void Garbage(const Event& event);
  void Put(std::size_t kind, const ByteString& bytes, Item item);
  void Deliver(std::size_t bytes);
  void Drain();
  void EndConnection(bool deviceEnded, bool connectedAfter);
  void ForgetConnection();
  // Applies, in order, what the console has taken of the stream so far.
  void CatchUp();
  void ApplyEffect(const Item& item);
  // A data or reset armed by a Nested event, run from inside a callback.
  void DuringCallback();
  std::string CheckState() const;
  void Fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
  }

  Session session_;
  ReplyDispatcher dispatcher_;
  bool connected_ = false;
  // The device's side: what it has been asked and not answered, in order.
  std::deque<RequestId> unanswered_;
  ByteString undelivered_;
  std::uint64_t streamDelivered_ = 0;
  std::uint64_t streamWritten_ = 0;
  std::deque<Item> onWire_;
  std::optional<NestedKind> nested_;
  std::size_t nestedBytes_ = 0;
  bool resetInCallback_ = false;  // until the event ends, the dispatcher drops the old stream
  // The console's side, as the model sees it.
  std::deque<std::int64_t> step1Asked_;
  std::optional<Reading> reading_;
  bool modelFlag_ = false;     // the mode last read: true for any mode but 1
  bool inFragments_ = false;   // the last message was a piece with more to come
  std::array<std::optional<Record>, 11> sources_{};  // slots 1..10 as the model sent them
  std::uint64_t handled_ = 0;  // whole messages the console must have handled
  std::string failure_;
  Counts counts_;
};

}  // namespace vorlane::model
