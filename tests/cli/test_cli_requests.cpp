// vorlanectl sends what the window sends: the same workflow with the same
// fields, pressed in the real window (offscreen) against one simulator and
// run by vorlanectl against another, must show the same request for every
// step, byte for byte, as the transmit pane dumps it. And both read a
// settings file into the same fourteen values, defaults included.
#include <signal.h>

#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <variant>

#include <QSet>

#include "test_files.h"
#include "test_waits.h"
#include "command_line.h"
#include "steps.h"
#include "operations/field_table.h"
#include "operations/operation_table.h"
#include "console_test_support.h"
#include "messaging/bytes.h"
#include "reply_shown.h"
#include "sim_process.h"
#include "vorlanectl_run.h"

using cli_test::CliRun;
using cli_test::DefaultSetupWithPassword;
using cli_test::kPassword;
using cli_test::RunCli;
using vorlane::sim::test::SimProcess;
using vorlane::sim::test::TempFile;

namespace {

constexpr int kReplyTimeoutMs = 20000;
using vorlane::testing::WaitMs;
// The transmit pane's text for these bytes.
QString PaneText(const QByteArray& bytes) {
  const vorlane::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size()));
  return QString::fromLatin1(vorlane::HexDump(view)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Fields typed differently from the defaults: as typed into the window, and
// as --set gives them to vorlanectl.
struct TypedField {
  const char* field;
  const char* setting;
  const char* text;
};
const TypedField kTyped[] = {
    {"txtUser", "Login.User", "  quern "},
    {"txtPW", "Login.PW", kPassword},
    {"txtInIP", "Input.IP", " 127.0.0.1"},
};

// The workflow, as vorlanectl's steps; the window presses the button each
// step's row names. Logon ZAZA ends the run: the simulator has no object
// behind the empty key.
const QStringList kWorkflow[] = {
    {"logon"}, {"port-mode"}, {"input-lookup"}, {"output-lookup"}, {"list"}, {"add"}, {"list"},
    {"switch", "3"}, {"query", "1"}, {"query", "2"}, {"query", "3"}, {"query", "4"}, {"switch", "1"},
    {"delete"}, {"list"},
    {"switch", "2"},  // column 2 is empty now: refused
    {"logoff"}, {"logon-zaza"},
};

// The window's button a row presses at an index: cmdGetPort, cmdSwitch_3.
QString ButtonName(const vorlane::ButtonRow& row, std::size_t index) {
  const QString name = QString::fromLatin1(row.objectName.data(), static_cast<qsizetype>(row.objectName.size()));
  return row.array ? name + QLatin1Char('_') + QString::number(index) : name;
}

// The button of a step's words, as vorlanectl reads them.
QString ButtonOfStep(const QStringList& words) {
  const vorlane::cli::ParsedSteps parsed = vorlane::cli::ParseSteps(words);
  if (!parsed.error.isEmpty() || parsed.steps.size() != 1) qFatal("not one step: %s", qPrintable(words.join(' ')));
  return ButtonName(*parsed.steps.front().row, parsed.steps.front().index);
}

// The window's fields as a press reads them.
vorlane::FieldTexts WindowFields(const WindowFixture& f) {
  vorlane::FieldTexts fields;
  for (const vorlane::FieldSetting& row : vorlane::kFieldSettings) {
    fields.*row.value = f.text(QLatin1String(row.name)).toStdU16String();
  }
  return fields;
}

// What an outcome shows: the transmit pane's text, or the box's.
QString Shown(const vorlane::Outcome& outcome) {
  if (const auto* refusal = std::get_if<vorlane::OperatorMessage>(&outcome)) return QString::fromLatin1(refusal->text);
  const vorlane::ByteString& shown = std::get<vorlane::Request>(outcome).shown;
  return PaneText(QByteArray(reinterpret_cast<const char*>(shown.data()), static_cast<qsizetype>(shown.size())));
}

}  // namespace

class CliRequestsTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { vorlane::testing::NoteResult(); }
  void sameRequestsAsTheWindow();
  void everySurfaceIsTheButtonTable();
  void sameSettingsAsTheWindow_data();
  void sameSettingsAsTheWindow();
};

