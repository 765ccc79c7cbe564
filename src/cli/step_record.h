// What one step of a vorlanectl run came to: how it ended (its outcome name
// and exit status) and what it sent, received and reports.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>

#include "exit_status.h"
#include "messaging/bytes.h"
#include "messaging/operator_message.h"
#include "steps.h"

namespace vorlane::cli {

enum class StepEnd { Ok, Refused, DeviceReport, CheckFailed, TimedOut, ConnectionLost, NotGiop, DryRun, NeedsReply };

// How a step ended, as the JSON "outcome" names it, and its exit status;
// indexed by StepEnd.
struct OutcomeRow {
  const char* name;
  const char* lead;  // before the message on a text line
  int exitStatus;
};

inline constexpr OutcomeRow kOutcomes[] = {
    {"ok", "", kExitOk},
    {"refused", "refused", kExitRefused},
    {"device-report", "device report", kExitDeviceReport},
    {"check-failed", "output check failed", kExitCheckFailed},
    {"time-out", "time-out", kExitTimedOut},
    {"connection-lost", "connection lost", kExitConnection},
    {"not-giop", "not a GIOP peer", kExitNotGiop},
    {"dry-run", "would send", kExitOk},
    {"needs-reply", "not verified", kExitNotVerified},
};

static_assert(std::size(kOutcomes) == static_cast<std::size_t>(StepEnd::NeedsReply) + 1);

inline const OutcomeRow& OutcomeOf(StepEnd end) { return kOutcomes[static_cast<int>(end)]; }

// Ends that leave no connection to go on with.
inline bool ConnectionGone(StepEnd end) { return end == StepEnd::ConnectionLost || end == StepEnd::NotGiop; }

struct StepRecord {
  Step step;
  bool automatic = false;  // the logoff after a failure, which no one typed
  StepEnd end = StepEnd::Ok;
  std::optional<ByteString> request;  // the shown bytes (password masked)
  std::optional<ByteString> reply;
  std::optional<OperatorMessage> message;
  std::optional<StepValues> values;
};

}  // namespace vorlane::cli
