// Where the console keeps Vorlane.INI: the file named on the command line;
// else, for an installed console (whoever runs it, root included), in the
// user's configuration directory; else (the build tree, a copy elsewhere)
// beside the executable, as it always has, where that directory is
// writable, and in the configuration directory where it is not. A console
// is installed when its executable sits in the bin directory of the
// install prefix it was built for, or of the Debian package (/usr/bin).
#pragma once

#include <QString>

namespace vorlane {

inline constexpr auto kSettingsFileName = "Vorlane.INI";
// Below the user's configuration directory (XDG_CONFIG_HOME, ~/.config).
inline constexpr auto kSettingsSubdirectory = "vorlane";

struct SettingsPlaces {
  QString overridePath;  // --settings; empty when not given
  QString executableDir;
  bool installed = false;  // executableDir is an install's bin directory
  bool executableDirWritable = false;
  QString configDir;

  static SettingsPlaces OfThisProcess(const QString& overridePath);  // needs the application object
};

// The settings file's path, made absolute. Creates the configuration
// directory (owner only) when it is the one chosen; a directory that cannot
// be made shows up as a failed save when the window closes.
QString SettingsPath(const SettingsPlaces& places);

}  // namespace vorlane
