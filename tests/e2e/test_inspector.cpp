// The traffic inspector against the real simulator: the whole workflow with
// the inspector open, every request and reply in order, each decoded to the
// values the simulator's call log shows it received and answered (the
// simulator's ORB unmarshals with code we did not write); and the capture
// file of a console killed mid-session, read back by tshark.
#include <signal.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "test_waits.h"
#include "console_test_support.h"
#include "reply_shown.h"
#include "sim_process.h"
#include "traffic_inspector.h"

using vorlane::sim::test::SimProcess;

namespace {

// Bound for each wait on the simulator: the connection and every step's reply must arrive within
// this many milliseconds.
constexpr int kReplyTimeoutMs = 20000;
using vorlane::testing::WaitMs;

// The decoded tree of the inspector's selected row, read by path of field
// names below the message ("Arguments/Output service selector/Output board").
// Taken as it stands: the widget is refilled by the next selection.
class Tree {
 public:
  // Only the first top-level item, the message, is walked. An empty widget leaves the map empty,
  // so every lookup returns its "<no ...>" text.
  explicit Tree(QTreeWidget& tree) {
    if (tree.topLevelItemCount() > 0) Take(*tree.topLevelItem(0), QString());
  }
  // A missing field yields "<no path>" instead of an empty string, so it shows up inside the
  // expected log line and the mismatch names the field.
  QString operator()(const QString& path) const {
    return values_.value(path, QStringLiteral("<no %1>").arg(path));
  }
  // The number a value starts with: "2 (GbePortModeFlag True)" gives "2".
  QString Number(const QString& path) const { return (*this)(path).section(QLatin1Char(' '), 0, 0); }

