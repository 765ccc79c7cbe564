// How a vorlanectl run ends. Scripts branch on these, so a number, once
// given, keeps its meaning.
#pragma once

namespace vorlane::cli {

enum ExitStatus : int {
  kExitOk = 0,                // every step answered and applied
  kExitUsage = 2,             // bad options, steps or settings file
  kExitConnection = 3,        // no connection, or it broke during a step
  kExitRefused = 4,           // the console's checks refused a step
  kExitDeviceReport = 5,      // the device raised an exception (or the reply path reported)
  kExitCheckFailed = 6,       // the output service reply did not agree
  kExitTimedOut = 7,          // no whole reply within the time-out
  kExitNotGiop = 8,           // the peer answered, but not in GIOP
  kExitPlanFailed = 9,        // --plan: at least one device did not succeed
  kExitNotDecoded = 10,       // decode: the file is no capture, or holds no GIOP
};

}  // namespace vorlane::cli