void CliRequestsTest::sameSettingsAsTheWindow_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::newRow("empty: every default") << QByteArray();
  QTest::newRow("every key, with spaces around the values")
      << QByteArray("[IP]\r\nIP_Address= 10.1.1.1 \r\nTCP_Port= 6000\r\n[Login]\r\nUser=  op \r\nPW= pw \r\n"
                    "[Input]\r\nBoard=2\r\nPort=3\r\nIP=1.2.3.4\r\nUDP=5000\r\nProgram=7\r\n"
                    "[Output]\r\nBoard= 4\r\nPort=5 \r\nIP=5.6.7.8\r\nUDP=6000\r\nProgram=9\r\n");
  QTest::newRow("some keys, other letter case")
      << QByteArray("[login]\nuser=someone\n[OUTPUT]\nport=2\n");
}

// The window's fields after loading a file, and vorlanectl's values for
// the same file: the two tables of keys and defaults must not drift apart.
void CliRequestsTest::sameSettingsAsTheWindow() {
  QFETCH(QByteArray, file);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("Vorlane.INI"));
  QVERIFY(vorlane::testing::WriteFile(path, file));
  WindowFixture f(path);
  const vorlane::cli::ParsedCommandLine parsed =
      vorlane::cli::ParseCommandLine({"vorlanectl", "--settings", path, "logon"}, QString());
  QVERIFY2(parsed.run, qPrintable(parsed.errors));

  using Values = vorlane::cli::SettingsValues;
  const QPair<vorlane::WindowText Values::*, const char*> fields[] = {
      {&Values::ip, "txtIP"},           {&Values::tcpPort, "txtPort"},    {&Values::user, "txtUser"},
      {&Values::password, "txtPW"},     {&Values::inBoard, "txtInBoard"}, {&Values::inPort, "txtInPort"},
      {&Values::inIP, "txtInIP"},       {&Values::inUDP, "txtInUDP"},     {&Values::inPgm, "txtInPgm"},
      {&Values::outBoard, "txtOutBoard"}, {&Values::outPort, "txtOutPort"}, {&Values::outIP, "txtOutIP"},
      {&Values::outUDP, "txtOutUDP"},   {&Values::outPgm, "txtOutPgm"},
  };
  QCOMPARE(std::size(fields), vorlane::cli::kSettingsRows.size());
  for (const auto& [value, field] : fields) {
    QCOMPARE(QString::fromStdU16String(parsed.run->settings.*value), f.text(QLatin1String(field)));
  }
}

