#include "runner.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "capture_tap.h"
#include "device_link.h"
#include "exit_status.h"
#include "operations/reply_dispatcher.h"
#include "peer_start.h"
#include "printable.h"
#include "reply_watch.h"
#include "run_printer.h"
#include "step_record.h"

namespace vorlane::cli {

namespace {

// Reads are at most this long: the dispatcher's room bounds them too.
constexpr std::size_t kReadSize = 64 * 1024;

class Runner {
 public:
  Runner(const RunOptions& options, const QString& device, const LineSink& out, const LineSink& err)
      : options_(options),
        printer_(options, device, out, err),
        fields_(options.settings),
        dispatcher_(watch_.Sink(session_, [this](ByteView bytes) { PrintStray(bytes); })) {
    // The output row of the grid starts from the output fields, as in the window.
    session_.ResetResultLabels(false, fields_);
    timeout_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.timeoutSeconds));
  }

  RunResult Go();

 private:
  StepRecord Execute(const Step& step);
  // Execute's parts: the press (a refusal goes into the record), the wait
  // for the answer, and what the record says of it.
  std::optional<Request> Press(const Step& typed, Step& pressed, StepRecord& record);
  void AwaitAnswer(Deadline deadline, std::string& error, ByteString& received, StepRecord& record);
  void Conclude(const Step& pressed, Deadline deadline, const std::string& error, StepRecord& record);
  StepRecord DryRun(const Step& step, const std::vector<Step>& wouldSend);
  void PrintStray(ByteView bytes);
  void Capture(TrafficKind kind, ByteView bytes);
  std::string PeerName() const;

  const RunOptions& options_;
  RunPrinter printer_;
  const FieldTexts fields_;
  Session session_;
  ReplyWatch watch_;
  ReplyDispatcher dispatcher_;
  SourceTracker tracker_;
  DeviceLink link_;
  PeerStart peerStart_;
  CaptureTap capture_;
  std::chrono::steady_clock::duration timeout_{};
  const Step* current_ = nullptr;
  // --dry-run: the place in the run (1, 2, ...) of each step that would be sent.
  std::vector<std::size_t> dryPositions_;
};

void Runner::PrintStray(ByteView bytes) {
  if (current_ == nullptr) return;
  printer_.Stray(*current_, watch_.caption ? QString::fromLatin1(*watch_.caption) : QString(), watch_.strayReport,
                 bytes);
}

void Runner::Capture(TrafficKind kind, ByteView bytes) {
  if (capture_.Write(kind, bytes)) {
    printer_.Error(QStringLiteral("vorlanectl: cannot write to the capture file '%1' any more; it ends before record %2.")
             .arg(Escaped(QString::fromStdString(capture_.path())))
             .arg(capture_.count()));
  }
}

std::string Runner::PeerName() const {
  const std::string host = options_.host.toStdString();
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(options_.port);
}

// Presses the step's button and, when a request comes of it, sends it and
// waits for its answer.
StepRecord Runner::Execute(const Step& typed) {
  StepRecord record;
  record.step = typed;
  Step pressed = typed;
  const std::optional<Request> request = Press(typed, pressed, record);
  if (!request) return record;
  record.request = request->shown;
  printer_.Verbose("sent", request->shown);
  Capture(TrafficKind::Sent, request->shown);

  current_ = &typed;
  printer_.StartStep();
  watch_.Start(typed);
  const Deadline deadline = std::chrono::steady_clock::now() + timeout_;
  std::string error = link_.Send(request->wire, deadline);
  if (error.empty()) session_.RequestSent(*request);
  // What arrived while no answer came, for the record: at most what the
  // dispatcher itself may hold.
  ByteString received;
  AwaitAnswer(deadline, error, received, record);
  Conclude(pressed, deadline, error, record);
  if (!watch_.answered && !received.empty()) record.reply = received;  // what arrived of it
  current_ = nullptr;
  return record;
}

