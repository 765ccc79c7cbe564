// The console: one window and its event loop.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <QApplication>
#include <QCoreApplication>

#include "close_signals.h"
#include "command_line.h"
#include "display_check.h"
#include "console/frmMain.h"
#include "inspector/capture_window.h"
#include "settings/settings_location.h"

namespace {

// The logon password sits in the process's memory: no core file may take
// it to disk, and no other process of the same user may read it.
void KeepMemoryPrivate() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
}

struct EarlyParse {
  vorlane::app::SplitArguments split;
  vorlane::app::ParsedCommandLine parsed;
};

// --help, --version and usage errors need no display: they are answered
// from the arguments without Qt's own options, before QApplication.
EarlyParse ParseBeforeTheWindow(int argc, char* argv[]) {
  // Only for the arguments and the program name in the usage line; the
  // window's application object comes once it is known that one is wanted.
  QCoreApplication parsing(argc, argv);
  EarlyParse early{.split = vorlane::app::SplitQtOptions(QCoreApplication::arguments()), .parsed = {}};
  early.parsed = vorlane::app::ParseCommandLine(early.split.rest);
  return early;
}

// Prints what the command line asks to print; true when the console ends here.
bool Answered(const vorlane::app::ParsedCommandLine& parsed) {
  std::fputs(parsed.output.toLocal8Bit().constData(), stdout);
  std::fputs(parsed.errors.toLocal8Bit().constData(), stderr);
  return parsed.exitStatus.has_value();
}

// A capture opened alone, as a viewer: no console window, its settings
// neither read nor written. The program ends when the last capture window
// closes (one may open others), or on a close signal.
int RunViewer(const QString& path, std::optional<std::uint16_t> port) {
  QString error;
  if (vorlane::OpenCaptureWindow(path, port, error) == nullptr) {
    std::fprintf(stderr, "vorlane: %s\n", error.toLocal8Bit().constData());
    return 1;
  }
  QApplication::setQuitOnLastWindowClosed(true);
  vorlane::app::OnCloseSignal(qApp, [] {
    QApplication::closeAllWindows();  // each keeps its window state
    QCoreApplication::exit(0);
  });
  return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  KeepMemoryPrivate();

  const EarlyParse early = ParseBeforeTheWindow(argc, argv);
  if (Answered(early.parsed)) return *early.parsed.exitStatus;
  const vorlane::app::SplitArguments& split = early.split;

  // Qt would abort with a core dump instead.
  if (const QString reason =
          vorlane::app::MissingDisplayReason(vorlane::app::DisplayEnvironment::OfThisProcess(split.qtOptions));
      !reason.isEmpty()) {
    std::fprintf(stderr, "vorlane: %s\n", reason.toLocal8Bit().constData());
    return 1;
  }

  if (!vorlane::app::InstallCloseSignals()) {
    std::fprintf(stderr,
                 "vorlane: cannot watch for SIGTERM, SIGINT and SIGHUP (%s); they will end the console without "
                 "saving its settings\n",
                 std::strerror(errno));
  }

  // QApplication takes its own options out of argv; ours are read from what
  // is left, less the Qt options this platform does not use (-display, say,
  // which only X11 reads).
  QApplication app(argc, argv);
  const vorlane::app::ParsedCommandLine parsed =
      vorlane::app::ParseCommandLine(vorlane::app::SplitQtOptions(QCoreApplication::arguments()).rest);
  if (Answered(parsed)) return *parsed.exitStatus;

  const std::optional<std::uint16_t> openPort =
      parsed.options.openPort.isEmpty()
          ? std::nullopt
          : std::optional<std::uint16_t>(static_cast<std::uint16_t>(parsed.options.openPort.toUInt()));
  if (!vorlane::app::WantsConsole(parsed.options)) return RunViewer(parsed.options.openFile, openPort);

  vorlane::frmMain window(
      vorlane::SettingsPath(vorlane::SettingsPlaces::OfThisProcess(parsed.options.settingsFile)));
  if (!parsed.options.captureFile.isEmpty()) {
    if (const std::optional<QString> error = window.inspector().StartCapture(parsed.options.captureFile)) {
      std::fprintf(stderr, "vorlane: %s\n", error->toLocal8Bit().constData());
      return 1;
    }
  }
  if (!parsed.options.openFile.isEmpty()) {
    QString error;
    if (vorlane::OpenCaptureWindow(parsed.options.openFile, openPort, error) == nullptr) {
      std::fprintf(stderr, "vorlane: %s\n", error.toLocal8Bit().constData());
      return 1;
    }
  }
  // The console ends with its window, whatever else is open (capture
  // windows, the inspector, a box): the event loop and any box's own loop
  // return at once.
  QObject::connect(&window, &vorlane::frmMain::closed, &app, [] { QCoreApplication::exit(0); });
  vorlane::app::OnCloseSignal(&window, [&window] { window.CloseForSignal(); });
  window.show();
  if (parsed.options.openInspector) window.inspector().OpenInspector();
  const int status = app.exec();
  // Shown in a box too when the operator closed the window; after a signal
  // nobody may be watching, so it is told here either way.
  const vorlane::app::ConsoleEnd end =
      vorlane::app::EndAfterClose(status, window.settings().saveReport(), window.settings().savedInPart());
  std::fputs(end.standardError.toLocal8Bit().constData(), stderr);
  return end.status;
}
