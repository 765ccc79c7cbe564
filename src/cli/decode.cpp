#include "decode.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

#include "commands.h"
#include "exit_status.h"
#include "filter/display_filter.h"
#include "filter/known_fields.h"
#include "messaging/field_tree.h"
#include "messaging/request_id_text.h"
#include "operations/describe.h"
#include "traffic/capture_reader.h"

namespace vorlane::cli {

namespace {

// decode's row of the command table: its usage line and help.
const Subcommand& DecodeRow() { return *FindSubcommand(QStringLiteral("decode")); }

QString Time(std::int64_t wallUs) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(wallUs / 1000, Qt::UTC);
  return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) +
         QStringLiteral("%1Z").arg(wallUs % 1'000'000, 6, 10, QLatin1Char('0'));
}

QString IdText(const std::optional<RequestId>& id) {
  if (!id) return {};
  return QString::fromStdString(RequestIdText(*id));
}

QJsonObject Tree(const FieldNode& node) {
  QJsonObject object{{QStringLiteral("name"), QString::fromLatin1(node.name)},
                     {QStringLiteral("value"), QString::fromLatin1(node.value)},
                     {QStringLiteral("offset"), static_cast<qint64>(node.offset)},
                     {QStringLiteral("length"), static_cast<qint64>(node.length)}};
  if (!node.children.empty()) {
    QJsonArray children;
    for (const FieldNode& child : node.children) children.append(Tree(child));
    object.insert(QStringLiteral("children"), children);
  }
  return object;
}

// The operation a record names: its wire name for a request, the
// request's for a reply (a reply names no operation of its own).
QString Operation(const FieldNode& tree) {
  const FieldNode* operation = tree.Find("Operation");
  if (operation == nullptr) return {};
  QString name = QString::fromLatin1(operation->value);
  if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"'))) name = name.mid(1, name.size() - 2);
  return name;
}

// One message: a line of text, or a JSON object with its decoded tree.
void WriteMessage(QTextStream& out, const TrafficLog& log, const TrafficRecord& record, std::uint64_t index,
                  bool json) {
  const bool sent = record.kind == TrafficKind::Sent;
  const FieldNode tree = DescribeMessage(record.bytes);
  QString operation = Operation(tree);
  if (!sent && record.partner != 0) {
    if (const std::optional<std::size_t> at = log.IndexOf(record.partner)) {
      operation = Operation(DescribeMessage(log.at(*at).bytes));
    }
  }
  const QString caption = QString::fromLatin1(record.caption);
  const QString status = QString::fromStdString(record.status.empty() ? record.text : record.status);
  if (json) {
    QJsonArray fields;
    for (const FieldNode& child : tree.children) fields.append(Tree(child));
    const QJsonObject object{{QStringLiteral("index"), static_cast<qint64>(index)},
                             {QStringLiteral("time"), Time(record.wallUs)},
                             {QStringLiteral("connection"), static_cast<qint64>(record.connection)},
                             {QStringLiteral("direction"), sent ? QStringLiteral("tx") : QStringLiteral("rx")},
                             {QStringLiteral("requestId"), IdText(record.requestId)},
                             {QStringLiteral("operation"), operation},
                             {QStringLiteral("caption"), caption},
                             {QStringLiteral("status"), status},
                             {QStringLiteral("fields"), fields}};
    out << QJsonDocument(object).toJson(QJsonDocument::Compact) << "\n";
  } else {
    out << index << "  " << Time(record.wallUs) << "  conn " << record.connection << "  "
        << (sent ? "tx" : "rx") << "  " << IdText(record.requestId) << "  " << operation << "  " << caption
        << (status.isEmpty() ? QString() : QStringLiteral("  ") + status) << "  " << record.bytes.size()
        << " bytes\n";
  }
}

}  // namespace

int Decode(const QStringList& arguments, QTextStream& out, QTextStream& err) {
  QString path;
  CaptureReadOptions options;
  bool json = false;
  DisplayFilter filter;
  const QString usage = SubcommandUsage(DecodeRow());
  bool optionsEnd = false;  // after "--" every word is a file name
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& word = arguments[i];
    const bool option = !optionsEnd && word.startsWith(QLatin1Char('-')) && word != QLatin1String("-");
    if (option && word == QLatin1String("--")) {
      optionsEnd = true;
    } else if (option && (word == QLatin1String("--help") || word == QLatin1String("-h"))) {
      out << SubcommandHelpText(DecodeRow());
      return kExitOk;
    } else if (option && word == QLatin1String("--json")) {
      json = true;
    } else if (option && (word == QLatin1String("-Y") || word == QLatin1String("--display-filter")) &&
               i + 1 < arguments.size()) {
      const std::string text = arguments[++i].toStdString();
      auto parsed = DisplayFilter::Parse(text, KnownFilterFields());
      if (const FilterError* error = std::get_if<FilterError>(&parsed)) {
        err << "vorlanectl: " << QString::fromStdString(FilterErrorText(text, *error)) << "\n";
        return kExitUsage;
      }
      filter = std::move(std::get<DisplayFilter>(parsed));
    } else if (option && word == QLatin1String("--port") && i + 1 < arguments.size()) {
      bool ok = false;
      const uint port = arguments[++i].toUInt(&ok);
      if (!ok || port < 1 || port > 65535) {
        err << "vorlanectl: --port needs a TCP port from 1 to 65535, not '" << arguments[i] << "'.\n" << usage;
        return kExitUsage;
      }
      options.devicePort = static_cast<std::uint16_t>(port);
    } else if (!option && path.isEmpty()) {
      path = word;
    } else {
      err << "vorlanectl: decode does not take '" << word << "'.\n" << usage;
      return kExitUsage;
    }
  }
  if (path.isEmpty()) {
    err << "vorlanectl: decode needs a capture file.\n" << usage;
    return kExitUsage;
  }

  const OpenedCapture opened = ReadCapture(path.toStdString(), options);
  if (!opened.log) {
    err << "vorlanectl: " << path << ": " << QString::fromStdString(opened.error) << "\n";
    return kExitNotDecoded;
  }
  const TrafficLog& log = *opened.log;
  std::uint64_t index = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const TrafficRecord& record = log.at(i);
    if (record.kind != TrafficKind::Sent && record.kind != TrafficKind::Received) continue;
    ++index;
    if (!filter.empty() && !filter.Matches(FilterPacketOf(record.bytes))) continue;
    WriteMessage(out, log, record, index, json);
  }
  if (log.dropped() > 0) {
    err << "vorlanectl: " << path << ": the first " << log.dropped()
        << " records were dropped: the capture holds more than is kept of one (" << log.cap() << " records, "
        << log.byteCap() / (1024 * 1024) << " MiB of messages).\n";
  }
  if (!opened.warning.empty()) {
    err << "vorlanectl: " << path << ": " << QString::fromStdString(opened.warning) << ".\n";
  }
  if (opened.gaps > 0) {
    err << "vorlanectl: " << path << ": " << opened.gaps
        << " gap(s) in the captured streams: bytes the capture missed were skipped.\n";
  }
  return kExitOk;
}

}  // namespace vorlane::cli
