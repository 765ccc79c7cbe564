/*
 * Chooses where the settings file lives. OfThisProcess gathers facts about the running executable
 * and the user's configuration directory. SettingsPath then picks, in this order, the override,
 * the executable's directory, or a configuration subdirectory that it creates when missing.
 */
#include "settings_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace vorlane {

namespace {

bool IsInstallBinDir(const QString& dir) {
  // Paths are compared in canonical form so that links and dots cannot hide a match. A directory
  // that does not exist canonicalises to empty and never counts as an install.
  const QString here = QFileInfo(dir).canonicalFilePath();
  if (here.isEmpty()) return false;
  for (const char* bin : {VORLANE_INSTALL_BINDIR, VORLANE_PACKAGE_BINDIR}) {
    if (QFileInfo(QString::fromLocal8Bit(bin)).canonicalFilePath() == here) return true;
  }
  return false;
}

}  // namespace

SettingsPlaces SettingsPlaces::OfThisProcess(const QString& overridePath) {
  const QString executableDir = QCoreApplication::applicationDirPath();
  return {.overridePath = overridePath,
          .executableDir = executableDir,
          .installed = IsInstallBinDir(executableDir),
          .executableDirWritable = QFileInfo(executableDir).isWritable(),
          .configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)};
}

QString SettingsPath(const SettingsPlaces& places) {
  const QString fileName = QString::fromLatin1(kSettingsFileName);
  if (!places.overridePath.isEmpty()) return QFileInfo(places.overridePath).absoluteFilePath();
  if (!places.installed && places.executableDirWritable) return QDir(places.executableDir).absoluteFilePath(fileName);

  const QString dir = QDir(places.configDir).absoluteFilePath(QString::fromLatin1(kSettingsSubdirectory));
  // Permissions are set only on a directory this call has just created, never on one that was
  // already there.
  if (!QFileInfo::exists(dir) && QDir().mkpath(dir)) {
    // The file holds the logon password.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  return QDir(dir).absoluteFilePath(fileName);
}

}  // namespace vorlane
