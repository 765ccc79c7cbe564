// A console that is about to be killed: the real window, offscreen, with
// the command line's inspector options applied the way main() applies them,
// driven against the simulator through the first steps of the workflow.
// It prints "steps done" once every reply has arrived and then waits to be
// ended by whoever started it (SIGKILL, in the capture test).
// Usage: vorlane_capture_driver SIMULATOR_PORT SETTINGS_FILE [console options...]
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <cstdlib>

#include "command_line.h"
#include "frmMain.h"
#include "reply_shown.h"

namespace {

constexpr int kWaitMs = 20000;

[[noreturn]] void Fail(const QString& what) {
  std::fprintf(stderr, "vorlane_capture_driver: %s\n", qPrintable(what));
  std::exit(3);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() < 3) Fail(QStringLiteral("usage: SIMULATOR_PORT SETTINGS_FILE [console options...]"));
  const QString port = arguments.takeAt(1);
  const QString settings = arguments.takeAt(1);
  const vorlane::app::ParsedCommandLine parsed = vorlane::app::ParseCommandLine(arguments);
  if (parsed.exitStatus) Fail(parsed.errors);

  vorlane::frmMain window(settings);
  if (!parsed.options.captureFile.isEmpty()) {
    if (auto error = window.inspector().StartCapture(parsed.options.captureFile)) Fail(*error);
  }
  window.show();
  if (parsed.options.openInspector) window.inspector().OpenInspector();

  window.findChild<QLineEdit*>(QStringLiteral("txtPort"))->setText(port);
  window.findChild<QPushButton*>(QStringLiteral("cmdConnect"))->click();
  if (!QTest::qWaitFor([&] { return window.ws().state() == vorlane::DeviceSocket::Connected; }, kWaitMs)) {
    Fail(QStringLiteral("no connection"));
  }
  auto* rxPane = window.findChild<QPlainTextEdit*>(QStringLiteral("txtRxHex"));
  for (const char* button : {"cmdLogOnOff_0", "cmdGetPort", "cmdInFindTss", "cmdOutFindTss", "cmdAlternateGet"}) {
    rxPane->clear();
    window.findChild<QPushButton*>(QLatin1String(button))->click();
    if (!QTest::qWaitFor([&] { return vorlane::e2e::ShowsWholeReply(*rxPane); }, kWaitMs)) {
      Fail(QStringLiteral("no reply to %1").arg(QLatin1String(button)));
    }
  }
  std::printf("steps done\n");
  std::fflush(stdout);
  return app.exec();
}
