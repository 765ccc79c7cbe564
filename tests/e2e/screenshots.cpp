// Takes the walk-through's screenshots: the real window on a real X server
// (Xvfb, see scripts/screenshots.sh) against the simulator, driven through
// the workflow with the console's default fields.
//   walkthrough-refused.png  a refused Step 7 press with its message box
//   walkthrough-query.png    the output service query marking the source on air
//   inspector.png            the traffic inspector beside the window after the
//                            whole workflow, the last query's reply decoded
// Usage: vorlane_screenshots OUTPUT_DIRECTORY
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include <QStandardPaths>
#include <QTreeWidget>

#include <algorithm>

#include "frmMain.h"
#include "traffic_inspector.h"
#include "reply_shown.h"
#include "sim_process.h"

namespace {

constexpr int kWaitMs = 20000;

[[noreturn]] void Fail(const QString& what) {
  std::fprintf(stderr, "vorlane_screenshots: %s\n", qPrintable(what));
  std::exit(1);
}

template <typename Widget>
Widget* Find(QWidget& window, const char* name) {
  auto* widget = window.findChild<Widget*>(QLatin1String(name));
  if (!widget) Fail(QStringLiteral("no control named %1").arg(QLatin1String(name)));
  return widget;
}

// The screen area of the window (the message box opens over its middle).
void Shoot(QWidget& window, const QString& path) {
  const QPixmap shot = window.screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height());
  if (shot.isNull() || !shot.save(path)) Fail(QStringLiteral("cannot save %1").arg(path));
  std::printf("%s\n", qPrintable(path));
}

// Clicks the button and waits until the receive pane shows its whole reply.
void Step(QWidget& window, const char* button) {
  auto* rxPane = Find<QPlainTextEdit>(window, "txtRxHex");
  rxPane->clear();
  Find<QPushButton>(window, button)->click();
  if (!QTest::qWaitFor([&] { return vorlane::e2e::ShowsWholeReply(*rxPane); }, kWaitMs)) {
    Fail(QStringLiteral("no reply to %1").arg(QLatin1String(button)));
  }
}

// Clicks a button that refuses: its message box is photographed, then closed.
void ShootRefusal(QWidget& window, const char* button, const QString& path) {
  bool shot = false;
  QTimer poll;
  int polls = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      if (++polls > kWaitMs / 50) poll.stop();
      return;
    }
    poll.stop();
    if (QTest::qWaitForWindowExposed(box, kWaitMs)) {
      QTest::qWait(200);  // let the box finish painting before the X server is read
      Shoot(window, path);
      shot = true;
    }
    box->accept();
  });
  poll.start(50);
  Find<QPushButton>(window, button)->click();  // returns when the box closes
  if (!shot) Fail(QStringLiteral("%1 showed no message box").arg(QLatin1String(button)));
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);  // the inspector's remembered geometry stays out of the user's settings
  if (argc != 2) Fail(QStringLiteral("usage: vorlane_screenshots OUTPUT_DIRECTORY"));
  const QDir out(QString::fromLocal8Bit(argv[1]));

  vorlane::sim::test::SimProcess sim;
  if (!sim.port()) Fail(QStringLiteral("the simulator did not start"));
  QTemporaryDir settings;
  vorlane::frmMain window(settings.filePath(QStringLiteral("Vorlane.INI")));
  window.move(0, 0);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window, kWaitMs)) Fail(QStringLiteral("the window was not shown"));

  Find<QLineEdit>(window, "txtPort")->setText(QString::number(*sim.port()));
  Find<QPushButton>(window, "cmdConnect")->click();
  auto* status = Find<QLabel>(window, "lblStat");
  if (!QTest::qWaitFor([&] { return status->text() == QLatin1String("Connected"); }, kWaitMs)) {
    Fail(QStringLiteral("no connection to the simulator"));
  }
  for (const char* button : {"cmdLogOnOff_0", "cmdGetPort", "cmdInFindTss", "cmdOutFindTss", "cmdAlternateGet",
                             "cmdAlternateAdd", "cmdAlternateGet"}) {
    Step(window, button);
  }
  // Three sources listed: the switch under the empty "Alternate Source 3"
  // column refuses.
  ShootRefusal(window, "cmdSwitch_4", out.filePath(QStringLiteral("walkthrough-refused.png")));

  // On air: the input added at Step 5, shown in "Alternate Source 2".
  Step(window, "cmdSwitch_3");
  Step(window, "cmdIPS_OutServiceGetL_V_1");
  if (window.lblName()[3]->palette().color(QPalette::WindowText) != QColor(255, 0, 0)) {
    Fail(QStringLiteral("the query did not mark Alternate Source 2"));
  }
  QTest::qWait(200);  // the last labels repainted
  Shoot(window, out.filePath(QStringLiteral("walkthrough-query.png")));

  // The rest of the workflow, then the traffic inspector beside the window
  // with the last query's reply decoded and the input it reports marked.
  for (const char* button : {"cmdSwitch_1", "cmdIPS_OutServiceGetL_V_2", "cmdDelete", "cmdAlternateGet"}) {
    Step(window, button);
  }
  window.inspector().OpenInspector();
  vorlane::TrafficInspector& inspector = *window.inspector().inspector();
  inspector.setGeometry(window.width() + 8, 0, 1100, window.height());
  if (!QTest::qWaitForWindowExposed(&inspector, kWaitMs)) Fail(QStringLiteral("the inspector was not shown"));
  const vorlane::TrafficLog& log = window.inspector().log();
  std::size_t reply = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log.at(i).kind == vorlane::TrafficKind::Received && log.at(i).caption == "IPS_OutServiceGet") reply = i;
  }
  inspector.SelectRow(reply);
  const QList<QTreeWidgetItem*> found =
      inspector.tree().findItems(QStringLiteral("Input transport index"), Qt::MatchExactly | Qt::MatchRecursive);
  if (found.isEmpty()) Fail(QStringLiteral("the reply was not decoded"));
  inspector.tree().setCurrentItem(found.first());
  inspector.tree().scrollToItem(found.first());
  QTest::qWait(300);
  const QPixmap both = window.screen()->grabWindow(0, 0, 0, inspector.geometry().right() + 1,
                                                   std::max(window.height(), inspector.height()));
  const QString path = out.filePath(QStringLiteral("inspector.png"));
  if (both.isNull() || !both.save(path)) Fail(QStringLiteral("cannot save %1").arg(path));
  std::printf("%s\n", qPrintable(path));

  window.close();
  return sim.Stop(SIGTERM) == 0 ? 0 : 1;
}