void CliRequestsTest::sameRequestsAsTheWindow() {
  const TempFile setup(DefaultSetupWithPassword());
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString settings = dir.filePath(QStringLiteral("Vorlane.INI"));
  {
    QFile empty(settings);
    QVERIFY(empty.open(QIODevice::WriteOnly));
  }

  // vorlanectl first; the "switch 2" is refused there and ends the run, so
  // it runs in two parts around it.
  SimProcess cliSim({"--setup", setup.path()});
  QVERIFY2(cliSim.port(), cliSim.log().c_str());
  // --no-logoff: the refused step ends the first part without a logoff.
  QStringList options{"--settings", settings, "--port", QString::number(*cliSim.port()), "--json", "--no-logoff"};
  for (const TypedField& typed : kTyped) options << "--set" << QStringLiteral("%1=%2").arg(typed.setting, typed.text);
  QStringList steps;
  for (const QStringList& step : kWorkflow) steps += step;
  const CliRun run = RunCli(options + steps);
  QVERIFY2(run.finished, qPrintable(run.err));
  QCOMPARE(run.exitCode, 4);  // the refused switch
  QList<QJsonObject> cliSteps = run.objects();
  const qsizetype refusedAt = cliSteps.size() - 1;
  QCOMPARE(ButtonOfStep(kWorkflow[refusedAt]), QStringLiteral("cmdSwitch_2"));
  QCOMPARE(cliSteps[refusedAt]["outcome"].toString(), QStringLiteral("refused"));
  const CliRun rest = RunCli(options + QStringList{"logoff", "logon-zaza"});
  QCOMPARE(rest.exitCode, 5);  // the empty key's exception
  cliSteps += rest.objects();
  QCOMPARE(cliSteps.size(), qsizetype(std::size(kWorkflow)));
  QCOMPARE(cliSim.Stop(SIGTERM), 0);

  // The window, on an empty settings file of its own.
  SimProcess windowSim({"--setup", setup.path()});
  QVERIFY2(windowSim.port(), windowSim.log().c_str());
  QTemporaryDir windowDir;
  WindowFixture f(windowDir.filePath(QStringLiteral("Vorlane.INI")));
  f.window->show();
  for (const TypedField& typed : kTyped) f.find<QLineEdit>(QLatin1String(typed.field))->setText(QLatin1String(typed.text));
  f.find<QLineEdit>(QStringLiteral("txtPort"))->setText(QString::number(*windowSim.port()));
  QTRY_VERIFY(f.find<QPushButton>(QStringLiteral("cmdConnect"))->isEnabled());
  QTest::mouseClick(f.find<QPushButton>(QStringLiteral("cmdConnect")), Qt::LeftButton);
  VORLANE_WAIT_COMPARE(f.text(QStringLiteral("lblStat")), QStringLiteral("Connected"), kReplyTimeoutMs);

  auto* txPane = f.find<QPlainTextEdit>(QStringLiteral("txtTxHex"));
  auto* rxPane = f.find<QPlainTextEdit>(QStringLiteral("txtRxHex"));
  for (qsizetype i = 0; i < cliSteps.size(); ++i) {
    const QString button = ButtonOfStep(kWorkflow[i]);
    const QJsonObject& cli = cliSteps[i];
    const QString label = kWorkflow[i].join(QLatin1Char(' '));
    QCOMPARE(cli_test::StepLabel(cli), label);
    QTest::mouseClick(f.find<QPushButton>(QStringLiteral("cmdTxClear")), Qt::LeftButton);
    QTest::mouseClick(f.find<QPushButton>(QStringLiteral("cmdRxClear")), Qt::LeftButton);
    const auto errorsBefore = f.errors.size();
    QTest::mouseClick(f.find<QPushButton>(button), Qt::LeftButton);
    if (cli["outcome"].toString() == QLatin1String("refused")) {
      // Refused alike, with the same message, and nothing shown or sent.
      QCOMPARE(f.errors.size(), errorsBefore + 1);
      QCOMPARE(f.errors.last().text, cli["message"].toString());
      QVERIFY(txPane->toPlainText().isEmpty());
      continue;
    }
    VORLANE_WAIT_VERIFY2(vorlane::e2e::ShowsWholeReply(*rxPane), qPrintable(button), kReplyTimeoutMs);
    QVERIFY2(txPane->toPlainText() == PaneText(QByteArray::fromHex(cli["request"].toString().toLatin1())),
             qPrintable(label + "\nwindow:\n" + txPane->toPlainText() + "\nvorlanectl:\n" +
                        PaneText(QByteArray::fromHex(cli["request"].toString().toLatin1()))));
  }
  QCOMPARE(windowSim.Stop(SIGTERM), 0);
}

