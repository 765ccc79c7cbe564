// The traffic inspector in the real window, offscreen, against a scripted
// device on 127.0.0.1: how it opens without touching the main window, the
// list of a session in order with its waits, refusals left out, each
// message decoded, the bytes of a field highlighted, the capture file read
// back by tshark, a 256 KiB message, the caps on a flood, and exports that
// run while the window goes on; on logs with a clock of their own, the time
// column's choices, the connection column, copying, and a byte's field.
#include <sys/socket.h>

#include <QAbstractItemModelTester>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <ctime>
#include <memory>

#include "test_waits.h"
#include "messaging/giop_request.h"
#include "traffic_report.h"

#include "console_test_support.h"
#include "device_socket.h"
#include "hex_view.h"
#include "operations/request_ids.h"
#include "operations/logon.h"
#include "device_window.h"
#include "scripted_device.h"
#include "capture_window.h"
#include "traffic_inspector.h"
#include "traffic_rows.h"
#include "traffic_time.h"

using scripted::Cdr;
using scripted::Reply;
using scripted::ScriptedDevice;
using vorlane::TrafficColumn;

Q_DECLARE_METATYPE(vorlane::TrafficTimeMode)

namespace {

constexpr int kWaitMs = 10000;
using vorlane::testing::WaitMs;

// The list as text: one row a line, the columns that do not depend on time.
QStringList ListRows(vorlane::TrafficTableModel& model) {
  model.FlushPending();
  QStringList rows;
  for (int r = 0; r < model.rowCount(); ++r) {
    QStringList cells;
    for (TrafficColumn c : {TrafficColumn::Direction, TrafficColumn::Type, TrafficColumn::RequestId,
                            TrafficColumn::Operation, TrafficColumn::Status}) {
      cells << model.index(r, static_cast<int>(c)).data().toString();
    }
    rows << cells.join(QLatin1Char('|'));
  }
  return rows;
}

vorlane::ByteString ToBytes(const QByteArray& bytes) {
  return vorlane::ByteString(bytes.begin(), bytes.end());
}

QString Cell(vorlane::TrafficTableModel& model, int row, TrafficColumn column) {
  return model.index(row, static_cast<int>(column)).data().toString();
}

QTreeWidgetItem* FindItem(QTreeWidgetItem* item, const QString& name) {
  if (item->text(0) == name) return item;
  for (int i = 0; i < item->childCount(); ++i) {
    if (QTreeWidgetItem* found = FindItem(item->child(i), name)) return found;
  }
  return nullptr;
}

QTreeWidgetItem* FindItem(QTreeWidget& tree, const QString& name) {
  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    if (QTreeWidgetItem* found = FindItem(tree.topLevelItem(i), name)) return found;
  }
  return nullptr;
}

}  // namespace

class InspectorTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void opensBesideTheMainWindowWithoutChangingIt();
  void remembersItsGeometryInQtsOwnSettings();
  void listsTheSessionInOrderDecoded();
  void captureFileReadBackByTshark();
  void aResetIsToldFromAClose();
  void hexViewDrawsOnlyTheVisibleLines();
  void listKeepsUpWithTheCap();
  void listKeepsUpWithTheByteCap();
  void exportsRunOnTheEventLoop_data();
  void exportsRunOnTheEventLoop();
  void exportSelectedNeedsASelection();
  void filterBarNarrowsTheList_data();
  void filterBarNarrowsTheList();
  void filterBarIsRedWithTheReasonOrGreen_data();
  void filterBarIsRedWithTheReasonOrGreen();
  void sortsJumpsAndFinds();
  void opensOnScreenClearOfTheConnectionButtons();
  void opensACaptureInAWindowOfItsOwn();
  void dateAndTimeAroundTheEpoch_data();
  void dateAndTimeAroundTheEpoch();
  void timeColumnCountsFromTheChosenStart_data();
  void timeColumnCountsFromTheChosenStart();
  void timeChoiceIsSharedAndKept();
  void connectionColumnSortsAsNumbers();
  void sincePreviousAfterTheOldestRowsGo();
  void copiesFieldsRowsAndBytes();
  void copiesWithCtrlCAndADrag();
  void clickingAByteSelectsItsField_data();
  void clickingAByteSelectsItsField();

 private:
  vorlane::frmMain& window() { return *setup_.fixture->window; }
  QPushButton* button(const char* name) { return setup_.fixture->find<QPushButton>(QLatin1String(name)); }
  vorlane::TrafficInspector& openInspector() {
    window().inspector().OpenInspector();
    return *window().inspector().inspector();
  }
  bool connectToDevice();
  // Clicks the button and returns the request the device received.
  QByteArray press(const char* name);
  // The session of the list test: four exchanges, a refusal, a request the
  // device leaves unanswered, then the device closes.
  void runSession();

  DeviceWindow setup_;
};

void InspectorTest::initTestCase() {
  // The inspector's geometry goes to Qt's settings; keep the tests' apart.
  QStandardPaths::setTestModeEnabled(true);
  QSettings(QStringLiteral("vorlane"), QStringLiteral("Traffic inspector")).clear();
}

void InspectorTest::init() { QVERIFY(setup_.Open()); }

void InspectorTest::cleanup() {
  vorlane::testing::NoteResult();
  setup_.Close();
  // A test's time choice does not outlive it.
  QSettings(QStringLiteral("vorlane"), QStringLiteral("Traffic inspector")).remove(QStringLiteral("time"));
}

bool InspectorTest::connectToDevice() {
  setup_.fixture->find<QLineEdit>(QStringLiteral("txtIP"))->setText(QStringLiteral("127.0.0.1"));
  setup_.fixture->find<QLineEdit>(QStringLiteral("txtPort"))->setText(QString::number(setup_.device->port()));
  window().timeStat_Timer();
  QTest::mouseClick(button("cmdConnect"), Qt::LeftButton);
  return QTest::qWaitFor(
      [&] { return window().ws().state() == vorlane::DeviceSocket::Connected && setup_.device->accepted() > 0; }, WaitMs(kWaitMs));
}

QByteArray InspectorTest::press(const char* name) {
  QTest::mouseClick(button(name), Qt::LeftButton);
  return setup_.device->nextRequest(WaitMs(kWaitMs)).value_or(QByteArray());
}

// Its own export opened again: the same messages in a window named after
// the file; a file that is no capture is refused in a box.
void InspectorTest::opensACaptureInAWindowOfItsOwn() {
  runSession();
  if (QTest::currentTestFailed()) return;
  const vorlane::TrafficLog& log = window().inspector().log();
  vorlane::TrafficInspector& inspector = openInspector();
  const QString path = setup_.dir->filePath(QStringLiteral("session.pcap"));
  QCOMPARE(inspector.ExportCapture(path, false), std::nullopt);

  std::unique_ptr<vorlane::CaptureWindow> opened(inspector.OpenCapture(path));
  QVERIFY(opened);
  QCOMPARE(opened->windowTitle(), QStringLiteral("Traffic inspector - session.pcap"));
  QVERIFY(opened->isVisible());
  // The messages, in order, byte for byte.
  auto messages = [](const vorlane::TrafficLog& from) {
    QList<QByteArray> list;
    for (std::size_t i = 0; i < from.size(); ++i) {
      const vorlane::TrafficRecord record = from.at(i);
      if (record.kind == vorlane::TrafficKind::Sent || record.kind == vorlane::TrafficKind::Received) {
        list << QByteArray(reinterpret_cast<const char*>(record.bytes.data()), qsizetype(record.bytes.size()));
      }
    }
    return list;
  };
  QVERIFY(opened->model().rowCount() > 0);
  QCOMPARE(messages(opened->log()), messages(log));

  const QString notCapture = setup_.dir->filePath(QStringLiteral("notes.txt"));
  QFile file(notCapture);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("not a capture\n");
  file.close();
  const qsizetype before = setup_.fixture->errors.size();
  QCOMPARE(inspector.OpenCapture(notCapture), nullptr);
  QCOMPARE(setup_.fixture->errors.size(), before + 1);
  QCOMPARE(setup_.fixture->errors.last().title, QStringLiteral("Open capture"));
  QVERIFY2(setup_.fixture->errors.last().text.startsWith(
               QStringLiteral("The capture %1 cannot be opened: not a pcap or pcapng capture").arg(notCapture)),
           qPrintable(setup_.fixture->errors.last().text));
}

