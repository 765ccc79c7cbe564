// Serves the device's side of a capture: every request that arrives is
// answered with the bytes the device sent to the same question in the
// capture, with only the request id put right. Plain sockets, not the ORB,
// since the bytes must go out exactly as recorded, cut where they were cut.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>

#include "recording.h"

namespace vorlane::sim {

struct ReplayOptions {
  unsigned port = 5003;
  bool recordedPace = false;  // keep the capture's reply delays
};

// The system exception's repository id for a question the capture does not
// hold; the console shows it in its report.
inline constexpr const char* kNotRecordedRepositoryId = "IDL:omg.org/CORBA/NO_IMPLEMENT:1.0 (not in the recording)";

// Serves on 127.0.0.1 until one of `stopSignals` arrives, then writes the
// summary to stderr. 0 after a stop, 1 when it cannot listen.
int Replay(const Recording& recording, const ReplayOptions& options, const sigset_t& stopSignals);

}  // namespace vorlane::sim