 private:
  // Depth-first walk that joins names with '/'. The first item seen under a path keeps its value,
  // so a repeated sibling name cannot overwrite an earlier one, though its children are still
  // walked.
  void Take(const QTreeWidgetItem& item, const QString& path) {
    for (int i = 0; i < item.childCount(); ++i) {
      const QTreeWidgetItem& child = *item.child(i);
      const QString childPath = path.isEmpty() ? child.text(0) : path + QLatin1Char('/') + child.text(0);
      if (!values_.contains(childPath)) values_.insert(childPath, child.text(1));
      Take(child, childPath);
    }
  }
  // Field path to the text of column 1 of that item.
  QHash<QString, QString> values_;
};

// Text between the first and second double quote: "\"LogOn\"" gives LogOn. A value with no quotes
// gives an empty string.
QString Unquoted(const QString& value) { return value.section(QLatin1Char('"'), 1, 1); }

// The simulator's way of writing a selector and a source record.
QString Selector(const Tree& t, const QString& at) {
  // Four decoded output fields under `at` rendered in the simulator's selector form, e.g. "{board
  // 1 port 0 ts 10 program 1}".
  return QStringLiteral("{board %1 port %2 ts %3 program %4}")
      .arg(t(at + "/Output board"), t(at + "/Output port index"), t(at + "/Output transport index"),
           t(at + "/Output program"));
}
// Same idea as Selector for one source record, adding the SID and source id.
QString Record(const Tree& t, const QString& at) {
  return QStringLiteral("{board %1 port %2 ts %3 sid %4 id %5}")
      .arg(t(at + "/Board"), t(at + "/Port index"), t(at + "/Transport index"), t(at + "/SID"), t(at + "/Source id"));
}

// One call as the simulator logs it: what it received, and what it answered
// (empty when the console does not read the answer).
struct Call {
  // The text before " -> " on the simulator's log line.
  QString received;
  // The text after " -> ". When empty, the test compares only the received part.
  QString answered;
};

// Rebuilds the simulator's log line for one call from the two decoded trees alone, so a
// disagreement means the console encoded or decoded differently from the ORB.
Call Expected(const Tree& request, const Tree& reply) {
  const QString operation = Unquoted(request("Request header/Operation"));
  const QString sel = Selector(request, QStringLiteral("Arguments/Output service selector"));
  // A void reply counts as "ok" only when it carries no exception and no result bytes. Otherwise
  // the answer is left empty and not compared.
  const bool nothing = reply("Reply header/Reply status") == QLatin1String("NO_EXCEPTION") &&
                       reply("Result") == QLatin1String("0 bytes");
  if (operation == QLatin1String("LogOn")) {
    return {QStringLiteral("LogOn reserved %1 user %2 options %3")
                .arg(request("Arguments/First number"), request("Arguments/User"), request("Arguments/Last number")),
            nothing ? QStringLiteral("ok") : QString()};
  }
  if (operation == QLatin1String("LogOff")) {
    return {QStringLiteral("LogOff user %1").arg(request("Arguments/User")), nothing ? QStringLiteral("ok") : QString()};
  }
  // The decoded port mode carries a name after the number, e.g. "2 (GbePortModeFlag True)", so
  // only the leading "2" is kept.
  if (operation == QLatin1String("GetGbePortMode")) {
    return {QStringLiteral("GetGbePortMode board %1").arg(request("Arguments/Output board")),
            QStringLiteral("mode %1").arg(reply.Number(QStringLiteral("Result/Port mode")))};
  }
  // One stream per request; the direction is compared by its number alone.
  if (operation == QLatin1String("IPS_FindTSs")) {
    return {QStringLiteral("IPS_FindTSs board %1 streams [{direction %2 board %3 port %4 ip %5 udp %6}]")
                .arg(request("Arguments/Board"), request.Number(QStringLiteral("Arguments/Direction")),
                     request("Arguments/Stream board"), request("Arguments/Port index"), request("Arguments/IP"),
                     request("Arguments/UDP port")),
            QStringLiteral("ts %1").arg(reply("Result/Transport index"))};
  }
  // A missing or non-numeric record count converts to 0, which gives "[]".
  if (operation == QLatin1String("AlternateSourcesGet")) {
    QStringList records;
    for (int i = 1; i <= reply("Result/Record count").toInt(); ++i) {
      records << Record(reply, QStringLiteral("Result/Record %1").arg(i));
    }
    return {QStringLiteral("AlternateSourcesGet output ") + sel,
            QStringLiteral("[") + records.join(QStringLiteral(", ")) + QStringLiteral("]")};
  }
  // The reply's content is not checked; only what the simulator received is.
  if (operation == QLatin1String("AlternateSourcesAdd")) {
    return {QStringLiteral("AlternateSourcesAdd output %1 sources [%2]")
                .arg(sel, Record(request, QStringLiteral("Arguments/Record 1"))),
            QString()};
  }
  // Both operations log the same shape: operation, selector, source id.
  if (operation == QLatin1String("SwitchToAlternateSource") || operation == QLatin1String("AlternateSourcesDelete")) {
    return {QStringLiteral("%1 output %2 id %3").arg(operation, sel, request("Arguments/Source id")),
            nothing ? QStringLiteral("ok") : QString()};
  }
  // startsWith covers every versioned query name. The answer contains "\d+", which makes the later
  // comparison a regular-expression match instead of an equality test.
  if (operation.startsWith(QLatin1String("IPS_OutServiceGetL"))) {
    // The source id before the input is a field the console does not read.
    return {QStringLiteral("%1 output %2 detail %3").arg(operation, sel, request("Arguments/Detail")),
            QStringLiteral("output {board %1 port %2 ts %3 program %4} input {board %5 port %6 ts %7 program %8} id "
                           "\\d+ \"%9\" <- \"%10\"")
                .arg(reply("Result/Output board"), reply("Result/Output port index"),
                     reply("Result/Output transport index"), reply("Result/Output SID"), reply("Result/Input board"),
                     reply("Result/Input port index"), reply("Result/Input transport index"),
                     reply("Result/Input SID"))
                .arg(Unquoted(reply("Result/Output stream text")), Unquoted(reply("Result/Input stream text")))};
  }
  // An unrecognised operation produces a received text no log line starts with, so the step fails
  // and names the operation.
  return {QStringLiteral("<unknown operation %1>").arg(operation), QString()};
}

}  // namespace

class InspectorE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { vorlane::testing::NoteResult(); }
  // Qt's test mode moves the writable standard locations to test directories, so the run does not
  // write into the user's real ones.
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
  void wholeWorkflowDecodedAsTheSimulatorSawIt();
  void captureOfAKilledConsoleReadsBack();
};

