// The operator's workflow in the real window against the real simulator:
// Connect, Logon, Steps 1 to 7 and the output service query with the
// console's default fields and the simulator's built-in set-up, every label,
// colour and session value checked after each reply; then the faults a real
// peer produces: refused logons, the simulator killed mid-session, and a
// reconnect to a new one.
#include <signal.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "test_waits.h"
#include "console_test_support.h"
#include "reply_shown.h"
#include "sim_process.h"

using vorlane::sim::test::SimProcess;

namespace {

// Generous for a sanitized build on a busy machine; a healthy reply takes
// milliseconds.
constexpr int kReplyTimeoutMs = 20000;
using vorlane::testing::WaitMs;

const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

// Bytes received by the simulator's end of an established loopback
// connection and not yet read by it (from the kernel's TCP table).
qint64 UnreadAtSimulator(unsigned port) {
  QFile table(QStringLiteral("/proc/net/tcp"));
  if (!table.open(QIODevice::ReadOnly)) return -1;
  const QString local = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
  qint64 unread = 0;
  for (const QByteArray& raw : table.readAll().split('\n')) {
    const QStringList fields = QString::fromLatin1(raw).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 5 || fields[1] != local || fields[3] != QLatin1String("01")) continue;
    unread += fields[4].section(QLatin1Char(':'), 1, 1).toLongLong(nullptr, 16);
  }
  return unread;
}

// One source column as its five value labels read: ID, board, port,
// transport index, SID (all empty for an empty column).
struct Column {
  QString id, board, port, trans, sid;
  bool operator==(const Column&) const = default;
};
const Column kEmpty{};
const Column kMainSource{"100", "2", "2", "31", "101"};
const Column kAlternate1{"101", "2", "3", "32", "102"};
const Column kAddedInput{"201", "1", "1", "20", "1"};

}  // namespace

namespace QTest {
template <>
char* toString(const Column& c) {
  return qstrdup(qPrintable(QStringLiteral("{id %1, board %2, port %3, ts %4, sid %5}")
                                .arg(c.id, c.board, c.port, c.trans, c.sid)));
}
}  // namespace QTest

// A helper's QCOMPARE/QVERIFY failure returns from the helper only; this
// stops the test there too.
#define CHECKED(call)                              \
  do {                                             \
    call;                                          \
    if (QTest::currentTestFailed()) return;        \
  } while (false)

class WindowE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void wholeWorkflow();
  void refusedLogonIsReportedAsSuch_data();
  void refusedLogonIsReportedAsSuch();
  void simulatorKilledMidSessionThenReconnect_data();
  void simulatorKilledMidSessionThenReconnect();

 private:
  WindowFixture& f() { return *fixture_; }
  vorlane::frmMain& window() { return *fixture_->window; }
  const vorlane::SessionValues& session() { return fixture_->window->session().state(); }
  QString text(const char* name) { return f().text(QLatin1String(name)); }
  QPushButton* button(const char* name) { return f().find<QPushButton>(QLatin1String(name)); }
  void setField(const char* name, const QString& value) { f().find<QLineEdit>(QLatin1String(name))->setText(value); }
  QColor nameColour(int column) { return window().lblName()[column]->palette().color(QPalette::WindowText); }
  Column column(int i) {
    return {window().lblInID()[i]->text(), window().lblInBoard()[i]->text(), window().lblInPort()[i]->text(),
            window().lblInTrans()[i]->text(), window().lblInSid()[i]->text()};
  }

  void connectTo(const SimProcess& sim);
  // Empties the receive pane, clicks the button and waits until the pane
  // shows one whole reply (shown after its branch has run); the reply must
  // be named `caption` and add `newErrors` reports.
  void step(const char* button, const char* caption, int newErrors = 0);
  void expectGrid(std::array<Column, 4> columns);
  void expectSourceIds(std::initializer_list<std::uint32_t> listed);
  void expectOnAir(int column);

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<WindowFixture> fixture_;
};

void WindowE2eTest::init() {
  sim_ = std::make_unique<SimProcess>();
  QVERIFY2(sim_->port(), sim_->log().c_str());
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  fixture_ = std::make_unique<WindowFixture>(dir_->filePath(QStringLiteral("Vorlane.INI")));
  window().show();
}

void WindowE2eTest::cleanup() {
  vorlane::testing::NoteResult();
  fixture_.reset();
  dir_.reset();
  // A simulator still running must stop cleanly (ASan builds check it for
  // leaks on the way out).
  if (sim_ && sim_->port() && !sim_->stopped()) QCOMPARE(sim_->Stop(SIGTERM), 0);
  sim_.reset();
}

void WindowE2eTest::connectTo(const SimProcess& sim) {
  setField("txtPort", QString::number(*sim.port()));
  QTRY_VERIFY(button("cmdConnect")->isEnabled());
  QTest::mouseClick(button("cmdConnect"), Qt::LeftButton);
  VORLANE_WAIT_COMPARE(text("lblStat"), QStringLiteral("Connected"), kReplyTimeoutMs);
  QVERIFY(!button("cmdConnect")->isEnabled());
  QVERIFY(button("cmdClose")->isEnabled());
}

