// Service response time where a user meets it: the inspector's Statistics
// window and response time plot (the real windows, offscreen) over a
// capture and over the live session, and `vorlanectl decode --stats` (text
// and JSON) on the same capture. The session is made with known times: the
// figures below are reckoned by hand from them, and every surface must
// show the same.

#include <memory>
#include <vector>

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "capture_window.h"
#include "messaging/request_id_text.h"
#include "operations/request_ids.h"
#include "response_plot.h"
#include "statistics_window.h"
#include "test_waits.h"
#include "traffic/capture_file.h"
#include "traffic/response_times.h"
#include "traffic/traffic_log.h"
#include "traffic_inspector.h"

namespace {

using vorlane::ByteString;
using vorlane::RequestId;
using vorlane::SrtColumn;

// Remote port of both logged connections; the capture windows are opened with this same port.
constexpr std::uint16_t kDevicePort = 5003;
// How long Run waits for vorlanectl to finish; past it, Run returns an Output with exitCode -1 and
// empty texts.
constexpr int kProcessMs = 60000;
// Upper bound for each VORLANE_WAIT_VERIFY poll in the tests below.
constexpr int kWaitMs = 10000;
// No Request in the session carries this id, so its reply matches nothing and lands in the "Else"
// row with Unmatched 1.
constexpr RequestId kUnknownId = {0x7E, 0x00, 0x00, 0x09};
// Both clock values of every record are this plus TimedLog::now, so a record logged at now = 20000
// has steadyUs kStartUs + 20000.
constexpr std::int64_t kStartUs = 1'765'000'000'000'000;  // the session's wall clock at its start

// The key's fields end on a 4-byte boundary: the name and its zero byte
// are padded to the next.
ByteString Request(const RequestId& id, const char* operation) {
  const std::string text(operation);
  // The range runs one past end() to take the terminating zero byte as part of the name.
  const ByteString name(text.begin(), text.end() + 1);
  // Worked numbers: "LogOn" with its zero is 6 bytes, giving (4 - 2) % 4 = 2 padding bytes;
  // "AlternateSourcesGet" with its zero is 20 bytes, giving (4 - 0) % 4 = 0, the outer % 4 turning
  // a would-be 4 into none.
  const ByteString padding((4 - name.size() % 4) % 4, 0);
  return vorlane::BuildGiopRequest(id, vorlane::DeviceControlKey(), name, {}, padding, false);
}

// A big-endian NO_EXCEPTION reply without service contexts or body.
ByteString Reply(const RequestId& id) {
  // GIOP magic, version 1.1, flags 0 (big-endian byte order) and message type 1, a Reply.
  ByteString message = {'G', 'I', 'O', 'P', 1, 1, 0, 1};
  // Message size after the 12-byte header: service context count, request id and reply status, 4
  // bytes each.
  vorlane::AppendULong(message, 12);
  // Service context count: none.
  vorlane::AppendULong(message, 0);
  // The four id bytes go in as they stand, so the reply carries the same request id as the request
  // it answers.
  message.insert(message.end(), id.begin(), id.end());
  // Reply status 0, NO_EXCEPTION.
  vorlane::AppendULong(message, 0);
  return message;
}

// A log on a clock the test sets.
struct TimedLog {
  // Offset from kStartUs in microseconds, read by the clock on each log call; set it with At
  // before logging.
  std::int64_t now = 0;  // microseconds since the start
  // The clock reads now through the captured this, so each record takes the time last given to At.
  vorlane::TrafficLog log{vorlane::TrafficLog::kDefaultCap,
                          [this] { return vorlane::TrafficTime{kStartUs + now, kStartUs + now}; }};
  void At(std::int64_t us) { now = us; }
};

// Two connections: the first closed by the console with a request
// unanswered, the second reset by the device with one.
void PlaySession(TimedLog& t) {
  vorlane::TrafficLog& log = t.log;
  log.Connected({"127.0.0.1", 40001}, {"127.0.0.1", kDevicePort});
  // Logs a request at sent and its reply at answered, so that call's SRT is answered - sent
  // microseconds.
  const auto exchange = [&](std::int64_t sent, std::int64_t answered, const RequestId& id, const char* operation) {
    t.At(sent);
    log.Sent(Request(id, operation));
    t.At(answered);
    log.Received(Reply(id));
  };
  // 1500 us, the LogOn row's every SRT figure.
  exchange(1000, 2500, vorlane::kLogOnId, "LogOn");
  // This and the next two give 2000, 5000 and 800 us; with the 3000 us on the second connection,
  // the four calls sum to 10800 and average 2700.
  exchange(10000, 12000, vorlane::kAlternateSourcesGetId, "AlternateSourcesGet");
  exchange(20000, 25000, vorlane::kAlternateSourcesGetId, "AlternateSourcesGet");
  exchange(30000, 30800, vorlane::kAlternateSourcesGetId, "AlternateSourcesGet");
  // 1234 us; the table lists this operation by its own caption, not its name.
  exchange(40000, 41234, vorlane::kOutputFindTssId, "IPS_FindTSs");
  t.At(50000);
  log.Received(Reply(kUnknownId));  // nobody asked
  t.At(51000);
  // Adds to LogOn's Unmatched count but not to its calls, which stay 1.
  log.Received(Reply(vorlane::kLogOnId));  // a second answer to the one logon
  t.At(60000);
  // Still waiting when the console closes at 70000, so it counts as No reply.
  log.Sent(Request(vorlane::kSwitchToAlternateSourceId, "SwitchToAlternateSource"));
  t.At(70000);
  log.ClosedByConsole();

  // One second in, so the plot's message rate puts this connection's messages in second 1 and the
  // first connection's in second 0.
  t.At(1'000'000);
  log.Connected({"127.0.0.1", 40002}, {"127.0.0.1", kDevicePort});
  exchange(1'010'000, 1'013'000, vorlane::kAlternateSourcesGetId, "AlternateSourcesGet");
  t.At(1'020'000);
  // Outstanding when the device resets, so it is the second No reply.
  log.Sent(Request(vorlane::kAlternateSourcesDeleteId, "AlternateSourcesDelete"));
  t.At(1'030'000);
  log.PeerClosed(true);
}

// The table reckoned by hand from PlaySession's times, in the window's
// columns.
const std::vector<QStringList>& ExpectedRows() {
  // Rows run in request id order with the Else row last; cells for an operation with no answered
  // call are empty, not zero.
  static const std::vector<QStringList> rows = {
      {"0x00000001", "LogOn", "1", "0.001500", "0.001500", "0.001500", "0.001500", "0.001500", "0", "1"},
      {"0x03000001", "Get Output Transport Index", "1", "0.001234", "0.001234", "0.001234", "0.001234", "0.001234", "0",
       "0"},
      // 2000, 5000, 800 and 3000 us: the 95th percentile of four is the 4th.
      {"0x04000001", "Alternate Source Get", "4", "0.000800", "0.005000", "0.002700", "0.010800", "0.005000", "0", "0"},
      {"0x06000001", "Switch To Alternate Source", "0", "", "", "", "", "", "1", "0"},
      {"0x07000001", "Alternate Source Delete", "0", "", "", "", "", "", "1", "0"},
      {"0x7E000009", "Else", "0", "", "", "", "", "", "0", "1"},
  };
  return rows;
}

QStringList RowTexts(const QTreeWidgetItem& item) {
  QStringList texts;
  for (int c = 0; c < item.columnCount(); ++c) texts << item.text(c);
  return texts;
}

std::vector<QStringList> TableRows(QTreeWidget& table) {
  std::vector<QStringList> rows;
  // Rows are read in the table's top-level order, so comparing them checks the order as well as
  // the figures.
  for (int i = 0; i < table.topLevelItemCount(); ++i) rows.push_back(RowTexts(*table.topLevelItem(i)));
  return rows;
}

// exitCode stays -1 unless the process finished normally within kProcessMs.
struct Output {
  int exitCode = -1;
  QString out;
  QString err;
};

Output Run(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(VORLANECTL_BINARY), arguments);
  Output output;
  if (!process.waitForFinished(kProcessMs)) return output;
  // A crash also gives -1, keeping it apart from any exit code the tool returns.
  output.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  output.out = QString::fromUtf8(process.readAllStandardOutput());
  output.err = QString::fromUtf8(process.readAllStandardError());
  return output;
}

