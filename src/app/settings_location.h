// Where the console keeps Vorlane.INI: the file named on the command line;
// else, for a console run from its build tree, beside the executable, as it
// always has, where that directory is writable; else (an installed console,
// whoever runs it, root included) in the user's configuration directory.
// The build tree is told by a marker file the build puts beside the
// executable and the install leaves out.
#pragma once

#include <QString>

namespace vorlane::app {

inline constexpr auto kSettingsFileName = "Vorlane.INI";
// Below the user's configuration directory (XDG_CONFIG_HOME, ~/.config).
inline constexpr auto kSettingsSubdirectory = "vorlane";
// Beside the executables in the build tree only.
inline constexpr auto kBuildTreeMarker = "vorlane.build-tree";

struct SettingsPlaces {
  QString overridePath;  // --settings; empty when not given
  QString executableDir;
  bool buildTree = false;  // the marker is beside the executable
  bool executableDirWritable = false;
  QString configDir;

  static SettingsPlaces OfThisProcess(const QString& overridePath);  // needs the application object
};

// The settings file's path, made absolute. Creates the configuration
// directory (owner only) when it is the one chosen; a directory that cannot
// be made shows up as a failed save when the window closes.
QString SettingsPath(const SettingsPlaces& places);

}  // namespace vorlane::app
