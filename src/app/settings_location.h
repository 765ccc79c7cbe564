// Where the console keeps Vorlane.INI: the file named on the command line;
// else beside the executable, as it always has, where that directory is
// writable; else (an installed console) in the user's configuration
// directory.
#pragma once

#include <QString>

namespace vorlane::app {

inline constexpr auto kSettingsFileName = "Vorlane.INI";
// Below the user's configuration directory (XDG_CONFIG_HOME, ~/.config).
inline constexpr auto kSettingsSubdirectory = "vorlane";

struct SettingsPlaces {
  QString overridePath;  // --settings; empty when not given
  QString executableDir;
  bool executableDirWritable = false;
  QString configDir;

  static SettingsPlaces OfThisProcess(const QString& overridePath);  // needs the application object
};

// The settings file's path, made absolute. Creates the configuration
// directory (owner only) when it is the one chosen; a directory that cannot
// be made shows up as a failed save when the window closes.
QString SettingsPath(const SettingsPlaces& places);

}  // namespace vorlane::app
