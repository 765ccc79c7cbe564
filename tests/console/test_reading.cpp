// Every reader of a message, on every kind of source, shows it alike.
//
// One short session (a logon with its password, a source list query, their
// replies) is written two ways: as the console's own capture (the log's
// export, the password masked at the source) and as a capture of the wire
// (what dumpcap writes: the password in clear), and once more as a capture
// of another client that numbers its logon its own way. Each is then read by every
// surface a user meets: the reading itself (DescribeMessage), the inspector
// window opened on the file (list, tree, bytes pane, copied bytes), its text
// report and its export, `vorlanectl decode` (text and JSON) and the
// Wireshark dissector in tshark. No surface may show the password, in text
// or in hex; each shows its mask, a '*' a byte; and all of them write the
// request id as RequestIdText does.

#include <pcap/pcap.h>

#include <cstring>
#include <memory>
#include <vector>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "capture_window.h"
#include "hex_view.h"
#include "messaging/giop_header.h"
#include "messaging/request_id_text.h"
#include "operations/request_ids.h"
#include "operations/describe.h"
#include "operations/message_reading.h"
#include "operations/session.h"
#include "traffic/capture_file.h"
#include "traffic/traffic_log.h"
#include "traffic_report.h"
#include "traffic_rows.h"

namespace {

using vorlane::ByteString;

constexpr char kPassword[] = "Qz7#Kp9";
constexpr std::uint16_t kDevicePort = 5003;
constexpr int kProcessMs = 60000;

// The password as each surface could leak it: text, hex as the bytes pane
// and the tree write it, hex as a copy writes it.
const QStringList& Leaks() {
  static const QStringList leaks = {QString::fromLatin1(kPassword), QStringLiteral("51 7A 37 23 4B 70 39"),
                                    QStringLiteral("517a37234b7039")};
  return leaks;
}

// A big-endian NO_EXCEPTION reply without service contexts.
ByteString Reply(const vorlane::RequestId& id, const ByteString& body) {
  ByteString message = {'G', 'I', 'O', 'P', 1, 1, 0, 1};
  vorlane::AppendULong(message, static_cast<std::uint32_t>(12 + body.size()));
  vorlane::AppendULong(message, 0);
  message.insert(message.end(), id.begin(), id.end());
  vorlane::AppendULong(message, 0);
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

struct Message {
  bool fromConsole;
  ByteString wire;   // as sent
  ByteString shown;  // as the console shows and logs what it sent
};

// The session, from the real session core's presses.
std::vector<Message> SessionMessages() {
  vorlane::FieldTexts fields;
  fields.user = u"quern";
  fields.password = u"Qz7#Kp9";
  fields.outBoard = u"3";
  fields.outPort = u"2";
  fields.outIP = u"10.1.2.3";
  fields.outUDP = u"2000";
  fields.outPgm = u"1";
  vorlane::Session session;
  session.ResetResultLabels(false, fields);  // the output row, as after an output lookup
  std::vector<Message> messages;
  auto press = [&](const vorlane::Outcome& outcome) {
    if (const auto* refused = std::get_if<vorlane::OperatorMessage>(&outcome)) {
      qWarning("refused: %s", refused->text.c_str());
      return;
    }
    const auto& request = std::get<vorlane::Request>(outcome);
    messages.push_back({true, request.wire, request.shown});
  };
  press(session.PressLogOnOff(0, fields));
  const ByteString loggedOn = Reply(vorlane::kLogOnId, {});
  messages.push_back({false, loggedOn, loggedOn});
  // The output lookup answered, as the source list query needs.
  vorlane::SessionValues& state = session.stateForTesting();
  state.OutBoard = 3;
  state.OutTransportIndex = 5;
  state.OutProgram = 1;
  press(session.PressAlternateSourcesGet());
  ByteString list;
  for (const std::uint32_t v : {1u, 0x00020001u, 31u, 101u, 100u}) vorlane::AppendULong(list, v);
  const ByteString sources = Reply(vorlane::kAlternateSourcesGetId, list);
  messages.push_back({false, sources, sources});
  return messages;
}

// A capture of the wire, as dumpcap writes one: Ethernet, IPv4 and TCP
// around the bytes as they went, a handshake first.
bool WriteWireCapture(const QString& path, const std::vector<Message>& messages) {
  pcap_t* pcap = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, 65535, PCAP_TSTAMP_PRECISION_MICRO);
  pcap_dumper_t* dumper = pcap_dump_open(pcap, path.toLocal8Bit().constData());
  if (dumper == nullptr) {
    pcap_close(pcap);
    return false;
  }
  std::uint32_t seq[2] = {1000, 90000};  // the console's, the device's
  int packets = 0;
  auto packet = [&](bool fromConsole, std::uint8_t flags, const ByteString& payload) {
    ByteString tcp;
    vorlane::AppendUShort(tcp, fromConsole ? 40000 : kDevicePort);
    vorlane::AppendUShort(tcp, fromConsole ? kDevicePort : 40000);
    vorlane::AppendULong(tcp, seq[fromConsole ? 0 : 1]);
    vorlane::AppendULong(tcp, flags & 0x10 ? seq[fromConsole ? 1 : 0] : 0);
    tcp.insert(tcp.end(), {0x50, flags, 0xFF, 0xFF, 0, 0, 0, 0});
    tcp.insert(tcp.end(), payload.begin(), payload.end());
    ByteString frame = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00, 0x45, 0};
    vorlane::AppendUShort(frame, static_cast<std::uint16_t>(20 + tcp.size()));
    frame.insert(frame.end(), {0, 0, 0x40, 0, 64, 6, 0, 0, 10, 0, 0, fromConsole ? std::uint8_t{1} : std::uint8_t{2},
                               10, 0, 0, fromConsole ? std::uint8_t{2} : std::uint8_t{1}});
    frame.insert(frame.end(), tcp.begin(), tcp.end());
    pcap_pkthdr header{};
    header.ts.tv_sec = 1700000000;
    header.ts.tv_usec = static_cast<suseconds_t>(++packets * 1000);
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.data());
    seq[fromConsole ? 0 : 1] += static_cast<std::uint32_t>(payload.size()) + ((flags & 0x03) ? 1 : 0);
  };
  packet(true, 0x02, {});          // SYN
  packet(false, 0x12, {});         // SYN ACK
  packet(true, 0x10, {});          // ACK
  for (const Message& m : messages) packet(m.fromConsole, 0x18, m.wire);
  packet(false, 0x11, {});         // FIN ACK
  pcap_dump_close(dumper);
  pcap_close(pcap);
  return true;
}

