#include "command_line.h"

#include <cmath>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "exit_status.h"
#include "settings_file.h"

#ifndef VORLANE_VERSION_TEXT
#error "VORLANE_VERSION_TEXT must come from the build (the project version)"
#endif

namespace vorlane::cli {

namespace {

constexpr auto kProgram = "vorlanectl";
// Qt's usage line would name the program by the path it was started with.
constexpr auto kUsageLine =
    "Usage: vorlanectl [--host H] [--port P] [--settings FILE] [--set SECTION.KEY=VALUE]...\n"
    "                  [--password-file FILE] [--timeout SECONDS] [--json] [--keep-going]\n"
    "                  [--no-logoff] [--dry-run] [-q | -v] [--capture FILE] STEP...\n"
    "       vorlanectl [OPTION]... --plan FILE [--jobs N]\n";

// The default settings path stands on a line of its own: a long path
// inside an option's text would be broken across lines mid-word.
QString StepsHelp(const QString& defaultSettingsPath) {
  QString text = QStringLiteral("\nSteps (run in order over one connection, each waiting for its reply):\n");
  for (const StepRow& row : kStepRows) {
    QString word = QString::fromLatin1(row.word);
    if (row.argument == StepArgument::Required) word += QStringLiteral(" N");
    if (row.argument == StepArgument::Optional) word += QStringLiteral(" [V]");
    if (row.argument == StepArgument::Source) continue;  // below, in its two forms
    text += QStringLiteral("  %1%2\n").arg(word, -16).arg(QString::fromLatin1(row.description));
  }
  text += QStringLiteral(
      "  switch-to ID    Step 7 for the source with id ID in the last list\n"
      "  switch-to added Step 7 for the source the last add added (list before and after add)\n"
      "\nThe fields come from the settings file (sections IP, Login, Input, Output, as the\n"
      "console writes them), then the password from VORLANE_PASSWORD or --password-file,\n"
      "then --set, then --host and --port. The password is never printed: requests are\n"
      "shown as the console's transmit pane shows them. Without --settings the file is\n"
      "the console's own:\n"
      "  %1\n"
      "\nExit status:\n"
      "  0  every step answered\n"
      "  2  usage error (options, steps, settings, password, plan or capture file)\n"
      "  3  connection failed or lost\n"
      "  4  a step refused by the console's checks\n"
      "  5  the device answered with an exception (or a reply the console reports)\n"
      "  6  the output service reply did not agree with the grid\n"
      "  7  no whole reply within the time-out\n"
      "  8  the peer does not speak GIOP (not the device: a web server, say)\n"
      "  9  --plan: at least one device did not succeed\n").arg(defaultSettingsPath);
  return text;
}

const SettingsRow* FindSetting(QStringView section, QStringView key) {
  for (const SettingsRow& row : kSettingsRows) {
    if (section.compare(QString::fromLatin1(row.setting.section), Qt::CaseInsensitive) == 0 &&
        key.compare(QString::fromLatin1(row.setting.key), Qt::CaseInsensitive) == 0) {
      return &row;
    }
  }
  return nullptr;
}

// Applies SECTION.KEY=VALUE assignments; the error text when one is wrong.
QString ApplySets(const QStringList& assignments, SettingsValues& values, QString* warnings) {
  for (const QString& assignment : assignments) {
    const qsizetype dot = assignment.indexOf(QLatin1Char('.'));
    const qsizetype equals = assignment.indexOf(QLatin1Char('='));
    if (dot <= 0 || equals <= dot + 1) {
      return QStringLiteral("--set needs SECTION.KEY=VALUE, not '%1'.").arg(assignment);
    }
    const SettingsRow* row =
        FindSetting(QStringView(assignment).first(dot), QStringView(assignment).sliced(dot + 1, equals - dot - 1));
    if (!row) {
      QStringList names;
      for (const SettingsRow& known : kSettingsRows) names.append(QString::fromLatin1(known.setting.section) + '.' + QString::fromLatin1(known.setting.key));
      return QStringLiteral("--set: no field '%1'; the fields are %2.")
          .arg(assignment.first(equals), names.join(QStringLiteral(", ")));
    }
    if (warnings != nullptr && row->value == &SettingsValues::password) {
      *warnings += QStringLiteral(
                       "%1: warning: a password given with --set can be read by other users of this machine "
                       "(ps shows the command line); use %2 or --password-file.\n")
                       .arg(QLatin1String(kProgram), QLatin1String(kPasswordVariable));
    }
    values.*row->value = assignment.sliced(equals + 1).toStdU16String();
  }
  return {};
}

// The device's address, read as the window reads txtIP and txtPort when it
// connects; the error text when there is none.
QString Address(RunOptions& run) {
  run.host = QString::fromStdU16String(TrimSpaces(run.settings.ip));
  if (run.host.isEmpty()) return QStringLiteral("no device address (IP.IP_Address or --host).");
  const double portNumber = RoundHalfEven(NumericValue(run.settings.tcpPort));
  if (!(portNumber >= 1 && portNumber <= 65535)) {
    return QStringLiteral("no device TCP port from 1 to 65535 in '%1' (IP.TCP_Port or --port).")
        .arg(QString::fromStdU16String(run.settings.tcpPort));
  }
  run.port = static_cast<quint16>(portNumber);
  return {};
}

// The options, each with its help text. Help is built here rather than
// with addHelpOption(), which would also offer --help-all for Qt's own
// options, which this program does not take; -v is verbose and -V the
// version, as curl has them.
struct CliOptions {
  CliOptions();
  QCommandLineOption help;
  QCommandLineOption version;
  QCommandLineOption host;
  QCommandLineOption port;
  QCommandLineOption settings;
  QCommandLineOption set;
  QCommandLineOption passwordFile;
  QCommandLineOption timeout;
  QCommandLineOption json;
  QCommandLineOption keepGoing;
  QCommandLineOption noLogoff;
  QCommandLineOption dryRun;
  QCommandLineOption quiet;
  QCommandLineOption verbose;
  QCommandLineOption capture;
  QCommandLineOption plan;
  QCommandLineOption jobs;
};

CliOptions::CliOptions()
    : help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")),
      version({QStringLiteral("V"), QStringLiteral("version")}, QStringLiteral("Show the version and exit.")),
      host(QStringLiteral("host"), QStringLiteral("Device address (instead of IP.IP_Address)."), QStringLiteral("H")),
      port(QStringLiteral("port"), QStringLiteral("Device TCP port (instead of IP.TCP_Port)."), QStringLiteral("P")),
      settings(QStringLiteral("settings"),
               QStringLiteral("Read the fields from FILE instead of the console's Vorlane.INI (named below)."),
               QStringLiteral("FILE")),
      set(QStringLiteral("set"), QStringLiteral("Use VALUE for one field, e.g. --set Output.Port=2 (repeatable)."),
          QStringLiteral("SECTION.KEY=VALUE")),
      passwordFile(QStringLiteral("password-file"),
                   QStringLiteral("Read the logon password from the first line of FILE (instead of Login.PW or the "
                                  "VORLANE_PASSWORD environment variable)."),
                   QStringLiteral("FILE")),
      timeout(QStringLiteral("timeout"),
              QStringLiteral("Wait at most SECONDS for each step's reply, whatever the device sends meanwhile, and for "
                             "the connection (default %1).")
                  .arg(kDefaultTimeoutSeconds),
              QStringLiteral("SECONDS")),
      json(QStringLiteral("json"), QStringLiteral("One JSON object per line per step instead of text.")),
      keepGoing(QStringLiteral("keep-going"),
                QStringLiteral("Run the remaining steps after one fails (while connected).")),
      noLogoff(
          QStringLiteral("no-logoff"),
          QStringLiteral("Do not log off after a failed step (a failed run that logged on logs off before it ends).")),
      dryRun(QStringLiteral("dry-run"), QStringLiteral("Run the checks and print the requests, connecting nowhere.")),
      quiet({QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("Print nothing for steps that succeed.")),
      verbose(
          {QStringLiteral("v"), QStringLiteral("verbose")},
          QStringLiteral("Also print every message sent and received in hex on standard error (the password masked).")),
      capture(QStringLiteral("capture"),
              QStringLiteral("Write the run's traffic to FILE as a pcap capture (as the console's --capture); with "
                             "--plan, {device} in FILE is the device's name."),
              QStringLiteral("FILE")),
      plan(QStringLiteral("plan"),
           QStringLiteral("Run the JSON plan in FILE: the steps for several devices, each on its own connection (no "
                          "STEP words then)."),
           QStringLiteral("FILE")),
      jobs(QStringLiteral("jobs"),
           QStringLiteral("With --plan, run up to N devices at once (default %1).").arg(kDefaultJobs),
           QStringLiteral("N")) {}

// The settings file, as the window loads it (a missing key gives the row's
// default, values lose their surrounding spaces), then the password from
// the environment or its file, --set, --host and --port. The usage error,
// or empty.
QString ReadFields(const QCommandLineParser& parser, const CliOptions& o, const QString& defaultSettingsPath,
                   RunOptions& run, QString& warnings) {
  run.settingsPath = parser.isSet(o.settings) ? parser.value(o.settings) : defaultSettingsPath;
  if (parser.isSet(o.settings)) {
    const QFileInfo file(run.settingsPath);
    if (!file.isFile() || !file.isReadable()) {
      return QStringLiteral("cannot read the settings file '%1'.").arg(run.settingsPath);
    }
  }
  for (const SettingsRow& row : kSettingsRows) {
    const QString stored = ReadIni(run.settingsPath, QString::fromLatin1(row.setting.section), QString::fromLatin1(row.setting.key), QString::fromLatin1(row.setting.defaultValue));
    run.settings.*row.value = TrimSpaces(stored.toStdU16String());
  }

  // The password off the command line, where `ps` would show it to anyone:
  // the environment, then a file only its owner should read.
  if (const QByteArray fromEnvironment = qgetenv(kPasswordVariable); !fromEnvironment.isNull()) {
    run.settings.password = QString::fromUtf8(fromEnvironment).toStdU16String();
  }
  if (parser.isSet(o.passwordFile)) {
    const QString path = parser.value(o.passwordFile);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
      return QStringLiteral("cannot read the password file '%1'.").arg(path);
    }
    QByteArray line = file.readLine(kMaxPasswordFileLine);
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    run.settings.password = QString::fromUtf8(line).toStdU16String();
    if (QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
      warnings += QStringLiteral(
                      "%1: warning: the password file '%2' can be read by other users; "
                      "make it readable by its owner only (chmod 600).\n")
                      .arg(QLatin1String(kProgram), path);
    }
  }

  // --set: as typed into the field, so not trimmed.
  if (const QString error = ApplySets(parser.values(o.set), run.settings, &warnings); !error.isEmpty()) return error;
  if (parser.isSet(o.host)) run.settings.ip = parser.value(o.host).toStdU16String();
  if (parser.isSet(o.port)) run.settings.tcpPort = parser.value(o.port).toStdU16String();
  return {};
}

// The switches that shape a run; the usage error, or empty.
QString ReadSwitches(const QCommandLineParser& parser, const CliOptions& o, RunOptions& run) {
  run.json = parser.isSet(o.json);
  run.keepGoing = parser.isSet(o.keepGoing);
  run.noLogoff = parser.isSet(o.noLogoff);
  run.dryRun = parser.isSet(o.dryRun);
  run.quiet = parser.isSet(o.quiet);
  run.verbose = parser.isSet(o.verbose);
  run.capturePath = parser.value(o.capture);
  if (run.quiet && run.verbose) return QStringLiteral("--quiet and --verbose exclude each other.");
  if (parser.isSet(o.timeout)) {
    bool ok = false;
    run.timeoutSeconds = parser.value(o.timeout).toDouble(&ok);
    if (!ok || !std::isfinite(run.timeoutSeconds) || run.timeoutSeconds <= 0 || run.timeoutSeconds > 86400) {
      return QStringLiteral("--timeout needs a number of seconds above 0 (at most 86400), not '%1'.")
          .arg(parser.value(o.timeout));
    }
  }
  return {};
}

// --plan FILE [--jobs N]: the devices and how many at once; the usage error,
// or empty.
QString ReadPlanOptions(const QCommandLineParser& parser, const CliOptions& o, const RunOptions& run,
                        ParsedCommandLine& parsed) {
  if (!parser.positionalArguments().isEmpty()) {
    return QStringLiteral("--plan takes its steps from the plan, not from the command line.");
  }
  int jobCount = kDefaultJobs;
  if (parser.isSet(o.jobs)) {
    bool ok = false;
    jobCount = parser.value(o.jobs).toInt(&ok);
    if (!ok || jobCount < 1 || jobCount > kMaxJobs) {
      return QStringLiteral("--jobs needs a number from 1 to %1, not '%2'.").arg(kMaxJobs).arg(parser.value(o.jobs));
    }
  }
  QString error;
  std::vector<PlanDevice> devices = ReadPlan(parser.value(o.plan), run, error);
  if (!error.isEmpty()) return error;
  parsed.plan = std::move(devices);
  parsed.jobs = jobCount;
  return {};
}

}  // namespace

ParsedCommandLine ParseCommandLine(const QStringList& arguments, const QString& defaultSettingsPath) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Runs the Vorlane console's workflow against a DUV device from the command line:\n"
      "the window's checks, requests and reply handling, one step per button."));
  const CliOptions o;
  for (const QCommandLineOption* option :
       {&o.help, &o.version, &o.host, &o.port, &o.settings, &o.set, &o.passwordFile, &o.timeout, &o.json,
        &o.keepGoing, &o.noLogoff, &o.dryRun, &o.quiet, &o.verbose, &o.capture, &o.plan, &o.jobs}) {
    parser.addOption(*option);
  }
  parser.addPositionalArgument(QStringLiteral("STEP"), QStringLiteral("The steps to run, in order (below)."),
                               QStringLiteral("STEP..."));

  ParsedCommandLine parsed;
  auto usageError = [&](const QString& text) {
    parsed.errors = QStringLiteral("%1: %2\nSee --help for the options and steps.\n").arg(QLatin1String(kProgram), text);
    parsed.exitStatus = kExitUsage;
    return parsed;
  };

  if (!parser.parse(arguments)) return usageError(parser.errorText());
  if (parser.isSet(o.help)) {
    const QString qtHelp = parser.helpText();
    parsed.output = QLatin1String(kUsageLine) + qtHelp.sliced(qtHelp.indexOf(QLatin1Char('\n')) + 1) + StepsHelp(defaultSettingsPath);
    parsed.exitStatus = kExitOk;
    return parsed;
  }
  if (parser.isSet(o.version)) {
    parsed.output = QStringLiteral("%1 %2\n").arg(QLatin1String(kProgram), QStringLiteral(VORLANE_VERSION_TEXT));
    parsed.exitStatus = kExitOk;
    return parsed;
  }

  RunOptions run;
  if (const QString error = ReadSwitches(parser, o, run); !error.isEmpty()) return usageError(error);
  if (const QString error = ReadFields(parser, o, defaultSettingsPath, run, parsed.warnings); !error.isEmpty()) {
    return usageError(error);
  }
  if (parser.isSet(o.plan)) {
    if (const QString error = ReadPlanOptions(parser, o, run, parsed); !error.isEmpty()) return usageError(error);
    return parsed;
  }
  if (parser.isSet(o.jobs)) return usageError(QStringLiteral("--jobs needs --plan."));

  const ParsedSteps steps = ParseSteps(parser.positionalArguments());
  if (!steps.error.isEmpty()) return usageError(steps.error);
  run.steps = steps.steps;
  if (const QString error = Address(run); !error.isEmpty()) return usageError(error);
  if (run.capturePath.contains(QLatin1String(kDeviceMark))) {
    return usageError(QStringLiteral("%1 in --capture names a device of a --plan.").arg(QLatin1String(kDeviceMark)));
  }

  parsed.run = std::move(run);
  return parsed;
}

