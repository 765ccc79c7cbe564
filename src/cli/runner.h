// One vorlanectl run: connect, then for each step press its button in the
// session core, send the request and feed what comes back through the
// window's reply path (ReplyDispatcher into Session::ApplyReply) until the
// step's reply has been handled or the step's deadline passes. The first
// step that does not succeed ends the run (unless --keep-going), and a run
// that had logged on logs off before it ends.
#pragma once

#include <QJsonValue>
#include <QString>
#include <QTextStream>
#include <functional>

#include "command_line.h"

namespace vorlane::cli {

// Receives one finished line at a time, without its line break.
using LineSink = std::function<void(const QString& line)>;

struct RunResult {
  int exitStatus = 0;
  // The first step that failed: its word, argument and outcome name; empty
  // when none.
  QString failedStep;
  QJsonValue failedArgument{QJsonValue::Undefined};
  QString failedOutcome;
  // --dry-run: the steps not verified (they need a device's reply).
  int notVerified = 0;
};

// One device. `device`, when not empty, names it in every line (a plan).
RunResult RunDevice(const RunOptions& options, const QString& device, const LineSink& out, const LineSink& err);

// Writes one line (text or JSON) per step to `out` and the --verbose hex to
// standard error; returns the exit status (exit_status.h).
int Run(const RunOptions& options, QTextStream& out);

}  // namespace vorlane::cli