// The step's button pressed in the session: switch-to first finds its
// button (SourceTracker). A refusal goes into the record as Refused.
std::optional<Request> Runner::Press(const Step& typed, Step& pressed, StepRecord& record) {
  auto refused = [&record](OperatorMessage message) -> std::optional<Request> {
    record.end = StepEnd::Refused;
    record.message = std::move(message);
    return std::nullopt;
  };
  if (typed.row->argument == StepArgument::Source) {
    std::variant<std::size_t, OperatorMessage> button = tracker_.Button(typed, session_);
    if (auto* refusal = std::get_if<OperatorMessage>(&button)) return refused(std::move(*refusal));
    pressed.index = std::get<std::size_t>(button);
  }
  Outcome outcome = session_.Press(*pressed.row, pressed.index, fields_);
  if (auto* refusal = std::get_if<OperatorMessage>(&outcome)) return refused(std::move(*refusal));
  return std::get<Request>(std::move(outcome));
}

void Runner::AwaitAnswer(Deadline deadline, std::string& error, ByteString& received, StepRecord& record) {
  while (error.empty() && !watch_.answered) {
    // A deadline whatever arrives: a peer that streams never makes a read
    // wait, so the clock is read before each one.
    if (std::chrono::steady_clock::now() >= deadline) {
      record.end = StepEnd::TimedOut;
      return;
    }
    ByteString chunk;
    const std::size_t most = std::max<std::size_t>(1, std::min(kReadSize, dispatcher_.Room()));
    const DeviceLink::ReadResult result = link_.Read(deadline, chunk, most, error);
    if (result == DeviceLink::ReadResult::Data) {
      printer_.Verbose("received", chunk);
      Capture(TrafficKind::Received, chunk);
      peerStart_.Take(chunk);
      if (peerStart_.NotGiop()) {
        record.end = StepEnd::NotGiop;
        return;
      }
      const std::size_t keep = std::min(chunk.size(), ReplyDispatcher::kMaxBuffered - received.size());
      received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(keep));
      dispatcher_.Feed(chunk);
      continue;
    }
    if (result == DeviceLink::ReadResult::TimedOut) {
      record.end = StepEnd::TimedOut;
      return;
    }
    if (result == DeviceLink::ReadResult::Closed) {
      error = "the device closed the connection";
      Capture(TrafficKind::PeerClosed, {});
    }
  }
}

void Runner::Conclude(const Step& pressed, Deadline deadline, const std::string& error, StepRecord& record) {
  if (record.end == StepEnd::NotGiop) {
    // A few more bytes make the peer easier to recognise, if they come soon.
    const Deadline soon = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    while (!peerStart_.Complete() && std::chrono::steady_clock::now() < soon) {
      ByteString more;
      std::string ignored;
      if (link_.Read(soon, more, PeerStart::kShown, ignored) != DeviceLink::ReadResult::Data) break;
      peerStart_.Take(more);
    }
    record.message = OperatorMessage{
        {}, "the peer at " + PeerName() + " does not speak GIOP; its first bytes: " + peerStart_.Shown()};
  } else if (record.end == StepEnd::TimedOut) {
    record.message =
        OperatorMessage{{}, "no whole reply within " + QString::number(options_.timeoutSeconds).toStdString() + " s"};
  } else if (!watch_.answered) {
    // A peer that closed after bytes that were not GIOP is not a device.
    if (peerStart_.NotGiop()) {
      record.end = StepEnd::NotGiop;
      record.message = OperatorMessage{
          {}, "the peer at " + PeerName() + " does not speak GIOP; its first bytes: " + peerStart_.Shown()};
    } else {
      record.end = StepEnd::ConnectionLost;
      record.message = OperatorMessage{{}, error};
    }
    dispatcher_.Reset();
  }
  if (watch_.answered) {
    record.end = watch_.end;
    record.message = watch_.message;
    record.reply = watch_.reply;
    if (watch_.end != StepEnd::DeviceReport) {
      record.values = ReportedValues(*pressed.row, session_, pressed.index, record.reply ? ByteView(*record.reply) : ByteView());
      tracker_.Answered(pressed, session_);
    }
  }
}

// The checks and the request, sent nowhere. A step whose press reads the
// reply of a step before it that would have been sent cannot be checked
// without the device: it is not verified, and says which reply it waits for.
StepRecord Runner::DryRun(const Step& typed, const std::vector<Step>& wouldSend) {
  StepRecord record;
  record.step = typed;
  for (auto earlier = wouldSend.rbegin(); earlier != wouldSend.rend(); ++earlier) {
    if (std::find(typed.row->needs.begin(), typed.row->needs.end(), earlier->row->operation) == typed.row->needs.end()) {
      continue;
    }
    const auto position = static_cast<std::size_t>(wouldSend.rend() - earlier);
    record.end = StepEnd::NeedsReply;
    record.message = OperatorMessage{
        {}, "waits for the reply to " + earlier->Label().toStdString() + " (step " +
                std::to_string(dryPositions_.at(position - 1)) + ")"};
    return record;
  }
  Step pressed = typed;
  if (const std::optional<Request> request = Press(typed, pressed, record)) {
    record.end = StepEnd::DryRun;
    record.request = request->shown;
  }
  return record;
}

