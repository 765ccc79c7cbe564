// The console: one window and its event loop.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QCoreApplication>

#include "close_signals.h"
#include "command_line.h"
#include "display_check.h"
#include "frmMain.h"
#include "settings_location.h"

namespace {

// The logon password sits in the process's memory: no core file may take
// it to disk, and no other process of the same user may read it.
void KeepMemoryPrivate() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
}

vorlane::app::ParsedCommandLine ParseArguments(int argc, char* argv[]) {
  // Only for the arguments and the program name in the usage line; the
  // window's application object comes once it is known that one is wanted.
  QCoreApplication parsing(argc, argv);
  return vorlane::app::ParseCommandLine(QCoreApplication::arguments());
}

}  // namespace

int main(int argc, char* argv[]) {
  KeepMemoryPrivate();

  const vorlane::app::ParsedCommandLine parsed = ParseArguments(argc, argv);
  std::fputs(parsed.output.toLocal8Bit().constData(), stdout);
  std::fputs(parsed.errors.toLocal8Bit().constData(), stderr);
  if (parsed.exitStatus) return *parsed.exitStatus;

  // Qt would abort with a core dump instead.
  if (const QString reason = vorlane::app::MissingDisplayReason(vorlane::app::DisplayEnvironment::OfThisProcess());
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

  QApplication app(argc, argv);
  vorlane::frmMain window(
      vorlane::app::SettingsPath(vorlane::app::SettingsPlaces::OfThisProcess(parsed.options.settingsFile)));
  if (!parsed.options.captureFile.isEmpty()) {
    if (const std::optional<QString> error = window.inspector().StartCapture(parsed.options.captureFile)) {
      std::fprintf(stderr, "vorlane: %s\n", error->toLocal8Bit().constData());
      return 1;
    }
  }
  vorlane::app::OnCloseSignal(&window, [&window] { window.close(); });
  window.show();
  if (parsed.options.openInspector) window.inspector().OpenInspector();
  return app.exec();
}