void WindowE2eTest::step(const char* name, const char* caption, int newErrors) {
  auto* rxPane = f().find<QPlainTextEdit>(QStringLiteral("txtRxHex"));
  QTest::mouseClick(button("cmdRxClear"), Qt::LeftButton);
  QVERIFY(rxPane->toPlainText().isEmpty());
  const auto errorsBefore = f().errors.size();
  QTest::mouseClick(button(name), Qt::LeftButton);
  VORLANE_WAIT_VERIFY2(vorlane::e2e::ShowsWholeReply(*rxPane), name, kReplyTimeoutMs);
  QCOMPARE(text("lblRXCommand"), QLatin1String(caption));
  if (f().errors.size() != errorsBefore + newErrors) {
    QFAIL(qPrintable(QStringLiteral("%1: %2 new reports, first: %3")
                         .arg(QLatin1String(name))
                         .arg(f().errors.size() - errorsBefore)
                         .arg(f().errors.size() > errorsBefore ? f().errors[errorsBefore].text : QString())));
  }
}

void WindowE2eTest::expectGrid(std::array<Column, 4> columns) {
  for (int i = 1; i <= 4; ++i) QCOMPARE(column(i), columns[static_cast<std::size_t>(i - 1)]);
}

void WindowE2eTest::expectSourceIds(std::initializer_list<std::uint32_t> listed) {
  std::array<vorlane::ReceivedId, 11> ids{};
  std::size_t slot = 1;
  for (std::uint32_t id : listed) ids[slot++] = id;
  QVERIFY(session().AltSourceIds == ids);
}

void WindowE2eTest::expectOnAir(int onAir) {
  for (int i = 1; i <= 4; ++i) QCOMPARE(nameColour(i), i == onAir ? kRed : kBlack);
}

void WindowE2eTest::wholeWorkflow() {
  CHECKED(connectTo(*sim_));
  CHECKED(step("cmdLogOnOff_0", "LogOn"));

  // Step 1: board 1 is in port mode 2, so typed output port 1 is index 0.
  CHECKED(step("cmdGetPort", "GetGePortMode"));
  QVERIFY(session().GbePortModeFlag);

  // Step 2: the default input is transport index 20.
  CHECKED(step("cmdInFindTss", "Get Input Transport Index"));
  QCOMPARE(text("lblInTrans_10"), QStringLiteral("20"));
  QCOMPARE(session().InTransportIndex, vorlane::ReceivedId(20));
  QCOMPARE(session().InBoard, 1);
  QCOMPARE(session().InPort, 0);
  QCOMPARE(session().InProgram, 1);

  // Step 3: the default output is transport index 10.
  CHECKED(step("cmdOutFindTss", "Get Output Transport Index"));
  QCOMPARE(text("lblOutTrans_10"), QStringLiteral("10"));
  QCOMPARE(text("lblOutTrans_0"), QStringLiteral("10"));
  QCOMPARE(text("lblOutBoard_0"), QStringLiteral("1"));
  QCOMPARE(text("lblOutPort_0"), QStringLiteral("1"));
  QCOMPARE(text("lblOutSid_0"), QStringLiteral("1"));
  QCOMPARE(session().OutTransportIndex, vorlane::ReceivedId(10));
  QCOMPARE(session().OutBoard, 1);
  QCOMPARE(session().OutPort, 0);
  QCOMPARE(session().OutProgram, 1);

  // Step 4: the main source and one alternate.
  CHECKED(step("cmdAlternateGet", "Alternate Source Get"));
  CHECKED(expectGrid({kMainSource, kAlternate1, kEmpty, kEmpty}));
  CHECKED(expectSourceIds({100, 101}));

  // Steps 5 and 6: the input of Step 2 becomes the third source.
  CHECKED(step("cmdAlternateAdd", "Alternate Source Add"));
  CHECKED(step("cmdAlternateGet", "Alternate Source Get"));
  CHECKED(expectGrid({kMainSource, kAlternate1, kAddedInput, kEmpty}));
  CHECKED(expectSourceIds({100, 101, 201}));

  // Step 7 to "Alternate Source 1", and every version of the query finds it
  // on air.
  CHECKED(step("cmdSwitch_2", "Switch To Alternate Source"));
  for (const char* query : {"cmdIPS_OutServiceGetL_V_1", "cmdIPS_OutServiceGetL_V_2",
                            "cmdIPS_OutServiceGetL_V_3", "cmdIPS_OutServiceGetL_V_4"}) {
    CHECKED(step(query, "IPS_OutServiceGet"));
    CHECKED(expectOnAir(2));
  }

  // Back to the main source: the next query moves the red mark.
  CHECKED(step("cmdSwitch_1", "Switch To Alternate Source"));
  CHECKED(step("cmdIPS_OutServiceGetL_V_1", "IPS_OutServiceGet"));
  CHECKED(expectOnAir(1));

  // Delete All Alternates leaves the main source alone on the list.
  CHECKED(step("cmdDelete", "Alternate Source Delete"));
  CHECKED(step("cmdAlternateGet", "Alternate Source Get"));
  CHECKED(expectGrid({kMainSource, kEmpty, kEmpty, kEmpty}));
  CHECKED(expectSourceIds({100}));
  // The lookups' results stand through it all.
  QCOMPARE(text("lblInTrans_10"), QStringLiteral("20"));
  QCOMPARE(text("lblOutTrans_0"), QStringLiteral("10"));
  QCOMPARE(session().InTransportIndex, vorlane::ReceivedId(20));
  QCOMPARE(session().OutTransportIndex, vorlane::ReceivedId(10));

  QTest::mouseClick(button("cmdClose"), Qt::LeftButton);
  QTRY_COMPARE(text("lblStat"), QStringLiteral("Closed"));
  QVERIFY(f().errors.isEmpty());
}