// The console's own capture: its log of the session, exported.
bool WriteConsoleCapture(const QString& path, const std::vector<Message>& messages) {
  vorlane::TrafficLog log;
  log.Connected({"10.0.0.1", 40000}, {"10.0.0.2", kDevicePort});
  for (const Message& m : messages) {
    if (m.fromConsole) {
      log.Sent(m.shown);
    } else {
      log.Received(m.wire);
    }
  }
  log.PeerClosed(false);
  return !vorlane::ExportCapture(log, {}, path.toStdString());
}

QString ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

// What a program writes on standard output; its error output and status
// are appended when it fails.
QString Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(kProcessMs)) return QStringLiteral("(did not finish)");
  QString out = QString::fromUtf8(process.readAllStandardOutput());
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    out += QStringLiteral("\n(status %1) ").arg(process.exitCode()) + QString::fromUtf8(process.readAllStandardError());
  }
  return out;
}

void TreeTexts(const QTreeWidgetItem* item, QStringList& out) {
  for (int column = 0; column < item->columnCount(); ++column) out << item->text(column);
  for (int i = 0; i < item->childCount(); ++i) TreeTexts(item->child(i), out);
}

// The inspector window on the file: what it shows of every row.
struct WindowView {
  QString list, tree, bytes, copied, report, exported, error;
  QStringList requestIds;  // the list's request id column, rows in order
  // Rows the filter finds by the password's bytes, and by its mask.
  std::size_t passwordRows = 0, maskRows = 0;
};