RunResult Runner::Go() {
  RunResult result;
  auto fail = [&](const StepRecord& record) {
    if (result.exitStatus != kExitOk) return;
    result.exitStatus = OutcomeOf(record.end).exitStatus;
    result.failedStep = record.step.Word();
    result.failedArgument = record.step.Argument();
    result.failedOutcome = QLatin1String(OutcomeOf(record.end).name);
  };

  if (options_.dryRun) {
    std::vector<Step> wouldSend;
    std::size_t position = 0;
    for (const Step& step : options_.steps) {
      ++position;
      const StepRecord record = DryRun(step, wouldSend);
      printer_.Step(record);
      if (record.end == StepEnd::Refused) {
        fail(record);
        return result;
      }
      // Not verified or not, the real run sends it.
      wouldSend.push_back(step);
      dryPositions_.push_back(position);
      if (record.end == StepEnd::NeedsReply) ++result.notVerified;
    }
    if (result.notVerified > 0) result.exitStatus = kExitNotVerified;
    return result;
  }

  if (!options_.capturePath.isEmpty()) {
    if (const std::string why = capture_.Open(options_.capturePath.toStdString()); !why.empty()) {
      printer_.Error(QStringLiteral("vorlanectl: cannot write the capture file '%1': %2")
               .arg(Escaped(options_.capturePath), QString::fromLocal8Bit(why.c_str())));
      result.exitStatus = kExitUsage;
      result.failedStep = QStringLiteral("capture");
      result.failedOutcome = QStringLiteral("capture-failed");
      return result;
    }
  }
  if (const std::string why =
          link_.Connect(options_.host.toStdString(), options_.port, std::chrono::steady_clock::now() + timeout_);
      !why.empty()) {
    printer_.ConnectFailure(why);
    result.exitStatus = kExitConnection;
    result.failedStep = QStringLiteral("connect");
    result.failedOutcome = QStringLiteral("connection-failed");
    return result;
  }

  session_.ConnectionChanged();
  capture_.Connected(link_);
  bool loggedOn = false;
  bool connected = true;
  for (const Step& step : options_.steps) {
    const StepRecord record = Execute(step);
    printer_.Step(record);
    if (record.end == StepEnd::Ok && step.row->operation == OperationId::LogOn) loggedOn = true;
    if (record.end == StepEnd::Ok && step.row->operation == OperationId::LogOff) loggedOn = false;
    if (record.end == StepEnd::Ok) continue;
    fail(record);
    connected = !ConnectionGone(record.end);
    if (!connected) session_.ConnectionChanged();
    if (!connected || !options_.keepGoing) break;
  }

  // Leave the device as the run found it: a failed run that had logged on
  // logs off, as a person at the window would.
  if (result.exitStatus != kExitOk && loggedOn && connected && !options_.noLogoff) {
    const auto logoff = std::find_if(StepRows().begin(), StepRows().end(),
                                     [](const StepRow& row) { return row.operation == OperationId::LogOff; });
    Step step;
    step.row = &*logoff;
    step.index = logoff->first;
    StepRecord record = Execute(step);
    record.automatic = true;
    printer_.Step(record);
  }
  if (connected) Capture(TrafficKind::ClosedByConsole, {});
  return result;
}

}  // namespace

RunResult RunDevice(const RunOptions& options, const QString& device, const LineSink& out, const LineSink& err) {
  Runner runner(options, device, out, err);
  return runner.Go();
}

int Run(const RunOptions& options, QTextStream& out) {
  QTextStream err(stderr);
  const LineSink toOut = [&out](const QString& line) {
    out << line << '\n';
    out.flush();
  };
  const LineSink toErr = [&err](const QString& line) {
    err << line << '\n';
    err.flush();
  };
  return RunDevice(options, {}, toOut, toErr).exitStatus;
}

}  // namespace vorlane::cli
