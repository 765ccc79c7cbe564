// The lines of one device's run: a line (text or JSON) per step, stray
// replies, a failed connect, the --verbose hex and this program's own
// errors. In a plan every line names its device, by one prefix.
#pragma once

#include <optional>
#include <string>

#include <QJsonObject>
#include <QString>

#include "command_line.h"
#include "messaging/bytes.h"
#include "messaging/operator_message.h"
#include "runner.h"
#include "step_record.h"

namespace vorlane::cli {

// The bytes as lowercase hex digits.
QString Hex(ByteView bytes);

class RunPrinter {
 public:
  RunPrinter(const RunOptions& options, const QString& device, const LineSink& out, const LineSink& err)
      : options_(options), device_(device), out_(out), err_(err) {}

  void Step(const StepRecord& record);
  // A reply that is not the step's answer: its caption and, for a device
  // report, the report. At most kMaxStrayLines per step, then one line that
  // says more came.
  void Stray(const cli::Step& step, const QString& caption, const std::optional<OperatorMessage>& report,
             ByteView bytes);
  void StartStep() { straysThisStep_ = 0; }
  void ConnectFailure(const std::string& why);
  void Verbose(const char* direction, ByteView bytes);
  // A line of this program's own on standard error ("vorlanectl: ...").
  void Error(const QString& text) { err_(text); }

 private:
  // "name: " in a plan, nothing otherwise.
  QString Prefix() const;
  QJsonObject Head(const cli::Step& step) const;

  // Stray replies shown per step; one line says when more came.
  static constexpr int kMaxStrayLines = 16;

  const RunOptions& options_;
  const QString device_;
  const LineSink& out_;
  const LineSink& err_;
  int straysThisStep_ = 0;
};

}  // namespace vorlane::cli
