/*
 * Turns vorlanectl's arguments into one of three results: a finished reply (help, version, or a
 * usage error with its exit status), the options of one run, or a plan of devices.
 * ParseCommandLine reads the switches first, then the fields: the settings file, then the password
 * from the environment or a file, then --set, --host and --port. With --plan, ReadPlan gives each
 * device a copy of those run options and applies the device's own overrides and steps. Without it,
 * the positional words become the steps and Address checks the device address. Every check returns
 * error text, which one lambda wraps with the program name and the usage exit status.
 */
#include "command_line.h"

#include <cmath>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>

#include "commands.h"
#include "exit_status.h"
#include "plan_schema.h"
#include "printable.h"
#include "settings/settings_file.h"

#ifndef VORLANE_VERSION_TEXT
#error "VORLANE_VERSION_TEXT must come from the build (the project version)"
#endif

namespace vorlane::cli {

namespace {

constexpr auto kProgram = "vorlanectl";

// Linear search that ignores case in both parts, so "ip.ip_address" finds the IP.IP_Address row.
// Returns the first matching row, or nullptr.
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
      // The error lists every known field as SECTION.KEY, in table order.
      for (const SettingsRow& known : kSettingsRows) names.append(QString::fromLatin1(known.setting.section) + '.' + QString::fromLatin1(known.setting.key));
      return QStringLiteral("--set: no field '%1'; the fields are %2.")
          .arg(assignment.first(equals), names.join(QStringLiteral(", ")));
    }
    // The password row is identified by its member pointer, so any spelling of its section and key
    // triggers the warning. A null warnings pointer silences it.
    if (warnings != nullptr && row->value == &SettingsValues::password) {
      *warnings += QStringLiteral(
                       "%1: warning: a password given with --set can be read by other users of this machine "
                       "(ps shows the command line); use %2 or --password-file.\n")
                       .arg(QLatin1String(kProgram), QLatin1String(kPasswordVariable));
    }
    // The value is everything after the first '=', so it may hold '=' itself or be empty. A later
    // assignment to the same field overrides an earlier one.
    values.*row->value = assignment.sliced(equals + 1).toStdU16String();
  }
  return {};
}

// The device's address, read as the window reads txtIP and txtPort when it
// connects; the error text when there is none.
QString Address(RunOptions& run) {
  // The settings hold text. The host is that text after TrimSpaces, and the port must be a number.
  run.host = QString::fromStdU16String(TrimSpaces(run.settings.ip));
  if (run.host.isEmpty()) return QStringLiteral("no device address (IP.IP_Address or --host).");
  const double portNumber = RoundHalfEven(NumericValue(run.settings.tcpPort));
  // The test is negated so that a NaN from NumericValue fails too, because both comparisons are
  // false for NaN.
  if (!(portNumber >= 1 && portNumber <= 65535)) {
    return QStringLiteral("no device TCP port from 1 to 65535 in '%1' (IP.TCP_Port or --port).")
        .arg(QString::fromStdU16String(run.settings.tcpPort));
  }
  // The range check above keeps this cast within quint16.
  run.port = static_cast<quint16>(portNumber);
  return {};
}

// The options, from the command table (commands.h). Help is built there
// rather than with addHelpOption(), which would also offer --help-all for
// Qt's own options, which this program does not take.
QCommandLineOption Option(std::string_view longName) {
  // longName must name a row of RunOptionRows(), because the row is dereferenced without a null
  // check. A row with an empty value name becomes a flag that takes no value.
  const CliOption* row = FindOption(RunOptionRows(), longName);
  QStringList names;
  if (!row->shortName.empty()) names.append(QString::fromLatin1(row->shortName.data(), qsizetype(row->shortName.size())));
  names.append(QString::fromLatin1(row->longName.data(), qsizetype(row->longName.size())));
  return QCommandLineOption(names, row->help, QString::fromLatin1(row->valueName.data(), qsizetype(row->valueName.size())));
}

