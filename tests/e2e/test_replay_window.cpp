// A field capture brought back in the real window: the workflow, run against
// a simulator whose set-up differs from the default, is captured by the
// console's own live capture; a simulator replaying that capture then faces
// a fresh window driven through the same presses, and after every press the
// window must show what it showed in the original session: every label's
// text and colour and every box (title and text), the device's refusals
// among them. The replaying simulator's summary must say every request was
// answered from the recording and none was left over.
#include <signal.h>

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "console_test_support.h"
#include "reply_shown.h"
#include "sim_process.h"
#include "test_waits.h"

using vorlane::sim::test::SimProcess;
using vorlane::sim::test::TempFile;

namespace {

constexpr int kReplyTimeoutMs = 20000;

// Differs from the default set-up in every section: another user, logon
// optional, other boards and modes, streams, a service whose alternate is
// on air, and fresh source ids from 900.
constexpr const char* kCustomerSetup = R"(login alice s3cret
logon optional
board 3 mode 1 ports 6
board 4 mode 0 ports 2
stream out board 3 port 3 ip 10.9.8.7 udp 4000 ts 70
stream in  board 4 port 2 ip 10.1.1.1 udp 4100 ts 80
stream in  board 3 port 5 ip 239.9.9.9 udp 4200 ts 81
stream in  board 4 port 1 ip 239.9.9.10 udp 4300 ts 82
service ts 70 program 7
source ts 81 sid 17 id 500
source ts 82 sid 18 id 501
current id 501
next-source-id 900
)";

// The window's fields for that device: its user, its input (ts 80) and its
// output service (ts 70, program 7).
constexpr const char* kFields[][2] = {{"txtUser", "alice"},     {"txtPW", "s3cret"},     {"txtInBoard", "4"},
                                      {"txtInPort", "2"},       {"txtInIP", "10.1.1.1"}, {"txtInUDP", "4100"},
                                      {"txtInPgm", "19"},       {"txtOutBoard", "3"},    {"txtOutPort", "3"},
                                      {"txtOutIP", "10.9.8.7"}, {"txtOutUDP", "4000"},   {"txtOutPgm", "7"}};

// One press of the workflow: the button, the caption the reply gets, the
// repository id its one box names (none when null), and one label line the
// original session must show after it (none when null), so that two runs
// showing the same nothing cannot pass.
struct Press {
  const char* button;
  const char* caption;
  const char* box;
  const char* shows;
};

// Both runs, press by press. The second add asks exactly what the first
// asked: recorded first the device added, then it refused, and the replay
// must give those answers in that order.
const Press kPresses[] = {
    {"cmdLogOnOff_0", "LogOn", nullptr, nullptr},
    {"cmdGetPort", "GetGePortMode", nullptr, nullptr},
    {"cmdInFindTss", "Get Input Transport Index", nullptr, "lblInTrans_10 = 80"},
    {"cmdOutFindTss", "Get Output Transport Index", nullptr, "lblOutTrans_10 = 70"},
    {"cmdAlternateGet", "Alternate Source Get", nullptr, "lblInID_2 = 501"},
    {"cmdAlternateAdd", "Alternate Source Add", nullptr, nullptr},
    {"cmdAlternateGet", "Alternate Source Get", nullptr, "lblInID_3 = 900"},
    {"cmdIPS_OutServiceGetL_V_2", "IPS_OutServiceGet", nullptr, "lblName_2 colour #ff0000"},
    {"cmdSwitch_3", "Switch To Alternate Source", nullptr, nullptr},
    {"cmdIPS_OutServiceGetL_V_1", "IPS_OutServiceGet", nullptr, "lblName_3 colour #ff0000"},
    {"cmdAlternateAdd", "Alternate Source Add", "IDL:DUV/DuplicateSource:1.0", nullptr},
    {"cmdLogOnOff_2", "LogOn", "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", nullptr},
    {"cmdIPS_OutServiceGetL_V_4", "IPS_OutServiceGet", nullptr, "lblName_3 colour #ff0000"},
};
constexpr int kPressCount = static_cast<int>(std::size(kPresses));

// What the window shows after one press: a line per label (by object name)
// with its text and a line with its colour, then a line per box the press
// brought.
using Shown = QStringList;

}  // namespace

#define CHECKED(call)                       \
  do {                                      \
    call;                                   \
    if (QTest::currentTestFailed()) return; \
  } while (false)

class ReplayWindowE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { vorlane::testing::NoteResult(); }
  void replayedSessionShowsTheSame();

 private:
  // A fresh window on `settings`, connected to the simulator on `port` and
  // driven through kPresses; `shown` gets one entry after the connection
  // and one per press. With a `capture` file it is the original session:
  // captured, and held to the table's captions, boxes and label lines.
  // Without, it is the replayed one, whose differences the comparison tells.
  void Run(unsigned port, const QString& settings, const QString& capture, QList<Shown>& shown);
  static Shown Labels(const vorlane::frmMain& window);
};

Shown ReplayWindowE2eTest::Labels(const vorlane::frmMain& window) {
  QList<QLabel*> labels = window.findChildren<QLabel*>();
  std::sort(labels.begin(), labels.end(),
            [](const QLabel* a, const QLabel* b) { return a->objectName() < b->objectName(); });
  Shown lines;
  for (const QLabel* label : labels) {
    if (label->objectName().isEmpty()) continue;
    lines
        << QStringLiteral("%1 = %2").arg(label->objectName(), label->text())
        << QStringLiteral("%1 colour %2").arg(label->objectName(), label->palette().color(QPalette::WindowText).name());
  }
  return lines;
}