// The inspector's Statistics menu entry, as the user picks it.
template <typename Window>
Window* Open(vorlane::TrafficInspector& inspector, const char* action) {
  // Found by object name, as the menu button in the inspector and the capture window.
  auto* button = inspector.findChild<QPushButton*>(QStringLiteral("cmdStatistics"));
  // A null result lets the caller's QVERIFY fail instead of dereferencing.
  if (button == nullptr || button->menu() == nullptr) return nullptr;
  auto* entry = button->menu()->findChild<QAction*>(QLatin1String(action));
  if (entry == nullptr) return nullptr;
  // Triggered as a user pick would be, so it runs the same path as the menu.
  entry->trigger();
  // The opened window is looked up as a child of the inspector; the second open in the first test
  // relies on this returning the same window.
  return inspector.findChild<Window*>();
}

// Where a point of the series is drawn, in the view's viewport.
QPoint PointInView(QChartView& view, QScatterSeries& series, int index) {
  // Maps the point's value to chart coordinates, then to the scene, then to the viewport, where
  // mouse clicks are given.
  QChart& chart = *view.chart();
  const QPointF inChart = chart.mapToPosition(series.at(index), &series);
  return view.mapFromScene(chart.mapToScene(inChart));
}

}  // namespace

class StatisticsTest : public QObject {
  Q_OBJECT