// Each member is its own QCommandLineOption built from the table. QCommandLineParser::isSet
// matches by name, so these work against the copies that ParseCommandLine adds to the parser.
struct CliOptions {
  QCommandLineOption help = Option("help");
  QCommandLineOption version = Option("version");
  QCommandLineOption host = Option("host");
  QCommandLineOption port = Option("port");
  QCommandLineOption settings = Option("settings");
  QCommandLineOption set = Option("set");
  QCommandLineOption passwordFile = Option("password-file");
  QCommandLineOption timeout = Option("timeout");
  QCommandLineOption json = Option("json");
  QCommandLineOption keepGoing = Option("keep-going");
  QCommandLineOption noLogoff = Option("no-logoff");
  QCommandLineOption dryRun = Option("dry-run");
  QCommandLineOption quiet = Option("quiet");
  QCommandLineOption verbose = Option("verbose");
  QCommandLineOption capture = Option("capture");
  QCommandLineOption plan = Option("plan");
  QCommandLineOption jobs = Option("jobs");
};

// The settings file, as the window loads it (a missing key gives the row's
// default, values lose their surrounding spaces), then the password from
// the environment or its file, --set, --host and --port. The usage error,
// or empty.
QString ReadFields(const QCommandLineParser& parser, const CliOptions& o, const QString& defaultSettingsPath,
                   RunOptions& run, QString& warnings) {
  // Only an explicit --settings file is checked here. The default path may be missing, and then
  // ReadIni gives each row's default.
  run.settingsPath = parser.isSet(o.settings) ? parser.value(o.settings) : defaultSettingsPath;
  if (parser.isSet(o.settings)) {
    const QFileInfo file(run.settingsPath);
    if (!file.isFile() || !file.isReadable()) {
      return QStringLiteral("cannot read the settings file '%1'.").arg(run.settingsPath);
    }
  }
  // Every row is read once, so a value that is missing from the file is never left unset.
  for (const SettingsRow& row : kSettingsRows) {
    const QString stored = ReadIni(run.settingsPath, QString::fromLatin1(row.setting.section), QString::fromLatin1(row.setting.key), QString::fromLatin1(row.setting.defaultValue));
    run.settings.*row.value = TrimSpaces(stored.toStdU16String());
  }

  // The password off the command line, where `ps` would show it to anyone:
  // the environment, then a file only its owner should read.
  if (const QByteArray fromEnvironment = qgetenv(kPasswordVariable); !fromEnvironment.isNull()) {
    // isNull asks only whether the variable is set. A VORLANE_PASSWORD set to the empty string
    // still replaces the file's password with an empty one.
    run.settings.password = QString::fromUtf8(fromEnvironment).toStdU16String();
  }
  // Read after the environment, so the file's password wins over it. A later --set Login.PW wins
  // over both.
  if (parser.isSet(o.passwordFile)) {
    const QString path = parser.value(o.passwordFile);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
      return QStringLiteral("cannot read the password file '%1'.").arg(path);
    }
    // Only the first line counts. The loop strips every trailing CR and LF, so "secret\r\n" gives
    // "secret".
    QByteArray line = file.readLine(kMaxPasswordFileLine);
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    run.settings.password = QString::fromUtf8(line).toStdU16String();
    // Checked after the password is taken. Group or other read permission gives a warning, not a
    // usage error.
    if (QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
      warnings += QStringLiteral(
                      "%1: warning: the password file '%2' can be read by other users; "
                      "make it readable by its owner only (chmod 600).\n")
                      .arg(QLatin1String(kProgram), path);
    }
  }

  // --set: as typed into the field, so not trimmed.
  if (const QString error = ApplySets(parser.values(o.set), run.settings, &warnings); !error.isEmpty()) return error;
  // Host and port come last, so they beat any --set of the same IP fields. They are stored as
  // typed, and Address trims the host later.
  if (parser.isSet(o.host)) run.settings.ip = parser.value(o.host).toStdU16String();
  if (parser.isSet(o.port)) run.settings.tcpPort = parser.value(o.port).toStdU16String();
  return {};
}

