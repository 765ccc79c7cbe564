#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace vorlane::app {

namespace {

constexpr auto kDescription =
    "Vorlane: operator console for commissioning a DUV device over GIOP 1.1.";

}  // namespace

ParsedCommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  // Built here rather than with addHelpOption(), which would also offer
  // --help-all for Qt's own options, which this console does not take.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  parser.addOption(help);
  parser.addOption(version);
  for (const OptionRow& row : kOptionRows) {
    parser.addOption(QCommandLineOption(QString::fromLatin1(row.name), QString::fromLatin1(row.description),
                                        row.valueName ? QString::fromLatin1(row.valueName) : QString()));
  }

  ParsedCommandLine parsed;
  auto usageError = [&](const QString& text) {
    parsed.errors = QStringLiteral("vorlane: %1\nSee --help for the options.\n").arg(text);
    parsed.exitStatus = kUsageExitStatus;
    return parsed;
  };

  if (!parser.parse(arguments)) return usageError(parser.errorText());
  if (parser.isSet(help)) {
    parsed.output = parser.helpText();
    parsed.exitStatus = 0;
    return parsed;
  }
  if (parser.isSet(version)) {
    parsed.output = QStringLiteral("vorlane %1\n").arg(QStringLiteral(VORLANE_VERSION_TEXT));
    parsed.exitStatus = 0;
    return parsed;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return usageError(QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
  }
  for (const OptionRow& row : kOptionRows) {
    const QString name = QString::fromLatin1(row.name);
    if (!parser.isSet(name)) continue;
    if (row.flag) parsed.options.*row.flag = true;
    if (row.value) {
      const QString value = parser.value(name);
      if (value.isEmpty()) return usageError(QStringLiteral("--%1 needs a non-empty %2.").arg(name, QString::fromLatin1(row.valueName)));
      parsed.options.*row.value = value;
    }
  }
  return parsed;
}

}  // namespace vorlane::app
