// Writes the manual pages of vorlanectl and of the console, and vorlanectl's
// bash completion, from their templates (packaging/) and the command tables:
// the options, subcommands, steps, exit statuses and settings names are
// filled in at build time, so none of them is stated twice.
//
//   vorlane_docs_gen vorlanectl.1|vorlane.1|completion TEMPLATE OUTPUT
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include "app/command_line.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "operations/field_table.h"

namespace {

using namespace vorlane::cli;

// Builds the string from the view's pointer and length, so the view needs no terminating null, and
// each byte becomes exactly one character.
QString Latin(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

// Text as roff reads it: a backslash or a hyphen taken literally, no line
// starting a request.
QString Roff(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (c == QLatin1Char('\\')) {
      // In roff, \e prints the current escape character, which is a backslash, so an escaped
      // backslash shows as itself instead of starting an escape.
      out += QStringLiteral("\\e");
    } else if (c == QLatin1Char('-')) {
      out += QStringLiteral("\\-");
    } else {
      out += c;
    }
  }
  // The zero-width \& is checked only at the very start of the result, where a leading dot or
  // apostrophe would otherwise be read as a request.
  if (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char('\''))) out.prepend(QStringLiteral("\\&"));
  return out;
}

// The text is escaped before the font switch is added around it, so the \fB and \fR escapes
// themselves are never escaped. \fR returns to the roman font, not to whatever font was active
// before.
QString Bold(const QString& text) { return QStringLiteral("\\fB") + Roff(text) + QStringLiteral("\\fR"); }
QString Italic(const QString& text) { return QStringLiteral("\\fI") + Roff(text) + QStringLiteral("\\fR"); }

// Example: short name "v", long name "verbose" and value name "FILE" give \fB\-v\fR,
// \fB\-\-verbose\fR \fIFILE\fR. An empty short name drops the first part together with its comma,
// and an empty value name drops the italic word.
QString OptionTerm(std::string_view shortName, std::string_view longName, std::string_view valueName) {
  QString term;
  if (!shortName.empty()) term += Bold(QLatin1Char('-') + Latin(shortName)) + QStringLiteral(", ");
  term += Bold(QStringLiteral("--") + Latin(longName));
  if (!valueName.empty()) term += QLatin1Char(' ') + Italic(Latin(valueName));
  return term;
}

// A .TP paragraph puts the term on its own line with the text indented below it. The term arrives
// already formatted, so only the text is escaped here.
QString Paragraph(const QString& term, const QString& text) {
  return QStringLiteral(".TP\n") + term + QLatin1Char('\n') + Roff(text) + QLatin1Char('\n');
}

QString OptionParagraphs(std::span<const CliOption> rows) {
  QString out;
  for (const CliOption& row : rows) out += Paragraph(OptionTerm(row.shortName, row.longName, row.valueName), row.help);
  return out;
}

// A usage line as a synopsis line: the program in bold, the rest as it is.
QString SynopsisLine(const QString& line) {
  // The program word goes after .B unescaped, and only the rest of the line is escaped. The
  // trailing .br keeps each usage line on a line of its own. Example: "vorlanectl run FILE"
  // becomes ".B vorlanectl", then "run FILE", then ".br".
  const QString words = line.trimmed();
  const qsizetype space = words.indexOf(QLatin1Char(' '));
  return QStringLiteral(".B ") + words.first(space) + QLatin1Char('\n') + Roff(words.sliced(space + 1)) +
         QStringLiteral("\n.br\n");
}

