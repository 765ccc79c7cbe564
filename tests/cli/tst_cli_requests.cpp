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

#include "test_files.h"
#include "test_waits.h"
#include "command_line.h"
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

// Each step of vorlanectl and the window's button for it. Logon ZAZA ends
// the run: the simulator has no object behind the empty key.
struct StepButton {
  QStringList words;
  const char* button;
};
const StepButton kWorkflow[] = {
    {{"logon"}, "cmdLogOnOff_0"},
    {{"port-mode"}, "cmdGetPort"},
    {{"input-lookup"}, "cmdInFindTss"},
    {{"output-lookup"}, "cmdOutFindTss"},
    {{"list"}, "cmdAlternateGet"},
    {{"add"}, "cmdAlternateAdd"},
    {{"list"}, "cmdAlternateGet"},
    {{"switch", "3"}, "cmdSwitch_3"},
    {{"query", "1"}, "cmdIPS_OutServiceGetL_V_1"},
    {{"query", "2"}, "cmdIPS_OutServiceGetL_V_2"},
    {{"query", "3"}, "cmdIPS_OutServiceGetL_V_3"},
    {{"query", "4"}, "cmdIPS_OutServiceGetL_V_4"},
    {{"switch", "1"}, "cmdSwitch_1"},
    {{"delete"}, "cmdDelete"},
    {{"list"}, "cmdAlternateGet"},
    {{"switch", "2"}, "cmdSwitch_2"},  // column 2 is empty now: refused
    {{"logoff"}, "cmdLogOnOff_1"},
    {{"logon-zaza"}, "cmdLogOnOff_2"},
};

}  // namespace

class CliRequestsTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { vorlane::testing::NoteResult(); }
  void sameRequestsAsTheWindow();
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
  for (const StepButton& step : kWorkflow) steps += step.words;
  const CliRun run = RunCli(options + steps);
  QVERIFY2(run.finished, qPrintable(run.err));
  QCOMPARE(run.exitCode, 4);  // the refused switch
  QList<QJsonObject> cliSteps = run.objects();
  const qsizetype refusedAt = cliSteps.size() - 1;
  QCOMPARE(kWorkflow[refusedAt].button, "cmdSwitch_2");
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
    const StepButton& step = kWorkflow[i];
    const QJsonObject& cli = cliSteps[i];
    const QString label = step.words.join(QLatin1Char(' '));
    QCOMPARE(cli_test::StepLabel(cli), label);
    QTest::mouseClick(f.find<QPushButton>(QStringLiteral("cmdTxClear")), Qt::LeftButton);
    QTest::mouseClick(f.find<QPushButton>(QStringLiteral("cmdRxClear")), Qt::LeftButton);
    const auto errorsBefore = f.errors.size();
    QTest::mouseClick(f.find<QPushButton>(QLatin1String(step.button)), Qt::LeftButton);
    if (cli["outcome"].toString() == QLatin1String("refused")) {
      // Refused alike, with the same message, and nothing shown or sent.
      QCOMPARE(f.errors.size(), errorsBefore + 1);
      QCOMPARE(f.errors.last().text, cli["message"].toString());
      QVERIFY(txPane->toPlainText().isEmpty());
      continue;
    }
    VORLANE_WAIT_VERIFY2(vorlane::e2e::ShowsWholeReply(*rxPane), step.button, kReplyTimeoutMs);
    QVERIFY2(txPane->toPlainText() == PaneText(QByteArray::fromHex(cli["request"].toString().toLatin1())),
             qPrintable(label + "\nwindow:\n" + txPane->toPlainText() + "\nvorlanectl:\n" +
                        PaneText(QByteArray::fromHex(cli["request"].toString().toLatin1()))));
  }
  QCOMPARE(windowSim.Stop(SIGTERM), 0);
}

QTEST_MAIN(CliRequestsTest)
#include "tst_cli_requests.moc"