 private slots:
  // Standard paths point to test locations, so no window writes into the user's own settings.
  void init() { QStandardPaths::setTestModeEnabled(true); }
  void cleanup() { vorlane::testing::NoteResult(); }
  void theWindowAndDecodeShowTheSameTableOfACapture();
  void theWindowFollowsTheLiveSession();
  void aClickOnAPointSelectsItsRequest();
  void thePlotFollowsTheLiveSession();
};

void StatisticsTest::theWindowAndDecodeShowTheSameTableOfACapture() {
  TimedLog session;
  PlaySession(session);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("srt.pcap"));
  // A false result from ExportCapture is taken as success.
  QVERIFY(!vorlane::ExportCapture(session.log, {}, path.toStdString()));

  QString error;
  // On failure the window is null and error holds the reason, shown by the QVERIFY2 below.
  std::unique_ptr<vorlane::CaptureWindow> window(vorlane::OpenCaptureWindow(path, kDevicePort, error));
  QVERIFY2(window, qPrintable(error));
  auto* statistics = Open<vorlane::StatisticsWindow>(*window, "actServiceResponseTime");
  QVERIFY(statistics);
  QVERIFY(QTest::qWaitForWindowExposed(statistics));
  // The title ends with the capture's file name.
  QCOMPARE(statistics->windowTitle(), QStringLiteral("Service Response Time - srt.pcap"));
  // The menu entry again brings the same window forward.
  QCOMPARE(Open<vorlane::StatisticsWindow>(*window, "actServiceResponseTime"), statistics);

  QTreeWidget& table = statistics->table();
  QStringList headings;
  for (int c = 0; c < table.columnCount(); ++c) headings << table.headerItem()->text(c);
  QCOMPARE(headings, (QStringList{"Index", "Procedure", "Calls", "Min SRT", "Max SRT", "Avg SRT", "Sum SRT",
                                  "95% SRT", "No reply", "Unmatched"}));
  const std::vector<QStringList> rows = TableRows(table);
  QCOMPARE(rows, ExpectedRows());
  QCOMPARE(statistics->note().text(), QString());  // nothing waits in a capture: its end ends every wait

  // decode --stats: tshark's form, each of the window's rows a line (the
  // columns' spaces aside).
  const Output text = Run({QStringLiteral("decode"), path, QStringLiteral("--stats")});
  QVERIFY2(text.exitCode == 0, qPrintable(text.err));
  // SkipEmptyParts drops blank lines, so only the rules, title, headings and rows are counted.
  QStringList lines = text.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // The 4 extra lines are the opening rule, the title, the headings and the closing rule.
  QCOMPARE(lines.size(), static_cast<qsizetype>(rows.size() + 4));
  QCOMPARE(lines.first(), QString(67, QLatin1Char('=')));
  QCOMPARE(lines[1], QStringLiteral("Vorlane SRT Statistics:"));
  // simplified() collapses the column padding to single spaces.
  QCOMPARE(lines[2].simplified(), headings.join(QLatin1Char(' ')));
  QCOMPARE(lines.last(), QString(66, QLatin1Char('=')));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    QStringList cells = rows[r];
    // Text output leaves empty SRT cells out, so the Else row compares as "0x7E000009 Else 0 0 1".
    cells.removeAll(QString());
    QCOMPARE(lines[static_cast<qsizetype>(r) + 3].simplified(), cells.join(QLatin1Char(' ')));
  }

  // decode --stats --json: the same figures in microseconds.
  const Output json = Run({QStringLiteral("decode"), path, QStringLiteral("--stats"), QStringLiteral("--json")});
  QVERIFY2(json.exitCode == 0, qPrintable(json.err));
  QJsonParseError parsed;
  // The parse error is checked on the next line before any field is trusted.
  const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8(), &parsed).object();
  QVERIFY2(parsed.error == QJsonParseError::NoError, qPrintable(json.out));
  QCOMPARE(object.value(QStringLiteral("percentile")).toInt(), 95);
  const QJsonArray operations = object.value(QStringLiteral("operations")).toArray();
  QCOMPARE(operations.size(), static_cast<qsizetype>(rows.size()));
  // A null value stands for a missing SRT and becomes an empty cell; otherwise SrtSeconds turns
  // e.g. 1500 us into "0.001500", matching the window's text.
  const auto seconds = [](const QJsonValue& us) {
    return us.isNull() ? QString() : QString::fromStdString(vorlane::SrtSeconds(us.toInteger()));
  };
  for (qsizetype r = 0; r < operations.size(); ++r) {
    const QJsonObject o = operations[r].toObject();
    const QStringList fromJson = {o[QStringLiteral("requestId")].toString(),
                                  o[QStringLiteral("caption")].toString(),
                                  QString::number(o[QStringLiteral("calls")].toInteger()),
                                  seconds(o[QStringLiteral("minUs")]),
                                  seconds(o[QStringLiteral("maxUs")]),
                                  seconds(o[QStringLiteral("avgUs")]),
                                  seconds(o[QStringLiteral("sumUs")]),
                                  seconds(o[QStringLiteral("percentileUs")]),
                                  QString::number(o[QStringLiteral("noReply")].toInteger()),
                                  QString::number(o[QStringLiteral("unmatched")].toInteger())};
    // Each JSON entry rebuilt as a row must equal the window's row at the same position.
    QCOMPARE(fromJson, rows[static_cast<std::size_t>(r)]);
  }
  // JSON keeps the operation name apart from the caption shown in the table.
  QCOMPARE(operations[2].toObject()[QStringLiteral("operation")].toString(), QStringLiteral("AlternateSourcesGet"));
  // The Else row has no operation name and null SRT figures.
  QCOMPARE(operations[5].toObject()[QStringLiteral("operation")].toString(), QString());
  QVERIFY(operations[5].toObject()[QStringLiteral("minUs")].isNull());
}

