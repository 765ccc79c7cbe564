// Takes the pictures of the inspector's Statistics windows: the real window
// driven through the workflow against the simulator (as screenshots.cpp
// does), its session exported as a capture, the capture opened in a capture
// window, and its "Service Response Time" table and "Response Time Plot"
// drawn to PNG files (offscreen will do: the widgets draw themselves).
//   workflow.pcap             the capture
//   statistics.png            the Service Response Time window
//   response-plot.png         the Response Time Plot window
// Usage: vorlane_statistics_screenshots OUTPUT_DIRECTORY
#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "capture_window.h"
#include "frmMain.h"
#include "reply_shown.h"
#include "response_plot.h"
#include "sim_process.h"
#include "statistics_window.h"
#include "traffic_inspector.h"

namespace {

constexpr int kWaitMs = 20000;

[[noreturn]] void Fail(const QString& what) {
  std::fprintf(stderr, "vorlane_statistics_screenshots: %s\n", qPrintable(what));
  std::exit(1);
}

template <typename Widget>
Widget* Find(QObject& window, const char* name) {
  auto* widget = window.findChild<Widget*>(QLatin1String(name));
  if (!widget) Fail(QStringLiteral("no control named %1").arg(QLatin1String(name)));
  return widget;
}

void Step(QWidget& window, const char* button) {
  auto* rxPane = Find<QPlainTextEdit>(window, "txtRxHex");
  rxPane->clear();
  Find<QPushButton>(window, button)->click();
  if (!QTest::qWaitFor([&] { return vorlane::e2e::ShowsWholeReply(*rxPane); }, kWaitMs)) {
    Fail(QStringLiteral("no reply to %1").arg(QLatin1String(button)));
  }
}

void Connect(QWidget& window) {
  Find<QPushButton>(window, "cmdConnect")->click();
  auto* status = Find<QLabel>(window, "lblStat");
  if (!QTest::qWaitFor([&] { return status->text() == QLatin1String("Connected"); }, kWaitMs)) {
    Fail(QStringLiteral("no connection to the simulator"));
  }
}

void Save(QWidget& widget, const QString& path) {
  if (!QTest::qWaitForWindowExposed(&widget, kWaitMs)) Fail(QStringLiteral("%1 was not shown").arg(path));
  QTest::qWait(300);  // the charts lay themselves out on the event loop
  if (!widget.grab().save(path)) Fail(QStringLiteral("cannot save %1").arg(path));
  std::printf("%s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  if (argc != 2) Fail(QStringLiteral("usage: vorlane_statistics_screenshots OUTPUT_DIRECTORY"));
  const QDir out(QString::fromLocal8Bit(argv[1]));

  vorlane::sim::test::SimProcess sim;
  if (!sim.port()) Fail(QStringLiteral("the simulator did not start"));
  QTemporaryDir settings;
  vorlane::frmMain window(settings.filePath(QStringLiteral("Vorlane.INI")));
  window.show();
  if (!QTest::qWaitForWindowExposed(&window, kWaitMs)) Fail(QStringLiteral("the window was not shown"));
  Find<QLineEdit>(window, "txtPort")->setText(QString::number(*sim.port()));

  // The workflow, then the queries again now and then, over two connections.
  Connect(window);
  for (const char* button : {"cmdLogOnOff_0", "cmdGetPort", "cmdInFindTss", "cmdOutFindTss", "cmdAlternateGet",
                             "cmdAlternateAdd", "cmdAlternateGet", "cmdSwitch_3", "cmdIPS_OutServiceGetL_V_1",
                             "cmdSwitch_1", "cmdIPS_OutServiceGetL_V_2", "cmdDelete", "cmdAlternateGet"}) {
    Step(window, button);
  }
  for (int round = 0; round < 12; ++round) {
    if (round == 6) {
      Find<QPushButton>(window, "cmdClose")->click();
      QTest::qWait(400);
      Connect(window);
      Step(window, "cmdLogOnOff_0");
    }
    QTest::qWait(150 + 40 * (round % 5));
    for (const char* button : {"cmdGetPort", "cmdInFindTss", "cmdOutFindTss", "cmdAlternateGet",
                               "cmdIPS_OutServiceGetL_V_1"}) {
      Step(window, button);
    }
  }
  window.inspector().OpenInspector();
  vorlane::TrafficInspector& inspector = *window.inspector().inspector();
  const QString capture = out.filePath(QStringLiteral("workflow.pcap"));
  if (const auto failed = inspector.ExportCapture(capture, false)) Fail(*failed);
  std::printf("%s\n", qPrintable(capture));

  QString error;
  vorlane::CaptureWindow* opened = vorlane::OpenCaptureWindow(capture, *sim.port(), error);
  if (opened == nullptr) Fail(error);
  opened->resize(1100, 700);
  // The Statistics menu's entries, as the user picks them.
  auto* menu = Find<QPushButton>(*opened, "cmdStatistics")->menu();
  Find<QAction>(*menu, "actServiceResponseTime")->trigger();
  auto* statistics = Find<vorlane::StatisticsWindow>(*opened, "frmStatistics");
  statistics->resize(1000, 260);
  Save(*statistics, out.filePath(QStringLiteral("statistics.png")));
  Find<QAction>(*menu, "actResponsePlot")->trigger();
  auto* plot = Find<vorlane::ResponsePlot>(*opened, "frmResponsePlot");
  plot->resize(1100, 720);
  Save(*plot, out.filePath(QStringLiteral("response-plot.png")));

  delete opened;
  window.close();
  return sim.Stop(SIGTERM) == 0 ? 0 : 1;
}