void ReplayWindowE2eTest::Run(unsigned port, const QString& settings, const QString& capture, QList<Shown>& shown) {
  const bool original = !capture.isEmpty();
  WindowFixture f(settings);
  vorlane::frmMain& window = *f.window;
  if (!capture.isEmpty()) QCOMPARE(window.inspector().StartCapture(capture), std::optional<QString>());
  window.show();
  for (const auto& [name, value] : kFields) f.find<QLineEdit>(QLatin1String(name))->setText(QLatin1String(value));
  f.find<QLineEdit>(QStringLiteral("txtPort"))->setText(QString::number(port));

  auto* connect = f.find<QPushButton>(QStringLiteral("cmdConnect"));
  QTRY_VERIFY(connect->isEnabled());
  QTest::mouseClick(connect, Qt::LeftButton);
  VORLANE_WAIT_COMPARE(f.text(QStringLiteral("lblStat")), QStringLiteral("Connected"), kReplyTimeoutMs);
  shown << Labels(window);

  auto* rxPane = f.find<QPlainTextEdit>(QStringLiteral("txtRxHex"));
  auto* rxClear = f.find<QPushButton>(QStringLiteral("cmdRxClear"));
  for (const Press& press : kPresses) {
    const QString button = QLatin1String(press.button);
    QTest::mouseClick(rxClear, Qt::LeftButton);
    QVERIFY(rxPane->toPlainText().isEmpty());
    const auto boxesBefore = f.errors.size();
    QTest::mouseClick(f.find<QPushButton>(button), Qt::LeftButton);
    VORLANE_WAIT_VERIFY2(vorlane::e2e::ShowsWholeReply(*rxPane), press.button, kReplyTimeoutMs);
    // A box may follow the reply; the replayed run waits for as many as
    // the table says and leaves any difference to the comparison.
    const auto boxes = boxesBefore + (press.box ? 1 : 0);
    static_cast<void>(
        QTest::qWaitFor([&] { return f.errors.size() >= boxes; }, vorlane::testing::WaitMs(kReplyTimeoutMs)));

    Shown lines = Labels(window);
    for (auto i = boxesBefore; i < f.errors.size(); ++i) {
      lines << QStringLiteral("box %1: %2").arg(f.errors[i].title, f.errors[i].text);
    }
    shown << lines;
    if (!original) continue;
    QCOMPARE(f.text(QStringLiteral("lblRXCommand")), QLatin1String(press.caption));
    QCOMPARE(f.errors.size(), boxes);
    if (press.box) {
      QVERIFY2(f.errors.last().text.contains(QStringLiteral("Repository id: ") + QLatin1String(press.box)),
               qPrintable(button + QStringLiteral(": ") + f.errors.last().text));
    }
    if (press.shows)
      QVERIFY2(lines.contains(QLatin1String(press.shows)), qPrintable(button + QLatin1Char(' ') + press.shows));
  }
}

void ReplayWindowE2eTest::replayedSessionShowsTheSame() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const TempFile setup(kCustomerSetup);
  const QString capture = dir.filePath(QStringLiteral("original.pcap"));

  QList<Shown> original;
  {
    SimProcess device({"--setup", setup.path()});
    QVERIFY2(device.port(), device.log().c_str());
    // The window goes (closing its capture file) before the device stops.
    CHECKED(Run(*device.port(), dir.filePath(QStringLiteral("original.INI")), capture, original));
    QCOMPARE(device.Stop(SIGTERM), 0);
  }

  SimProcess replay({"--replay", capture.toStdString()});
  QVERIFY2(replay.port(), replay.log().c_str());
  QList<Shown> replayed;
  CHECKED(Run(*replay.port(), dir.filePath(QStringLiteral("replayed.INI")), QString(), replayed));
  QCOMPARE(replayed.size(), original.size());

  // Every difference, press by press, so that a finding is told whole.
  QStringList differences;
  for (qsizetype step = 0; step < original.size(); ++step) {
    const QString after = step == 0
                              ? QStringLiteral("connect")
                              : QLatin1String(kPresses[step - 1].button) + QStringLiteral(" (press %1)").arg(step);
    const Shown& was = original[step];
    const Shown& is = replayed[step];
    for (qsizetype line = 0; line < std::max(was.size(), is.size()); ++line) {
      const QString a = line < was.size() ? was[line] : QStringLiteral("(nothing)");
      const QString b = line < is.size() ? is[line] : QStringLiteral("(nothing)");
      if (a != b) differences << QStringLiteral("after %1: original \"%2\", replayed \"%3\"").arg(after, a, b);
    }
  }
  QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));

  QCOMPARE(replay.Stop(SIGTERM), 0);
  const std::string summary = "replay summary: " + std::to_string(kPressCount) +
                              " requests answered from the recording, 0 with none, 0 recorded requests never asked";
  QVERIFY2(replay.log().find(summary) != std::string::npos, replay.log().c_str());
}

QTEST_MAIN(ReplayWindowE2eTest)
#include "test_replay_window.moc"