void StatisticsTest::theWindowFollowsTheLiveSession() {
  TimedLog session;
  vorlane::TrafficInspector inspector(session.log);
  inspector.show();
  QVERIFY(QTest::qWaitForWindowExposed(&inspector));
  session.log.Connected({"127.0.0.1", 40001}, {"127.0.0.1", kDevicePort});
  session.At(100);
  // The request is logged before the window exists; the window still shows it as waiting.
  session.log.Sent(Request(vorlane::kLogOnId, "LogOn"));  // before the window opens: counted all the same

  auto* statistics = Open<vorlane::StatisticsWindow>(inspector, "actServiceResponseTime");
  QVERIFY(statistics);
  QVERIFY(QTest::qWaitForWindowExposed(statistics));
  QTreeWidget& table = statistics->table();
  // A row appears for a request with no reply yet, its Calls still 0.
  QCOMPARE(table.topLevelItemCount(), 1);
  QCOMPARE(table.topLevelItem(0)->text(static_cast<int>(SrtColumn::Calls)), QStringLiteral("0"));
  QCOMPARE(statistics->note().text(), QStringLiteral("1 request(s) waiting for a reply"));

  session.At(2100);
  // 2100 - 100 = 2000 us, shown as 0.002000.
  session.log.Received(Reply(vorlane::kLogOnId));
  // The table is polled until the answered call shows, not read at once.
  VORLANE_WAIT_VERIFY(table.topLevelItem(0)->text(static_cast<int>(SrtColumn::Calls)) == QStringLiteral("1"), kWaitMs);
  QCOMPARE(table.topLevelItem(0)->text(static_cast<int>(SrtColumn::MaxSrt)), QStringLiteral("0.002000"));
  QCOMPARE(statistics->note().text(), QString());

  // A reset with a request outstanding: never answered.
  session.At(3000);
  session.log.Sent(Request(vorlane::kAlternateSourcesGetId, "AlternateSourcesGet"));
  // The reset ends the wait, so the note clears and No reply goes to 1 on a second row.
  session.log.PeerClosed(true);
  VORLANE_WAIT_VERIFY(table.topLevelItemCount() == 2, kWaitMs);
  VORLANE_WAIT_VERIFY(table.topLevelItem(1)->text(static_cast<int>(SrtColumn::NoReply)) == QStringLiteral("1"), kWaitMs);
  QCOMPARE(table.topLevelItem(1)->text(static_cast<int>(SrtColumn::Procedure)), QStringLiteral("Alternate Source Get"));
  delete statistics;  // the log goes on without it
  // Logging after the window is deleted must not touch it.
  session.log.Connected({"127.0.0.1", 40002}, {"127.0.0.1", kDevicePort});
}

