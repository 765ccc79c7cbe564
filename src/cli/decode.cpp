#include "decode.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <optional>
#include <unordered_map>

#include "commands.h"
#include "decode_stats.h"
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

// The field tree as text, as tshark -V prints a packet's details: a field a
// line, "name: value", each level four spaces further in.
void WriteTree(QTextStream& out, const FieldNode& node, int depth) {
  out << QString(4 * depth, QLatin1Char(' ')) << QString::fromLatin1(node.name);
  if (!node.value.empty()) out << ": " << QString::fromLatin1(node.value);
  if (const std::string flags = FlagsText(node.flags); !flags.empty()) out << "  [" << QString::fromLatin1(flags) << "]";
  out << "\n";
  for (const FieldNode& child : node.children) WriteTree(out, child, depth + 1);
}

// The operation a record names: its wire name for a request (a reply
// names no operation of its own: it gets its request's).
QString Operation(const FieldNode& tree) {
  const FieldNode* operation = tree.Find("Operation");
  if (operation == nullptr) return {};
  QString name = QString::fromLatin1(operation->value);
  if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"'))) name = name.mid(1, name.size() - 2);
  return name;
}

struct DecodeOptions {
  QString path;
  CaptureReadOptions reading;
  bool json = false;
  bool tree = false;  // -V: the field tree under each line
  bool stats = false;  // --stats: the response time table instead of the messages
  DisplayFilter filter;  // -Y: the messages written (empty: all)
};

// One message as decode has it: what it prints, and what a filter or the
// statistics read.
struct DecodedMessage {
  std::uint64_t index = 0;       // 1, 2, ... among the capture's messages
  std::uint32_t connection = 0;  // in the capture
  const TrafficRecord& record;
  const FieldNode& tree;
  QString operation;  // a reply's: its request's
};

// The capture's records as the stream hands them on, one at a time: each
// message decoded, and what follows from it written. Holds nothing per
// message but the operations of requests still waiting for their reply.
class DecodeRun {
 public:
  DecodeRun(const DecodeOptions& options, QTextStream& out) : options_(options), out_(out) {}

  // Every record of the capture passes here once, in the stream's order
  // (connection events too): what needs them all (statistics) takes them
  // at the top; what decides on a message (a filter), before Write.
  void Take(const StreamedRecord& streamed) {
    const TrafficRecord& record = streamed.record;
    if (options_.stats) {
      stats_.Add(record, streamed.connection);
      return;
    }
    if (record.kind != TrafficKind::Sent && record.kind != TrafficKind::Received) {
      // The connection's end: its requests will get no reply.
      if (record.kind != TrafficKind::Connected) waiting_.erase(streamed.connection);
      return;
    }
    const FieldNode tree = DescribeMessage(record.bytes);
    const DecodedMessage message{.index = ++index_,
                                 .connection = streamed.connection,
                                 .record = record,
                                 .tree = tree,
                                 .operation = OperationOf(streamed.connection, record, tree)};
    if (!options_.filter.empty() && !options_.filter.Matches(FilterPacketOf(tree, record.bytes))) return;
    Write(message);
  }

  // After the last record: what is written once the capture is read.
  void Finish() {
    if (options_.stats) stats_.Write(out_, options_.json);
  }

 private:
  QString OperationOf(std::uint32_t connection, const TrafficRecord& record, const FieldNode& tree) {
    auto& waiting = waiting_[connection];
    if (record.kind == TrafficKind::Sent) {
      QString operation = Operation(tree);
      if (record.wait == ReplyWait::Waiting) waiting[record.number] = operation;
      return operation;
    }
    if (record.partner == 0) return Operation(tree);
    const auto it = waiting.find(record.partner);
    if (it == waiting.end()) return {};
    QString operation = std::move(it->second);
    waiting.erase(it);
    return operation;
  }