void InspectorE2eTest::wholeWorkflowDecodedAsTheSimulatorSawIt() {
  SimProcess sim;
  // An empty port means the simulator did not come up; its log is the failure message.
  QVERIFY2(sim.port(), sim.log().c_str());
  QTemporaryDir dir;
  WindowFixture f(dir.filePath(QStringLiteral("Vorlane.INI")));
  vorlane::frmMain& window = *f.window;
  window.show();
  // The inspector is opened before connecting so that the connection itself becomes row 0.
  window.inspector().OpenInspector();
  vorlane::TrafficInspector& inspector = *window.inspector().inspector();

  f.find<QLineEdit>(QStringLiteral("txtPort"))->setText(QString::number(*sim.port()));
  QTRY_VERIFY(f.find<QPushButton>(QStringLiteral("cmdConnect"))->isEnabled());
  QTest::mouseClick(f.find<QPushButton>(QStringLiteral("cmdConnect")), Qt::LeftButton);
  VORLANE_WAIT_COMPARE(window.ws().state(), static_cast<int>(vorlane::DeviceSocket::Connected), kReplyTimeoutMs);
  auto* rxPane = f.find<QPlainTextEdit>(QStringLiteral("txtRxHex"));
  // Pressed in this order, one request per entry. The row and log-line counts below are derived
  // from this list's size, so adding a step needs no other change.
  const char* const steps[] = {
      "cmdLogOnOff_0",   "cmdGetPort",   "cmdInFindTss",  "cmdOutFindTss",
      "cmdAlternateGet", "cmdAlternateAdd", "cmdAlternateGet", "cmdSwitch_2",
      "cmdIPS_OutServiceGetL_V_1", "cmdIPS_OutServiceGetL_V_2", "cmdIPS_OutServiceGetL_V_3",
      "cmdIPS_OutServiceGetL_V_4", "cmdSwitch_1", "cmdIPS_OutServiceGetL_V_1", "cmdDelete", "cmdAlternateGet",
      "cmdLogOnOff_1"};
  for (const char* step : steps) {
    // Cleared so that the wait below sees this step's reply and not the previous one.
    rxPane->clear();
    QTest::mouseClick(f.find<QPushButton>(QLatin1String(step)), Qt::LeftButton);
    // Each reply is awaited before the next click. This keeps requests from overlapping, so the
    // rows alternate strictly between request and reply.
    VORLANE_WAIT_VERIFY2(vorlane::e2e::ShowsWholeReply(*rxPane), step, kReplyTimeoutMs);
  }
  // Close is enabled by the status tick once it has seen the connection.
  QTRY_VERIFY(f.find<QPushButton>(QStringLiteral("cmdClose"))->isEnabled());
  QTest::mouseClick(f.find<QPushButton>(QStringLiteral("cmdClose")), Qt::LeftButton);
  // No step may have raised a box.
  QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.value(0).text));

  // The list: connect, then each request followed by its reply, then close.
  const vorlane::TrafficLog& log = window.inspector().log();
  const std::size_t calls = std::size(steps);
  // Connected, then a request and a reply per step, then the close: with 17 steps that is 2 + 34 =
  // 36 rows.
  QTRY_COMPARE(inspector.model().rowCount(), static_cast<int>(2 + 2 * calls));
  QCOMPARE(log.at(0).kind, vorlane::TrafficKind::Connected);
  QCOMPARE(log.at(log.size() - 1).kind, vorlane::TrafficKind::ClosedByConsole);

  // The simulator's call log, one line per call, in order.
  QStringList simLines;
  // Only lines containing " -> " are call records; the rest of the simulator's output is ignored.
  for (const QString& line : QString::fromStdString(sim.log()).split(QLatin1Char('\n'))) {
    if (line.contains(QLatin1String(" -> "))) simLines << line;
  }
  QCOMPARE(simLines.size(), static_cast<qsizetype>(calls));

  for (std::size_t i = 0; i < calls; ++i) {
    // Row 0 is the connection. For step 0 the request is row 1 and the reply row 2; for step 16
    // they are rows 33 and 34, and row 35 is the close.
    const std::size_t requestRow = 1 + 2 * i;
    QCOMPARE(log.at(requestRow).kind, vorlane::TrafficKind::Sent);
    QCOMPARE(log.at(requestRow + 1).kind, vorlane::TrafficKind::Received);
    // Each reply row must point back to the number of the request just before it.
    QCOMPARE(log.at(requestRow + 1).partner, log.at(requestRow).number);

    // Each tree is captured before the next SelectRow, which refills the widget.
    inspector.SelectRow(requestRow);
    const Tree request(inspector.tree());
    inspector.SelectRow(requestRow + 1);
    const Tree reply(inspector.tree());
    QCOMPARE(reply("Reply header/Request id"), request("Request header/Request id"));
    const Call call = Expected(request, reply);
    const QString& line = simLines[static_cast<qsizetype>(i)];
    QVERIFY2(line.startsWith(call.received + QStringLiteral(" -> ")),
             qPrintable(QStringLiteral("%1\n  decoded: %2\n  sim log: %3").arg(steps[i], call.received, line)));
    if (call.answered.isEmpty()) continue;
    // Skips the received text and the four characters of " -> ".
    const QString answered = line.mid(call.received.size() + 4);
    const bool pattern = call.answered.contains(QLatin1String("\\d+"));
    // Braces and '[' are escaped so they match literally while "\d+" stays a pattern. The anchored
    // pattern must cover the whole answer.
    const bool same = pattern ? QRegularExpression(QRegularExpression::anchoredPattern(
                                                       QString(call.answered)
                                                           .replace(QLatin1Char('{'), QLatin1String("\\{"))
                                                           .replace(QLatin1Char('}'), QLatin1String("\\}"))
                                                           .replace(QLatin1Char('['), QLatin1String("\\["))))
                                    .match(answered)
                                    .hasMatch()
                              : answered == call.answered;
    QVERIFY2(same, qPrintable(QStringLiteral("%1\n  decoded: %2\n  sim log: %3").arg(steps[i], call.answered, answered)));
  }
  // The password went to the simulator, not into the inspector.
  inspector.SelectRow(1);
  // Row 1 is the LogOn request. Its password field must show the mask rather than the typed text.
  QCOMPARE(Tree(inspector.tree())("Arguments/Password"), QStringLiteral("\"*****\""));
}

