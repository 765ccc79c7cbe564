/*
 * Reads the command line in two steps. SplitQtOptions sets Qt's own options and their values,
 * matched against kQtOptionRows, apart from the rest. ParseCommandLine reads that rest with a
 * QCommandLineParser built from kOptionRows: it answers help and version first, then copies each
 * given option into ConsoleOptions through the row's member pointer, then checks the rules between
 * options. A set exitStatus in its result means the program ends there.
 */
#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace vorlane::app {

namespace {

constexpr auto kDescription =
    "Vorlane: operator console for commissioning a DUV device over GIOP 1.1.";

// Qt's own options, as QGuiApplication and QApplication read them: a value
// follows as the next argument, or after '=' where Qt takes that form too.
struct QtOptionRow {
  const char* name;
  bool takesValue;
  // Only rows with this set match "-name=value"; the others need the exact name.
  bool equalsForm = false;  // -name=value
};
constexpr QtOptionRow kQtOptionRows[] = {
    {"style", true, true},        {"stylesheet", true, true}, {"platform", true},
    {"platformpluginpath", true}, {"platformtheme", true},    {"plugin", true},
    {"qwindowgeometry", true},    {"geometry", true},         {"qwindowtitle", true},
    {"title", true},              {"qwindowicon", true},      {"icon", true},
    {"session", true},            {"display", true},          {"name", true},
    {"qmljsdebugger", false, true}, {"dialogs", false, true}, {"fontengine", false, true},
    {"reverse", false},           {"widgetcount", false},     {"nograb", false},
    {"dograb", false},            {"testability", false},
};

}  // namespace

SplitArguments SplitQtOptions(const QStringList& arguments) {
  SplitArguments split;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    // The terminator and everything after it go to rest, so the parser sees "--" too.
    if (argument == QLatin1String("--")) {  // no options after it
      split.rest << arguments.mid(i);
      break;
    }
    // The program name stays first in rest even if it starts with '-'.
    if (i == 0) {
      split.rest << argument;
      continue;
    }
    // Qt reads "-name" and "--name" alike.
    QStringView option(argument);
    if (!option.startsWith(u'-')) {
      split.rest << argument;
      continue;
    }
    // "--style" and "-style" both become "style" for the match.
    option = option.sliced(option.startsWith(u"--") ? 2 : 1);
    const QtOptionRow* found = nullptr;
    bool withEquals = false;
    for (const QtOptionRow& row : kQtOptionRows) {
      const QLatin1String name(row.name);
      if (option == name) {
        found = &row;
      } else if (row.equalsForm && option.startsWith(name) && option.sliced(name.size()).startsWith(u'=')) {
        found = &row;
        withEquals = true;
      }
      if (found) break;
    }
    if (!found) {
      split.rest << argument;
      continue;
    }
    split.qtOptions << argument;
    // "-platform offscreen" sends both words to qtOptions; a value option that comes last goes
    // alone.
    if (found->takesValue && !withEquals && i + 1 < arguments.size()) split.qtOptions << arguments.at(++i);
  }
  return split;
}

ParsedCommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  // Built from the table rather than with addHelpOption(), which would also
  // offer --help-all for Qt's own options, which this console does not take.
  for (const OptionRow& row : kOptionRows) {
    QStringList names;
    if (row.shortName) names << QString::fromLatin1(row.shortName);
    names << QString::fromLatin1(row.name);
    parser.addOption(QCommandLineOption(names, QString::fromLatin1(row.description),
                                        row.valueName ? QString::fromLatin1(row.valueName) : QString()));
  }
  const QString help = QString::fromLatin1(kHelpOption);
  const QString version = QString::fromLatin1(kVersionOption);

  ParsedCommandLine parsed;
  // Returns a copy of parsed carrying the message and status 2.
  auto usageError = [&](const QString& text) {
    parsed.errors = QStringLiteral("vorlane: %1\nSee --help for the options.\n").arg(text);
    parsed.exitStatus = kUsageExitStatus;
    return parsed;
  };

  // Fails on an unknown option or an option missing its value.
  if (!parser.parse(arguments)) return usageError(parser.errorText());
  // Help is checked before positional arguments and values, so "--help extra" still prints the
  // help.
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
      // "--settings=" gives an empty value and is refused.
      if (value.isEmpty()) return usageError(QStringLiteral("--%1 needs a non-empty %2.").arg(name, QString::fromLatin1(row.valueName)));
      parsed.options.*row.value = value;
    }
  }
  if (!parsed.options.openPort.isEmpty()) {
    bool ok = false;
    // "abc" fails toUInt; "0" and "70000" parse but fall outside the range.
    const uint port = parsed.options.openPort.toUInt(&ok);
    if (!ok || port < 1 || port > 65535) {
      return usageError(
          QStringLiteral("--port needs a TCP port from 1 to 65535, not '%1'.").arg(parsed.options.openPort));
    }
    // A bad port is reported before a missing --open.
    if (parsed.options.openFile.isEmpty()) return usageError(QStringLiteral("--port goes with --open."));
  }
  if (parsed.options.openConsole && parsed.options.openFile.isEmpty()) {
    return usageError(QStringLiteral("--console goes with --open."));
  }
  return parsed;
}

}  // namespace vorlane::app
