#include "runner.h"

#include <optional>
#include <string>
#include <variant>

#include <QJsonDocument>
#include <QJsonObject>

#include "device_link.h"
#include "exit_status.h"
#include "messaging/reply_dispatcher.h"

namespace vorlane::cli {

namespace {

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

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

enum class StepEnd { Ok, Refused, DeviceReport, CheckFailed, TimedOut, ConnectionLost };

constexpr OutcomeRow kOutcomes[] = {
    {"ok", "", kExitOk},
    {"refused", "refused", kExitRefused},
    {"device-report", "device report", kExitDeviceReport},
    {"check-failed", "output check failed", kExitCheckFailed},
    {"time-out", "time-out", kExitTimedOut},
    {"connection-lost", "connection lost", kExitConnection},
};

static_assert(std::size(kOutcomes) == static_cast<std::size_t>(StepEnd::ConnectionLost) + 1);

const OutcomeRow& RowOf(StepEnd end) { return kOutcomes[static_cast<int>(end)]; }

struct StepRecord {
  QString label;
  std::string_view operation;
  std::string_view caption;
  StepEnd end = StepEnd::Ok;
  std::optional<ByteString> request;  // the shown bytes (password masked)
  std::optional<ByteString> reply;
  std::optional<OperatorMessage> message;
  std::optional<StepValues> values;
};

// One message text on one line: the reply path's reports run over lines.
QString OneLine(const std::string& text) {
  return Latin1(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

void Print(QTextStream& out, bool json, const StepRecord& r) {
  const OutcomeRow& outcome = RowOf(r.end);
  if (json) {
    QJsonObject object{{QStringLiteral("step"), r.label},
                       {QStringLiteral("operation"), Latin1(r.operation)},
                       {QStringLiteral("caption"), Latin1(r.caption)},
                       {QStringLiteral("outcome"), QLatin1String(outcome.name)}};
    if (r.request) object.insert(QStringLiteral("request"), Hex(*r.request));
    if (r.reply) object.insert(QStringLiteral("reply"), Hex(*r.reply));
    if (r.values) object.insert(QStringLiteral("values"), r.values->json);
    if (r.message) {
      // Only the console's own boxes have a title; time-outs and lost
      // connections are this program's.
      if (!r.message->title.empty()) object.insert(QStringLiteral("title"), Latin1(r.message->title));
      object.insert(QStringLiteral("message"), Latin1(r.message->text));
    }
    out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
  } else {
    QString line = r.label + QStringLiteral(": ");
    if (r.end == StepEnd::Ok) {
      line += r.values && !r.values->text.isEmpty() ? r.values->text : QStringLiteral("ok");
    } else {
      line += QLatin1String(outcome.lead);
      if (r.message) line += QStringLiteral(": ") + OneLine(r.message->text);
    }
    out << line << '\n';
  }
  out.flush();
}

// The connection itself failed: reported like a step so that a script
// reading JSON sees it too.
void PrintConnectFailure(QTextStream& out, bool json, const RunOptions& options, const std::string& why) {
  const QString text = QStringLiteral("cannot connect to %1 port %2: %3")
                           .arg(options.host)
                           .arg(options.port)
                           .arg(QString::fromLocal8Bit(why.c_str()));
  if (json) {
    const QJsonObject object{{QStringLiteral("step"), QStringLiteral("connect")},
                             {QStringLiteral("outcome"), QStringLiteral("connection-failed")},
                             {QStringLiteral("message"), text}};
    out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
  } else {
    out << "connect: " << text << '\n';
  }
  out.flush();
}

// What the reply path made of the bytes received for the current step.
struct ReplyWatch {
  OperationId expected{};
  RequestId expectedRequestId{};
  std::optional<RequestId> requestId;  // of the message being handled
  bool answered = false;
  bool captured = false;
  std::optional<OperatorMessage> message;
  StepEnd end = StepEnd::Ok;
  ByteString reply;

  void Start(const Step& step) {
    *this = ReplyWatch{};
    expected = step.row->operation;
    expectedRequestId = RowOf(expected).requestId;
  }
};

}  // namespace

int Run(const RunOptions& options, QTextStream& out) {
  Session session;
  const FieldTexts& fields = options.settings;
  // The output row of the grid starts from the output fields, as in the window.
  session.ResetResultLabels(false, fields);

  ReplyWatch watch;
  ReplyDispatcher dispatcher(ReplySink{
      .setCaption = {},
      .runBranch =
          [&](OperationId operation, const BodyReader& body) {
            // Every reply is applied, as the window applies it; only the
            // step's own answers it.
            const ReplyEffect effect = session.ApplyReply(operation, body);
            if (watch.answered || operation != watch.expected) return;
            watch.answered = true;
            if (effect.message) {
              watch.end = StepEnd::CheckFailed;
              watch.message = effect.message;
            }
          },
      .refused = [&](OperationId operation) { session.ApplyRefusal(operation); },
      // After each whole message; also with a partial one, which never
      // follows an answer within one read.
      .showPane =
          [&](ByteView bytes) {
            if (watch.answered && !watch.captured) {
              watch.reply.assign(bytes.begin(), bytes.end());
              watch.captured = true;
            }
            watch.requestId.reset();
          },
      // An exception reply carries its request id; a report without one
      // (the device closing, a malformed header) concerns whatever is
      // outstanding.
      .report =
          [&](const OperatorMessage& message) {
            if (watch.answered || (watch.requestId && *watch.requestId != watch.expectedRequestId)) return;
            watch.answered = true;
            watch.end = StepEnd::DeviceReport;
            watch.message = message;
          },
      .setRequestId = [&](const RequestId& id) { watch.requestId = id; },
  });

  const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options.timeoutSeconds));
  DeviceLink link;
  if (const std::string why =
          link.Connect(options.host.toStdString(), options.port, std::chrono::steady_clock::now() + timeout);
      !why.empty()) {
    PrintConnectFailure(out, options.json, options, why);
    return kExitConnection;
  }

