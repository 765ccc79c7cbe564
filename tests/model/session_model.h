// The session core driven the way the window drives it, event by event,
// beside a small model of what was really sent and answered: presses with
// varied field texts, the device's answers (normal and exception replies),
// replies nobody asked for, the bytes delivered in arbitrary pieces and
// handled in passes of any budget, and connection events. After every
// event the invariants are checked against the model.
//
// Shared by the property test (RapidCheck) and the libFuzzer target, which
// reads its events from the input bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "messaging/reply_dispatcher.h"
#include "operations/session.h"

namespace vorlane::model {

enum class EventKind : std::uint8_t {
  Press,      // a: the button, b: the board text, c: the port text
  Answer,     // the device answers its oldest unanswered request; a: exception when odd, b: the mode
  Stray,      // a reply nobody asked for; a: which
  Deliver,    // bytes on the wire reach the console; a: how many
  Pass,       // one reception pass; a: its message budget
  Connect,    // the operator connects (anew)
  Close,      // the operator closes
  PeerClose,  // the device closes the connection
  Reset,      // the device resets the connection
};
inline constexpr std::uint8_t kEventKinds = 9;

struct Event {
  EventKind kind = EventKind::Pass;
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  std::uint8_t c = 0;
};

std::string Describe(const Event& event);

class SessionHarness {
 public:
  SessionHarness();
  SessionHarness(const SessionHarness&) = delete;
  SessionHarness& operator=(const SessionHarness&) = delete;

  // Applies the event; "" while every invariant holds, else the first one
  // broken.
  std::string Apply(const Event& event);

  const Session& session() const { return session_; }
  std::uint64_t repliesHandled() const { return repliesHandled_; }
  std::uint64_t lookupsChecked() const { return lookupsChecked_; }
  std::uint64_t requestsSent() const { return requestsSent_; }

 private:
  // A reply the device put on the wire, not yet handled by the console.
  struct OnWire {
    RequestId id{};
    bool exception = false;
    std::uint32_t mode = 1;  // a port mode answer's mode
    std::uint64_t end = 0;   // its last byte's position in the stream, plus one
  };
  // What the console knows of the port mode, in the model's own terms.
  struct Reading {
    std::int64_t board = 0;
    bool refused = false;
  };

  std::string Press(const Event& event);
  void Answer(const Event& event);
  void Stray(const Event& event);
  void Put(const RequestId& id, bool exception, std::uint32_t mode, ByteView body);
  void Deliver(std::size_t bytes);
  void Drain();
  void EndConnection(bool deviceEnded, bool connectedAfter);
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
  std::deque<OnWire> onWire_;
  // The console's side, as the model sees it.
  std::deque<std::int64_t> step1Asked_;
  std::optional<Reading> reading_;
  bool modelFlag_ = false;  // the mode last read: true for any mode but 1
  OnWire current_;          // the reply being handled
  std::string failure_;
  std::uint64_t repliesHandled_ = 0;
  std::uint64_t lookupsChecked_ = 0;
  std::uint64_t requestsSent_ = 0;
};

}  // namespace vorlane::model