// The window's buttons, vorlanectl's steps and its --help are one table:
// each surface is read back and held against the button rows, never
// against a list of its own. A button the table names presses exactly its
// row in the window; every other button of the window presses none; every
// step word of --help is a row (and its description), in the table's order;
// a dry run of each step refuses or would send what the row's press does.
void CliRequestsTest::everySurfaceIsTheButtonTable() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString settings = dir.filePath(QStringLiteral("Vorlane.INI"));
  // Only the logon fields typed: the lookups and later presses refuse, each
  // with the message of its own checks.
  QVERIFY(vorlane::testing::WriteFile(settings, QByteArray("[Login]\r\nUser=op\r\nPW=pw\r\n")));

  // The window: each named button pressed in a window of its own, against
  // the row's press on a copy of that window's session.
  QSet<QString> named;
  std::size_t presses = 0;
  for (const vorlane::ButtonRow& row : vorlane::Buttons()) {
    if (row.objectName.empty()) continue;
    for (std::size_t index = row.first; index <= row.last; ++index) {
      const QString button = ButtonName(row, index);
      QVERIFY2(!named.contains(button), qPrintable(button + " is in two rows"));
      named.insert(button);
      WindowFixture f(settings);
      vorlane::Session expected = f.window->session();
      const QString wanted = Shown(expected.Press(row, index, WindowFields(f)));
      auto* txPane = f.find<QPlainTextEdit>(QStringLiteral("txtTxHex"));
      QTest::mouseClick(f.find<QPushButton>(button), Qt::LeftButton);
      const QString shown = f.errors.isEmpty() ? txPane->toPlainText() : f.errors.last().text;
      QVERIFY2(shown == wanted, qPrintable(button + "\nwindow: " + shown + "\ntable: " + wanted));
      QVERIFY2(f.errors.size() <= 1, qPrintable(button));
      QVERIFY2(f.window->session().grid() == expected.grid(), qPrintable(button));
      ++presses;
    }
  }
  QVERIFY(presses > 0);
  // The window's other buttons (connection, panes) press no row: nothing in
  // the transmit pane, no box, the session as it was.
  {
    WindowFixture f(settings);
    for (QPushButton* button : f.window->findChildren<QPushButton*>()) {
      const QString name = button->objectName();
      if (named.contains(name) || name == QLatin1String("cmdConnect")) continue;  // Connect dials out
      QTest::mouseClick(button, Qt::LeftButton);
      QVERIFY2(f.find<QPlainTextEdit>(QStringLiteral("txtTxHex"))->toPlainText().isEmpty(), qPrintable(name));
      QVERIFY2(f.errors.isEmpty(), qPrintable(name));
    }
  }

  // --help: its step lines are the rows, in order, each with its description.
  const CliRun help = RunCli({"--help"});
  QCOMPARE(help.exitCode, 0);
  const QString section = help.out.section(QStringLiteral("\nSteps ("), 1).section(QStringLiteral("\n\n"), 0, 0);
  QStringList helpWords;
  QString helpText;
  for (const QString& line : section.split(QLatin1Char('\n')).mid(1)) {
    if (line.startsWith(QStringLiteral("  ")) && !line.startsWith(QStringLiteral("   "))) {
      helpWords << line.trimmed().section(QLatin1Char(' '), 0, 0);
    }
    helpText += line.simplified() + QLatin1Char(' ');
  }
  QStringList tableWords;
  for (const vorlane::ButtonRow& row : vorlane::Buttons()) {
    tableWords << QString::fromLatin1(row.word.data(), static_cast<qsizetype>(row.word.size()));
    QVERIFY2(helpText.contains(QString::fromLatin1(row.description.data(), static_cast<qsizetype>(row.description.size()))),
             row.word.data());
  }
  QCOMPARE(helpWords, tableWords);

  // A dry run of every step that takes no source: the row's press on a
  // fresh session with the same fields.
  const vorlane::cli::ParsedCommandLine parsed =
      vorlane::cli::ParseCommandLine({"vorlanectl", "--settings", settings, "logon"}, QString());
  QVERIFY2(parsed.run, qPrintable(parsed.errors));
  for (const vorlane::ButtonRow& row : vorlane::Buttons()) {
    if (row.argument == vorlane::StepArgument::Source) continue;  // its button comes from a list reply
    const QString word = QString::fromLatin1(row.word.data(), static_cast<qsizetype>(row.word.size()));
    QStringList words{word};
    if (row.argument == vorlane::StepArgument::Index) words << QString::number(row.first);
    const CliRun dry = RunCli(QStringList{"--settings", settings, "--dry-run", "--json"} + words);
    const QList<QJsonObject> lines = dry.objects();
    QVERIFY2(lines.size() == 1, qPrintable(word + "\n" + dry.out + dry.err));
    vorlane::Session session;
    session.ResetResultLabels(false, parsed.run->settings);
    const vorlane::Outcome outcome = session.Press(row, row.first, parsed.run->settings);
    if (const auto* refusal = std::get_if<vorlane::OperatorMessage>(&outcome)) {
      QCOMPARE(lines[0]["outcome"].toString(), QStringLiteral("refused"));
      QCOMPARE(lines[0]["message"].toString(), QString::fromLatin1(refusal->text));
    } else {
      QCOMPARE(lines[0]["outcome"].toString(), QStringLiteral("dry-run"));
      QCOMPARE(QByteArray::fromHex(lines[0]["request"].toString().toLatin1()),
               QByteArray(reinterpret_cast<const char*>(std::get<vorlane::Request>(outcome).shown.data()),
                          static_cast<qsizetype>(std::get<vorlane::Request>(outcome).shown.size())));
    }
  }
}

QTEST_MAIN(CliRequestsTest)
#include "test_cli_requests.moc"
