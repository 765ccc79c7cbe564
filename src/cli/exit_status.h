// How a vorlanectl run ends. Scripts branch on these, so a number, once
// given, keeps its meaning. kExitStatusRows is the one statement of what
// each means: --help, the manual page and the docs' tables are made from it.
#pragma once

#include <string_view>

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
  kExitNotVerified = 11,      // --dry-run: steps that need a reply were not checked
};

struct ExitStatusRow {
  ExitStatus status;
  std::string_view meaning;
};

inline constexpr ExitStatusRow kExitStatusRows[] = {
    {kExitOk, "every step answered (with --plan: every device; with --dry-run: every step checked)"},
    {kExitUsage, "usage error: options, steps, the settings, password, plan or capture file"},
    {kExitConnection, "the connection failed or was lost"},
    {kExitRefused, "a step was refused by the console's checks (the window's \"Error\" box)"},
    {kExitDeviceReport, "the device answered with an exception, or the reply path reported the reply (a refused logon, for one)"},
    {kExitCheckFailed, "the output service reply did not agree with the grid (the window's \"Error!!\" box)"},
    {kExitTimedOut, "no whole reply within the time-out"},
    {kExitNotGiop, "the peer does not speak GIOP (not the device: a web server on the port, say)"},
    {kExitPlanFailed, "--plan: at least one device did not succeed"},
    {kExitNotDecoded, "decode: the file is not a capture, cannot be read, or holds no GIOP connection"},
    {kExitNotVerified,
     "--dry-run: nothing refused, but steps whose outcome needs a device's reply were not verified (with --plan: no "
     "device failed, at least one was not verified)"},
};

}  // namespace vorlane::cli