WindowView ReadInWindow(const QString& path, const QString& scratch) {
  WindowView view;
  std::unique_ptr<vorlane::CaptureWindow> window(vorlane::OpenCaptureWindow(path, kDevicePort, view.error));
  if (!window) return view;
  QStringList list, tree, bytes, copied;
  const int rows = window->model().rowCount();
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < window->model().columnCount(); ++column) {
      list << window->model().index(row, column).data().toString();
    }
    view.requestIds << window->model().index(row, static_cast<int>(vorlane::TrafficColumn::RequestId)).data().toString();
    window->SelectRow(static_cast<std::size_t>(row));
    for (int i = 0; i < window->tree().topLevelItemCount(); ++i) TreeTexts(window->tree().topLevelItem(i), tree);
    // The lines as drawn, then the bytes their hex columns show, whole
    // (a password may run across a line's end).
    const vorlane::HexView& hex = window->hexView();
    QByteArray shown;
    for (std::size_t line = 0; line < hex.lineCount(); ++line) {
      const QString text = hex.LineText(line);
      bytes << text;
      const QString columns = text.mid(10, 3 * vorlane::HexView::kBytesPerLine + 1);
      for (const QString& digits : columns.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        shown.append(static_cast<char>(digits.toUInt(nullptr, 16)));
      }
    }
    bytes << QString::fromLatin1(shown);
    copied << hex.SelectedHex();
  }
  const vorlane::TrafficFilter byPassword("bytes:" + Leaks()[2].toStdString());
  const vorlane::TrafficFilter byMask("bytes:2a2a2a2a2a2a2a00");
  for (std::size_t i = 0; i < window->log().size(); ++i) {
    view.passwordRows += byPassword.Matches(window->log(), i) ? 1 : 0;
    view.maskRows += byMask.Matches(window->log(), i) ? 1 : 0;
  }
  view.list = list.join(QLatin1Char('|'));
  view.tree = tree.join(QLatin1Char('|'));
  view.bytes = bytes.join(QLatin1Char('\n'));
  view.copied = copied.join(QLatin1Char('\n'));
  const QString report = scratch + QStringLiteral("/report.txt");
  const QString exported = scratch + QStringLiteral("/exported.pcap");
  if (const auto failed = window->ExportReport(report, false)) view.error += *failed;
  if (const auto failed = window->ExportCapture(exported, false)) view.error += *failed;
  view.report = ReadAll(report);
  view.exported = ReadAll(exported);
  return view;
}

QString Dissector(const QString& tshark, const QString& path, const QStringList& more) {
  return Run(tshark, QStringList{QStringLiteral("-r"), path, QStringLiteral("-X"),
                                 QStringLiteral("lua_script:" VORLANE_DISSECTOR), QStringLiteral("-d"),
                                 QStringLiteral("tcp.port==%1,vorlane").arg(kDevicePort)} +
                         more);
}

}  // namespace

class ReadingTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void noReaderShowsThePassword_data();
  void noReaderShowsThePassword();
  void everyReaderWritesTheRequestIdAlike_data();
  void everyReaderWritesTheRequestIdAlike();

 private:
  QString source(const QString& name) const { return dir_.filePath(name + QStringLiteral(".pcap")); }
  QTemporaryDir dir_;
  std::vector<Message> messages_;
  std::vector<Message> other_;  // another client's: the logon under its own id
  QString tshark_;
};

void ReadingTest::initTestCase() {
  QVERIFY(dir_.isValid());
  messages_ = SessionMessages();
  QCOMPARE(messages_.size(), 4u);
  QVERIFY(WriteWireCapture(source(QStringLiteral("wire")), messages_));
  QVERIFY(WriteConsoleCapture(source(QStringLiteral("console")), messages_));
  // Another client's logon: the same bytes under a request id of its own,
  // in no row of the console's table.
  std::vector<Message>& other = other_;
  other = messages_;
  const vorlane::MessageReading logon = vorlane::ReadMessage(other[0].wire);
  QVERIFY(logon.request);
  const vorlane::RequestId otherId = {0x00, 0x00, 0x00, 0x09};
  std::copy(otherId.begin(), otherId.end(), other[0].wire.begin() + static_cast<std::ptrdiff_t>(logon.request->requestIdRange.offset));
  std::copy(otherId.begin(), otherId.end(), other[1].wire.begin() + 16);
  QVERIFY(WriteWireCapture(source(QStringLiteral("other")), other));
  // The sources are what they claim: the wire capture holds the password,
  // the console's own does not.
  QVERIFY(ReadAll(source(QStringLiteral("wire"))).contains(QLatin1String(kPassword)));
  QVERIFY(!ReadAll(source(QStringLiteral("console"))).contains(QLatin1String(kPassword)));
  tshark_ = QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

void ReadingTest::noReaderShowsThePassword_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<QString>("surface");
  const QStringList surfaces = {
      QStringLiteral("the reading of the bytes as they are"),
      QStringLiteral("the inspector's tree"),
      QStringLiteral("the inspector's bytes pane"),
      QStringLiteral("the inspector's copied bytes"),
      QStringLiteral("the inspector's list and its filter"),
      QStringLiteral("the text report"),
      QStringLiteral("the exported capture"),
      QStringLiteral("decode"),
      QStringLiteral("decode --json"),
      QStringLiteral("the dissector's tree"),
      QStringLiteral("the dissector's password field"),
  };
  for (const QString& source : {QStringLiteral("console"), QStringLiteral("wire"), QStringLiteral("other")}) {
    for (const QString& surface : surfaces) {
      QTest::newRow(qPrintable(source + QStringLiteral(": ") + surface)) << source << surface;
    }
  }
}