  void Write(const DecodedMessage& message) {
    const TrafficRecord& record = message.record;
    const bool sent = record.kind == TrafficKind::Sent;
    const QString caption = QString::fromLatin1(record.caption);
    const QString status = QString::fromStdString(record.status.empty() ? record.text : record.status);
    if (options_.json) {
      QJsonArray fields;
      for (const FieldNode& child : message.tree.children) fields.append(Tree(child));
      const QJsonObject object{{QStringLiteral("index"), static_cast<qint64>(message.index)},
                               {QStringLiteral("time"), Time(record.wallUs)},
                               {QStringLiteral("connection"), static_cast<qint64>(message.connection)},
                               {QStringLiteral("direction"), sent ? QStringLiteral("tx") : QStringLiteral("rx")},
                               {QStringLiteral("requestId"), IdText(record.requestId)},
                               {QStringLiteral("operation"), message.operation},
                               {QStringLiteral("caption"), caption},
                               {QStringLiteral("status"), status},
                               {QStringLiteral("fields"), fields}};
      out_ << QJsonDocument(object).toJson(QJsonDocument::Compact) << "\n";
      return;
    }
    out_ << message.index << "  " << Time(record.wallUs) << "  conn " << message.connection << "  "
         << (sent ? "tx" : "rx") << "  " << IdText(record.requestId) << "  " << message.operation << "  " << caption
         << (status.isEmpty() ? QString() : QStringLiteral("  ") + status) << "  " << record.bytes.size()
         << " bytes\n";
    if (options_.tree) {
      for (const FieldNode& child : message.tree.children) WriteTree(out_, child, 1);
      out_ << "\n";
    }
  }

  const DecodeOptions& options_;
  QTextStream& out_;
  DecodeStats stats_;
  std::uint64_t index_ = 0;
  // Per connection: the operation of each request waiting, by its number.
  std::map<std::uint32_t, std::unordered_map<std::uint64_t, QString>> waiting_;
};

// The command line after "decode"; the exit status when it ends there.
std::optional<int> ParseOptions(const QStringList& arguments, DecodeOptions& options, QTextStream& out,
                                QTextStream& err) {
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
      options.json = true;
    } else if (option && (word == QLatin1String("-V") || word == QLatin1String("--tree"))) {
      options.tree = true;
    } else if (option && word == QLatin1String("--stats")) {
      options.stats = true;
    } else if (option && (word == QLatin1String("-Y") || word == QLatin1String("--display-filter")) &&
               i + 1 < arguments.size()) {
      const std::string text = arguments[++i].toStdString();
      auto parsed = DisplayFilter::Parse(text, KnownFilterFields());
      if (const FilterError* error = std::get_if<FilterError>(&parsed)) {
        err << "vorlanectl: " << QString::fromStdString(FilterErrorText(text, *error)) << "\n";
        return kExitUsage;
      }
      options.filter = std::move(std::get<DisplayFilter>(parsed));
    } else if (option && word == QLatin1String("--port") && i + 1 < arguments.size()) {
      bool ok = false;
      const uint port = arguments[++i].toUInt(&ok);
      if (!ok || port < 1 || port > 65535) {
        err << "vorlanectl: --port needs a TCP port from 1 to 65535, not '" << arguments[i] << "'.\n" << usage;
        return kExitUsage;
      }
      options.reading.devicePort = static_cast<std::uint16_t>(port);
    } else if (!option && options.path.isEmpty()) {
      options.path = word;
    } else {
      err << "vorlanectl: decode does not take '" << word << "'.\n" << usage;
      return kExitUsage;
    }
  }
  if (options.path.isEmpty()) {
    err << "vorlanectl: decode needs a capture file.\n" << usage;
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace

int Decode(const QStringList& arguments, QTextStream& out, QTextStream& err) {
  DecodeOptions options;
  if (const std::optional<int> status = ParseOptions(arguments, options, out, err)) return *status;

  // Read as a stream: a message is written as soon as its place is sure,
  // and nothing of it is kept after.
  DecodeRun run(options, out);
  const CaptureSummary summary = StreamCapture(options.path.toStdString(), options.reading,
                                               [&run](const StreamedRecord& record) { run.Take(record); });
  const QString& path = options.path;
  if (!summary.error.empty()) {
    err << "vorlanectl: " << path << ": " << QString::fromStdString(summary.error) << "\n";
    return kExitNotDecoded;
  }
  run.Finish();
  if (!summary.warning.empty()) {
    err << "vorlanectl: " << path << ": " << QString::fromStdString(summary.warning) << ".\n";
  }
  if (summary.gaps > 0) {
    err << "vorlanectl: " << path << ": " << summary.gaps
        << " gap(s) in the captured streams: bytes the capture missed were skipped.\n";
  }
  return kExitOk;
}

}  // namespace vorlane::cli