void WindowE2eTest::refusedLogonIsReportedAsSuch_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("refusal");
  QTest::addColumn<QString>("repositoryId");
  QTest::newRow("wrong password") << "cmdLogOnOff_0" << "wrong" << "with a user exception."
                                  << "IDL:DUV/LogonRefused:1.0";
  QTest::newRow("Logon ZAZA to the empty key")
      << "cmdLogOnOff_2" << "quern" << "with a system exception." << "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0";
}

void WindowE2eTest::refusedLogonIsReportedAsSuch() {
  QFETCH(QString, button);
  QFETCH(QString, password);
  QFETCH(QString, refusal);
  QFETCH(QString, repositoryId);

  CHECKED(connectTo(*sim_));
  setField("txtPW", password);
  CHECKED(step(qPrintable(button), "LogOn", 1));
  QCOMPARE(f().errors.last().title, QStringLiteral("Error"));
  const QString report = f().errors.last().text;
  QVERIFY2(report.contains(QStringLiteral("\"LogOn\" ") + refusal), qPrintable(report));
  QVERIFY2(report.contains(QStringLiteral("Repository id: ") + repositoryId), qPrintable(report));

  // The connection outlives the refusal: the right logon is accepted.
  setField("txtPW", QStringLiteral("quern"));
  CHECKED(step("cmdLogOnOff_0", "LogOn"));
  QCOMPARE(text("lblStat"), QStringLiteral("Connected"));
}

void WindowE2eTest::simulatorKilledMidSessionThenReconnect_data() {
  QTest::addColumn<bool>("requestUnread");
  QTest::addColumn<QString>("status");
  QTest::addColumn<int>("boxes");
  // Killed with nothing unread, the simulator's end closes in good order.
  QTest::newRow("idle: orderly close") << false << "Closed" << 0;
  // Killed while stopped with a request unread, its end resets.
  QTest::newRow("request unread: reset") << true << "Error" << 1;
}

void WindowE2eTest::simulatorKilledMidSessionThenReconnect() {
  QFETCH(bool, requestUnread);
  QFETCH(QString, status);
  QFETCH(int, boxes);

  CHECKED(connectTo(*sim_));
  CHECKED(step("cmdLogOnOff_0", "LogOn"));
  CHECKED(step("cmdGetPort", "GetGePortMode"));
  const unsigned oldPort = *sim_->port();
  if (requestUnread) {
    // Stopped for sure before the click: the request leaves within it.
    sim_->Pause();
    QTest::mouseClick(button("cmdInFindTss"), Qt::LeftButton);
    VORLANE_WAIT_VERIFY(UnreadAtSimulator(oldPort) > 0, kReplyTimeoutMs);
  }
  QCOMPARE(sim_->Stop(SIGKILL), 128 + SIGKILL);

  VORLANE_WAIT_COMPARE(text("lblStat"), status, kReplyTimeoutMs);
  QTRY_VERIFY(button("cmdConnect")->isEnabled());
  QVERIFY(!button("cmdClose")->isEnabled());
  QCOMPARE(f().errors.size(), boxes);
  for (const RecordedError& error : f().errors) {
    QCOMPARE(error.title, QStringLiteral("TCP ERROR"));
    QVERIFY2(error.text.startsWith(QStringLiteral("Record this error and give it to engineering:  Description= ")),
             qPrintable(error.text));
  }

  // A new simulator: the same window connects and carries on.
  sim_ = std::make_unique<SimProcess>();
  QVERIFY2(sim_->port(), sim_->log().c_str());
  CHECKED(connectTo(*sim_));
  CHECKED(step("cmdLogOnOff_0", "LogOn"));
  CHECKED(step("cmdInFindTss", "Get Input Transport Index"));
  QCOMPARE(text("lblInTrans_10"), QStringLiteral("20"));
  QCOMPARE(f().errors.size(), boxes);
}

QTEST_MAIN(WindowE2eTest)
#include "test_window.moc"