  for (const Step& step : options.steps) {
    StepRecord record;
    record.label = step.Label();
    record.operation = step.Operation();
    record.caption = step.ReplyCaption();
    const Outcome outcome = step.row->press(session, fields, step.index);
    if (const auto* refusal = std::get_if<OperatorMessage>(&outcome)) {
      record.end = StepEnd::Refused;
      record.message = *refusal;
      Print(out, options.json, record);
      return RowOf(record.end).exitStatus;
    }
    const Request& request = std::get<Request>(outcome);
    record.request = request.shown;

    watch.Start(step);
    const Deadline deadline = std::chrono::steady_clock::now() + timeout;
    ByteString received;
    std::string error = link.Send(request.wire, deadline);
    if (error.empty()) session.RequestSent(request);
    while (error.empty() && !watch.answered) {
      ByteString chunk;
      const DeviceLink::ReadResult result = link.Read(deadline, chunk, error);
      if (result == DeviceLink::ReadResult::Data) {
        received.insert(received.end(), chunk.begin(), chunk.end());
        dispatcher.Feed(chunk);
        continue;
      }
      if (result == DeviceLink::ReadResult::TimedOut) {
        record.end = StepEnd::TimedOut;
        record.message = OperatorMessage{
            {}, "no whole reply within " + QString::number(options.timeoutSeconds).toStdString() + " s"};
        break;
      }
      if (result == DeviceLink::ReadResult::Closed) error = "the device closed the connection";
    }
    if (!watch.answered && record.end != StepEnd::TimedOut) {
      record.end = StepEnd::ConnectionLost;
      record.message = OperatorMessage{{}, error};
      dispatcher.Reset();
    }
    if (watch.answered) {
      record.end = watch.end;
      record.message = watch.message;
      record.reply = watch.reply;
      if (watch.end != StepEnd::DeviceReport) record.values = step.row->values(session, step.index);
    } else if (!received.empty()) {
      record.reply = received;  // what arrived of it
    }
    Print(out, options.json, record);
    if (record.end != StepEnd::Ok) return RowOf(record.end).exitStatus;
  }
  return kExitOk;
}

}  // namespace vorlane::cli
