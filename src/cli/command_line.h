// vorlanectl's command line: options, the settings file and its
// overrides, and the steps, read into what one run needs.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

#include "operations/session.h"
#include "settings_file.h"
#include "steps.h"

namespace vorlane::cli {

// The fourteen values of Vorlane.INI, as the window's fields hold them.
// The fields as the settings file, --set, --host and --port give them.
using SettingsValues = FieldTexts;
// The window's settings rows: section, key and the value a missing key gives.
using SettingsRow = FieldSetting;
inline constexpr const auto& kSettingsRows = kFieldSettings;

inline constexpr double kDefaultTimeoutSeconds = 5;

struct RunOptions {
  QString settingsPath;  // the file the values came from
  QString host;
  quint16 port = 0;
  SettingsValues settings;
  std::vector<Step> steps;
  double timeoutSeconds = kDefaultTimeoutSeconds;
  bool json = false;
};

struct ParsedCommandLine {
  std::optional<RunOptions> run;  // set: run these steps
  std::optional<int> exitStatus;  // set: print the texts and end with it
  QString output;                 // for standard output (--help, --version)
  QString errors;                 // for standard error
};

// arguments as the process got them, the program first. defaultSettingsPath
// is the console's Vorlane.INI, read when --settings is not given; a file
// missing there gives the defaults, as in the window, while a --settings
// file that cannot be read is a usage error.
ParsedCommandLine ParseCommandLine(const QStringList& arguments, const QString& defaultSettingsPath);

}  // namespace vorlane::cli
