/*
 * Turns step records, stray replies, a failed connect and verbose chunks into single lines, either
 * text or one compact JSON object each. Each line goes to the output or error sink given at
 * construction. In a plan the device name leads every line, as a text prefix or as a "device" key
 * in JSON. Quiet drops steps whose outcome means exit ok, and it drops every stray line. For JSON,
 * an exception reply's fields are read again from its bytes.
 */
#include "run_printer.h"

#include <QByteArray>
#include <QJsonDocument>

#include "messaging/giop_reply.h"
#include "operations/message_reading.h"
#include "printable.h"

namespace vorlane::cli {

namespace {

// One message text on one line: the reply path's reports run over lines.
QString OneLine(const std::string& text) { return QString::fromLatin1(text).replace(QLatin1Char('\n'), QLatin1Char(' ')); }

// An exception reply's fields as keys a script branches on: the repository
// id, a system exception's minor code and completion status, and a user
// exception's reason when the device gave one.
void InsertException(QJsonObject& object, ByteView reply) {
  const MessageReading message = ReadMessage(reply);
  // Bytes that do not read as a reply, or a reply whose status is neither kind of exception, add
  // no keys.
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
  // Compact JSON has no line breaks inside, so each object stays on one output line.
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A message's title and text as JSON keys; only the console's own boxes
// have a title (time-outs and lost connections are this program's).
void InsertMessage(QJsonObject& object, const OperatorMessage& message) {
  if (!message.title.empty()) object.insert(QStringLiteral("title"), QString::fromLatin1(message.title));
  object.insert(QStringLiteral("message"), QString::fromLatin1(message.text));
}

}  // namespace

QString Hex(ByteView bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

QString RunPrinter::Prefix() const { return device_.isEmpty() ? QString() : Escaped(device_) + QStringLiteral(": "); }

QJsonObject RunPrinter::Head(const cli::Step& step) const {
  QJsonObject object;
  // The name goes in as it is; as a JSON string value it cannot break out of its key.
  if (!device_.isEmpty()) object.insert(QStringLiteral("device"), device_);
  object.insert(QStringLiteral("step"), step.Word());
  if (const QJsonValue argument = step.Argument(); !argument.isUndefined()) {
    object.insert(QStringLiteral("argument"), argument);
  }
  return object;
}

void RunPrinter::Step(const StepRecord& r) {
  const OutcomeRow& outcome = OutcomeOf(r.end);
  // Only outcomes whose exit status is ok are dropped; every refusal, failure and dry-run line
  // still prints.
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
    if (r.message) InsertMessage(object, *r.message);
    // Exception keys appear only for a device report that kept its reply bytes; other outcomes
    // have no exception to decode.
    if (r.end == StepEnd::DeviceReport && r.reply) InsertException(object, *r.reply);
    out_(Compact(object));
    return;
  }
  // The automatic logoff after a failed run is marked in text here and by the "automatic" key in
  // JSON.
  QString line = Prefix() + r.step.Label() + (r.automatic ? QStringLiteral(" (after the failure): ") : QStringLiteral(": "));
  if (r.end == StepEnd::Ok) {
    // An Ok step shows its values text, or "ok" when there are no values or their text is empty.
    line += r.values && !r.values->text.isEmpty() ? r.values->text : QStringLiteral("ok");
  } else if (r.end == StepEnd::DryRun) {
    // A dry run shows the outcome's lead and the request it would send, in hex; with no request
    // the line ends in a space.
    line += QLatin1String(outcome.lead) + QLatin1Char(' ') + (r.request ? Hex(*r.request) : QString());
  } else {
    line += QLatin1String(outcome.lead);
    // Reports can run over several lines; OneLine keeps the step to a single output line.
    if (r.message) line += QStringLiteral(": ") + OneLine(r.message->text);
  }
  out_(line);
}

void RunPrinter::Stray(const cli::Step& step, const QString& caption, const std::optional<OperatorMessage>& report,
                       ByteView bytes) {
  if (options_.quiet) return;
  // A device that floods replies of other requests would flood the output.
  if (++straysThisStep_ > kMaxStrayLines) {
    if (straysThisStep_ > kMaxStrayLines + 1) return;
    const QString text = QStringLiteral("further stray replies during this step are not shown");
    if (options_.json) {
      QJsonObject object = Head(step);
      object.insert(QStringLiteral("stray"), true);
      object.insert(QStringLiteral("message"), text);
      out_(Compact(object));
    } else {
      out_(Prefix() + step.Label() + QStringLiteral(": ") + text);
    }
    return;
  }
  if (options_.json) {
    QJsonObject object = Head(step);
    object.insert(QStringLiteral("stray"), true);
    object.insert(QStringLiteral("caption"), caption);
    object.insert(QStringLiteral("reply"), Hex(bytes));
    // A stray device report also gets its exception keys, decoded from its own bytes.
    if (report) {
      InsertMessage(object, *report);
      InsertException(object, bytes);
    }
    out_(Compact(object));
    return;
  }
  out_(Prefix() + step.Label() + QStringLiteral(": ") +
       (report ? QStringLiteral("stray device report (not this step's answer): ") + OneLine(report->text)
               : QStringLiteral("stray reply \"%1\" (not this step's answer)").arg(caption)));
}

void RunPrinter::ConnectFailure(const std::string& why) {
  // Host and reason both come from outside, so both are escaped; the port is a number.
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
    out_(Prefix() + QStringLiteral("connect: ") + text);
  }
}

void RunPrinter::Verbose(const char* direction, ByteView bytes) {
  // The hex goes to the error sink, which leaves standard output to the step lines alone.
  if (!options_.verbose) return;
  err_(Prefix() + QStringLiteral("%1 %2 bytes: %3").arg(QLatin1String(direction)).arg(bytes.size()).arg(Hex(bytes)));
}

}  // namespace vorlane::cli
