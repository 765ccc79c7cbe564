// vorlanectl: the console's workflow from the command line.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include "command_line.h"
#include "runner.h"

namespace {

// The console's Vorlane.INI: beside the program where that directory is
// writable (an installed vorlanectl sits beside the console), otherwise in
// the user's configuration directory.
QString ConsoleSettingsPath() {
  const QString fileName = QStringLiteral("Vorlane.INI");
  const QString programDir = QCoreApplication::applicationDirPath();
  if (QFileInfo(programDir).isWritable()) return QDir(programDir).absoluteFilePath(fileName);
  const QString configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return QDir(configDir).absoluteFilePath(QStringLiteral("vorlane/") + fileName);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  const vorlane::cli::ParsedCommandLine parsed =
      vorlane::cli::ParseCommandLine(QCoreApplication::arguments(), ConsoleSettingsPath());
  if (parsed.exitStatus) {
    out << parsed.output;
    out.flush();
    QTextStream(stderr) << parsed.errors;
    return *parsed.exitStatus;
  }
  return vorlane::cli::Run(*parsed.run, out);
}