// The switches that shape a run; the usage error, or empty.
QString ReadSwitches(const QCommandLineParser& parser, const CliOptions& o, RunOptions& run) {
  // Switches are read before the fields, so a switch error is reported ahead of any settings-file
  // or password-file problem.
  run.json = parser.isSet(o.json);
  run.keepGoing = parser.isSet(o.keepGoing);
  run.noLogoff = parser.isSet(o.noLogoff);
  run.dryRun = parser.isSet(o.dryRun);
  run.quiet = parser.isSet(o.quiet);
  run.verbose = parser.isSet(o.verbose);
  // Empty when --capture is not given.
  run.capturePath = parser.value(o.capture);
  if (run.quiet && run.verbose) return QStringLiteral("--quiet and --verbose exclude each other.");
  if (parser.isSet(o.timeout)) {
    bool ok = false;
    run.timeoutSeconds = parser.value(o.timeout).toDouble(&ok);
    // The range is 0 < t ≤ 86400. isfinite is needed because "nan" parses with ok set, and a NaN
    // would pass both comparisons.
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
  // With --plan, steps come only from the plan file, so any STEP words are a usage error.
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
  // Devices run on threads at once: one file for all of them would be
  // truncated and written by each, its records lost.
  if (!run.capturePath.isEmpty() && !run.capturePath.contains(QLatin1String(kDeviceMark))) {
    return QStringLiteral("--capture with --plan needs %1 in FILE, one file per device.").arg(QLatin1String(kDeviceMark));
  }
  QString error;
  // run is the base that every device copies. A non-empty error means the devices are empty and
  // nothing is stored in parsed.
  std::vector<PlanDevice> devices = ReadPlan(parser.value(o.plan), run, error);
  if (!error.isEmpty()) return error;
  parsed.plan = std::move(devices);
  parsed.jobs = jobCount;
  return {};
}

}  // namespace