QString VorlanectlPage(QString page) {
  QString synopsis;
  for (QString line : UsageText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // Only a leading "Usage: " is removed. A line without that prefix is used as it is.
    line.remove(QRegularExpression(QStringLiteral("^Usage: ")));
    synopsis += SynopsisLine(line);
  }
  QString steps;
  for (const StepRow& row : StepRows()) {
    QString term = Bold(Latin(row.word));
    // A step's form is expected to begin with its word. Anything longer is split after the word
    // plus one separator character, and the remainder is set in italics. So a form "goto INDEX"
    // for the word "goto" gives a bold goto followed by an italic INDEX.
    const QString form = StepForm(row);
    if (form.size() > static_cast<qsizetype>(row.word.size())) term += QLatin1Char(' ') + Italic(form.sliced(row.word.size() + 1));
    steps += Paragraph(term, Latin(row.description));
  }
  QString subcommands;
  for (const Subcommand& sub : SubcommandRows()) {
    subcommands += Paragraph(Bold(Latin(sub.word)) + QLatin1Char(' ') + Italic(Latin(sub.arguments)), sub.description);
    // Each subcommand's own options are wrapped in .RS and .RE, so they are indented beneath that
    // subcommand's paragraph instead of sitting beside the run options.
    subcommands += QStringLiteral(".RS\n") + OptionParagraphs(sub.options) + QStringLiteral(".RE\n");
  }
  QString exits;
  for (const ExitStatusRow& row : kExitStatusRows) {
    exits += Paragraph(Bold(QString::number(static_cast<int>(row.status))), Latin(row.meaning));
  }
  // Each placeholder is matched together with its trailing newline, because every generated block
  // already ends in a newline. A placeholder written without a newline after it stays in the page,
  // and main then rejects the output.
  page.replace(QStringLiteral("@SYNOPSIS@\n"), synopsis);
  page.replace(QStringLiteral("@STEPS@\n"), steps);
  page.replace(QStringLiteral("@OPTIONS@\n"), OptionParagraphs(RunOptionRows()));
  page.replace(QStringLiteral("@SUBCOMMANDS@\n"), subcommands);
  page.replace(QStringLiteral("@EXIT_STATUS@\n"), exits);
  return page;
}

QString ConsolePage(QString page) {
  using vorlane::app::kOptionRows;
  // The first synopsis line lists every option except help and version as an optional bracketed
  // item. A second line shows help and version as alternatives to each other.
  QString synopsis = QStringLiteral(".B vorlane\n");
  QStringList words;
  for (const auto& row : kOptionRows) {
    if (row.name == vorlane::app::kHelpOption || row.name == vorlane::app::kVersionOption) continue;
    words << QStringLiteral("[") + Bold(QStringLiteral("--") + QLatin1String(row.name)) +
                 (row.valueName ? QLatin1Char(' ') + Italic(QLatin1String(row.valueName)) : QString()) +
                 QStringLiteral("]");
  }
  synopsis += words.join(QLatin1Char(' ')) + QStringLiteral(" [\\fIQt options\\fR]\n.br\n.B vorlane\n") +
              Bold(QStringLiteral("--") + QLatin1String(vorlane::app::kHelpOption)) + QStringLiteral(" | ") +
              Bold(QStringLiteral("--") + QLatin1String(vorlane::app::kVersionOption)) + QLatin1Char('\n');
  QString options;
  for (const auto& row : kOptionRows) {
    // Null short and value names are passed on as empty strings, which makes OptionTerm leave them
    // out. Unlike the synopsis, this list keeps the help and version rows.
    options += Paragraph(OptionTerm(row.shortName ? row.shortName : "", row.name, row.valueName ? row.valueName : ""),
                         QLatin1String(row.description));
  }
  page.replace(QStringLiteral("@SYNOPSIS@\n"), synopsis);
  page.replace(QStringLiteral("@OPTIONS@\n"), options);
  return page;
}