namespace {

// A plan's step words: strings, or whole numbers for the arguments.
std::optional<QStringList> Words(const QJsonValue& value) {
  if (!value.isArray()) return std::nullopt;
  QStringList words;
  for (const QJsonValue& word : value.toArray()) {
    if (word.isString()) {
      words.append(word.toString());
    } else if (word.isDouble() && word.toDouble() == std::floor(word.toDouble()) && word.toDouble() >= 0 &&
               word.toDouble() <= 4294967295.0) {
      words.append(QString::number(static_cast<qint64>(word.toDouble())));
    } else {
      return std::nullopt;
    }
  }
  return words;
}

// One device of a plan over the command line's options: its fields, its
// address and its steps (its own, else the plan's). What is wrong with it,
// to follow the plan's name, or empty.
QString ReadPlanDevice(const QJsonObject& entry, const std::optional<QStringList>& planSteps, PlanDevice& device) {
  RunOptions& run = device.run;
  if (entry.contains(QStringLiteral("set"))) {
    if (!entry.value(QStringLiteral("set")).isObject()) {
      return QStringLiteral(": \"set\" of '%1' is not an object.").arg(device.name);
    }
    QStringList assignments;
    const QJsonObject sets = entry.value(QStringLiteral("set")).toObject();
    for (auto it = sets.begin(); it != sets.end(); ++it) {
      const QString value = it.value().isDouble() ? QString::number(it.value().toDouble(), 'g', 17) : it.value().toString();
      if (!it.value().isString() && !it.value().isDouble()) {
        return QStringLiteral(": \"set\" of '%1' gives '%2' no text.").arg(device.name, it.key());
      }
      assignments.append(it.key() + QLatin1Char('=') + value);
    }
    // The plan file is not the command line: no warning for its password.
    if (const QString why = ApplySets(assignments, run.settings, nullptr); !why.isEmpty()) {
      return QStringLiteral(": '%1': %2").arg(device.name, why);
    }
  }
  if (entry.contains(QStringLiteral("host"))) {
    if (!entry.value(QStringLiteral("host")).isString()) return QStringLiteral(": \"host\" of '%1' is not text.").arg(device.name);
    run.settings.ip = entry.value(QStringLiteral("host")).toString().toStdU16String();
  }
  if (entry.contains(QStringLiteral("port"))) {
    const QJsonValue port = entry.value(QStringLiteral("port"));
    run.settings.tcpPort = (port.isDouble() ? QString::number(port.toDouble(), 'g', 17) : port.toString()).toStdU16String();
  }
  if (const QString why = Address(run); !why.isEmpty()) return QStringLiteral(": '%1': %2").arg(device.name, why);

  std::optional<QStringList> words = planSteps;
  if (entry.contains(QStringLiteral("steps"))) {
    words = Words(entry.value(QStringLiteral("steps")));
    if (!words) return QStringLiteral(": \"steps\" of '%1' are not a list of words.").arg(device.name);
  }
  if (!words) return QStringLiteral(": '%1' has no steps, and the plan none for it.").arg(device.name);
  const ParsedSteps steps = ParseSteps(*words);
  if (!steps.error.isEmpty()) return QStringLiteral(": '%1': %2").arg(device.name, steps.error);
  run.steps = steps.steps;
  run.capturePath.replace(QLatin1String(kDeviceMark), device.name);
  return {};
}

}  // namespace

