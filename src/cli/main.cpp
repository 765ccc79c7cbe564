// vorlanectl: the console's workflow from the command line.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include "command_line.h"
#include "commands.h"
#include "plan.h"
#include "runner.h"
#include "settings/settings_location.h"

int main(int argc, char* argv[]) {
  // As in the console: the logon password is in memory, so no core file.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);

  QCoreApplication app(argc, argv);
  // A subcommand (the first word): vorlanectl decode FILE, a capture
  // decoded, no device involved.
  if (const QStringList words = QCoreApplication::arguments(); words.size() > 1) {
    if (const vorlane::cli::Subcommand* subcommand = vorlane::cli::FindSubcommand(words[1])) {
      QTextStream out(stdout);
      QTextStream err(stderr);
      return subcommand->run(words.mid(2), out, err);
    }
  }
  // The console's own choice of Vorlane.INI, made from this program's
  // directory, which is the console's once both are installed.
  vorlane::SettingsPlaces places = vorlane::SettingsPlaces::OfThisProcess({});
#ifdef VORLANE_CONSOLE_BUILD_DIR
  // Run from the build tree: the console's directory there, not this one's.
  if (QFileInfo(places.executableDir).canonicalFilePath() == QFileInfo(QStringLiteral(VORLANECTL_BUILD_DIR)).canonicalFilePath()) {
    places.executableDir = QStringLiteral(VORLANE_CONSOLE_BUILD_DIR);
    places.executableDirWritable = QFileInfo(places.executableDir).isWritable();
  }
#endif
  const QString consoleSettings = vorlane::SettingsPath(places);
  const vorlane::cli::ParsedCommandLine parsed =
      vorlane::cli::ParseCommandLine(QCoreApplication::arguments(), consoleSettings);
  QTextStream out(stdout);
  QTextStream(stderr) << parsed.warnings;
  if (parsed.exitStatus) {
    out << parsed.output;
    out.flush();
    QTextStream(stderr) << parsed.errors;
    return *parsed.exitStatus;
  }
  if (!parsed.plan.empty()) return vorlane::cli::RunPlan(parsed.plan, parsed.jobs, out);
  return vorlane::cli::Run(*parsed.run, out);
}