QString Completion(QString script) {
  QStringList all;
  QStringList files;
  QStringList hosts;
  QStringList values;
  QStringList settings;
  // Every spelling of each run option is collected for plain completion. The long name is also
  // filed under its value kind, so the script knows what to offer after it.
  for (const CliOption& row : RunOptionRows()) {
    const QString name = QStringLiteral("--") + Latin(row.longName);
    all << name;
    if (!row.shortName.empty()) all << QLatin1Char('-') + Latin(row.shortName);
    if (row.value == OptionValue::File) files << name;
    if (row.value == OptionValue::Host) hosts << name;
    if (row.value == OptionValue::Text) values << name;
    if (row.value == OptionValue::Setting) settings << name;
  }
  QStringList steps;
  QStringList indexSteps;
  QStringList sourceSteps;
  for (const StepRow& row : StepRows()) {
    steps << Latin(row.word);
    // Steps whose index argument is required and steps whose index is optional both get the same
    // index-word completion.
    if (row.argument == StepArgument::Index || row.argument == StepArgument::OptionalIndex) indexSteps << Latin(row.word);
    if (row.argument == StepArgument::Source) sourceSteps << Latin(row.word);
  }
  QStringList indexes;
  QStringList sourceWords;
  // Each matching row overwrites the list, so the index and source words come from the last step
  // of each kind in the table.
  for (const StepRow& row : StepRows()) {
    if (row.argument == StepArgument::Index) indexes = StepArgumentWords(row);
    if (row.argument == StepArgument::Source) sourceWords = StepArgumentWords(row);
  }
  QStringList fields;
  for (const auto& row : vorlane::kFieldSettings) {
    // Each settings field becomes "section.key=", with the equals sign ready for the user to type
    // a value.
    fields << QStringLiteral("%1.%2=").arg(QLatin1String(row.setting.section), QLatin1String(row.setting.key));
  }
  QStringList subcommands;
  QString subcommandCases;
  for (const Subcommand& sub : SubcommandRows()) {
    subcommands << Latin(sub.word);
    QStringList options;
    QStringList valueOptions;
    for (const CliOption& row : sub.options) {
      options << QStringLiteral("--") + Latin(row.longName);
      if (!row.shortName.empty()) options << QLatin1Char('-') + Latin(row.shortName);
      if (!row.valueName.empty()) valueOptions << QStringLiteral("--") + Latin(row.longName);
    }
    // Each subcommand becomes one case branch that passes all of its option spellings and,
    // separately, the long names of the options that take a value.
    subcommandCases += QStringLiteral("      %1)\n        _vorlanectl_subcommand \"%2\" \"%3\"; return ;;\n")
                           .arg(Latin(sub.word), options.join(QLatin1Char(' ')), valueOptions.join(QLatin1Char(' ')));
  }
  // The list is joined with '|' as a set of alternatives. An empty list yields "--", so the
  // substituted text is never empty.
  auto alternatives = [](const QStringList& words) { return words.isEmpty() ? QStringLiteral("--") : words.join(QLatin1Char('|')); };
  script.replace(QStringLiteral("@OPTIONS@"), all.join(QLatin1Char(' ')));
  script.replace(QStringLiteral("@FILE_OPTIONS@"), alternatives(files));
  script.replace(QStringLiteral("@HOST_OPTIONS@"), alternatives(hosts));
  script.replace(QStringLiteral("@VALUE_OPTIONS@"), alternatives(values));
  script.replace(QStringLiteral("@SETTING_OPTIONS@"), alternatives(settings));
  script.replace(QStringLiteral("@SETTINGS@"), fields.join(QLatin1Char(' ')));
  script.replace(QStringLiteral("@STEPS@"), steps.join(QLatin1Char(' ')));
  script.replace(QStringLiteral("@INDEX_STEPS@"), alternatives(indexSteps));
  script.replace(QStringLiteral("@INDEXES@"), indexes.join(QLatin1Char(' ')));
  script.replace(QStringLiteral("@SOURCE_STEPS@"), alternatives(sourceSteps));
  script.replace(QStringLiteral("@SOURCE_WORDS@"), sourceWords.join(QLatin1Char(' ')));
  script.replace(QStringLiteral("@SUBCOMMANDS@"), subcommands.join(QLatin1Char(' ')));
  // Only this placeholder consumes its newline, because each generated case branch already ends
  // with one.
  script.replace(QStringLiteral("@SUBCOMMAND_CASES@\n"), subcommandCases);
  return script;
}

}  // namespace

int main(int argc, char* argv[]) {
  QTextStream err(stderr);
  // Exit status 2 marks a wrong invocation, and status 1 marks a file that could not be read or
  // written or a placeholder left unfilled.
  if (argc != 4) {
    err << "usage: vorlane_docs_gen vorlanectl.1|vorlane.1|completion TEMPLATE OUTPUT\n";
    return 2;
  }
  const QString kind = QString::fromLocal8Bit(argv[1]);
  QFile in(QString::fromLocal8Bit(argv[2]));
  if (!in.open(QIODevice::ReadOnly)) {
    err << "vorlane_docs_gen: cannot read " << argv[2] << "\n";
    return 1;
  }
  // The template is decoded as UTF-8, and the result is encoded back as UTF-8 when it is written.
  const QString text = QString::fromUtf8(in.readAll());
  QString made;
  if (kind == QLatin1String("vorlanectl.1")) {
    made = VorlanectlPage(text);
  } else if (kind == QLatin1String("vorlane.1")) {
    made = ConsolePage(text);
  } else if (kind == QLatin1String("completion")) {
    made = Completion(text);
  } else {
    err << "vorlane_docs_gen: no kind " << kind << "\n";
    return 2;
  }
  // A placeholder left over is a template this program does not know.
  if (const QRegularExpressionMatch left = QRegularExpression(QStringLiteral("@[A-Z_]+@")).match(made); left.hasMatch()) {
    err << "vorlane_docs_gen: " << argv[2] << ": nothing fills " << left.captured() << "\n";
    return 1;
  }
  QFile out(QString::fromLocal8Bit(argv[3]));
  // Truncate ensures a shorter result leaves nothing of an older, longer file behind. A failed
  // open, a negative write count or a failed flush all end with status 1.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(made.toUtf8()) < 0 || !out.flush()) {
    err << "vorlane_docs_gen: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