void ReadingTest::noReaderShowsThePassword() {
  QFETCH(QString, source);
  QFETCH(QString, surface);
  const QString path = this->source(source);
  const QString stars(static_cast<qsizetype>(std::strlen(kPassword)), QLatin1Char('*'));
  QString text;
  bool showsField = true;  // the surface shows the password field's value
  if (surface == QStringLiteral("the reading of the bytes as they are")) {
    for (const Message& m : source == QStringLiteral("other") ? other_ : messages_) {
      const vorlane::FieldNode tree = vorlane::DescribeMessage(source == QStringLiteral("console") ? m.shown : m.wire);
      text += QString::fromStdString(vorlane::FieldTreeText(tree));
    }
  } else if (surface.startsWith(QStringLiteral("the dissector"))) {
    if (tshark_.isEmpty()) QSKIP("tshark is not installed (scripts/install-deps.sh installs it)");
    text = surface == QStringLiteral("the dissector's tree")
               ? Dissector(tshark_, path, {QStringLiteral("-V"), QStringLiteral("-O"), QStringLiteral("vorlane")})
               : Dissector(tshark_, path,
                           {QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                            QStringLiteral("vorlane.password"), QStringLiteral("-Y"), QStringLiteral("vorlane.password")});
  } else if (surface.startsWith(QStringLiteral("decode"))) {
    QStringList arguments = {QStringLiteral("decode"), path};
    if (surface.endsWith(QStringLiteral("--json"))) arguments << QStringLiteral("--json");
    text = Run(QStringLiteral(VORLANECTL_BINARY), arguments);
    showsField = surface.endsWith(QStringLiteral("--json"));  // the text form is one line a message
  } else {
    const WindowView view = ReadInWindow(path, dir_.path());
    QVERIFY2(view.error.isEmpty(), qPrintable(view.error));
    if (surface == QStringLiteral("the inspector's tree")) text = view.tree;
    if (surface == QStringLiteral("the inspector's bytes pane")) text = view.bytes;
    if (surface == QStringLiteral("the inspector's copied bytes")) {
      text = view.copied;
      QVERIFY(text.contains(QStringLiteral("2a2a2a2a2a2a2a00")));  // the stars and the terminating zero
      showsField = false;
    }
    if (surface == QStringLiteral("the inspector's list and its filter")) {
      text = view.list;
      showsField = false;
      // Nor can its filter find the password among the bytes.
      QCOMPARE(view.passwordRows, 0u);
      QCOMPARE(view.maskRows, 1u);
    }
    if (surface == QStringLiteral("the text report")) text = view.report;
    if (surface == QStringLiteral("the exported capture")) text = view.exported;
  }
  QVERIFY2(!text.isEmpty(), "the surface showed nothing");
  for (const QString& leak : Leaks()) {
    QVERIFY2(!text.contains(leak, Qt::CaseInsensitive), qPrintable(leak + QStringLiteral(" in:\n") + text));
  }
  // It shows the mask, lengths kept: no more stars than the password has.
  if (showsField) {
    QVERIFY2(text.contains(stars), qPrintable(text));
    QVERIFY2(!text.contains(stars + QLatin1Char('*')), qPrintable(text));
  }
}