void InspectorE2eTest::captureOfAKilledConsoleReadsBack() {
  const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
  // Skipped rather than failed when tshark is missing.
  if (tshark.isEmpty()) QSKIP("tshark is not installed (scripts/install-deps.sh installs it)");
  SimProcess sim;
  QVERIFY2(sim.port(), sim.log().c_str());
  QTemporaryDir dir;
  const QString capture = dir.filePath(QStringLiteral("session.pcap"));

  QProcess console;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The offscreen platform lets the console process run with no display.
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  console.setProcessEnvironment(environment);
  // Arguments: the simulator's port, a settings file, and flags that open the inspector and write
  // the capture to `capture`.
  console.start(QStringLiteral(VORLANE_CAPTURE_DRIVER),
                {QString::number(*sim.port()), dir.filePath(QStringLiteral("Vorlane.INI")), QStringLiteral("--inspector"),
                 QStringLiteral("--capture"), capture});
  QVERIFY(console.waitForStarted());
  QByteArray output;
  // Output is accumulated across polls until the marker appears or the process ends. Stderr is
  // appended to the message on timeout.
  VORLANE_WAIT_VERIFY2((output += console.readAllStandardOutput()).contains("steps done") ||
                                console.state() != QProcess::Running,
                            qPrintable(QString::fromLocal8Bit(output + console.readAllStandardError())), 60000);
  // The kill must land on a running session. A console that already exited would not test an
  // interrupted capture.
  QVERIFY2(console.state() == QProcess::Running, console.readAllStandardError().constData());
  ::kill(static_cast<pid_t>(console.processId()), SIGKILL);
  QVERIFY(console.waitForFinished());
  // SIGKILL gives the console no chance to close the file, so Qt reports a crash exit.
  QCOMPARE(console.exitStatus(), QProcess::CrashExit);

  QProcess reader;
  // -d makes tshark decode the simulator's port as GIOP. The filter keeps GIOP packets and
  // malformed ones, so a damaged packet appears as a line whose last field is not empty.
  reader.start(tshark, {QStringLiteral("-r"), capture, QStringLiteral("-d"),
                        QStringLiteral("tcp.port==%1,giop").arg(*sim.port()), QStringLiteral("-T"),
                        QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("giop.type"),
                        QStringLiteral("-e"), QStringLiteral("giop.request_op"), QStringLiteral("-e"),
                        QStringLiteral("giop.replystatus"), QStringLiteral("-e"), QStringLiteral("_ws.malformed"),
                        QStringLiteral("-Y"), QStringLiteral("giop || _ws.malformed")});
  QVERIFY(reader.waitForFinished(60000));
  const QString errors = QString::fromUtf8(reader.readAllStandardError());
  QCOMPARE(reader.exitCode(), 0);
  // The capture must read to its end without tshark reporting it cut short.
  QVERIFY2(!errors.contains(QLatin1String("cut short")), qPrintable(errors));
  const QStringList lines =
      QString::fromUtf8(reader.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Message type 0 is a request with its operation name, and type 1 is a reply with status 0. The
  // empty last field on every line means no packet is malformed.
  const QStringList expected = {
      QStringLiteral("0\tLogOn\t\t"),          QStringLiteral("1\t\t0\t"),
      QStringLiteral("0\tGetGbePortMode\t\t"), QStringLiteral("1\t\t0\t"),
      QStringLiteral("0\tIPS_FindTSs\t\t"),    QStringLiteral("1\t\t0\t"),
      QStringLiteral("0\tIPS_FindTSs\t\t"),    QStringLiteral("1\t\t0\t"),
      QStringLiteral("0\tAlternateSourcesGet\t\t"), QStringLiteral("1\t\t0\t"),
  };
  // Exactly these five exchanges, in this order, and nothing else may be in the file.
  QCOMPARE(lines, expected);
}

QTEST_MAIN(InspectorE2eTest)
#include "test_inspector.moc"