// Exactly one outcome is set: exitStatus (help, version or an error), run, or a non-empty plan.
ParsedCommandLine ParseCommandLine(const QStringList& arguments, const QString& defaultSettingsPath) {
  QCommandLineParser parser;
  const CliOptions o;
  // Every row of the table, whether this parser reads it by a member of
  // CliOptions or not: an option --help names is never an unknown one.
  for (const CliOption& row : RunOptionRows()) parser.addOption(Option(row.longName));

  ParsedCommandLine parsed;
  // Returns a copy of parsed with the error text and usage status set. Warnings gathered so far
  // stay in it.
  auto usageError = [&](const QString& text) {
    parsed.errors = QStringLiteral("%1: %2\nSee --help for the options and steps.\n").arg(QLatin1String(kProgram), text);
    parsed.exitStatus = kExitUsage;
    return parsed;
  };

  // Fails for an unknown option or an option missing its value.
  if (!parser.parse(arguments)) return usageError(parser.errorText());
  // Help and version are handled before any other check, so they succeed even alongside options
  // that would be usage errors.
  if (parser.isSet(o.help)) {
    parsed.output = HelpText(defaultSettingsPath);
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
  // In plan mode, parsed.run stays unset. The address and steps are checked per device in
  // ReadPlanDevice instead.
  if (parser.isSet(o.plan)) {
    if (const QString error = ReadPlanOptions(parser, o, run, parsed); !error.isEmpty()) return usageError(error);
    return parsed;
  }
  // Reached only without --plan, where a job count has no meaning.
  if (parser.isSet(o.jobs)) return usageError(QStringLiteral("--jobs needs --plan."));

  const ParsedSteps steps = ParseSteps(parser.positionalArguments());
  if (!steps.error.isEmpty()) return usageError(steps.error);
  run.steps = steps.steps;
  if (const QString error = Address(run); !error.isEmpty()) return usageError(error);
  // {device} is replaced only per plan device, so in a single run it would stay in the file name
  // literally.
  if (run.capturePath.contains(QLatin1String(kDeviceMark))) {
    return usageError(QStringLiteral("%1 in --capture names a device of a --plan.").arg(QLatin1String(kDeviceMark)));
  }

  parsed.run = std::move(run);
  return parsed;
}

namespace {

// The keys the schema names: of the plan, and of one device.
struct PlanKeys {
  QStringList plan;
  QStringList device;
};

// The embedded schema is parsed once, on first use, into a function-local static. Only the
// top-level "properties" keys and those of $defs.device.properties are taken. Schema text that is
// not an object gives empty lists, and then every key is unknown.
const PlanKeys& KeysOfTheSchema() {
  static const PlanKeys keys = [] {
    const QJsonObject schema = QJsonDocument::fromJson(QByteArray(kPlanSchema)).object();
    return PlanKeys{
        .plan = schema.value(QStringLiteral("properties")).toObject().keys(),
        .device = schema.value(QStringLiteral("$defs")).toObject().value(QStringLiteral("device")).toObject()
                      .value(QStringLiteral("properties")).toObject().keys()};
  }();
  return keys;
}

// The first key of `object` that is not one of `known`, or empty.
QString UnknownKey(const QJsonObject& object, const QStringList& known) {
  // QJsonObject::keys() is sorted, so "first" means alphabetically first.
  for (const QString& key : object.keys()) {
    if (!known.contains(key)) return key;
  }
  return {};
}

// A plan's step words: strings, or whole numbers for the arguments.
std::optional<QStringList> Words(const QJsonValue& value) {
  // A non-array gives nullopt. An empty array gives an empty list.
  if (!value.isArray()) return std::nullopt;
  QStringList words;
  for (const QJsonValue& word : value.toArray()) {
    // A number must be whole and between 0 and 4294967295: 3 or 3.0 gives "3", while 2.5, -1, true
    // and null end the list as invalid.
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
  // device.run starts as a copy of the command line's base, so a device changes only what its
  // entry names.
  RunOptions& run = device.run;
  if (entry.contains(QStringLiteral("set"))) {
    if (!entry.value(QStringLiteral("set")).isObject()) {
      return QStringLiteral(": \"set\" of '%1' is not an object.").arg(device.name);
    }
    QStringList assignments;
    const QJsonObject sets = entry.value(QStringLiteral("set")).toObject();
    for (auto it = sets.begin(); it != sets.end(); ++it) {
      // The value is formatted before the type check but used only after it. A number is written
      // with 17 significant digits: 2 gives "2" and 0.1 gives "0.10000000000000001".
      const QString value = it.value().isDouble() ? QString::number(it.value().toDouble(), 'g', 17) : it.value().toString();
      if (!it.value().isString() && !it.value().isDouble()) {
        return QStringLiteral(": \"set\" of '%1' gives '%2' no text.").arg(device.name, it.key());
      }
      // The keys of "set" are SECTION.KEY, so each entry becomes an assignment in the same form
      // --set takes.
      assignments.append(it.key() + QLatin1Char('=') + value);
    }
    // The plan file is not the command line: no warning for its password.
    if (const QString why = ApplySets(assignments, run.settings, nullptr); !why.isEmpty()) {
      return QStringLiteral(": '%1': %2").arg(device.name, why);
    }
  }
  if (entry.contains(QStringLiteral("host"))) {
    if (!entry.value(QStringLiteral("host")).isString()) return QStringLiteral(": \"host\" of '%1' is not text.").arg(device.name);
    // The plan's host replaces the field as text. Address trims it below.
    run.settings.ip = entry.value(QStringLiteral("host")).toString().toStdU16String();
  }
  if (entry.contains(QStringLiteral("port"))) {
    const QJsonValue port = entry.value(QStringLiteral("port"));
    if (!port.isDouble() && !port.isString()) return QStringLiteral(": \"port\" of '%1' is not a number.").arg(device.name);
    // A number is written as in "set", so 502 becomes "502". Address then applies the same checks
    // as the command line.
    run.settings.tcpPort = (port.isDouble() ? QString::number(port.toDouble(), 'g', 17) : port.toString()).toStdU16String();
  }
  // Called after "set", "host" and "port", so all of the device's overrides count. Messages start
  // with ": " to follow "the plan 'path'".
  if (const QString why = Address(run); !why.isEmpty()) return QStringLiteral(": '%1': %2").arg(device.name, why);

  // A device's own "steps" replace the plan's. Invalid own steps are an error even when the plan
  // has valid ones.
  std::optional<QStringList> words = planSteps;
  if (entry.contains(QStringLiteral("steps"))) {
    words = Words(entry.value(QStringLiteral("steps")));
    if (!words) return QStringLiteral(": \"steps\" of '%1' are not a list of words.").arg(device.name);
  }
  if (!words) return QStringLiteral(": '%1' has no steps, and the plan none for it.").arg(device.name);
  const ParsedSteps steps = ParseSteps(*words);
  if (!steps.error.isEmpty()) return QStringLiteral(": '%1': %2").arg(device.name, steps.error);
  run.steps = steps.steps;
  // Replaces every {device} in the copied capture path with this device's name.
  run.capturePath.replace(QLatin1String(kDeviceMark), device.name);
  return {};
}

}  // namespace

// Stops at the first problem: the error text is set and the result is empty. Devices keep the
// order of the file.
std::vector<PlanDevice> ReadPlan(const QString& path, const RunOptions& base, QString& error) {
  auto failed = [&](const QString& why) {
    error = QStringLiteral("the plan '%1'%2").arg(path, why);
    return std::vector<PlanDevice>{};
  };
  // "-": the plan comes on standard input.
  QFile file;
  // "-" reads standard input. Otherwise isFile excludes directories and missing paths, and the
  // comma expression sets the name before opening.
  const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                 : QFileInfo(path).isFile() && (file.setFileName(path), file.open(QIODevice::ReadOnly));
  if (!opened) {
    // The open failure has its own wording, so it does not go through failed().
    error = QStringLiteral("cannot read the plan '%1'.").arg(path);
    return {};
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    // The offset is a byte position in the input.
    return failed(QStringLiteral(" is not JSON: %1 (at byte %2).").arg(parseError.errorString()).arg(parseError.offset));
  }
  const QJsonObject plan = document.object();
  const PlanKeys& keys = KeysOfTheSchema();
  // For a non-object document, plan is an empty object. The guard keeps this check from firing
  // then, so the shape error below reports it instead.
  if (const QString key = UnknownKey(plan, keys.plan); document.isObject() && !key.isEmpty()) {
    return failed(QStringLiteral(" has an unknown key '%1' (the keys are %2).")
                      .arg(Escaped(key), keys.plan.join(QStringLiteral(", "))));
  }
  // The document must be an object whose "devices" is a non-empty array.
  if (!document.isObject() || !plan.value(QStringLiteral("devices")).isArray() ||
      plan.value(QStringLiteral("devices")).toArray().isEmpty()) {
    return failed(QStringLiteral(" needs an object with a list of \"devices\"."));
  }
  std::optional<QStringList> planSteps;
  // Plan-level steps are validated even if every device brings its own.
  if (plan.contains(QStringLiteral("steps"))) {
    planSteps = Words(plan.value(QStringLiteral("steps")));
    if (!planSteps) return failed(QStringLiteral(" has \"steps\" that are not a list of words."));
  }

  std::vector<PlanDevice> devices;
  QSet<QString> names;
  const QJsonArray list = plan.value(QStringLiteral("devices")).toArray();
  for (qsizetype i = 0; i < list.size(); ++i) {
    // Devices are counted from 1 in messages.
    const QString which = QStringLiteral("device %1").arg(i + 1);
    if (!list.at(i).isObject()) return failed(QStringLiteral(": %1 is not an object.").arg(which));
    const QJsonObject entry = list.at(i).toObject();
    // A missing or non-string name reads as empty and is rejected below.
    const QString name = entry.value(QStringLiteral("name")).toString();
    if (const QString key = UnknownKey(entry, keys.device); !key.isEmpty()) {
      return failed(QStringLiteral(": %1%2 has an unknown key '%3' (the keys are %4).")
                        .arg(which, name.isEmpty() ? QString() : QStringLiteral(" ('%1')").arg(Escaped(name)),
                             Escaped(key), keys.device.join(QStringLiteral(", "))));
    }
    // The name may become part of a file name ({device} in --capture).
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
      return failed(QStringLiteral(": %1 needs a \"name\" (text without '/').").arg(which));
    }
    // It starts every line of the device: a line break or a control
    // character in it would make lines no device printed.
    for (const char32_t c : name.toUcs4()) {
      if (!IsPrintable(c)) {
        return failed(QStringLiteral(": %1 needs a \"name\" of printable text, not '%2'.").arg(which, Escaped(name)));
      }
    }
    // Names are compared exactly, so "A" and "a" are two devices.
    if (names.contains(name)) return failed(QStringLiteral(": the name '%1' is given twice.").arg(name));
    names.insert(name);

    // Each device starts from its own copy of base.
    PlanDevice device{.name = name, .run = base};
    if (const QString why = ReadPlanDevice(entry, planSteps, device); !why.isEmpty()) return failed(why);
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace vorlane::cli
