/*
 * Holds the static option tables for runs and for the decode subcommand, and the subcommand table.
 * Builds every usage and help text from these and from the step and exit-status tables. The
 * command-line parser takes its options from the same rows, so what --help lists is what parsing
 * accepts. Wrapped lays out each entry as a name column and help text wrapped to 79 columns.
 */
#include "commands.h"

#include <array>

#include "command_line.h"
#include "decode.h"
#include "exit_status.h"

namespace vorlane::cli {

namespace {

// Converts with an explicit length, so the view needs no terminator.
QString Latin(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

// -v is verbose and -V the version, as curl has them.
const std::vector<CliOption>& RunOptionVector() {
  // Built once, on first call, as a function-local static. Spans over it stay valid for the whole
  // run. The row order is the order --help lists. Each row is a short name, long name, value name
  // (empty for a flag), help text and value kind.
  static const std::vector<CliOption> rows = {
      {"h", "help", "", QStringLiteral("Show this help and exit (after a subcommand: its help).")},
      {"V", "version", "", QStringLiteral("Show the version and exit.")},
      {"", "host", "H", QStringLiteral("Device address (instead of IP.IP_Address)."), OptionValue::Host},
      {"", "port", "P", QStringLiteral("Device TCP port, 1 to 65535 (instead of IP.TCP_Port)."), OptionValue::Text},
      {"", "settings", "FILE",
       QStringLiteral("Read the fields from FILE instead of the console's Vorlane.INI."), OptionValue::File},
      {"", "set", "SECTION.KEY=VALUE",
       QStringLiteral("Use VALUE for one field, e.g. --set Output.Port=2 (repeatable). A password given this way "
                      "can be read by other users of the machine; a warning says so."),
       OptionValue::Setting},
      {"", "password-file", "FILE",
       QStringLiteral("Read the logon password from the first line of FILE (instead of Login.PW or the %1 "
                      "environment variable); a warning when others can read FILE.")
           .arg(QLatin1String(kPasswordVariable)),
       OptionValue::File},
      {"", "timeout", "SECONDS",
       QStringLiteral("Wait at most SECONDS for each step's reply, whatever the device sends meanwhile, and for the "
                      "connection (default %1).")
           .arg(kDefaultTimeoutSeconds),
       OptionValue::Text},
      {"", "json", "", QStringLiteral("One JSON object per line per step instead of text.")},
      {"", "keep-going", "", QStringLiteral("Run the remaining steps after one fails (while connected).")},
      {"", "no-logoff", "",
       QStringLiteral("Do not log off after a failed step (a failed run that logged on logs off before it ends).")},
      {"", "dry-run", "",
       QStringLiteral("Run the checks and print the requests, connecting nowhere; a step whose outcome needs a "
                      "device's reply is not verified (exit status %1).")
           .arg(kExitNotVerified)},
      {"q", "quiet", "", QStringLiteral("Print nothing for steps that succeed.")},
      {"v", "verbose", "",
       QStringLiteral("Also print every message sent and received in hex on standard error (the password masked).")},
      {"", "capture", "FILE",
       QStringLiteral("Write the run's traffic to FILE as a pcap capture (as the console's --capture); with --plan, "
                      "FILE must hold %1, which becomes the device's name (one file per device).")
           .arg(QLatin1String(kDeviceMark)),
       OptionValue::File},
      {"", "plan", "FILE",
       QStringLiteral("Run the JSON plan in FILE (- for standard input): the steps for several devices, each on "
                      "its own connection (no STEP words then)."),
       OptionValue::File},
      {"", "jobs", "N",
       QStringLiteral("With --plan, run up to N devices at once, 1 to %1 (default %2).").arg(kMaxJobs).arg(kDefaultJobs),
       OptionValue::Text},
  };
  return rows;
}

const std::vector<CliOption>& DecodeOptionVector() {
  // Options of the decode subcommand only. Here -V means --tree, not --version.
  static const std::vector<CliOption> rows = {
      {"h", "help", "", QStringLiteral("Show this help and exit.")},
      {"", "port", "P",
       QStringLiteral("The device's TCP port in the capture, 1 to 65535 (without it, the end that receives a "
                      "connection's first GIOP request is the device)."),
       OptionValue::Text},
      {"", "json", "", QStringLiteral("One JSON object per message, with its decoded fields, instead of a line.")},
      {"", "stats", "",
       QStringLiteral("Instead of the messages, each operation's service response time (calls, min, max, mean, "
                      "95th percentile, requests never answered) as tshark's -z rpc,srt table, or as one JSON "
                      "object with --json.")},
      {"V", "tree", "",
       QStringLiteral("Under each message's line, its decoded fields as a tree, a field a line, as tshark -V "
                      "prints a packet's details.")},
      {"Y", "display-filter", "FILTER",
       QStringLiteral("Only the messages FILTER selects: a Wireshark display filter over the dissector's field "
                      "names, as tshark -Y takes it (a filter that does not parse is a usage error)."),
       OptionValue::Text},
  };
  return rows;
}

const std::vector<Subcommand>& SubcommandVector() {
  // One row, decode, tied to its options and its handler.
  static const std::vector<Subcommand> rows = {
      {"decode", "FILE",
       QStringLiteral("Decode the capture FILE (pcap or pcapng: the console's, vorlanectl's, or one of a real session "
                      "made by dumpcap, tcpdump or Wireshark) as the traffic inspector does, a line or a JSON object "
                      "per message, the password masked; no device is involved."),
       DecodeOptionVector(), Decode},
  };
  return rows;
}

constexpr qsizetype kWidth = 79;

// Words of `text` on lines of at most kWidth columns, the first after
// `lead`, the others indented to `indent` columns.
QString Wrapped(const QString& lead, const QString& text, qsizetype indent) {
  QString out = lead;
  qsizetype column = lead.size();
  // A lead that reaches the indent pushes the text to the next line. "  -Y, --display-filter
  // FILTER" is 29 columns and wraps. "  --set SECTION.KEY=VALUE" is 25 and gets one space. An
  // empty lead with indent 0 gets none.
  if (column >= indent && column > 0) {
    out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
    column = indent;
  } else {
    out += QString(indent - column, QLatin1Char(' '));
    column = indent;
  }
  bool first = true;
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    // A word that would pass column 79 starts a new indented line. A word is never split, so a
    // single long word can still overrun.
    if (!first && column + 1 + word.size() > kWidth) {
      out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
      column = indent;
    } else if (!first) {
      out += QLatin1Char(' ');
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  return out + QLatin1Char('\n');
}

// Gives, for example, "  -v, --verbose" or "  --port P".
QString OptionLead(const CliOption& option) {
  QString lead = QStringLiteral("  ");
  if (!option.shortName.empty()) lead += QLatin1Char('-') + Latin(option.shortName) + QStringLiteral(", ");
  lead += QStringLiteral("--") + Latin(option.longName);
  if (!option.valueName.empty()) lead += QLatin1Char(' ') + Latin(option.valueName);
  return lead;
}

constexpr qsizetype kHelpIndent = 26;

QString OptionsHelp(std::span<const CliOption> rows) {
  QString text = QStringLiteral("Options:\n");
  for (const CliOption& option : rows) text += Wrapped(OptionLead(option), option.help, kHelpIndent);
  return text;
}

}  // namespace

// Views into the static tables, valid for the program's lifetime.
std::span<const CliOption> RunOptionRows() { return RunOptionVector(); }

std::span<const Subcommand> SubcommandRows() { return SubcommandVector(); }

// Exact, case-sensitive match. Returns nullptr when no subcommand has that word.
const Subcommand* FindSubcommand(const QString& word) {
  for (const Subcommand& row : SubcommandRows()) {
    if (word == Latin(row.word)) return &row;
  }
  return nullptr;
}

// Returns nullptr when no row has that long name.
const CliOption* FindOption(std::span<const CliOption> rows, std::string_view longName) {
  for (const CliOption& row : rows) {
    if (row.longName == longName) return &row;
  }
  return nullptr;
}

// A step's form as help shows it, such as "WORD N" or "WORD [V]". A value outside the enum falls
// through to the bare word.
QString StepForm(const StepRow& row) {
  const QString word = Latin(row.word);
  switch (row.argument) {
    case StepArgument::None:
      return word;
    case StepArgument::Index:
      return word + QStringLiteral(" N");
    case StepArgument::OptionalIndex:
      return word + QStringLiteral(" [V]");
    case StepArgument::Source:
      return word + QStringLiteral(" ID|") + Latin(kAddedWord);
  }
  return word;
}

// Source steps take only kAddedWord. Index and OptionalIndex list every number from first to last
// inclusive, and first greater than last gives none.
QStringList StepArgumentWords(const StepRow& row) {
  QStringList words;
  if (row.argument == StepArgument::Source) return {Latin(kAddedWord)};
  if (row.argument == StepArgument::None) return words;
  for (std::size_t i = row.first; i <= row.last; ++i) words.append(QString::number(i));
  return words;
}

// Removing "Usage: " from each subcommand's line leaves it aligned under "vorlanectl" after seven
// spaces.
QString UsageText() {
  QString text = QStringLiteral("Usage: vorlanectl [OPTION]... STEP...\n"
                                "       vorlanectl [OPTION]... --plan FILE|- [--jobs N]\n");
  for (const Subcommand& sub : SubcommandRows()) {
    text += QStringLiteral("       ") + SubcommandUsage(sub).sliced(QStringLiteral("Usage: ").size());
  }
  return text;
}

QString SubcommandUsage(const Subcommand& sub) {
  QString text = QStringLiteral("Usage: vorlanectl ") + Latin(sub.word) + QLatin1Char(' ') + Latin(sub.arguments);
  for (const CliOption& option : sub.options) {
    // --help is left out of the bracketed list.
    if (option.longName == "help") continue;
    text += QStringLiteral(" [--") + Latin(option.longName) +
            (option.valueName.empty() ? QString() : QLatin1Char(' ') + Latin(option.valueName)) + QLatin1Char(']');
  }
  return text + QLatin1Char('\n');
}

// Sections in order: usage, summary, options, subcommands, steps, field order and settings path,
// then exit status.
QString HelpText(const QString& defaultSettingsPath) {
  QString text = UsageText();
  text += QStringLiteral(
      "\nRuns the Vorlane console's workflow against a DUV device from the command line:\n"
      "the window's checks, requests and reply handling, one step per button.\n\n");
  text += OptionsHelp(RunOptionRows());
  text += QStringLiteral("\nSubcommands (vorlanectl SUBCOMMAND --help for theirs):\n");
  for (const Subcommand& sub : SubcommandRows()) {
    text += Wrapped(QStringLiteral("  ") + Latin(sub.word) + QLatin1Char(' ') + Latin(sub.arguments), sub.description,
                    kHelpIndent);
  }
  text += QStringLiteral("\nSteps (run in order over one connection, each waiting for its reply):\n");
  for (const StepRow& row : StepRows()) {
    text += Wrapped(QStringLiteral("  ") + StepForm(row), Latin(row.description), kHelpIndent);
  }
  // The default settings path stands on a line of its own: a long path
  // inside a sentence would be broken across lines mid-word.
  text += QStringLiteral(
              "\nThe fields come from the settings file (sections IP, Login, Input, Output, as the\n"
              "console writes them), then the password from %1 or --password-file,\n"
              "then --set, then --host and --port. The password is never printed: requests are\n"
              "shown as the console's transmit pane shows them. Without --settings the file is\n"
              "the console's own:\n"
              "  %2\n"
              "\nExit status:\n")
              .arg(QLatin1String(kPasswordVariable), defaultSettingsPath);
  for (const ExitStatusRow& row : kExitStatusRows) {
    // The status is right-aligned in two columns after two spaces and then padded to column 8, so
    // 3 becomes "   3" followed by four spaces.
    text += Wrapped(QStringLiteral("  %1").arg(static_cast<int>(row.status), 2), Latin(row.meaning), 8);
  }
  return text;
}

QString SubcommandHelpText(const Subcommand& sub) {
  QString text = SubcommandUsage(sub) + QLatin1Char('\n');
  text += Wrapped(QString(), sub.description, 0) + QLatin1Char('\n');
  text += OptionsHelp(sub.options);
  text += QStringLiteral("\nExit status:\n");
  for (const ExitStatusRow& row : kExitStatusRows) {
    if (row.status == kExitOk || row.status == kExitUsage ||
        Latin(row.meaning).startsWith(Latin(sub.word) + QLatin1Char(':'))) {
      text += Wrapped(QStringLiteral("  %1").arg(static_cast<int>(row.status), 2), Latin(row.meaning), 8);
    }
  }
  return text;
}

// One Markdown table row per exit status, in table order.
QString MarkdownExitStatusTable() {
  QString text = QStringLiteral("| Status | Meaning |\n|---|---|\n");
  for (const ExitStatusRow& row : kExitStatusRows) {
    text += QStringLiteral("| %1 | %2 |\n").arg(static_cast<int>(row.status)).arg(Latin(row.meaning));
  }
  return text;
}

}  // namespace vorlane::cli
