// What every operation button hands back to the window, and the pieces the
// operation units share.
//
// A button handler reads its fields as WindowText and calls its unit's press
// function. The result is either
//   - a Refusal: show {title, text} in one critical message box, send nothing;
//     the session state is as it was (except where a unit's header says a
//     press clears something before its checks), or
//   - a Request: the session state has been updated; put HexDump(shown) into
//     the transmit pane and pass `wire` to SendRequest. `shown` differs from
//     `wire` only where a password must not appear on screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "messaging/bytes.h"
#include "messaging/giop_request.h"
#include "messaging/session_state.h"
#include "messaging/text.h"

namespace vorlane {

// Titles of the message boxes: a refused press, a reply that does not fit.
inline constexpr std::string_view kErrorTitle = "Error";
inline constexpr std::string_view kReplyErrorTitle = "Error!!";

struct Refusal {
  std::string title;
  std::string text;
  bool operator==(const Refusal&) const = default;
};

struct Request {
  ByteString wire;   // the bytes to send
  ByteString shown;  // the bytes to dump into the transmit pane
};

using Outcome = std::variant<Refusal, Request>;

// ---- shared by the units -------------------------------------------------

// Check messages more than one button shows.
inline constexpr std::string_view kNoOutputBoard = "No Output Board Specified.";
inline constexpr std::string_view kNoOutputPort = "No Output Port Specified.";
inline constexpr std::string_view kNoValidOutputIndex =
    "No valid output transport index received.  Please use IPS_FindTSs above first";

// The wire ranges of the two number widths.
inline constexpr double kUShortMax = 65535.0;
inline constexpr double kULongMax = 4294967295.0;

// A field value as the wire sees it: the number the text starts with,
// rounded half to even (infinite when the text's number is too large).
double RoundedValue(WindowTextView text);
bool FitsUShort(double value);
bool FitsULong(double value);

// The ordered checks of a button: each failing check replaces the message,
// so the last failing one is what the operator sees.
class CheckMessages {
 public:
  void FailIf(bool failed, std::string_view message) {
    if (failed) message_ = message;
  }
  bool Failed() const { return !message_.empty(); }
  Refusal ToRefusal() const { return {std::string(kErrorTitle), std::string(message_)}; }

 private:
  std::string_view message_;
};

// A field that holds a character outside ISO 8859-1 cannot be sent as typed.
Refusal NotLatin1(std::string_view field);
// A value (or the port index a port field gives) outside its wire field.
Refusal OutOfRange(std::string_view field, std::string_view what, double max);

// The 12-byte output service selector from the session state: OutBoard,
// OutPort (16-bit), OutTransportIndex, OutProgram (32-bit). Needs a received
// output transport index; refuses stored values that do not fit the wire.
std::variant<Refusal, ByteString> EncodeOutputSelector(const SessionState& state);

// A whole request to one of the device's keys: the operation name gets its
// terminating zero and the zero bytes that put the body on a 4-byte boundary.
ByteString FrameRequest(const RequestId& id, ByteView objectKey, std::string_view operation,
                        ByteView body, bool withCodeSets = false);
// The same for the device control key, the key nearly every operation uses.
Request ControlRequest(const RequestId& id, std::string_view operation, ByteView body);

}  // namespace vorlane