std::vector<PlanDevice> ReadPlan(const QString& path, const RunOptions& base, QString& error) {
  auto failed = [&](const QString& why) {
    error = QStringLiteral("the plan '%1'%2").arg(path, why);
    return std::vector<PlanDevice>{};
  };
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("cannot read the plan '%1'.").arg(path);
    return {};
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    return failed(QStringLiteral(" is not JSON: %1 (at byte %2).").arg(parseError.errorString()).arg(parseError.offset));
  }
  const QJsonObject plan = document.object();
  if (!document.isObject() || !plan.value(QStringLiteral("devices")).isArray() ||
      plan.value(QStringLiteral("devices")).toArray().isEmpty()) {
    return failed(QStringLiteral(" needs an object with a list of \"devices\"."));
  }
  std::optional<QStringList> planSteps;
  if (plan.contains(QStringLiteral("steps"))) {
    planSteps = Words(plan.value(QStringLiteral("steps")));
    if (!planSteps) return failed(QStringLiteral(" has \"steps\" that are not a list of words."));
  }

  std::vector<PlanDevice> devices;
  QSet<QString> names;
  const QJsonArray list = plan.value(QStringLiteral("devices")).toArray();
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QJsonObject entry = list.at(i).toObject();
    const QString name = entry.value(QStringLiteral("name")).toString();
    const QString which = QStringLiteral("device %1").arg(i + 1);
    // The name may become part of a file name ({device} in --capture).
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
      return failed(QStringLiteral(": %1 needs a \"name\" (text without '/').").arg(which));
    }
    if (names.contains(name)) return failed(QStringLiteral(": the name '%1' is given twice.").arg(name));
    names.insert(name);

    PlanDevice device{.name = name, .run = base};
    if (const QString why = ReadPlanDevice(entry, planSteps, device); !why.isEmpty()) return failed(why);
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace vorlane::cli
