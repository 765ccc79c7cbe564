/*
 * Works out which Vorlane.INI path the console uses, in a fixed order of preference. OfThisProcess
 * gathers the facts from the running process: its executable directory, the build-tree marker,
 * whether that directory is writable, and the configuration directory. SettingsPath then picks a
 * path from those facts alone.
 */
#include "settings_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace vorlane::app {

// Needs the application object to exist, since applicationDirPath comes from it.
SettingsPlaces SettingsPlaces::OfThisProcess(const QString& overridePath) {
  const QString executableDir = QCoreApplication::applicationDirPath();
  return {.overridePath = overridePath,
          .executableDir = executableDir,
          .buildTree = QFileInfo::exists(QDir(executableDir).filePath(QString::fromLatin1(kBuildTreeMarker))),
          .executableDirWritable = QFileInfo(executableDir).isWritable(),
          .configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)};
}

QString SettingsPath(const SettingsPlaces& places) {
  const QString fileName = QString::fromLatin1(kSettingsFileName);
  // A given override wins outright. A relative one is resolved against the current directory.
  if (!places.overridePath.isEmpty()) return QFileInfo(places.overridePath).absoluteFilePath();
  if (places.buildTree && places.executableDirWritable) return QDir(places.executableDir).absoluteFilePath(fileName);

  const QString dir = QDir(places.configDir).absoluteFilePath(QString::fromLatin1(kSettingsSubdirectory));
  // Permissions are set only when this call creates the directory. An existing directory keeps its
  // own, and parents made by mkpath get the defaults.
  if (!QFileInfo::exists(dir) && QDir().mkpath(dir)) {
    // The file holds the logon password.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  return QDir(dir).absoluteFilePath(fileName);
}

}  // namespace vorlane::app
