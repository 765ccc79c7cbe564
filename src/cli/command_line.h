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
#include "settings/settings_file.h"
#include "steps.h"

namespace vorlane::cli {

// The fourteen values of Vorlane.INI, as the window's fields hold them.
// The fields as the settings file, --set, --host and --port give them.
using SettingsValues = FieldTexts;
// The window's settings rows: section, key and the value a missing key gives.
using SettingsRow = FieldSetting;
inline constexpr const auto& kSettingsRows = kFieldSettings;

inline constexpr double kDefaultTimeoutSeconds = 5;
inline constexpr int kDefaultJobs = 4;
inline constexpr int kMaxJobs = 64;
// Read for the logon password when set, and where a password file is
// given, the first line of it (of at most this many bytes).
inline constexpr char kPasswordVariable[] = "VORLANE_PASSWORD";
inline constexpr qint64 kMaxPasswordFileLine = 4096;
// In --capture with --plan: the device's name.
inline constexpr char kDeviceMark[] = "{device}";

struct RunOptions {
  QString settingsPath;  // the file the values came from
  QString host;
  quint16 port = 0;
  SettingsValues settings;
  std::vector<Step> steps;
  double timeoutSeconds = kDefaultTimeoutSeconds;
  bool json = false;
  bool keepGoing = false;  // run the steps after a failed one
  bool noLogoff = false;   // no logoff after a failure
  bool quiet = false;      // no lines for steps that succeed
  bool verbose = false;    // every message in hex on standard error
  bool dryRun = false;     // the checks and requests only, no connection
  QString capturePath;     // a pcap of the run's traffic, empty for none
};

// One device of a plan, with everything its run needs.
struct PlanDevice {
  QString name;
  RunOptions run;
};

struct ParsedCommandLine {
  std::optional<RunOptions> run;  // set: run these steps
  std::vector<PlanDevice> plan;   // not empty: run this plan, `jobs` devices at once
  int jobs = kDefaultJobs;
  QString warnings;               // for standard error before anything runs
  std::optional<int> exitStatus;  // set: print the texts and end with it
  QString output;                 // for standard output (--help, --version)
  QString errors;                 // for standard error
};

// arguments as the process got them, the program first. defaultSettingsPath
// is the console's Vorlane.INI, read when --settings is not given; a file
// missing there gives the defaults, as in the window, while a --settings
// file that cannot be read is a usage error.
ParsedCommandLine ParseCommandLine(const QStringList& arguments, const QString& defaultSettingsPath);

// The devices of a plan file, each starting from `base` (the settings file,
// the password and the options of the command line); empty with the reason
// in `error` when the file is not a plan.
std::vector<PlanDevice> ReadPlan(const QString& path, const RunOptions& base, QString& error);

}  // namespace vorlane::cli
