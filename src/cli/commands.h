// vorlanectl's command table: its options, its subcommands and the forms of
// its steps, each stated once. The parser, --help, the manual page, the bash
// completion and the docs' tables are all made from these rows (the steps
// themselves are StepRows(), the exit statuses kExitStatusRows).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>
#include <QTextStream>

#include "steps.h"

namespace vorlane::cli {

// What follows an option, for the completion.
enum class OptionValue {
  None,     // a switch
  File,     // a path
  Host,     // a host name or address
  Text,     // anything (a number, a time-out)
  Setting,  // SECTION.KEY=VALUE, the settings rows' names
};

struct CliOption {
  std::string_view shortName;  // "h", or empty
  std::string_view longName;   // "help"
  std::string_view valueName;  // "FILE"; empty for a switch
  QString help;                // one sentence or two, for --help and the manual page
  OptionValue value = OptionValue::None;
};

// The options of a run and of a plan.
std::span<const CliOption> RunOptionRows();

// A word that changes what the program does, with options of its own.
struct Subcommand {
  std::string_view word;       // "decode"
  std::string_view arguments;  // "FILE"
  QString description;
  std::span<const CliOption> options;
  // Runs it: the words after it, standard output and error; the exit status.
  int (*run)(const QStringList& arguments, QTextStream& out, QTextStream& err);
};
std::span<const Subcommand> SubcommandRows();
const Subcommand* FindSubcommand(const QString& word);

// The option's row, by its long name; nullptr when there is none.
const CliOption* FindOption(std::span<const CliOption> rows, std::string_view longName);

// "switch N", "query [V]", "switch-to ID|added".
QString StepForm(const StepRow& row);
// The words a step with an argument takes ("1".."4", "added").
QStringList StepArgumentWords(const StepRow& row);

// "Usage: ..." lines of the program, and of one subcommand.
QString UsageText();
QString SubcommandUsage(const Subcommand& subcommand);

// --help: the usage, the options, the subcommands, the steps, where the
// fields come from (the console's settings file named) and the exit
// statuses; and a subcommand's --help.
QString HelpText(const QString& defaultSettingsPath);
QString SubcommandHelpText(const Subcommand& subcommand);

// The exit status table the docs show, in Markdown, one row a line.
QString MarkdownExitStatusTable();

}  // namespace vorlane::cli
