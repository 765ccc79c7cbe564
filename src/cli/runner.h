// One vorlanectl run: connect, then for each step press its button in the
// session core, send the request and feed what comes back through the
// window's reply path (ReplyDispatcher into Session::ApplyReply) until the
// step's reply has been handled or the time-out ends the wait. The first
// step that does not succeed ends the run.
#pragma once

#include <QTextStream>

#include "command_line.h"

namespace vorlane::cli {

// Writes one line (text or JSON) per step to `out`; returns the exit status
// (exit_status.h).
int Run(const RunOptions& options, QTextStream& out);

}  // namespace vorlane::cli