void InspectorTest::runSession() {
  setup_.fixture->find<QLineEdit>(QStringLiteral("txtPW"))->setText(QStringLiteral("secret"));
  QVERIFY(connectToDevice());
  const vorlane::TrafficLog& log = window().inspector().log();
  QVERIFY(!press("cmdLogOnOff_0").isEmpty());
  QVERIFY(setup_.device->send(Reply(vorlane::kLogOnId)));
  VORLANE_WAIT_COMPARE(log.size(), 3u, kWaitMs);

  QVERIFY(!press("cmdGetPort").isEmpty());
  // The reply in two pieces: one row once it is whole.
  const QByteArray mode = Reply(vorlane::kGbePortModeId, Cdr().ULong(2));
  auto* rxPane = setup_.fixture->find<QPlainTextEdit>(QStringLiteral("txtRxHex"));
  rxPane->clear();
  QVERIFY(setup_.device->send(mode.left(10)));
  VORLANE_WAIT_VERIFY(!rxPane->toPlainText().isEmpty(), kWaitMs);
  QVERIFY(setup_.device->send(mode.mid(10)));
  VORLANE_WAIT_COMPARE(log.size(), 5u, kWaitMs);

  // Refused: no transport index yet. Not traffic.
  QTest::mouseClick(button("cmdAlternateAdd"), Qt::LeftButton);
  QCOMPARE(setup_.fixture->errors.size(), 1);

  QVERIFY(!press("cmdInFindTss").isEmpty());
  QVERIFY(setup_.device->send(Reply(vorlane::kInputFindTssId, Cdr().String(QByteArrayLiteral("IDL:DUV/UnknownBoard:1.0")).UShort(1),
                              scripted::UserException)));
  VORLANE_WAIT_COMPARE(setup_.fixture->errors.size(), 2, kWaitMs);  // the console reports the refusal

  QVERIFY(!press("cmdOutFindTss").isEmpty());
}

void InspectorTest::opensBesideTheMainWindowWithoutChangingIt() {
  window().show();
  QVERIFY(QTest::qWaitForWindowExposed(&window()));
  const QSize mainSize = window().size();
  QCOMPARE(window().inspector().inspector(), nullptr);

  // Ctrl+I on the main window.
  QTest::keyClick(&window(), Qt::Key_I, Qt::ControlModifier);
  vorlane::TrafficInspector* inspector = window().inspector().inspector();
  QVERIFY(inspector != nullptr);
  QVERIFY(inspector->isVisible());
  QVERIFY(inspector->isWindow());
  QCOMPARE(inspector->windowTitle(), QStringLiteral("Traffic inspector"));
  QCOMPARE(window().size(), mainSize);
  inspector->close();
  QVERIFY(!inspector->isVisible());

  // Each pane's own context menu, with our entry added after it.
  for (const char* name : {"txtTxHex", "txtRxHex"}) {
    auto* pane = setup_.fixture->find<QPlainTextEdit>(QLatin1String(name));
    QCOMPARE(pane->contextMenuPolicy(), Qt::CustomContextMenu);
    std::unique_ptr<QMenu> menu(window().inspector().PaneMenu(*pane, QPoint(5, 5)));
    const QList<QAction*> actions = menu->actions();
    QVERIFY2(actions.size() > 3, name);
    QVERIFY(std::any_of(actions.begin(), actions.end(),
                        [](QAction* a) { return a->text().startsWith(QStringLiteral("Select All")); }));
    QCOMPARE(actions.last()->text(), QStringLiteral("Open traffic inspector"));
    actions.last()->trigger();
    QVERIFY(inspector->isVisible());
    inspector->close();

    const QString tip = pane->parentWidget()->toolTip();
    QVERIFY2(tip.contains(QStringLiteral("Ctrl+I")) && tip.contains(QStringLiteral("Open traffic inspector")),
             qPrintable(tip));
  }
  // The panes' buttons keep their own tooltips.
  QCOMPARE(button("cmdTxCopy")->toolTip(), QStringLiteral("Copy to clipboard."));
  QCOMPARE(window().size(), mainSize);
}

void InspectorTest::remembersItsGeometryInQtsOwnSettings() {
  vorlane::TrafficInspector& first = openInspector();
  QVERIFY(!(first.windowFlags() & Qt::MSWindowsFixedSizeDialogHint));
  first.resize(777, 555);
  first.close();

  // A new window (a new start of the console) comes back at that size.
  setup_.fixture->Open(setup_.dir->filePath(QStringLiteral("Vorlane.INI")));
  QCOMPARE(openInspector().size(), QSize(777, 555));
  // Nothing of it in the console's own settings file.
  window().close();
  QFile ini(setup_.dir->filePath(QStringLiteral("Vorlane.INI")));
  QVERIFY(ini.open(QIODevice::ReadOnly));
  QVERIFY(!ini.readAll().contains("nspector"));
}

void InspectorTest::listsTheSessionInOrderDecoded() {
  vorlane::TrafficInspector& inspector = openInspector();
  runSession();
  if (QTest::currentTestFailed()) return;
  vorlane::TrafficTableModel& model = inspector.model();
  VORLANE_WAIT_COMPARE(ListRows(model).size(), 8, kWaitMs);
  // Still waiting: its time runs.
  QVERIFY2(Cell(model, 7, TrafficColumn::ReplyTime).startsWith(QStringLiteral("waiting ")),
           qPrintable(Cell(model, 7, TrafficColumn::ReplyTime)));

  setup_.device->socket()->disconnectFromHost();
  VORLANE_WAIT_COMPARE(ListRows(model).size(), 9, kWaitMs);
  const QStringList expected = {
      QStringLiteral("|Connect|||Connected to 127.0.0.1:%1 from 127.0.0.1:%2")
          .arg(setup_.device->port())
          .arg(window().inspector().log().connection(1)->local.port),
      QStringLiteral("TX|Request|0x00000001|LogOn|"),
      QStringLiteral("RX|Reply|0x00000001|LogOn|NO_EXCEPTION"),
      QStringLiteral("TX|Request|0x01000001|GetGePortMode|"),
      QStringLiteral("RX|Reply|0x01000001|GetGePortMode|NO_EXCEPTION"),
      QStringLiteral("TX|Request|0x02000001|Get Input Transport Index|"),
      QStringLiteral("RX|Reply|0x02000001|Get Input Transport Index|IDL:DUV/UnknownBoard:1.0"),
      QStringLiteral("TX|Request|0x03000001|Get Output Transport Index|"),
      QStringLiteral("|Peer close|||Closed by the device"),
  };
  QCOMPARE(ListRows(model), expected);
  QCOMPARE(Cell(model, 1, TrafficColumn::ReplyTime), QStringLiteral("reply #3"));
  QCOMPARE(Cell(model, 7, TrafficColumn::ReplyTime), QStringLiteral("no reply"));
  bool isNumber = false;
  Cell(model, 2, TrafficColumn::ReplyTime).toDouble(&isNumber);
  QVERIFY(isNumber);
  QCOMPARE(Cell(model, 4, TrafficColumn::Size), QStringLiteral("28"));

  // The password never reaches the log.
  const vorlane::TrafficLog& log = window().inspector().log();
  for (std::size_t i = 0; i < log.size(); ++i) {
    const QByteArray bytes(reinterpret_cast<const char*>(log.at(i).bytes.data()),
                           static_cast<qsizetype>(log.at(i).bytes.size()));
    QVERIFY(!bytes.contains("secret"));
  }

  // The logon request, decoded; its password field highlights its bytes.
  inspector.SelectRow(1);
  QTreeWidgetItem* password = FindItem(inspector.tree(), QStringLiteral("Password"));
  QVERIFY(password != nullptr);
  QCOMPARE(password->text(1), QStringLiteral("\"******\""));
  QCOMPARE(password->text(4), QStringLiteral("masked"));
  inspector.tree().setCurrentItem(password);
  QCOMPARE(inspector.hexView().highlightOffset(), password->text(2).toULongLong());
  QCOMPARE(inspector.hexView().highlightLength(), 11u);
  QCOMPARE(inspector.hexView().bytes(), vorlane::ByteString(log.at(1).bytes.begin(), log.at(1).bytes.end()));

  // The refusal, decoded down to its repository id and the member it has.
  inspector.SelectRow(6);
  QTreeWidgetItem* repositoryId = FindItem(inspector.tree(), QStringLiteral("Repository id"));
  QVERIFY(repositoryId != nullptr);
  QCOMPARE(repositoryId->text(1), QStringLiteral("\"IDL:DUV/UnknownBoard:1.0\""));
  QVERIFY(FindItem(inspector.tree(), QStringLiteral("Members (not decoded)")) != nullptr);

  // The report: the list, then each message's tree and dump, masked.
  const QString path = setup_.dir->filePath(QStringLiteral("report.txt"));
  QCOMPARE(inspector.ExportReport(path, false), std::nullopt);
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QString report = QString::fromLatin1(file.readAll());
  QVERIFY(!report.contains(QStringLiteral("secret")));
  QVERIFY(report.contains(QStringLiteral("Password: \"******\"  [")));
  QVERIFY(report.contains(QStringLiteral("Repository id: \"IDL:DUV/UnknownBoard:1.0\"")));
  QCOMPARE(report.count(QStringLiteral(" 47 49 4F 50 01 01")), 7);  // every message's dump
  const qsizetype listAt = report.indexOf(QStringLiteral("Get Output Transport Index"));
  QVERIFY(listAt > 0 && listAt < report.indexOf(QStringLiteral("GIOP header")));
}

