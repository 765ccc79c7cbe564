#include "command_line.h"

#include <cmath>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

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
    "                  [--timeout SECONDS] [--json] STEP...\n";

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString StepsHelp() {
  QString text = QStringLiteral("\nSteps (run in order over one connection, each waiting for its reply):\n");
  for (const StepRow& row : kStepRows) {
    QString word = Latin1(row.word);
    if (row.argument == StepArgument::Required) word += QStringLiteral(" N");
    if (row.argument == StepArgument::Optional) word += QStringLiteral(" [V]");
    text += QStringLiteral("  %1%2\n").arg(word, -16).arg(Latin1(row.description));
  }
  text += QStringLiteral(
      "\nThe fields come from the settings file (sections IP, Login, Input, Output, as the\n"
      "console writes them), then --set, then --host and --port. The password is never\n"
      "printed: requests are shown as the console's transmit pane shows them.\n"
      "\nExit status:\n"
      "  0  every step answered\n"
      "  2  usage error (options, steps, settings file)\n"
      "  3  connection failed or lost\n"
      "  4  a step refused by the console's checks\n"
      "  5  the device answered with an exception (or a reply the console reports)\n"
      "  6  the output service reply did not agree with the grid\n"
      "  7  no reply within the time-out\n");
  return text;
}

const SettingsRow* FindSetting(QStringView section, QStringView key) {
  for (const SettingsRow& row : kSettingsRows) {
    if (section.compare(Latin1(row.setting.section), Qt::CaseInsensitive) == 0 &&
        key.compare(Latin1(row.setting.key), Qt::CaseInsensitive) == 0) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const QStringList& arguments, const QString& defaultSettingsPath) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Runs the Vorlane console's workflow against a DUV device from the command line:\n"
      "the window's checks, requests and reply handling, one step per button."));
  // Built here rather than with addHelpOption(), which would also offer
  // --help-all for Qt's own options, which this program does not take.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Device address (instead of IP.IP_Address)."),
                                QStringLiteral("H"));
  const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Device TCP port (instead of IP.TCP_Port)."),
                                QStringLiteral("P"));
  const QCommandLineOption settings(
      QStringLiteral("settings"),
      QStringLiteral("Read the fields from FILE instead of the console's Vorlane.INI (%1).").arg(defaultSettingsPath),
      QStringLiteral("FILE"));
  const QCommandLineOption set(QStringLiteral("set"),
                               QStringLiteral("Use VALUE for one field, e.g. --set Output.Port=2 (repeatable)."),
                               QStringLiteral("SECTION.KEY=VALUE"));
  const QCommandLineOption timeout(
      QStringLiteral("timeout"),
      QStringLiteral("Wait at most SECONDS for each reply and for the connection (default %1).")
          .arg(kDefaultTimeoutSeconds),
      QStringLiteral("SECONDS"));
  const QCommandLineOption json(QStringLiteral("json"),
                                QStringLiteral("One JSON object per line per step instead of text."));
  for (const QCommandLineOption& option : {help, version, host, port, settings, set, timeout, json}) {
    parser.addOption(option);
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
  if (parser.isSet(help)) {
    const QString qtHelp = parser.helpText();
    parsed.output = QLatin1String(kUsageLine) + qtHelp.sliced(qtHelp.indexOf(QLatin1Char('\n')) + 1) + StepsHelp();
    parsed.exitStatus = kExitOk;
    return parsed;
  }
  if (parser.isSet(version)) {
    parsed.output = QStringLiteral("%1 %2\n").arg(QLatin1String(kProgram), QStringLiteral(VORLANE_VERSION_TEXT));
    parsed.exitStatus = kExitOk;
    return parsed;
  }

  RunOptions run;
  const ParsedSteps steps = ParseSteps(parser.positionalArguments());
  if (!steps.error.isEmpty()) return usageError(steps.error);
  run.steps = steps.steps;
  run.json = parser.isSet(json);

  if (parser.isSet(timeout)) {
    bool ok = false;
    run.timeoutSeconds = parser.value(timeout).toDouble(&ok);
    if (!ok || !std::isfinite(run.timeoutSeconds) || run.timeoutSeconds <= 0 || run.timeoutSeconds > 86400) {
      return usageError(QStringLiteral("--timeout needs a number of seconds above 0 (at most 86400), not '%1'.")
                            .arg(parser.value(timeout)));
    }
  }

  // The settings file, as the window loads it: a missing key gives the
  // row's default, values lose their surrounding spaces.
  run.settingsPath = parser.isSet(settings) ? parser.value(settings) : defaultSettingsPath;
  if (parser.isSet(settings)) {
    const QFileInfo file(run.settingsPath);
    if (!file.isFile() || !file.isReadable()) {
      return usageError(QStringLiteral("cannot read the settings file '%1'.").arg(run.settingsPath));
    }
  }
  for (const SettingsRow& row : kSettingsRows) {
    const QString stored = ReadIni(run.settingsPath, Latin1(row.setting.section), Latin1(row.setting.key), Latin1(row.setting.defaultValue));
    run.settings.*row.value = TrimSpaces(stored.toStdU16String());
  }

  // --set: as typed into the field, so not trimmed.
  for (const QString& assignment : parser.values(set)) {
    const qsizetype dot = assignment.indexOf(QLatin1Char('.'));
    const qsizetype equals = assignment.indexOf(QLatin1Char('='));
    if (dot <= 0 || equals <= dot + 1) {
      return usageError(QStringLiteral("--set needs SECTION.KEY=VALUE, not '%1'.").arg(assignment));
    }
    const SettingsRow* row =
        FindSetting(QStringView(assignment).first(dot), QStringView(assignment).sliced(dot + 1, equals - dot - 1));
    if (!row) {
      QStringList names;
      for (const SettingsRow& known : kSettingsRows) names.append(Latin1(known.setting.section) + '.' + Latin1(known.setting.key));
      return usageError(QStringLiteral("--set: no field '%1'; the fields are %2.")
                            .arg(assignment.first(equals), names.join(QStringLiteral(", "))));
    }
    run.settings.*row->value = assignment.sliced(equals + 1).toStdU16String();
  }
  if (parser.isSet(host)) run.settings.ip = parser.value(host).toStdU16String();
  if (parser.isSet(port)) run.settings.tcpPort = parser.value(port).toStdU16String();

  // Read as the window reads txtIP and txtPort when it connects.
  run.host = QString::fromStdU16String(TrimSpaces(run.settings.ip));
  if (run.host.isEmpty()) return usageError(QStringLiteral("no device address (IP.IP_Address or --host)."));
  const double portNumber = RoundHalfEven(NumericValue(run.settings.tcpPort));
  if (!(portNumber >= 1 && portNumber <= 65535)) {
    return usageError(QStringLiteral("no device TCP port from 1 to 65535 in '%1' (IP.TCP_Port or --port).")
                          .arg(QString::fromStdU16String(run.settings.tcpPort)));
  }
  run.port = static_cast<quint16>(portNumber);

  parsed.run = std::move(run);
  return parsed;
}

}  // namespace vorlane::cli
