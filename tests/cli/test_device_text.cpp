// Text a device sends is shown the same on every surface: the inspector's
// tree, the report of a refusal, the traffic list's status, vorlanectl's
// decode (its lines and its JSON) and vorlanectl's own escaper. A table of
// hostile texts, put into an exception reply as its repository id and, where
// it can be one, its reason; each surface is compared with the inspector's.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include "cli/decode.h"
#include "cli/printable.h"
#include "messaging/giop_header.h"
#include "operations/reply_dispatcher.h"
#include "operations/request_ids.h"
#include "operations/describe.h"
#include "traffic/capture_file.h"
#include "traffic/traffic_log.h"

namespace {

using vorlane::ByteString;
using vorlane::FieldNode;

struct Hostile {
  const char* name;
  std::string text;
};

const std::vector<Hostile>& Texts() {
  static const std::vector<Hostile> texts = {
      {"plain", "IDL:DUV/UnknownSource:1.0"},
      {"a line break that forges a line", "IDL:x\nsummary: 3 of 3 devices ok"},
      {"carriage return and tab", "a\rb\tc"},
      {"a backslash before a quote", "a\\\"b"},
      {"a backslash at the end", "ab\\"},
      {"a zero byte inside", std::string("a\0b", 3)},
      {"terminal escapes", "\x1B[2J\x1B[31mred"},
      {"DEL and C1 controls", "x\x7F\x80\x9B"},
      {"Latin-1 letters", "caf\xE9 \xFF"},
      {"UTF-8 of a right-to-left override", "\xE2\x80\xAEgnp.exe"},
      {"Qt's placeholders", "%1 %2 %L1"},
      {"300 bytes, a line break inside", std::string(150, 'a') + "\n" + std::string(149, 'b')},
  };
  return texts;
}

void AppendString(ByteString& cdr, const std::string& text) {
  const auto length = static_cast<std::uint32_t>(text.size() + 1);
  vorlane::AppendULong(cdr, length);
  vorlane::Append(cdr, text);
  cdr.push_back(0);
  while (cdr.size() % 4 != 0) cdr.push_back(0);
}

// A big-endian user exception Reply to LogOn: the repository id, then the
// reason when there is one. The body starts at 24, on a 4-byte boundary.
ByteString UserException(const std::string& repositoryId, const std::optional<std::string>& reason) {
  ByteString message = vorlane::BytesOf("GIOP");
  message.insert(message.end(), {1, 1, 0, 1, 0, 0, 0, 0});
  vorlane::AppendULong(message, 0);  // no service context
  message.insert(message.end(), vorlane::kLogOnId.begin(), vorlane::kLogOnId.end());
  vorlane::AppendULong(message, 1);  // USER_EXCEPTION
  AppendString(message, repositoryId);
  if (reason) AppendString(message, *reason);
  vorlane::WriteGiopSize(message);
  return message;
}

const FieldNode* FindNode(const FieldNode& node, std::string_view name) {
  if (node.name == name) return &node;
  for (const FieldNode& child : node.children) {
    if (const FieldNode* found = FindNode(child, name)) return found;
  }
  return nullptr;
}

// The report's line that starts with `label`, without it.
std::optional<std::string> ReportLine(const std::string& report, const std::string& label) {
  std::size_t at = 0;
  while (at <= report.size()) {
    const std::size_t end = std::min(report.find('\n', at), report.size());
    if (report.compare(at, label.size(), label) == 0) return report.substr(at + label.size(), end - at - label.size());
    at = end + 1;
  }
  return std::nullopt;
}

// The quoted text without its quotes.
std::string Inner(const std::string& quoted) {
  EXPECT_GE(quoted.size(), 2u);
  EXPECT_EQ(quoted.front(), '"');
  EXPECT_EQ(quoted.back(), '"');
  return quoted.substr(1, quoted.size() - 2);
}

// The report cuts a long text and says so with "...": what it shows is
// the start of what the inspector shows.
void ExpectReportShows(const std::optional<std::string>& line, const std::string& inner) {
  ASSERT_TRUE(line);
  if (*line == inner) return;
  ASSERT_TRUE(line->ends_with("...")) << *line;
  EXPECT_TRUE(inner.starts_with(line->substr(0, line->size() - 3))) << *line;
}

bool Ascii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A reason is a whole string with one visible character and no zero inside.
bool CanBeAReason(const std::string& text) { return text.find('\0') == std::string::npos; }

TEST(DeviceText, EverySurfaceShowsItAsTheInspectorDoes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const Hostile& hostile : Texts()) {
    SCOPED_TRACE(hostile.name);
    const std::optional<std::string> reason =
        CanBeAReason(hostile.text) ? std::optional<std::string>("why: " + hostile.text) : std::nullopt;
    const ByteString reply = UserException(hostile.text, reason);

    // The inspector's tree: the source of the inspector, its copy and decode's fields.
    const FieldNode tree = vorlane::DescribeMessage(reply);
    const FieldNode* idNode = FindNode(tree, "Repository id");
    ASSERT_NE(idNode, nullptr);
    const std::string shown = idNode->value;
    const std::string inner = Inner(shown);
    // Nothing of it can break a line, and every byte is accounted for.
    EXPECT_EQ(shown.find_first_of("\n\r"), std::string::npos) << shown;
    for (const char c : shown) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << shown;
    std::optional<std::string> reasonShown;
    if (reason) {
      const FieldNode* reasonNode = FindNode(tree, "Reason");
      ASSERT_NE(reasonNode, nullptr);
      reasonShown = Inner(reasonNode->value);
    }

    // The report of the refusal (the window's box, vorlanectl's message).
    const vorlane::MessageOutcome outcome = vorlane::InterpretMessage(reply);
    ASSERT_TRUE(outcome.report);
    ExpectReportShows(ReportLine(outcome.report->text, "Repository id: "), inner);
    if (reason) ExpectReportShows(ReportLine(outcome.report->text, "Reason given by the device: "), *reasonShown);

    // The traffic list's status column.
    vorlane::TrafficLog log;
    log.Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
    log.Received(reply);
    const vorlane::TrafficRecord record = log.at(log.size() - 1);
    EXPECT_EQ(record.status, inner);

    // vorlanectl decode over the console's capture of it: its line and its JSON.
    const std::string path = dir.filePath(QStringLiteral("text.pcap")).toStdString();
    {
      std::string error;
      auto writer = vorlane::CaptureWriter::Open(path, error);
      ASSERT_TRUE(writer) << error;
      for (std::size_t i = 0; i < log.size(); ++i) {
        const vorlane::TrafficRecord r = log.at(i);
        writer->Write(r, log.connection(r.connection));
      }
      writer->Flush();
      ASSERT_TRUE(writer->ok());
    }
    const QString file = QString::fromStdString(path);
    QString text;
    QString errors;
    {
      QTextStream out(&text);
      QTextStream err(&errors);
      ASSERT_EQ(vorlane::cli::Decode({QStringLiteral("--port"), QStringLiteral("5003"), file}, out, err), 0)
          << errors.toStdString();
    }
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << text.toStdString();  // one message, one line
    EXPECT_TRUE(lines.front().contains(QStringLiteral("  ") + QString::fromLatin1(inner) + QStringLiteral("  ")))
        << lines.front().toStdString();
    QString json;
    {
      QTextStream out(&json);
      QTextStream err(&errors);
      ASSERT_EQ(vorlane::cli::Decode({QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("5003"), file},
                                     out, err),
                0)
          << errors.toStdString();
    }
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(object.value(QStringLiteral("status")).toString().toStdString(), inner);
    std::vector<QJsonObject> pending;
    for (const QJsonValue& field : object.value(QStringLiteral("fields")).toArray()) pending.push_back(field.toObject());
    std::optional<std::string> jsonShown;
    for (std::size_t i = 0; i < pending.size() && i < 10000; ++i) {
      const QJsonObject node = pending[i];
      if (node.value(QStringLiteral("name")).toString() == QStringLiteral("Repository id")) {
        jsonShown = node.value(QStringLiteral("value")).toString().toStdString();
      }
      for (const QJsonValue& child : node.value(QStringLiteral("children")).toArray()) pending.push_back(child.toObject());
    }
    EXPECT_EQ(jsonShown, shown);

    // vorlanectl's escaper: a peer's bytes, and text (a plan's names) that
    // is ASCII. Text above ASCII is characters, not bytes: a printable
    // letter stands as it is there.
    EXPECT_EQ(vorlane::cli::QuotedBytes(vorlane::BytesOf(hostile.text)).toStdString(), shown);
    if (Ascii(hostile.text)) {
      EXPECT_EQ(vorlane::cli::Escaped(QString::fromLatin1(hostile.text)).toStdString(), inner);
    }
  }
}

}  // namespace