void InspectorTest::captureFileReadBackByTshark() {
  const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
  if (tshark.isEmpty()) QSKIP("tshark is not installed (scripts/install-deps.sh installs it)");
  runSession();
  if (QTest::currentTestFailed()) return;
  // A reply of 200 000 bytes: several TCP segments, one GIOP message.
  QVERIFY(setup_.device->send(Reply(vorlane::kOutputFindTssId, Cdr().Raw(QByteArray(200000, 'x')).ULong(10))));
  const vorlane::TrafficLog& log = window().inspector().log();
  VORLANE_WAIT_COMPARE(log.size(), 9u, kWaitMs);
  setup_.device->socket()->disconnectFromHost();
  VORLANE_WAIT_COMPARE(log.at(log.size() - 1).kind, vorlane::TrafficKind::PeerClosed, kWaitMs);

  vorlane::TrafficInspector& inspector = openInspector();
  const QString whole = setup_.dir->filePath(QStringLiteral("whole.pcap"));
  const QString selected = setup_.dir->filePath(QStringLiteral("selected.pcap"));
  QCOMPARE(inspector.ExportCapture(whole, false), std::nullopt);
  inspector.SelectRow(3);  // GetGbePortMode and its reply only
  inspector.list().selectionModel()->select(inspector.shown().index(4, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QCOMPARE(inspector.ExportCapture(selected, true), std::nullopt);

  // Every GIOP message with its type, request id and operation, nothing
  // malformed and no checksum wrong. Wireshark's expert notes on the
  // handshake and the FINs are chat and notes; a warning (a segment not
  // captured, an ACK of unseen data) or an error would show here.
  constexpr int kExpertWarning = 0x00600000;
  auto read = [&](const QString& path) {
    QProcess process;
    process.start(tshark, {QStringLiteral("-r"), path, QStringLiteral("-d"),
                           QStringLiteral("tcp.port==%1,giop").arg(setup_.device->port()), QStringLiteral("-o"),
                           QStringLiteral("tcp.check_checksum:TRUE"), QStringLiteral("-o"),
                           QStringLiteral("ip.check_checksum:TRUE"), QStringLiteral("-T"), QStringLiteral("fields"),
                           QStringLiteral("-e"), QStringLiteral("giop.type"), QStringLiteral("-e"),
                           QStringLiteral("giop.request_id"), QStringLiteral("-e"), QStringLiteral("giop.request_op"),
                           QStringLiteral("-e"), QStringLiteral("giop.replystatus"), QStringLiteral("-e"),
                           QStringLiteral("_ws.malformed"), QStringLiteral("-e"), QStringLiteral("_ws.expert.severity"),
                           QStringLiteral("-Y"), QStringLiteral("giop || _ws.malformed || _ws.expert.severity >= %1").arg(kExpertWarning)});
    if (!process.waitForFinished(60000)) return QStringList{QStringLiteral("tshark did not finish")};
    QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (process.exitCode() != 0) lines << QString::fromUtf8(process.readAllStandardError());
    return lines;
  };
  // type, request id, operation, reply status, malformed, expert severity
  const QStringList session = {
      QStringLiteral("0\t1\tLogOn\t\t\t"),
      QStringLiteral("1\t1\t\t0\t\t"),
      QStringLiteral("0\t16777217\tGetGbePortMode\t\t\t"),
      QStringLiteral("1\t16777217\t\t0\t\t"),
      QStringLiteral("0\t33554433\tIPS_FindTSs\t\t\t"),
      QStringLiteral("1\t33554433\t\t1\t\t"),
      QStringLiteral("0\t50331649\tIPS_FindTSs\t\t\t"),
      QStringLiteral("1\t50331649\t\t0\t\t"),
  };
  QCOMPARE(read(whole), session);
  QCOMPARE(read(selected), session.mid(2, 2));
}

void InspectorTest::aResetIsToldFromAClose() {
  vorlane::TrafficInspector& inspector = openInspector();
  QVERIFY(connectToDevice());
  QVERIFY(!press("cmdGetPort").isEmpty());
  // Linger 0: the device's close is a reset.
  const linger reset{1, 0};
  QCOMPARE(::setsockopt(static_cast<int>(setup_.device->socket()->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                        sizeof reset),
           0);
  setup_.device->socket()->abort();
  VORLANE_WAIT_COMPARE(ListRows(inspector.model()).size(), 4, kWaitMs);
  QCOMPARE(ListRows(inspector.model()).mid(2),
           (QStringList{QStringLiteral("|Reset|||Connection reset by the device"),
                        QStringLiteral("|Error|||TCP error %1: Connection reset by the device").arg(ECONNRESET)}));
  QCOMPARE(Cell(inspector.model(), 1, TrafficColumn::ReplyTime), QStringLiteral("no reply"));
  // The operator still gets the box; the row is there for engineering.
  QCOMPARE(setup_.fixture->errors.size(), 1);
  QCOMPARE(setup_.fixture->errors[0].title, QStringLiteral("TCP ERROR"));
}

void InspectorTest::hexViewDrawsOnlyTheVisibleLines() {
  vorlane::HexView view;
  view.resize(640, 300);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  vorlane::ByteString bytes(256 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  view.setBytes(bytes);
  QCOMPARE(view.lineCount(), 16384u);
  view.viewport()->repaint();
  const std::size_t perScreen = static_cast<std::size_t>(view.viewport()->height() / view.fontMetrics().height()) + 1;
  QVERIFY(view.lastPaintedLines() > 0);
  QVERIFY2(view.lastPaintedLines() <= perScreen, qPrintable(QString::number(view.lastPaintedLines())));

  QCOMPARE(view.LineText(0x2A), QStringLiteral("000002A0  A0 A1 A2 A3 A4 A5 A6 A7  A8 A9 AA AB AC AD AE AF  "
                                               "................"));
  QCOMPARE(view.LineText(2).right(16), QStringLiteral(" !\"#$%&'()*+,-./"));

  // A field deep in the message scrolls into view.
  view.setHighlight(200000, 4);
  QVERIFY(view.firstVisibleLine() <= 200000 / 16);
  QVERIFY(view.firstVisibleLine() + perScreen > 200003 / 16);
  view.viewport()->repaint();
  QVERIFY(view.lastPaintedLines() <= perScreen);
}

void InspectorTest::listKeepsUpWithTheCap() {
  vorlane::TrafficLog log(50);
  vorlane::TrafficInspector inspector(log);
  QAbstractItemModelTester tester(&inspector.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  log.Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
  const vorlane::ByteString request = std::get<vorlane::Request>(vorlane::LogOnOffPress(1, u"u", u"")).shown;
  for (int burst = 0; burst < 20; ++burst) {
    for (int i = 0; i < 7; ++i) log.Sent(request);
    if (burst % 3 == 0) QCoreApplication::processEvents();  // some bursts shown, some not yet
  }
  QTRY_COMPARE(inspector.model().rowCount(), static_cast<int>(log.size()));
  QVERIFY(log.dropped() > 0);
  QCOMPARE(Cell(inspector.model(), 0, TrafficColumn::Number), QString::number(log.dropped() + 1));
  QCOMPARE(inspector.note().text(),
           QStringLiteral("%1 older messages dropped (the list keeps the last 50)").arg(log.dropped()));
}

void InspectorTest::listKeepsUpWithTheByteCap() {
  vorlane::TrafficLog log(vorlane::TrafficLog::kDefaultCap, vorlane::TrafficLog::SystemClock(), 8 * 1024);
  vorlane::TrafficInspector inspector(log);
  QAbstractItemModelTester tester(&inspector.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  log.Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
  const vorlane::ByteString reply = ToBytes(Reply(vorlane::kOutputFindTssId, Cdr().Raw(QByteArray(1000, 'x'))));
  for (int burst = 0; burst < 10; ++burst) {
    for (int i = 0; i < 5; ++i) log.Received(reply);
    if (burst % 3 == 0) QCoreApplication::processEvents();
  }
  QTRY_COMPARE(inspector.model().rowCount(), static_cast<int>(log.size()));
  QVERIFY(log.bytes() <= 8u * 1024u);
  QVERIFY(log.dropped() > 0);
  QCOMPARE(Cell(inspector.model(), 0, TrafficColumn::Number), QString::number(log.dropped() + 1));
  QCOMPARE(inspector.note().text(),
           QStringLiteral("%1 older messages dropped (the list keeps the last 8 KiB of messages)").arg(log.dropped()));
}

// A session long enough for many slices: requests and their replies.
namespace {

void FillSession(vorlane::TrafficLog& log, int pairs) {
  log.Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
  const vorlane::ByteString request = std::get<vorlane::Request>(vorlane::LogOnOffPress(1, u"u", u"")).shown;
  const vorlane::ByteString reply = ToBytes(Reply(vorlane::kLogOffId));
  for (int i = 0; i < pairs; ++i) {
    log.Sent(request);
    log.Received(reply);
  }
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

void InspectorTest::exportsRunOnTheEventLoop_data() {
  QTest::addColumn<bool>("capture");
  QTest::addColumn<QString>("end");
  QTest::newRow("report") << false << "done";
  QTest::newRow("capture") << true << "done";
  QTest::newRow("report, cancelled") << false << "cancel";
  QTest::newRow("capture, cancelled") << true << "cancel";
  // The oldest records go while the export runs: what is left is written,
  // and the loss is told.
  QTest::newRow("report, while the log drops its oldest") << false << "drop";
  QTest::newRow("capture, while the log drops its oldest") << true << "drop";
}

void InspectorTest::exportsRunOnTheEventLoop() {
  QFETCH(bool, capture);
  QFETCH(QString, end);
  vorlane::TrafficLog log(30000);
  FillSession(log, 12000);
  vorlane::TrafficInspector inspector(log);
  QStringList errors;
  inspector.setErrorReporter([&](const QString&, const QString& text) { errors << text; });
  const QString path = setup_.dir->filePath(capture ? QStringLiteral("out.pcap") : QStringLiteral("out.txt"));
  const QString reference = setup_.dir->filePath(QStringLiteral("reference"));
  const auto kind = capture ? vorlane::TrafficExport::Kind::Capture : vorlane::TrafficExport::Kind::Report;
  // What the export must hold, written to the end at once, before anything changes.
  QCOMPARE(capture ? inspector.ExportCapture(reference, false) : inspector.ExportReport(reference, false),
           std::nullopt);

  // The event loop turns while the export runs: a zero timer counts them.
  int turns = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
  ticker.start(0);
  vorlane::TrafficExport* job = inspector.StartExport(kind, path, false);
  QVERIFY(job != nullptr);
  QVERIFY(inspector.StartExport(kind, path, false) == nullptr);  // one at a time
  QSignalSpy progress(job, &vorlane::TrafficExport::progress);
  QSignalSpy finished(job, &vorlane::TrafficExport::finished);
  QVERIFY(progress.wait(WaitMs(kWaitMs)));
  QVERIFY(finished.isEmpty());
  if (end == QStringLiteral("cancel")) {
    QProgressDialog* dialog = inspector.exportProgress();
    QVERIFY(dialog != nullptr);
    dialog->show();  // it shows itself only once the export has taken a while
    QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
  } else if (end == QStringLiteral("drop")) {
    FillSession(log, 12000);  // 24 001 more records: the first 24 000 go
  }
  QVERIFY(finished.count() == 1 || finished.wait(WaitMs(kWaitMs * 6)));
  QCOMPARE(finished.count(), 1);
  // Written in slices, the loop turning between them (a cancel ends it
  // after the first).
  QVERIFY(progress.count() > 1 || end == QStringLiteral("cancel"));
  QVERIFY(turns >= progress.count() - 1);
  QCOMPARE(finished.at(0).at(1).toBool(), end == QStringLiteral("cancel"));
  QTRY_VERIFY(inspector.currentExport() == nullptr);
  // No temporary file is left beside the target, whatever the end.
  QCOMPARE(QDir(setup_.dir->path()).entryList({QStringLiteral("*.partial-*")}, QDir::Files), QStringList());

  if (end == QStringLiteral("cancel")) {
    QVERIFY(!QFile::exists(path));
    QVERIFY(errors.isEmpty());
  } else if (end == QStringLiteral("done")) {
    QCOMPARE(FileBytes(path), FileBytes(reference));
    QVERIFY(errors.isEmpty());
  } else {
    QVERIFY(QFile::exists(path));
    const QByteArray written = FileBytes(path);
    QVERIFY(written.size() < FileBytes(reference).size());
    if (capture) {
      QCOMPARE(errors.size(), 1);
      QVERIFY2(errors[0].contains(QStringLiteral("messages left the log (its caps) while it was written")),
               qPrintable(errors[0]));
    } else {
      QVERIFY(errors.isEmpty());
      QVERIFY(written.contains("records left the log while this report was written (its caps)"));
    }
  }
}

void InspectorTest::exportSelectedNeedsASelection() {
  vorlane::TrafficLog log;
  FillSession(log, 3);
  vorlane::TrafficInspector inspector(log);
  inspector.model().FlushPending();
  auto* exportSelected = inspector.findChild<QPushButton*>(QStringLiteral("cmdExportSelected"));
  QVERIFY(exportSelected != nullptr);
  QVERIFY(!exportSelected->isEnabled());
  inspector.SelectRow(2);
  QVERIFY(exportSelected->isEnabled());
  inspector.list().clearSelection();
  QVERIFY(!exportSelected->isEnabled());
  QVERIFY(inspector.StartExport(vorlane::TrafficExport::Kind::Capture, setup_.dir->filePath(QStringLiteral("s.pcap")), true) ==
          nullptr);
}

namespace {

vorlane::ByteString RequestNamed(const vorlane::RequestId& id, std::string_view operation, std::size_t arguments) {
  std::string name(operation);
  name.push_back('\0');
  return vorlane::BuildGiopRequest(id, vorlane::DeviceControlKey(), vorlane::BytesOf(name),
                                   vorlane::ByteString(arguments, 0), {}, false);
}

// Two connections: LogOn answered, AlternateSourcesGet refused, a close;
// GetGePortMode answered, then four bytes that are not GIOP.
//   1 Connect  2 TX LogOn  3 RX  4 TX AlternateSourcesGet  5 RX exception
//   6 Close  7 Connect  8 TX GetGePortMode  9 RX  10 RX "junk"
void FilterSession(vorlane::TrafficLog& log) {
  log.Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
  log.Sent(RequestNamed(vorlane::kLogOnId, "LogOn", 40));
  log.Received(ToBytes(Reply(vorlane::kLogOnId)));
  log.Sent(RequestNamed(vorlane::kAlternateSourcesGetId, "AlternateSourcesGet", 8));
  log.Received(ToBytes(Reply(vorlane::kAlternateSourcesGetId, Cdr().String(QByteArrayLiteral("IDL:DUV/UnknownBoard:1.0")),
                             scripted::UserException)));
  log.ClosedByConsole();
  log.Connected({"127.0.0.1", 40001}, {"127.0.0.1", 5003});
  log.Sent(RequestNamed(vorlane::kGbePortModeId, "GetGePortMode", 4));
  log.Received(ToBytes(Reply(vorlane::kGbePortModeId, Cdr().ULong(2))));
  log.Received(vorlane::BytesOf("junk"));
}

QString ShownNumbers(vorlane::TrafficInspector& inspector) {
  QStringList numbers;
  for (int r = 0; r < inspector.shown().rowCount(); ++r) {
    numbers << inspector.shown().index(r, static_cast<int>(TrafficColumn::Number)).data().toString();
  }
  return numbers.join(QLatin1Char(' '));
}

}  // namespace

void InspectorTest::filterBarNarrowsTheList_data() {
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QString>("rows");
  QTest::newRow("nothing") << "" << "1 2 3 4 5 6 7 8 9 10";
  QTest::newRow("op: the name sent") << "op:AlternateSourcesGet" << "4 5";
  QTest::newRow("op: the caption") << "op:alternatesourceget" << "4 5";
  // One id, every way it is written: as the list shows it, in any case,
  // as tshark's GIOP column shows it, and the old spelling.
  QTest::newRow("id: as the list shows it") << "id:0x04000001" << "4 5";
  QTest::newRow("id: any case, fewer digits") << "ID:0X4000001" << "4 5";
  QTest::newRow("id: the decimal of tshark's GIOP column") << "id:67108865" << "4 5";
  QTest::newRow("id: the old spelling") << "id:04000001" << "4 5";
  QTest::newRow("id: eight decimal digits read both ways") << "id:01000001" << "8 9";
  QTest::newRow("id: the smallest, in decimal") << "id:1" << "2 3";
  QTest::newRow("status:exception") << "status:exception" << "5";
  QTest::newRow("status:ok") << "status:ok" << "3 9";
  QTest::newRow("dir:rx") << "dir:rx" << "3 5 9 10";
  QTest::newRow("dir:tx") << "DIR:TX" << "2 4 8";
  QTest::newRow("conn: the first") << "conn:1" << "1 2 3 4 5 6";
  QTest::newRow("conn: the last") << "conn:2" << "7 8 9 10";
  QTest::newRow("conn: none") << "conn:0" << "";
  QTest::newRow("bytes: the magic") << "bytes:47494f50" << "2 3 4 5 8 9";
  QTest::newRow("bytes: not GIOP") << "bytes:6A756E6B" << "10";
  QTest::newRow("text: a repository id, any case") << "text:unknownboard" << "5";
  QTest::newRow("text: a caption") << "TEXT:getgeportmode" << "8 9";
  QTest::newRow("all terms") << "  dir:rx   status:exception " << "5";
  QTest::newRow("not a term") << "id:zz" << "";
  QTest::newRow("not an id: nine hex digits") << "id:0x104000001" << "";
  QTest::newRow("not an id: past 32 bits") << "id:4294967296" << "";
}

void InspectorTest::filterBarNarrowsTheList() {
  QFETCH(QString, filter);
  QFETCH(QString, rows);
  vorlane::TrafficLog log;
  FilterSession(log);
  vorlane::TrafficInspector inspector(log);
  QAbstractItemModelTester tester(&inspector.shown(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  inspector.filterEdit().setText(filter);
  // Typing applies it after a pause.
  QTRY_COMPARE(ShownNumbers(inspector), rows);
  const int matching = rows.isEmpty() ? 0 : static_cast<int>(rows.count(QLatin1Char(' '))) + 1;
  const bool notATerm =
      QStringList{QStringLiteral("id:zz"), QStringLiteral("id:0x104000001"), QStringLiteral("id:4294967296")}.contains(filter);
  if (notATerm) {
    QCOMPARE(inspector.filterCount().text(), QStringLiteral("\"%1\" is not a filter term").arg(filter));
  } else if (filter.isEmpty()) {
    QCOMPARE(inspector.filterCount().text(), QString());
  } else {
    QCOMPARE(inspector.filterCount().text(), QStringLiteral("%1 of 10 rows").arg(matching));
  }
  // Rows that come later are filtered too, across a reset and a new
  // connection, and the count follows.
  log.PeerClosed(true);
  log.Connected({"127.0.0.1", 40002}, {"127.0.0.1", 5003});
  log.Sent(RequestNamed(vorlane::kAlternateSourcesGetId, "AlternateSourcesGet", 8));
  inspector.model().FlushPending();
  const bool newMatches = vorlane::TrafficFilter(filter.toStdString()).Matches(log, log.size() - 1);
  QCOMPARE(ShownNumbers(inspector).endsWith(QStringLiteral("13")), newMatches);
  if (filter == QStringLiteral("dir:tx") || filter == QStringLiteral("op:AlternateSourcesGet")) QVERIFY(newMatches);
  if (!filter.isEmpty() && !notATerm) {
    QCOMPARE(inspector.filterCount().text(),
             QStringLiteral("%1 of 13 rows").arg(inspector.shown().rowCount()));
  }
}

// Display filters select messages only (never connection events), and the
// bar says whether it reads the filter: green, or red with the reason and
// where (the tooltip), as Wireshark's; the shorthand's unknown terms too.
void InspectorTest::filterBarIsRedWithTheReasonOrGreen_data() {
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QString>("rows");
  QTest::addColumn<QString>("state");
  QTest::addColumn<QString>("said");
  QTest::newRow("nothing") << "" << "1 2 3 4 5 6 7 8 9 10" << "" << "";
  QTest::newRow("blanks") << "   " << "1 2 3 4 5 6 7 8 9 10" << "" << "";
  QTest::newRow("replies") << "giop.type == Reply" << "3 5 9" << "valid" << "3 of 10 rows";
  QTest::newRow("an exception") << "giop.replystatus != 0" << "5" << "valid" << "1 of 10 rows";
  QTest::newRow("an operation both ways")
      << "vorlane.operation == \"AlternateSourcesGet\"" << "4 5" << "valid" << "2 of 10 rows";
  QTest::newRow("not GIOP: the junk, not the events") << "!giop" << "10" << "valid" << "1 of 10 rows";
  QTest::newRow("a request id, decimal or hex") << "giop.request_id in {1, 0x4000001}" << "2 3 4 5" << "valid"
                                                << "4 of 10 rows";
  QTest::newRow("an unknown field") << "stauts == 1" << "" << "invalid"
                                    << "Left side of \"==\" expression must be a field or function, not stauts.";
  QTest::newRow("a plain word") << "unknownboard" << "" << "invalid"
                                << "unknownboard is neither a field nor a protocol name.";
  QTest::newRow("a Wireshark expression cut short") << "giop.type ==" << "" << "invalid"
                                                    << "Unexpected end of filter expression.";
  QTest::newRow("an unknown shorthand term") << "stauts:ok" << "" << "invalid"
                                             << "\"stauts:ok\" is not a filter term: the terms are op:, id:, "
                                                "status:, dir:, conn:, bytes: and text:";
  QTest::newRow("an unknown term among known ones") << "dir:rx stauts:ok" << "" << "invalid"
                                                    << "\"stauts:ok\" is not a filter term: the terms are op:, id:, "
                                                       "status:, dir:, conn:, bytes: and text:";
}

void InspectorTest::filterBarIsRedWithTheReasonOrGreen() {
  QFETCH(QString, filter);
  QFETCH(QString, rows);
  QFETCH(QString, state);
  QFETCH(QString, said);
  vorlane::TrafficLog log;
  FilterSession(log);
  vorlane::TrafficInspector inspector(log);
  // From another state first: the colour follows every change.
  inspector.filterEdit().setText(QStringLiteral("giop ==="));
  inspector.ApplyFilter();
  QCOMPARE(inspector.filterEdit().property("filterState").toString(), QStringLiteral("invalid"));
  inspector.filterEdit().setText(filter);
  inspector.ApplyFilter();
  QCOMPARE(ShownNumbers(inspector), rows);
  QCOMPARE(inspector.filterEdit().property("filterState").toString(), state);
  QCOMPARE(inspector.filterCount().text(), said);
  const QColor base = inspector.filterEdit().palette().color(QPalette::Base);
  if (state == QStringLiteral("invalid")) {
    QVERIFY(base.red() > base.green());
    // The tooltip says it as tshark does: with a caret under the fault,
    // none for a filter that stops short.
    const QString tip = inspector.filterEdit().toolTip();
    QVERIFY2(tip.startsWith(said), qPrintable(tip));
    QCOMPARE(tip.contains(QLatin1Char('^')), !said.startsWith(QStringLiteral("Unexpected end")));
  } else if (state == QStringLiteral("valid")) {
    QVERIFY(base.green() > base.red());
  }
}

void InspectorTest::sortsJumpsAndFinds() {
  vorlane::TrafficLog log;
  FilterSession(log);
  vorlane::TrafficInspector inspector(log);
  inspector.show();
  QVERIFY(QTest::qWaitForWindowExposed(&inspector));
  inspector.model().FlushPending();

  // By size, as numbers: 4 before 24, 24 before 100.
  inspector.list().sortByColumn(static_cast<int>(TrafficColumn::Size), Qt::AscendingOrder);
  qlonglong previous = -1;
  for (int r = 0; r < inspector.shown().rowCount(); ++r) {
    const QString size = inspector.shown().index(r, static_cast<int>(TrafficColumn::Size)).data().toString();
    if (size.isEmpty()) continue;  // events have no size
    QVERIFY2(size.toLongLong() >= previous, qPrintable(size));
    previous = size.toLongLong();
  }
  // Back in the log's order, by number.
  inspector.list().sortByColumn(static_cast<int>(TrafficColumn::Number), Qt::AscendingOrder);
  QCOMPARE(ShownNumbers(inspector), QStringLiteral("1 2 3 4 5 6 7 8 9 10"));

  // Home and End: the first and the last row.
  inspector.SelectRow(4);
  QTest::keyClick(&inspector.list(), Qt::Key_End);
  QCOMPARE(inspector.SelectedRows(), std::vector<std::size_t>{9});
  QTest::keyClick(&inspector.list(), Qt::Key_Home);
  QCOMPARE(inspector.SelectedRows(), std::vector<std::size_t>{0});

  // A double-click on a request goes to its reply, and back; also when a
  // filter hides the partner.
  auto doubleClick = [&](std::size_t row) {
    inspector.SelectRow(row);
    const QModelIndex cell = inspector.list().selectionModel()->currentIndex();
    const QPoint at = inspector.list().visualRect(cell).center();
    // A click first: the view takes a double-click only on the item pressed.
    QTest::mouseClick(inspector.list().viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(inspector.list().viewport(), Qt::LeftButton, {}, at);
  };
  doubleClick(3);
  QCOMPARE(inspector.SelectedRows(), std::vector<std::size_t>{4});
  doubleClick(4);
  QCOMPARE(inspector.SelectedRows(), std::vector<std::size_t>{3});
  inspector.filterEdit().setText(QStringLiteral("dir:tx"));
  inspector.ApplyFilter();
  doubleClick(7);
  QCOMPARE(inspector.SelectedRows(), std::vector<std::size_t>{8});
  QCOMPARE(inspector.filterEdit().text(), QString());

  // Ctrl+F: the filter bar.
  inspector.list().setFocus();
  inspector.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&inspector));
  QTest::keyClick(&inspector, Qt::Key_F, Qt::ControlModifier);
  QTRY_VERIFY(inspector.filterEdit().hasFocus());
}

void InspectorTest::opensOnScreenClearOfTheConnectionButtons() {
  QSettings(QStringLiteral("Vorlane"), QStringLiteral("Traffic inspector")).clear();
  window().show();
  QVERIFY(QTest::qWaitForWindowExposed(&window()));
  window().inspector().OpenInspector();
  vorlane::TrafficInspector* inspector = window().inspector().inspector();
  QVERIFY(QTest::qWaitForWindowExposed(inspector));
  const QRect screen = window().screen()->availableGeometry();
  const QRect placed = inspector->frameGeometry();
  QVERIFY2(screen.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                                                   .arg(placed.x()).arg(placed.y()).arg(placed.width())
                                                   .arg(placed.height()).arg(screen.width()).arg(screen.height())));
  for (const char* name : {"cmdLogOnOff_0", "cmdLogOnOff_1", "cmdClose"}) {
    QWidget* b = button(name);
    const QRect at(b->mapToGlobal(QPoint(0, 0)), b->size());
    QVERIFY2(!placed.intersects(at), name);
  }
  inspector->close();
}

namespace {

// A session on a clock the test sets, in microseconds since the log was
// made (steady 1 000 000, wall 2026-12-13 08:16:31.123456 UTC):
//   1 Connect 10 ms  2 TX 12.5  3 RX 15  4 Close 20
//   5 Connect 30 (the second connection)  6 TX 31  7 RX 40.25
struct TimedSession {
  static constexpr std::int64_t kSteady0 = 1000000;
  static constexpr std::int64_t kWall0 = 1797149791123456;
  std::shared_ptr<vorlane::TrafficTime> now =
      std::make_shared<vorlane::TrafficTime>(vorlane::TrafficTime{kSteady0, kWall0});
  std::unique_ptr<vorlane::TrafficLog> log =
      std::make_unique<vorlane::TrafficLog>(vorlane::TrafficLog::kDefaultCap, [now = now] { return *now; });

  void At(std::int64_t us) { *now = vorlane::TrafficTime{kSteady0 + us, kWall0 + us}; }
  TimedSession() {
    const vorlane::ByteString request = std::get<vorlane::Request>(vorlane::LogOnOffPress(1, u"u", u"")).shown;
    const vorlane::ByteString reply = ToBytes(Reply(vorlane::kLogOnId));
    At(10000);
    log->Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
    At(12500);
    log->Sent(request);
    At(15000);
    log->Received(reply);
    At(20000);
    log->ClosedByConsole();
    At(30000);
    log->Connected({"127.0.0.1", 40001}, {"127.0.0.1", 5003});
    At(31000);
    log->Sent(request);
    At(40250);
    log->Received(reply);
  }
};

// The process's time zone while it lives: the date column is local time.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) : before_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~LocalZone() {
    had_ ? void(qputenv("TZ", before_)) : void(qunsetenv("TZ"));
    tzset();
  }

 private:
  QByteArray before_;
  bool had_;
};

}  // namespace

void InspectorTest::dateAndTimeAroundTheEpoch_data() {
  // A capture's clock can be anywhere: its microseconds count forward from
  // the second before, on both sides of 1970.
  QTest::addColumn<QByteArray>("zone");
  QTest::addColumn<qint64>("wallUs");
  QTest::addColumn<QString>("text");
  QTest::newRow("the epoch") << QByteArray("UTC0") << qint64{0} << "1970-01-01 00:00:00.000000";
  QTest::newRow("last microsecond of the first second") << QByteArray("UTC0") << qint64{999999}
                                                         << "1970-01-01 00:00:00.999999";
  QTest::newRow("one second after") << QByteArray("UTC0") << qint64{1000000} << "1970-01-01 00:00:01.000000";
  QTest::newRow("one microsecond before") << QByteArray("UTC0") << qint64{-1} << "1969-12-31 23:59:59.999999";
  QTest::newRow("a quarter second before") << QByteArray("UTC0") << qint64{-250000} << "1969-12-31 23:59:59.750000";
  QTest::newRow("one second before") << QByteArray("UTC0") << qint64{-1000000} << "1969-12-31 23:59:59.000000";
  QTest::newRow("a second and a microsecond before") << QByteArray("UTC0") << qint64{-1000001}
                                                      << "1969-12-31 23:59:58.999999";
  QTest::newRow("1900") << QByteArray("UTC0") << qint64{-2208988800LL * 1000000 + 5} << "1900-01-01 00:00:00.000005";
  QTest::newRow("a quarter second before, an hour east") << QByteArray("CET-1") << qint64{-250000}
                                                          << "1970-01-01 00:59:59.750000";
}

void InspectorTest::dateAndTimeAroundTheEpoch() {
  QFETCH(QByteArray, zone);
  QFETCH(qint64, wallUs);
  QFETCH(QString, text);
  const LocalZone local(zone.constData());
  QCOMPARE(QString::fromStdString(vorlane::DateTimeText(wallUs)), text);
  // The column shows it so, and sorts by the time itself.
  vorlane::TrafficLog log;
  vorlane::TrafficRecord record;
  record.wallUs = wallUs;
  const vorlane::TrafficTimeCell cell = vorlane::TrafficTimeOf(log, 0, record, vorlane::TrafficTimeMode::DateTime, 0);
  QCOMPARE(QString::fromStdString(cell.text), text);
  QCOMPARE(cell.us, wallUs);
}

void InspectorTest::timeColumnCountsFromTheChosenStart_data() {
  QTest::addColumn<vorlane::TrafficTimeMode>("mode");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("last");
  QTest::addColumn<QString>("afterReconnect");  // row 5, the second Connect
  QTest::addColumn<QString>("sorted");          // the rows sorted by the column
  using Mode = vorlane::TrafficTimeMode;
  QTest::newRow("since the start") << Mode::SinceStart << "Time (ms)" << "10.000" << "40.250" << "30.000"
                                   << "1 2 3 4 5 6 7";
  QTest::newRow("date and time") << Mode::DateTime << "Date and time" << "2026-12-13 09:16:31.133456"
                                 << "2026-12-13 09:16:31.163706" << "2026-12-13 09:16:31.153456" << "1 2 3 4 5 6 7";
  QTest::newRow("since the previous row") << Mode::SincePrevious << "Delta (ms)" << "0.000" << "9.250" << "10.000"
                                          << "1 6 2 3 4 7 5";
  QTest::newRow("since connect") << Mode::SinceConnect << "Since connect (ms)" << "0.000" << "10.250" << "0.000"
                                 << "1 5 6 2 3 4 7";
}

void InspectorTest::timeColumnCountsFromTheChosenStart() {
  QFETCH(vorlane::TrafficTimeMode, mode);
  QFETCH(QString, title);
  QFETCH(QString, first);
  QFETCH(QString, last);
  QFETCH(QString, afterReconnect);
  QFETCH(QString, sorted);
  const LocalZone zone("CET-1");  // an hour east of UTC all year round
  TimedSession session;
  vorlane::TrafficInspector inspector(*session.log);
  QAbstractItemModelTester tester(&inspector.shown(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  inspector.model().FlushPending();
  inspector.setTimeMode(mode);
  const int time = static_cast<int>(TrafficColumn::Time);
  QCOMPARE(inspector.model().headerData(time, Qt::Horizontal).toString(), title);
  QCOMPARE(Cell(inspector.model(), 0, TrafficColumn::Time), first);
  QCOMPARE(Cell(inspector.model(), 6, TrafficColumn::Time), last);
  QCOMPARE(Cell(inspector.model(), 4, TrafficColumn::Time), afterReconnect);
  // By the time the column counts, as numbers; ties in the log's order.
  inspector.list().sortByColumn(time, Qt::AscendingOrder);
  QCOMPARE(ShownNumbers(inspector), sorted);
  // Another choice while sorted: the order follows the new times.
  inspector.setTimeMode(mode == vorlane::TrafficTimeMode::SinceStart ? vorlane::TrafficTimeMode::SinceConnect
                                                                       : vorlane::TrafficTimeMode::SinceStart);
  QCOMPARE(ShownNumbers(inspector), mode == vorlane::TrafficTimeMode::SinceStart ? QStringLiteral("1 5 6 2 3 4 7")
                                                                                   : QStringLiteral("1 2 3 4 5 6 7"));
  // The report keeps its columns and its time since connect, whatever the
  // list shows: the second Connect at 0.
  const QStringList report = QString::fromStdString(vorlane::TrafficReport(*session.log, {})).split(QLatin1Char('\n'));
  const auto line = [&](const QString& start) {
    for (const QString& l : report) {
      if (l.startsWith(start)) return l.simplified();
    }
    return QString();
  };
  QCOMPARE(line(QStringLiteral("# ")),
           QStringLiteral("# Time (ms) Dir Type Request id Operation Status Size Reply (ms)"));
  QCOMPARE(line(QStringLiteral("5 ")),
           QStringLiteral("5 0.000 Connect Connected to 127.0.0.1:5003 from 127.0.0.1:40001"));
  inspector.setTimeMode(vorlane::TrafficTimeMode::SinceStart);
}

// The choice holds for every inspector window, live or a capture's, and
// for the next one opened; a capture's start is its first packet.
void InspectorTest::timeChoiceIsSharedAndKept() {
  TimedSession live;
  TimedSession captured;
  vorlane::TrafficInspector inspector(*live.log);
  vorlane::CaptureWindow capture(std::move(captured.log), QStringLiteral("capture.pcap"));
  QCOMPARE(Cell(inspector.model(), 0, TrafficColumn::Time), QStringLiteral("10.000"));
  QCOMPARE(Cell(capture.model(), 0, TrafficColumn::Time), QStringLiteral("0.000"));
  QCOMPARE(Cell(capture.model(), 6, TrafficColumn::Time), QStringLiteral("30.250"));

  const int sincePrevious = inspector.timeChoice().findText(QStringLiteral("Since the previous row"));
  QVERIFY(sincePrevious >= 0);
  inspector.timeChoice().setCurrentIndex(sincePrevious);
  emit inspector.timeChoice().activated(sincePrevious);
  QCOMPARE(capture.model().timeMode(), vorlane::TrafficTimeMode::SincePrevious);
  QCOMPARE(capture.timeChoice().currentText(), QStringLiteral("Since the previous row"));
  QCOMPARE(Cell(capture.model(), 1, TrafficColumn::Time), QStringLiteral("2.500"));
  {
    vorlane::TrafficInspector later(*live.log);
    QCOMPARE(later.model().timeMode(), vorlane::TrafficTimeMode::SincePrevious);
    QCOMPARE(later.timeChoice().currentText(), QStringLiteral("Since the previous row"));
  }
  capture.setTimeMode(vorlane::TrafficTimeMode::SinceStart);
  QCOMPARE(inspector.model().timeMode(), vorlane::TrafficTimeMode::SinceStart);
  QCOMPARE(inspector.timeChoice().currentText(), QStringLiteral("Since the start"));
}

// The oldest row left has no previous row: 0, and it sorts so.
void InspectorTest::sincePreviousAfterTheOldestRowsGo() {
  auto now = std::make_shared<vorlane::TrafficTime>();
  vorlane::TrafficLog log(vorlane::TrafficLog::kMinimumCap, [now] { return *now; });
  log.Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
  const vorlane::ByteString reply = ToBytes(Reply(vorlane::kLogOnId));
  // Rows 2..10 each 9, 8, ... 1 ms after the one before: the oldest gaps
  // are the longest.
  for (int gap = 9; gap >= 1; --gap) {
    now->steadyUs += 1000 * gap;
    log.Received(reply);
  }
  vorlane::TrafficInspector inspector(log);
  QAbstractItemModelTester tester(&inspector.shown(), QAbstractItemModelTester::FailureReportingMode::QtTest);
  inspector.model().FlushPending();
  inspector.setTimeMode(vorlane::TrafficTimeMode::SincePrevious);
  const int time = static_cast<int>(TrafficColumn::Time);
  inspector.list().sortByColumn(time, Qt::DescendingOrder);
  QCOMPARE(ShownNumbers(inspector), QStringLiteral("2 3 4 5 6 7 8 9 10 1"));
  QCOMPARE(Cell(inspector.model(), 1, TrafficColumn::Time), QStringLiteral("9.000"));
  now->steadyUs += 500;
  log.Received(reply);  // the eleventh: the oldest go
  inspector.model().FlushPending();
  QVERIFY(log.dropped() >= 1 && log.dropped() < 9);
  QCOMPARE(Cell(inspector.model(), 0, TrafficColumn::Time), QStringLiteral("0.000"));
  QStringList expected;
  for (auto n = log.dropped() + 2; n <= 11; ++n) expected << QString::number(n);
  expected << QString::number(log.dropped() + 1);
  QCOMPARE(ShownNumbers(inspector), expected.join(QLatin1Char(' ')));
  inspector.setTimeMode(vorlane::TrafficTimeMode::SinceStart);
}

void InspectorTest::connectionColumnSortsAsNumbers() {
  vorlane::TrafficLog log;
  FilterSession(log);
  // A third connection and nine more: connection 10 sorts after 9, not 1.
  for (int i = 0; i < 9; ++i) {
    log.ClosedByConsole();
    log.Connected({"127.0.0.1", static_cast<std::uint16_t>(40002 + i)}, {"127.0.0.1", 5003});
  }
  vorlane::TrafficInspector inspector(log);
  inspector.model().FlushPending();
  const int conn = static_cast<int>(TrafficColumn::Connection);
  QCOMPARE(inspector.model().headerData(conn, Qt::Horizontal).toString(), QStringLiteral("Conn"));
  QCOMPARE(Cell(inspector.model(), 0, TrafficColumn::Connection), QStringLiteral("1"));
  QCOMPARE(Cell(inspector.model(), 5, TrafficColumn::Connection), QStringLiteral("1"));  // the Close
  QCOMPARE(Cell(inspector.model(), 6, TrafficColumn::Connection), QStringLiteral("2"));
  QCOMPARE(Cell(inspector.model(), 27, TrafficColumn::Connection), QStringLiteral("11"));
  inspector.list().sortByColumn(conn, Qt::DescendingOrder);
  QCOMPARE(inspector.shown().index(0, conn).data().toString(), QStringLiteral("11"));
  QCOMPARE(inspector.shown().index(1, conn).data().toString(), QStringLiteral("10"));
  QCOMPARE(inspector.shown().index(3, conn).data().toString(), QStringLiteral("9"));
  QCOMPARE(inspector.shown().index(inspector.shown().rowCount() - 1, conn).data().toString(), QStringLiteral("1"));
}

namespace {

QAction* Action(QWidget& owner, const char* name) {
  for (QAction* action : owner.actions()) {
    if (action->objectName() == QLatin1String(name)) return action;
  }
  return nullptr;
}

// The texts of the context menu a right-click at `at` opens (closed again
// before it blocks).
QStringList ContextMenuTexts(QAbstractScrollArea& view, QPoint at) {
  QStringList texts;
  QTimer::singleShot(0, [&texts] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (const QAction* action : menu->actions()) texts << action->text() + (action->isEnabled() ? "" : " (off)");
      menu->close();
    }
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
  QApplication::sendEvent(view.viewport(), &event);
  return texts;
}

QString Copied(QAction* action) {
  QGuiApplication::clipboard()->clear();
  action->trigger();
  return QGuiApplication::clipboard()->text();
}

}  // namespace

// Each view's copy in its context menu, on the clipboard as the brief text
// an engineer pastes: the LogOff request of the timed session (row 2).
void InspectorTest::copiesFieldsRowsAndBytes() {
  TimedSession session;
  vorlane::TrafficInspector inspector(*session.log);
  inspector.show();
  QVERIFY(QTest::qWaitForWindowExposed(&inspector));
  QAction* value = Action(inspector.tree(), "actCopyValue");
  QAction* field = Action(inspector.tree(), "actCopyField");
  QAction* row = Action(inspector.list(), "actCopyRow");
  QAction* bytes = Action(inspector.hexView(), "actCopyBytes");
  QVERIFY(value && field && row && bytes);
  QCOMPARE(value->text(), QStringLiteral("Copy value"));
  QCOMPARE(field->text(), QStringLiteral("Copy field"));
  QCOMPARE(row->text(), QStringLiteral("Copy row"));
  QCOMPARE(bytes->text(), QStringLiteral("Copy bytes as hex"));
  QCOMPARE(inspector.tree().contextMenuPolicy(), Qt::ActionsContextMenu);
  // Nothing to copy yet; a connection event has no bytes.
  QVERIFY(!value->isEnabled() && !field->isEnabled() && !row->isEnabled() && !bytes->isEnabled());
  inspector.SelectRow(0);
  QVERIFY(row->isEnabled() && !bytes->isEnabled());

  inspector.SelectRow(1);
  QVERIFY(bytes->isEnabled());
  QCOMPARE(ContextMenuTexts(inspector.list(), QPoint(10, 10)), QStringList{"Copy row"});
  QCOMPARE(ContextMenuTexts(inspector.tree(), QPoint(10, 10)), (QStringList{"Copy value (off)", "Copy field (off)"}));
  QCOMPARE(ContextMenuTexts(inspector.hexView(), QPoint(10, 10)), QStringList{"Copy bytes as hex"});
  QCOMPARE(Copied(row), QStringLiteral("2\t12.500\t1\tTX\tRequest\t0x00000002\tLogOff\t\t74\tno reply"));
  // The whole message while no field is selected.
  const vorlane::ByteView message = session.log->at(1).bytes;
  const QByteArray whole(reinterpret_cast<const char*>(message.data()), qsizetype(message.size()));
  QCOMPARE(Copied(bytes), QString::fromLatin1(whole.toHex()));

  QTreeWidgetItem* user = FindItem(inspector.tree(), QStringLiteral("User"));
  QVERIFY(user);
  inspector.tree().setCurrentItem(user);
  QVERIFY(value->isEnabled() && field->isEnabled());
  QCOMPARE(Copied(value), QStringLiteral("\"u\""));
  QCOMPARE(Copied(field), QStringLiteral("User: \"u\" [vorlane.user]"));
  QCOMPARE(Copied(bytes), QStringLiteral("000000027500"));  // its length, then "u" and its NUL
  inspector.tree().setCurrentItem(FindItem(inspector.tree(), QStringLiteral("Magic")));
  QCOMPARE(Copied(bytes), QStringLiteral("47494f50"));
  QCOMPARE(Copied(field), QStringLiteral("Magic: \"GIOP\" [giop.magic]"));
}

// Ctrl+C copies in the view that has the keyboard: the field in the tree,
// the bytes dragged across, the selected rows in the order shown.
void InspectorTest::copiesWithCtrlCAndADrag() {
  TimedSession session;
  vorlane::TrafficInspector inspector(*session.log);
  inspector.show();
  QVERIFY(QTest::qWaitForWindowExposed(&inspector));
  inspector.SelectRow(1);
  inspector.tree().setCurrentItem(FindItem(inspector.tree(), QStringLiteral("Magic")));
  inspector.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&inspector));
  inspector.tree().setFocus();
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(&inspector.tree(), Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Magic: \"GIOP\" [giop.magic]"));
  // In the bytes: a drag from the fifth byte to the tenth selects them.
  vorlane::HexView& hex = inspector.hexView();
  QTest::mousePress(hex.viewport(), Qt::LeftButton, {}, hex.ByteRect(9).center());
  QTest::mouseMove(hex.viewport(), hex.ByteRect(4).center());
  QTest::mouseRelease(hex.viewport(), Qt::LeftButton, {}, hex.ByteRect(4).center());
  QCOMPARE(hex.highlightOffset(), 4u);
  QCOMPARE(hex.highlightLength(), 6u);
  hex.setFocus();
  QTest::keyClick(&hex, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("010100000000"));  // version 1.1, flags, type, size
  inspector.list().sortByColumn(static_cast<int>(TrafficColumn::Number), Qt::DescendingOrder);
  inspector.list().selectAll();
  inspector.list().setFocus();
  QTest::keyClick(&inspector.list(), Qt::Key_C, Qt::ControlModifier);
  const QStringList rows = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
  QCOMPARE(rows.size(), 7);
  QVERIFY2(rows.first().startsWith(QStringLiteral("7\t40.250\t2\tRX\tReply\t")), qPrintable(rows.first()));
  QCOMPARE(rows.last(),
           QStringLiteral("1\t10.000\t1\t\tConnect\t\t\tConnected to 127.0.0.1:5003 from 127.0.0.1:40000\t\t"));
}

void InspectorTest::clickingAByteSelectsItsField_data() {
  QTest::addColumn<int>("offset");
  QTest::addColumn<QString>("field");
  QTest::addColumn<int>("fieldOffset");
  QTest::addColumn<int>("fieldLength");
  // The LogOff request: 12 bytes of GIOP header, 56 of request header, 6
  // of arguments.
  QTest::newRow("the first byte: the magic") << 0 << "Magic" << 0 << 4;
  QTest::newRow("the header's last byte") << 11 << "Message size" << 8 << 4;
  QTest::newRow("the first byte after the header") << 12 << "Count" << 12 << 4;
  QTest::newRow("a reserved byte") << 23 << "Reserved" << 21 << 3;
  QTest::newRow("padding") << 50 << "Alignment" << 49 << 3;
  QTest::newRow("the message's last byte") << 73 << "Characters" << 72 << 2;
  // The object key from byte 28, the view at byte 48's line (the fourth).
  QTest::newRow("a field begun above the view") << 48 << "As text" << 28 << 21;
  QTest::newRow("past the last byte: nothing") << 74 << "" << 0 << 0;
}

void InspectorTest::clickingAByteSelectsItsField() {
  QFETCH(int, offset);
  QFETCH(QString, field);
  QFETCH(int, fieldOffset);
  QFETCH(int, fieldLength);
  TimedSession session;
  vorlane::TrafficInspector inspector(*session.log);
  inspector.resize(1000, 800);
  inspector.show();
  QVERIFY(QTest::qWaitForWindowExposed(&inspector));
  inspector.SelectRow(1);
  vorlane::HexView& hex = inspector.hexView();
  QCOMPARE(hex.bytes().size(), 74u);
  // Two lines in view, the clicked byte's on top where the view can scroll
  // so far: a click leaves the bytes where they are.
  hex.setFixedHeight(2 * hex.fontMetrics().height() + 2 * hex.frameWidth() +
                     hex.horizontalScrollBar()->sizeHint().height());
  QTRY_VERIFY(hex.verticalScrollBar()->maximum() >= 2);
  const int top = std::min(std::min(offset, 73) / 16, hex.verticalScrollBar()->maximum());
  hex.verticalScrollBar()->setValue(top);
  // A byte past the end is where it would be drawn.
  const QRect last = hex.ByteRect(73);
  const QPoint at = offset < 74 ? hex.ByteRect(static_cast<std::size_t>(offset)).center()
                                : last.center() + QPoint(3 * last.width(), 0);
  QVERIFY(hex.viewport()->rect().contains(at));
  QCOMPARE(hex.OffsetAt(at), offset < 74 ? std::optional<std::size_t>(offset) : std::nullopt);
  QTest::mouseClick(hex.viewport(), Qt::LeftButton, {}, at);
  const QTreeWidgetItem* current = inspector.tree().currentItem();
  if (field.isEmpty()) {
    QCOMPARE(current, nullptr);
    return;
  }
  QVERIFY(current);
  QCOMPARE(current->text(0), field);
  QCOMPARE(hex.highlightOffset(), std::size_t(fieldOffset));
  QCOMPARE(hex.highlightLength(), std::size_t(fieldLength));
  QCOMPARE(hex.firstVisibleLine(), std::size_t(top));
  // The field's branch is open, so the selection shows.
  for (const QTreeWidgetItem* up = current->parent(); up != nullptr; up = up->parent()) QVERIFY(up->isExpanded());
}

QTEST_MAIN(InspectorTest)
#include "test_inspector.moc"