void ReadingTest::everyReaderWritesTheRequestIdAlike_data() {
  QTest::addColumn<QString>("source");
  QTest::newRow("console") << QStringLiteral("console");
  QTest::newRow("wire") << QStringLiteral("wire");
}

// The request ids of the four messages, as each surface writes them, side
// by side with RequestIdText; the decimal tshark's GIOP column shows reads
// back as the same ids.
void ReadingTest::everyReaderWritesTheRequestIdAlike() {
  QFETCH(QString, source);
  const QString path = this->source(source);
  QStringList expected;
  for (const vorlane::RequestId& id : {vorlane::kLogOnId, vorlane::kLogOnId, vorlane::kAlternateSourcesGetId,
                                       vorlane::kAlternateSourcesGetId}) {
    expected << QString::fromStdString(vorlane::RequestIdText(id));
  }
  QCOMPARE(expected[2], QStringLiteral("0x04000001"));

  // The inspector's list (and with it the text report's list) and tree.
  const WindowView view = ReadInWindow(path, dir_.path());
  QVERIFY2(view.error.isEmpty(), qPrintable(view.error));
  QStringList list;
  for (const QString& id : view.requestIds) {
    if (!id.isEmpty()) list << id;
  }
  QCOMPARE(list, expected);
  for (const QString& id : expected) {
    QVERIFY2(view.tree.contains(QStringLiteral("Request id|") + id + QLatin1Char('|')), qPrintable(view.tree));
    QVERIFY2(view.report.contains(QStringLiteral("Request id: ") + id), qPrintable(view.report));
  }

  // decode, text: the id is a word of each line; JSON: "requestId".
  QStringList decoded;
  const QString lines = Run(QStringLiteral(VORLANECTL_BINARY), {QStringLiteral("decode"), path});
  for (const QString& line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QVERIFY2(words.size() > 5, qPrintable(line));
    decoded << words[5];
  }
  QCOMPARE(decoded, expected);
  decoded.clear();
  const QString json = Run(QStringLiteral(VORLANECTL_BINARY), {QStringLiteral("decode"), path, QStringLiteral("--json")});
  for (const QString& line : json.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    decoded << QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("requestId")).toString();
  }
  QCOMPARE(decoded, expected);

  // The inspector's filter takes each spelling of the id.
  std::unique_ptr<vorlane::CaptureWindow> window;
  QString error;
  window.reset(vorlane::OpenCaptureWindow(path, kDevicePort, error));
  QVERIFY2(window, qPrintable(error));
  for (const std::string& spelling : {std::string("0x04000001"), std::string("67108865"), std::string("04000001")}) {
    const vorlane::TrafficFilter filter("id:" + spelling);
    std::size_t matching = 0;
    for (std::size_t i = 0; i < window->log().size(); ++i) matching += filter.Matches(window->log(), i) ? 1 : 0;
    QVERIFY2(matching == 2, spelling.c_str());
  }

  if (tshark_.isEmpty()) QSKIP("tshark is not installed (scripts/install-deps.sh installs it)");
  // The dissector's field, and GIOP's own decimal read back.
  const QString fields = Dissector(tshark_, path,
                                   {QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                                    QStringLiteral("vorlane.request_id"), QStringLiteral("-Y"), QStringLiteral("vorlane")});
  QCOMPARE(fields.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
  const QString giop = Run(tshark_, {QStringLiteral("-r"), path, QStringLiteral("-d"),
                                     QStringLiteral("tcp.port==%1,giop").arg(kDevicePort), QStringLiteral("-T"),
                                     QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("giop.request_id"),
                                     QStringLiteral("-Y"), QStringLiteral("giop")});
  QStringList read;
  for (const QString& number : giop.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // A decimal of eight digits also reads as hex; its decimal reading comes last.
    const std::vector<vorlane::RequestId> ids = vorlane::RequestIdsOfText(number.toStdString());
    QVERIFY2(!ids.empty(), qPrintable(number));
    read << QString::fromStdString(vorlane::RequestIdText(ids.back()));
  }
  QCOMPARE(read, expected);
}

QTEST_MAIN(ReadingTest)
#include "test_reading.moc"