void StatisticsTest::aClickOnAPointSelectsItsRequest() {
  TimedLog session;
  PlaySession(session);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("plot.pcap"));
  QVERIFY(!vorlane::ExportCapture(session.log, {}, path.toStdString()));
  QString error;
  std::unique_ptr<vorlane::CaptureWindow> window(vorlane::OpenCaptureWindow(path, kDevicePort, error));
  QVERIFY2(window, qPrintable(error));
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));

  auto* plot = Open<vorlane::ResponsePlot>(*window, "actResponsePlot");
  QVERIFY(plot);
  QVERIFY(QTest::qWaitForWindowExposed(plot));
  QCOMPARE(plot->windowTitle(), QStringLiteral("Response Time Plot - plot.pcap"));

  // A point per answered request, one series per operation, named by its caption.
  QScatterSeries* sources = plot->SeriesOf(vorlane::kAlternateSourcesGetId);
  QVERIFY(sources);
  QCOMPARE(sources->name(), QStringLiteral("Alternate Source Get"));
  // All four answered Get calls, the one on the second connection among them.
  QCOMPARE(sources->count(), 4);
  QVERIFY(plot->SeriesOf(vorlane::kLogOnId));
  QCOMPARE(plot->SeriesOf(vorlane::kLogOnId)->count(), 1);
  // No series exists for an operation with no answered call.
  QCOMPARE(plot->SeriesOf(vorlane::kSwitchToAlternateSourceId), nullptr);  // never answered: nothing to draw
  // The second source list request: sent 20 ms in, answered in 5 ms.
  QCOMPARE(sources->at(1), QPointF(0.020, 5.0));

  // Messages per second: the first connection's in second 0, the second's in second 1.
  double messages = 0;
  for (const QPointF& p : plot->rate().points()) messages += p.y();
  // 13 messages on the first connection (five exchanges, two stray replies, one unanswered
  // request) plus 3 on the second give 16.
  QCOMPARE(messages, 16.0);

  // The spy counts the signal the click must raise once.
  QSignalSpy selected(plot, &vorlane::ResponsePlot::requestSelected);
  QTest::mouseClick(plot->responseView().viewport(), Qt::LeftButton, Qt::NoModifier,
                    PointInView(plot->responseView(), *sources, 1));
  QCOMPARE(selected.count(), 1);
  const QModelIndex current = window->list().selectionModel()->currentIndex();
  QVERIFY(current.isValid());
  // The current index is in the filtered view; mapping through shown() gives the row in the log
  // itself.
  const std::size_t row = static_cast<std::size_t>(window->shown().mapToSource(current).row());
  const vorlane::TrafficRecord request = window->log().at(row);
  QCOMPARE(request.kind, vorlane::TrafficKind::Sent);
  QCOMPARE(request.requestId, std::optional(vorlane::kAlternateSourcesGetId));
  // The record is the request sent at 20000 us, the point's x of 0.020 s.
  QCOMPARE(request.steadyUs, kStartUs + 20000);
  // The signal carries the number of the selected request's record.
  QCOMPARE(selected.first().first().toULongLong(), request.number);
}

