#include "runner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "device_link.h"
#include "printable.h"
#include "exit_status.h"
#include "messaging/giop_reply.h"
#include "operations/reply_dispatcher.h"
#include "operations/message_reading.h"
#include "traffic/capture_file.h"

namespace vorlane::cli {

namespace {

QString Hex(ByteView bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

// How a step ended, as the JSON "outcome" names it, and its exit status;
// indexed by StepEnd.
struct OutcomeRow {
  const char* name;
  const char* lead;  // before the message on a text line
  int exitStatus;
};

enum class StepEnd { Ok, Refused, DeviceReport, CheckFailed, TimedOut, ConnectionLost, NotGiop, DryRun, NeedsReply };

constexpr OutcomeRow kOutcomes[] = {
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

const OutcomeRow& RowOf(StepEnd end) { return kOutcomes[static_cast<int>(end)]; }

// Ends that leave no connection to go on with.
bool ConnectionGone(StepEnd end) { return end == StepEnd::ConnectionLost || end == StepEnd::NotGiop; }

struct StepRecord {
  Step step;
  bool automatic = false;  // the logoff after a failure, which no one typed
  StepEnd end = StepEnd::Ok;
  std::optional<ByteString> request;  // the shown bytes (password masked)
  std::optional<ByteString> reply;
  std::optional<OperatorMessage> message;
  std::optional<StepValues> values;
};

// One message text on one line: the reply path's reports run over lines.
QString OneLine(const std::string& text) { return QString::fromLatin1(text).replace(QLatin1Char('\n'), QLatin1Char(' ')); }

// An exception reply's fields as keys a script branches on: the repository
// id, a system exception's minor code and completion status, and a user
// exception's reason when the device gave one.
void InsertException(QJsonObject& object, ByteView reply) {
  const MessageReading message = ReadMessage(reply);
  if (!message.reply) return;
  const auto status = static_cast<ReplyStatus>(message.reply->status);
  if (status != ReplyStatus::UserException && status != ReplyStatus::SystemException) return;
  const ExceptionBody exception = ReadExceptionBody(message.body, status == ReplyStatus::SystemException);
  if (exception.repositoryId) object.insert(QStringLiteral("exception"), QString::fromLatin1(*exception.repositoryId));
  if (exception.minorCode) object.insert(QStringLiteral("minorCode"), static_cast<qint64>(*exception.minorCode));
  if (exception.completionStatus) {
    object.insert(QStringLiteral("completionStatus"), static_cast<qint64>(*exception.completionStatus));
  }
  if (exception.reason) object.insert(QStringLiteral("reason"), QString::fromLatin1(*exception.reason));
}

QString Compact(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The device's first bytes on this connection, kept to tell a peer that is
// not a GIOP device (a web server on the port, say) from one that is slow.
class PeerStart {
 public:
  // Enough to show an HTTP status line and a little more.
  static constexpr std::size_t kShown = 64;

  void Take(ByteView bytes) {
    total_ += bytes.size();
    const std::size_t take = std::min(bytes.size(), kShown - first_.size());
    first_.insert(first_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  }
  bool Complete() const { return first_.size() >= kShown; }
  // Every GIOP message starts with these four bytes, the first one too.
  bool NotGiop() const {
    static constexpr std::string_view kMagic = "GIOP";
    for (std::size_t i = 0; i < first_.size() && i < kMagic.size(); ++i) {
      if (first_[i] != static_cast<std::uint8_t>(kMagic[i])) return true;
    }
    return false;
  }
  // In double quotes, escaped as all outside text is, "..." when more came.
  std::string Shown() const {
    std::string text = QuotedBytes(first_).toStdString();
    if (total_ > first_.size()) text += "...";
    return text;
  }

 private:
  ByteString first_;
  std::uint64_t total_ = 0;
};

// What the reply path made of the bytes received for the current step.
struct ReplyWatch {
  OperationId expected{};
  RequestId expectedRequestId{};
  std::optional<RequestId> requestId;  // of the message being handled
  std::optional<std::string> caption;  // of the message being handled, to show a stray one
  bool answered = false;
  bool captured = false;
  // The message being handled is not the step's answer: shown as a stray.
  bool stray = false;
  std::optional<OperatorMessage> strayReport;
  std::optional<OperatorMessage> message;
  StepEnd end = StepEnd::Ok;
  ByteString reply;

  void Start(const Step& step) {
    *this = ReplyWatch{};
    expected = step.row->operation;
    expectedRequestId = RowOf(expected).requestId;
  }
};

// --capture: the run's traffic as the console's capture file has it, one
// record per request sent and per read received.
class CaptureTap {
 public:
  // Empty on success, else why the file cannot be written.
  std::string Open(const std::string& path) {
    path_ = path;
    std::string error;
    writer_ = CaptureWriter::Open(path, error);
    return writer_ ? std::string() : error.empty() ? std::string("cannot be written") : error;
  }
  bool active() const { return writer_ != nullptr; }
  void Connected(const DeviceLink& link) {
    const DeviceLink::Endpoint local = link.Local();
    const DeviceLink::Endpoint peer = link.Peer();
    connection_ = TrafficConnection{.local = {local.address, local.port}, .peer = {peer.address, peer.port}};
    Write(TrafficKind::Connected, {});
  }
  // Whether the write failed just now (the file is incomplete from here).
  bool Write(TrafficKind kind, ByteView bytes) {
    if (!writer_ || !writer_->ok()) return false;
    TrafficRecord record;
    record.number = ++count_;
    record.kind = kind;
    record.connection = 1;
    record.wallUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    record.bytes = bytes;  // a view: the record is written before the call returns
    writer_->Write(record, &connection_);
    writer_->Flush();
    return !writer_->ok();
  }
  const std::string& path() const { return path_; }
  std::uint64_t count() const { return count_; }

 private:
  std::unique_ptr<CaptureWriter> writer_;
  TrafficConnection connection_;
  std::string path_;
  std::uint64_t count_ = 0;
};

// Stray replies shown per step; one line says when more came.
constexpr int kMaxStrayLines = 16;

// Reads are at most this long: the dispatcher's room bounds them too.
constexpr std::size_t kReadSize = 64 * 1024;

class Runner {
 public:
  Runner(const RunOptions& options, const QString& device, const LineSink& out, const LineSink& err)
      : options_(options),
        device_(device),
        out_(out),
        err_(err),
        fields_(options.settings),
        dispatcher_(Sink()) {
    // The output row of the grid starts from the output fields, as in the window.
    session_.ResetResultLabels(false, fields_);
    timeout_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.timeoutSeconds));
  }

  RunResult Go();

 private:
  ReplySink Sink();
  StepRecord Execute(const Step& step);
  // Execute's parts: the press (a refusal goes into the record), the wait
  // for the answer, and what the record says of it.
  std::optional<Request> Press(const Step& typed, Step& pressed, StepRecord& record);
  void AwaitAnswer(Deadline deadline, std::string& error, ByteString& received, StepRecord& record);
  void Conclude(const Step& pressed, Deadline deadline, const std::string& error, StepRecord& record);
  StepRecord DryRun(const Step& step, const std::vector<Step>& wouldSend);
  void Await(const Step& step, StepRecord& record);
  void Print(const StepRecord& record);
  void PrintStray(const ByteView bytes);
  void PrintConnectFailure(const std::string& why);
  void Verbose(const char* direction, ByteView bytes);
  void Capture(TrafficKind kind, ByteView bytes);
  QJsonObject Head(const Step& step) const;
  std::string PeerName() const;

  const RunOptions& options_;
  const QString device_;
  const LineSink& out_;
  const LineSink& err_;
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
  int straysThisStep_ = 0;
  // --dry-run: the place in the run (1, 2, ...) of each step that would be sent.
  std::vector<std::size_t> dryPositions_;
};

ReplySink Runner::Sink() {
  return ReplySink{
      .setCaption = [this](std::string_view caption) { watch_.caption = std::string(caption); },
      .runBranch =
          [this](OperationId operation, const BodyReader& body) {
            // Every reply is applied, as the window applies it; only the
            // step's own answers it.
            const ReplyEffect effect = session_.ApplyReply(operation, body);
            if (watch_.answered || operation != watch_.expected) {
              watch_.stray = true;
              return;
            }
            watch_.answered = true;
            if (effect.message) {
              watch_.end = StepEnd::CheckFailed;
              watch_.message = effect.message;
            }
          },
      .noAnswer = [this](const NoAnswer& noAnswer) { session_.ApplyNoAnswer(noAnswer); },
      // After each whole message; also with a partial one, which never
      // follows an answer within one read.
      .showPane =
          [this](ByteView bytes) {
            if (watch_.answered && !watch_.captured && !watch_.stray) {
              watch_.reply.assign(bytes.begin(), bytes.end());
              watch_.captured = true;
            } else if (watch_.stray || (watch_.requestId && *watch_.requestId != watch_.expectedRequestId)) {
              // A reply of another request, or one after the step's own:
              // not the answer, but shown all the same.
              PrintStray(bytes);
            }
            watch_.stray = false;
            watch_.strayReport.reset();
            watch_.caption.reset();
            watch_.requestId.reset();
          },
      // An exception reply carries its request id; a report without one
      // (the device closing, a malformed header) concerns whatever is
      // outstanding.
      .report =
          [this](const OperatorMessage& message) {
            if (watch_.answered || (watch_.requestId && *watch_.requestId != watch_.expectedRequestId)) {
              watch_.stray = true;
              watch_.strayReport = message;
              return;
            }
            watch_.answered = true;
            watch_.end = StepEnd::DeviceReport;
            watch_.message = message;
          },
      .setRequestId = [this](const RequestId& id) { watch_.requestId = id; },
  };
}

QJsonObject Runner::Head(const Step& step) const {
  QJsonObject object;
  if (!device_.isEmpty()) object.insert(QStringLiteral("device"), device_);
  object.insert(QStringLiteral("step"), step.Word());
  if (const QJsonValue argument = step.Argument(); !argument.isUndefined()) {
    object.insert(QStringLiteral("argument"), argument);
  }
  return object;
}

void Runner::Print(const StepRecord& r) {
  const OutcomeRow& outcome = RowOf(r.end);
  if (options_.quiet && outcome.exitStatus == kExitOk) return;
  if (options_.json) {
    QJsonObject object = Head(r.step);
    object.insert(QStringLiteral("operation"), QString::fromLatin1(r.step.Operation()));
    object.insert(QStringLiteral("caption"), QString::fromLatin1(r.step.ReplyCaption()));
    object.insert(QStringLiteral("outcome"), QLatin1String(outcome.name));
    if (r.automatic) object.insert(QStringLiteral("automatic"), true);
    if (r.request) object.insert(QStringLiteral("request"), Hex(*r.request));
    if (r.reply) object.insert(QStringLiteral("reply"), Hex(*r.reply));
    if (r.values) object.insert(QStringLiteral("values"), r.values->json);
    if (r.message) {
      // Only the console's own boxes have a title; time-outs and lost
      // connections are this program's.
      if (!r.message->title.empty()) object.insert(QStringLiteral("title"), QString::fromLatin1(r.message->title));
      object.insert(QStringLiteral("message"), QString::fromLatin1(r.message->text));
    }
    if (r.end == StepEnd::DeviceReport && r.reply) InsertException(object, *r.reply);
    out_(Compact(object));
    return;
  }
  QString line = device_.isEmpty() ? QString() : Escaped(device_) + QStringLiteral(": ");
  line += r.step.Label() + (r.automatic ? QStringLiteral(" (after the failure): ") : QStringLiteral(": "));
  if (r.end == StepEnd::Ok) {
    line += r.values && !r.values->text.isEmpty() ? r.values->text : QStringLiteral("ok");
  } else if (r.end == StepEnd::DryRun) {
    line += QLatin1String(outcome.lead) + QLatin1Char(' ') + (r.request ? Hex(*r.request) : QString());
  } else {
    line += QLatin1String(outcome.lead);
    if (r.message) line += QStringLiteral(": ") + OneLine(r.message->text);
  }
  out_(line);
}

void Runner::PrintStray(ByteView bytes) {
  if (options_.quiet || current_ == nullptr) return;
  // A device that floods replies of other requests would flood the output.
  if (++straysThisStep_ > kMaxStrayLines) {
    if (straysThisStep_ > kMaxStrayLines + 1) return;
    const QString text = QStringLiteral("further stray replies during this step are not shown");
    if (options_.json) {
      QJsonObject object = Head(*current_);
      object.insert(QStringLiteral("stray"), true);
      object.insert(QStringLiteral("message"), text);
      out_(Compact(object));
    } else {
      out_((device_.isEmpty() ? QString() : Escaped(device_) + QStringLiteral(": ")) + current_->Label() + QStringLiteral(": ") +
           text);
    }
    return;
  }
  const QString caption = watch_.caption ? QString::fromLatin1(*watch_.caption) : QString();
  if (options_.json) {
    QJsonObject object = Head(*current_);
    object.insert(QStringLiteral("stray"), true);
    object.insert(QStringLiteral("caption"), caption);
    object.insert(QStringLiteral("reply"), Hex(bytes));
    if (watch_.strayReport) {
      if (!watch_.strayReport->title.empty()) object.insert(QStringLiteral("title"), QString::fromLatin1(watch_.strayReport->title));
      object.insert(QStringLiteral("message"), QString::fromLatin1(watch_.strayReport->text));
      InsertException(object, bytes);
    }
    out_(Compact(object));
    return;
  }
  QString line = device_.isEmpty() ? QString() : Escaped(device_) + QStringLiteral(": ");
  line += current_->Label() + QStringLiteral(": ");
  line += watch_.strayReport
              ? QStringLiteral("stray device report (not this step's answer): ") + OneLine(watch_.strayReport->text)
              : QStringLiteral("stray reply \"%1\" (not this step's answer)").arg(caption);
  out_(line);
}

void Runner::PrintConnectFailure(const std::string& why) {
  const QString text = QStringLiteral("cannot connect to %1 port %2: %3")
                           .arg(Escaped(options_.host))
                           .arg(options_.port)
                           .arg(Escaped(QString::fromLocal8Bit(why.c_str())));
  if (options_.json) {
    QJsonObject object;
    if (!device_.isEmpty()) object.insert(QStringLiteral("device"), device_);
    object.insert(QStringLiteral("step"), QStringLiteral("connect"));
    object.insert(QStringLiteral("outcome"), QStringLiteral("connection-failed"));
    object.insert(QStringLiteral("message"), text);
    out_(Compact(object));
  } else {
    out_((device_.isEmpty() ? QString() : Escaped(device_) + QStringLiteral(": ")) + QStringLiteral("connect: ") + text);
  }
}

void Runner::Verbose(const char* direction, ByteView bytes) {
  if (!options_.verbose) return;
  err_((device_.isEmpty() ? QString() : Escaped(device_) + QStringLiteral(": ")) +
       QStringLiteral("%1 %2 bytes: %3").arg(QLatin1String(direction)).arg(bytes.size()).arg(Hex(bytes)));
}

void Runner::Capture(TrafficKind kind, ByteView bytes) {
  if (capture_.Write(kind, bytes)) {
    err_(QStringLiteral("vorlanectl: cannot write to the capture file '%1' any more; it ends before record %2.")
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
  Verbose("sent", request->shown);
  Capture(TrafficKind::Sent, request->shown);

  current_ = &typed;
  straysThisStep_ = 0;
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

std::optional<Request> Runner::Press(const Step& typed, Step& pressed, StepRecord& record) {
  if (typed.row->argument == StepArgument::Source) {
    const auto button = tracker_.Button(typed, session_);
    if (const auto* refusal = std::get_if<OperatorMessage>(&button)) {
      record.end = StepEnd::Refused;
      record.message = *refusal;
      return std::nullopt;
    }
    pressed.index = std::get<std::size_t>(button);
  }
  Outcome outcome = pressed.row->press(session_, fields_, pressed.index);
  if (auto* refusal = std::get_if<OperatorMessage>(&outcome)) {
    record.end = StepEnd::Refused;
    record.message = std::move(*refusal);
    return std::nullopt;
  }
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
      Verbose("received", chunk);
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
  std::optional<OperatorMessage> refusal;
  if (typed.row->argument == StepArgument::Source) {
    const auto button = tracker_.Button(typed, session_);
    if (const auto* why = std::get_if<OperatorMessage>(&button)) {
      refusal = *why;
    } else {
      pressed.index = std::get<std::size_t>(button);
    }
  }
  if (!refusal) {
    const Outcome outcome = pressed.row->press(session_, fields_, pressed.index);
    if (const auto* why = std::get_if<OperatorMessage>(&outcome)) {
      refusal = *why;
    } else {
      record.end = StepEnd::DryRun;
      record.request = std::get<Request>(outcome).shown;
      return record;
    }
  }
  record.end = StepEnd::Refused;
  record.message = refusal;
  return record;
}

RunResult Runner::Go() {
  RunResult result;
  auto fail = [&](const StepRecord& record) {
    if (result.exitStatus != kExitOk) return;
    result.exitStatus = RowOf(record.end).exitStatus;
    result.failedStep = record.step.Word();
    result.failedArgument = record.step.Argument();
    result.failedOutcome = QLatin1String(RowOf(record.end).name);
  };

  if (options_.dryRun) {
    std::vector<Step> wouldSend;
    std::size_t position = 0;
    for (const Step& step : options_.steps) {
      ++position;
      const StepRecord record = DryRun(step, wouldSend);
      Print(record);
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
      err_(QStringLiteral("vorlanectl: cannot write the capture file '%1': %2")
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
    PrintConnectFailure(why);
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
    Print(record);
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
    const auto logoff = std::find_if(kStepRows.begin(), kStepRows.end(),
                                     [](const StepRow& row) { return row.operation == OperationId::LogOff; });
    Step step;
    step.row = &*logoff;
    StepRecord record = Execute(step);
    record.automatic = true;
    Print(record);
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