void StatisticsTest::thePlotFollowsTheLiveSession() {
  TimedLog session;
  vorlane::TrafficInspector inspector(session.log);
  inspector.show();
  QVERIFY(QTest::qWaitForWindowExposed(&inspector));
  auto* plot = Open<vorlane::ResponsePlot>(inspector, "actResponsePlot");
  QVERIFY(plot);
  QVERIFY(QTest::qWaitForWindowExposed(plot));
  // Before any answered request the plot has no LogOn series.
  QCOMPARE(plot->SeriesOf(vorlane::kLogOnId), nullptr);

  session.log.Connected({"127.0.0.1", 40001}, {"127.0.0.1", kDevicePort});
  session.At(2'000'000);
  session.log.Sent(Request(vorlane::kLogOnId, "LogOn"));
  session.At(2'004'000);
  session.log.Received(Reply(vorlane::kLogOnId));
  VORLANE_WAIT_VERIFY(plot->SeriesOf(vorlane::kLogOnId) && plot->SeriesOf(vorlane::kLogOnId)->count() == 1, kWaitMs);
  QScatterSeries& logOn = *plot->SeriesOf(vorlane::kLogOnId);
  // Sent 2 s in and answered 4000 us later, so x is 2.0 s and y is 4.0 ms.
  QCOMPARE(logOn.at(0), QPointF(2.0, 4.0));

  QTest::mouseClick(plot->responseView().viewport(), Qt::LeftButton, Qt::NoModifier,
                    PointInView(plot->responseView(), logOn, 0));
  VORLANE_WAIT_VERIFY(inspector.list().selectionModel()->currentIndex().isValid(), kWaitMs);
  const QModelIndex current = inspector.list().selectionModel()->currentIndex();
  QCOMPARE(inspector.shown().mapToSource(current).row(), 1);  // the request, after the connect
}

QTEST_MAIN(StatisticsTest)
#include "test_statistics.moc"
