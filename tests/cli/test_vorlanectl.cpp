// vorlanectl as a commissioning script runs it: the built program as a
// process, against the real simulator on a free loopback port, against a
// device that never answers or hangs up, and with the command lines people
// get wrong. Every expectation is about what a script reads: the exit
// status, the lines on standard output and the decoded values in them.
#include <signal.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

#include "sim_process.h"
#include "app/command_line.h"
#include "commands.h"
#include "exit_status.h"
#include "operations/field_table.h"
#include "steps.h"
#include "vorlanectl_run.h"

using cli_test::CliRun;
using cli_test::DefaultSetupWithPassword;
using cli_test::kPassword;
using cli_test::RunCli;
using vorlane::sim::test::SimProcess;
using vorlane::sim::test::TempFile;

namespace {

// A set-up whose login the console's defaults do not match.
constexpr auto kOtherLoginSetup = "login bob secret\nboard 1 mode 2 ports 4\n";

// Packs the given ints into a JSON array, the form a step's "values" use for id and column lists,
// so a whole list compares in one QCOMPARE: Ints({100, 101}) against the altSourceIds of the first
// list step.
QJsonArray Ints(std::initializer_list<int> values) {
  QJsonArray array;
  for (int v : values) array.append(v);
  return array;
}

// Builds one entry of a list step's "sources" array with the five keys the tool prints, so an
// expected list can be compared object for object with the JSON output.
QJsonObject Source(int id, int board, int port, int transportIndex, int sid) {
  return {{"id", id}, {"board", board}, {"port", port}, {"transportIndex", transportIndex}, {"sid", sid}};
}

// The sources of the default output service, as the simulator lists them.
const QJsonObject kMainSource = Source(100, 2, 2, 31, 101);
// The second source of the default output service; with kMainSource it makes the two-entry list
// the first list step returns, ids 100 and 101.
const QJsonObject kAlternate = Source(101, 2, 3, 32, 102);
// The source an add of the default input (transport index 20) creates; it shows up as id 201 in
// the list after the add.
const QJsonObject kAddedInput = Source(201, 1, 1, 20, 1);

// Does for objects what Ints does for ints: turns a brace list of sources into the array a list
// step's "sources" value is compared with.
QJsonArray Array(std::initializer_list<QJsonObject> objects) {
  QJsonArray array;
  for (const QJsonObject& o : objects) array.append(o);
  return array;
}

// Puts a run's exit code and both streams into one text block, passed to QVERIFY2 so a failed
// check shows everything the program printed.
QString Describe(const CliRun& run) {
  return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(run.exitCode).arg(run.out, run.err);
}

}  // namespace

// Each slot runs the built vorlanectl as a child process through RunCli and checks only its exit
// status and output; init and cleanup give every test a fresh temporary directory, and only tests
// that need a device start a simulator.
class VorlanectlTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void wholeWorkflowDecodesToTheSetUpValues();
  void consoleSettingsBesideTheProgramAndTextLines();
  void stopsAtTheFirstFailingStep_data();
  void stopsAtTheFirstFailingStep();
  void silentDeviceTimesOut();
  void connectionFailures_data();
  void connectionFailures();
  void usageErrors_data();
  void usageErrors();
  void helpAndVersion();
  void portRangeEnds_data();
  void portRangeEnds();
  void switchToASourceById_data();
  void switchToASourceById();
  void logoffAfterAFailureAndKeepGoing_data();
  void logoffAfterAFailureAndKeepGoing();
  void passwordOffTheCommandLine_data();
  void passwordOffTheCommandLine();
  void planForSeveralDevices();
  void planDevicesShareNothing();
  void planUsageErrors_data();
  void planUsageErrors();
  void dryRunQuietVerbose();
  void captureFile();
  void decodeACapture();
  void decodeRefusesWhatItCannotRead_data();
  void decodeRefusesWhatItCannotRead();
  void everySurfaceFollowsTheCommandTable();
  void completionOffers_data();
  void completionOffers();
  void dryRunAgreesWithTheRun_data();
  void dryRunAgreesWithTheRun();
  void dryRunOfAPlan();
  void planFromStandardInput();
  void switchToAddedWhenAnotherClientAdded();

 private:
  // A settings file in the temporary directory.
  QString writeSettings(const QString& name, const QByteArray& text);
  // Starts a simulator with the set-up (built-in when empty).
  bool startSim(const std::string& setup);

  // Holds every file a test writes (settings, plans, captures, password files); cleanup resets it
  // last, which removes them all.
  std::unique_ptr<QTemporaryDir> dir_;
  // Keeps the set-up file alive while the simulator that reads it runs, so it is released only
  // after sim_.
  std::unique_ptr<TempFile> setup_;
  // The current test's simulator, or null when the test started none; cleanup stops it unless the
  // test already did to read its log.
  std::unique_ptr<SimProcess> sim_;
  // Path of an empty settings file passed with --settings, so no run picks up a Vorlane.INI from
  // elsewhere and the device port comes only from --port.
  QString emptySettings_;
};

void VorlanectlTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  // Written in init so emptySettings_ is set before any slot body runs; an empty path here would
  // mean the write failed.
  emptySettings_ = writeSettings(QStringLiteral("empty.ini"), {});
}

void VorlanectlTest::cleanup() {
  // Stops the simulator only when it came up (it has a port) and the test did not stop it itself;
  // a non-zero stop status fails the test even in cleanup.
  if (sim_ && sim_->port() && !sim_->stopped()) QCOMPARE(sim_->Stop(SIGTERM), 0);
  // Released in the reverse order of creation: the simulator before the set-up file it reads, both
  // before the directory.
  sim_.reset();
  setup_.reset();
  dir_.reset();
}

QString VorlanectlTest::writeSettings(const QString& name, const QByteArray& text) {
  const QString path = dir_->filePath(name);
  QFile file(path);
  // A short write counts as failure too, so a non-empty returned path always names a file holding
  // the whole text; callers that care check for the empty string.
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return {};
  return path;
}

bool VorlanectlTest::startSim(const std::string& setup) {
  std::vector<std::string> args;
  // An empty set-up passes no arguments, so the simulator uses its built-in set-up; otherwise the
  // text goes into a temporary file named with --setup.
  if (!setup.empty()) {
    setup_ = std::make_unique<TempFile>(setup);
    args = {"--setup", setup_->path()};
  }
  sim_ = std::make_unique<SimProcess>(args);
  // A port means the simulator came up and listens; without one the caller's QVERIFY fails before
  // any run is tried.
  return sim_->port().has_value();
}

// The whole workflow as one run, the password and the device port taken
// from a settings file in the console's format.
void VorlanectlTest::wholeWorkflowDecodesToTheSetUpValues() {
  // The password set-up, because this run logs on with the password the settings file supplies.
  QVERIFY(startSim(DefaultSetupWithPassword()));
  // CRLF line ends and the [IP] and [Login] sections follow the console's INI format; the port is
  // the simulator's, the password kPassword, with no --port or --set on the command line.
  const QString settings = writeSettings(
      QStringLiteral("Vorlane.INI"),
      QStringLiteral("[IP]\r\nTCP_Port=%1\r\n[Login]\r\nPW=%2\r\n").arg(*sim_->port()).arg(kPassword).toLatin1());

  // Each step with the values its reply left (a subset of "values").
  const QList<QPair<QString, QJsonObject>> expected = {
      {"logon", {}},
      {"port-mode", {{"gbePortModeFlag", true}}},
      {"input-lookup", {{"inBoard", 1}, {"inPort", 0}, {"inIp", "127.0.0.1"}, {"inUdp", 1000},
                        {"inProgram", 1}, {"inTransportIndex", 20}}},
      {"output-lookup", {{"outBoard", 1}, {"outPort", 0}, {"outTransportIndex", 10}, {"outProgram", 1},
                         {"outUdp", 1000}}},
      {"list", {{"altSourceIds", Ints({100, 101})}, {"sources", Array({kMainSource, kAlternate})}}},
      {"add", {}},
      {"list", {{"altSourceIds", Ints({100, 101, 201})},
                {"sources", Array({kMainSource, kAlternate, kAddedInput})}}},
      {"switch 3", {{"sourceId", 201}}},
      {"query 1", {{"onAirColumns", Ints({3})}, {"onAirSourceIds", Ints({201})}}},
      {"query 2", {{"onAirColumns", Ints({3})}, {"onAirSourceIds", Ints({201})}}},
      {"query 3", {{"onAirColumns", Ints({3})}, {"onAirSourceIds", Ints({201})}}},
      {"query 4", {{"onAirColumns", Ints({3})}, {"onAirSourceIds", Ints({201})}}},
      {"switch 1", {{"sourceId", 100}}},
      {"query 1", {{"onAirColumns", Ints({1})}, {"onAirSourceIds", Ints({100})}}},
      {"delete", {{"sourceId", 100}}},
      {"list", {{"altSourceIds", Ints({100})}, {"sources", Array({kMainSource})}}},
      {"query 2", {{"onAirColumns", Ints({1})}, {"onAirSourceIds", Ints({100})}}},
      {"logoff", {}},
  };
  // "query" alone is version 1.
  const QStringList steps = {"logon", "port-mode", "input-lookup", "output-lookup", "list", "add", "list",
                             "switch", "3", "query", "query", "2", "query", "3", "query", "4", "switch", "1",
                             "query", "delete", "list", "query", "2", "logoff"};
  // The bare numbers in steps become the arguments of the switch or query before them; --json
  // makes each step print one object.
  const CliRun run = RunCli(QStringList{"--settings", settings, "--json"} + steps);
  QVERIFY2(run.finished, qPrintable(Describe(run)));
  QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
  QVERIFY(run.err.isEmpty());

  // One object per step, in run order, so objects[i] pairs with expected[i]; a count mismatch
  // fails before any pairing.
  const QList<QJsonObject> objects = run.objects();
  QCOMPARE(objects.size(), expected.size());
  for (qsizetype i = 0; i < objects.size(); ++i) {
    const QJsonObject& step = objects[i];
    const auto& [label, values] = expected[i];
    // The step's word and its argument apart, the argument a number.
    const QStringList words = label.split(' ');
    // The label "query 2" splits into "query" and "2": the step word must be "query" and the
    // argument the number 2.
    QCOMPARE(step["step"].toString(), words[0]);
    // A step with no argument must lack the key: operator[] on a const object gives Undefined for
    // a missing key, so "logon" compares Undefined with Undefined and "switch 3" compares 3 with
    // 3.
    QCOMPARE(step["argument"], words.size() > 1 ? QJsonValue(words[1].toInt()) : QJsonValue(QJsonValue::Undefined));
    QCOMPARE(step["outcome"].toString(), QStringLiteral("ok"));
    // Both hex strings begin with the same fixed header prefix, which shows each step sent a
    // request and got a whole reply.
    QVERIFY2(step["request"].toString().startsWith("47494f500101"), qPrintable(label));
    QVERIFY2(step["reply"].toString().startsWith("47494f500101"), qPrintable(label));
    // Only the keys listed in expected are compared, so a step may report more values; on a
    // mismatch the message prints the step's whole values object compactly.
    for (auto it = values.begin(); it != values.end(); ++it) {
      QVERIFY2(step["values"][it.key()] == it.value(),
               qPrintable(label + ": " + it.key() + " is " +
                          QJsonDocument(step["values"].toObject()).toJson(QJsonDocument::Compact)));
    }
  }
  // Index 3 is output-lookup, the fourth step after logon, port-mode and input-lookup.
  QCOMPARE(objects[3]["caption"].toString(), QStringLiteral("Get Output Transport Index"));
  // Index 9 is "query 2": after switch 3 at 7 and query 1 at 8, so a query with argument 2 names
  // the _V2 operation.
  QCOMPARE(objects[9]["operation"].toString(), QStringLiteral("IPS_OutServiceGetL_V2"));

  // The device accepted the password, which the output never shows.
  const QByteArray password(kPassword);
  // Checks both streams for the password in raw and in hex form, since the JSON lines carry
  // request bytes as hex.
  for (const QString& printed : {run.out, run.err}) {
    QVERIFY(!printed.contains(QLatin1String(password)));
    QVERIFY(!printed.contains(QLatin1String(password.toHex())));
  }
  // Stopping first makes the simulator's log whole before it is read; cleanup then skips the stop
  // because stopped() is true.
  QCOMPARE(sim_->Stop(SIGTERM), 0);
  // The simulator's log shows the LogOn was accepted, which the output cannot show since the
  // password is masked there.
  QVERIFY(sim_->log().find("LogOn reserved 0 user \"quern\" options 256 -> ok") != std::string::npos);
}

// Without --settings the program reads the console's Vorlane.INI beside
// itself; the text lines are what a person reads.
void VorlanectlTest::consoleSettingsBesideTheProgramAndTextLines() {
  // Built-in set-up, needing no password, so the settings below hold only the address and the
  // port.
  QVERIFY(startSim({}));
  // The binary is copied into the temporary directory so that the Vorlane.INI written next, in the
  // same directory, lies beside the program.
  const QString program = dir_->filePath(QStringLiteral("vorlanectl"));
  QVERIFY(QFile::copy(QStringLiteral(VORLANECTL_BINARY), program));
  // The size check catches writeSettings' empty failure path.
  QVERIFY(writeSettings(QStringLiteral("Vorlane.INI"),
                        QStringLiteral("[IP]\r\nIP_Address=127.0.0.1\r\nTCP_Port=%1\r\n").arg(*sim_->port()).toLatin1())
              .size() > 0);

  // Neither --settings nor --json: the program reads the settings beside itself and prints text
  // lines.
  const CliRun run = RunCli({"logon", "port-mode", "input-lookup", "output-lookup", "list", "switch", "2", "query",
                             "3", "logoff"},
                            program);
  QVERIFY2(run.finished && run.exitCode == 0, qPrintable(Describe(run)));
  // Each text line is "step[ N]: result"; switch 2 picks the second listed source, id 101, and
  // query 3 reports it on air in column 2.
  QCOMPARE(run.lines(),
           QStringList({"logon: ok", "port-mode: GbePortModeFlag True: output ports are sent as port - 1",
                        "input-lookup: transport index 20", "output-lookup: transport index 10",
                        "list: 2 sources: 100 (board 2, port 2, transport index 31, SID 101), "
                        "101 (board 2, port 3, transport index 32, SID 102)",
                        "switch 2: source id 101", "query 3: on air: column 2 (source 101)", "logoff: ok"}));
}

// One row per way a step ends a run early. %PORT% is the simulator's port.
void VorlanectlTest::stopsAtTheFirstFailingStep_data() {
  // Set-up text for the simulator, empty for the built-in one.
  QTest::addColumn<QString>("setup");
  // Options and steps appended after the fixed prefix the test adds.
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exitCode");
  // How many JSON objects the run prints, the failing step being the last one counted.
  QTest::addColumn<int>("lines");
  // The last object's outcome; its message is compared in full, or only as a prefix for device
  // reports.
  QTest::addColumn<QString>("outcome");
  QTest::addColumn<QString>("message");

  // The refusal a step gets when no output lookup has given an output transport index; the
  // delete-before-lookup row expects it.
  const QString noOutputIndex =
      QStringLiteral("No valid output transport index received.  Please use IPS_FindTSs above first");
  // With the other login the defaults do not match, so the device refuses LogOn: status 5, one
  // line, the logoff never reached.
  QTest::newRow("logon refused by the device")
      << kOtherLoginSetup << QStringList{"logon", "logoff"} << 5 << 1 << "device-report"
      << "The device refused \"LogOn\" with a user exception.\nRepository id: IDL:DUV/LogonRefused:1.0";
  // The same set-up logs on once --set gives the login it expects, so the refusal in the row above
  // comes from the login alone.
  QTest::newRow("--set gives the login the device expects")
      << kOtherLoginSetup << QStringList{"--set", "Login.User=bob", "--set", "Login.PW=secret", "logon"} << 0 << 1
      << "ok" << "";
  // The prefix passes --port with the simulator's port while --set points IP.TCP_Port at 1, where
  // nothing listens; the ok logon shows --port is the one used.
  QTest::newRow("--port wins over IP.TCP_Port")
      << "" << QStringList{"--set", "IP.TCP_Port=1", "logon"} << 0 << 1 << "ok" << "";
  // The device answers this logon with a system exception, and the run stops there before the
  // plain logon.
  QTest::newRow("Logon ZAZA: no object behind the empty key")
      << "" << QStringList{"logon-zaza", "logon"} << 5 << 1 << "device-report"
      << "The device refused \"LogOn\" with a system exception.\n"
         "Repository id: IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0";
  // port-mode before any logon is sent and refused by the device, not by the tool, so the outcome
  // is a device report with status 5.
  QTest::newRow("a step without a logon on its connection")
      << "" << QStringList{"port-mode", "logon"} << 5 << 1 << "device-report"
      << "The device refused \"GetGePortMode\" with a user exception.\nRepository id: IDL:DUV/NotLoggedOn:1.0";
  // The second add of the same input is refused by the device: six lines, five ok steps and the
  // failing add.
  QTest::newRow("the device refuses the same source twice")
      << "" << QStringList{"logon", "port-mode", "input-lookup", "output-lookup", "add", "add", "logoff"} << 5 << 6
      << "device-report"
      << "The device refused \"Alternate Source Add\" with a user exception.\n"
         "Repository id: IDL:DUV/DuplicateSource:1.0";
  // Refused by the tool before anything is sent: status 4, two lines, the logon and the delete.
  QTest::newRow("delete before any lookup")
      << "" << QStringList{"logon", "delete", "logoff"} << 4 << 2 << "refused" << noOutputIndex;
  // An output lookup was done but no list, so delete has no current source id to remove.
  QTest::newRow("delete before list")
      << "" << QStringList{"logon", "port-mode", "output-lookup", "delete", "logoff"} << 4 << 4 << "refused"
      << "No valid input current source ID.  Please use Alternate Source Get first";
  // The default service lists two sources, so column 3 after a list has no source id to switch to.
  QTest::newRow("switch to a column the list left empty")
      << "" << QStringList{"logon", "port-mode", "output-lookup", "list", "switch", "3", "logoff"} << 4 << 5
      << "refused" << "No valid input alternate source ID.  Please use Alternate Source Get first";
  // add needs the input transport index that only input-lookup provides.
  QTest::newRow("add before the input lookup")
      << "" << QStringList{"logon", "port-mode", "output-lookup", "add"} << 4 << 4 << "refused"
      << "No valid input transport index received.  Please use IPS_FindTSs above first";
  // Without the port mode, typed port 2 goes out as index 0, which the
  // device reports back as port 1.
  QTest::newRow("query finds another output than the grid's")
      << "" << QStringList{"--set", "Output.Port=2", "logon", "output-lookup", "list", "query", "logoff"} << 6 << 4
      << "check-failed" << "The return output parameters are not correct.";
}

// Every row runs with --no-logoff, so the failing step stays the last object instead of an
// automatic logoff.
void VorlanectlTest::stopsAtTheFirstFailingStep() {
  QFETCH(QString, setup);
  QFETCH(QStringList, arguments);
  QFETCH(int, exitCode);
  QFETCH(int, lines);
  QFETCH(QString, outcome);
  QFETCH(QString, message);
  // An empty setup string starts the built-in simulator.
  QVERIFY(startSim(setup.toStdString()));

  const CliRun run =
      // Without the logoff that follows a failure, the failing step is the last line.
      RunCli(QStringList{"--settings", emptySettings_, "--port", QString::number(*sim_->port()), "--json",
                         "--no-logoff"} +
             arguments);
  QVERIFY2(run.finished, qPrintable(Describe(run)));
  QVERIFY2(run.exitCode == exitCode, qPrintable(Describe(run)));
  const QList<QJsonObject> objects = run.objects();
  QCOMPARE(objects.size(), lines);
  // i + 1 < size leaves the last object out; each earlier one must be ok, so the failure checked
  // below is the first one.
  for (qsizetype i = 0; i + 1 < objects.size(); ++i) QCOMPARE(objects[i]["outcome"].toString(), QStringLiteral("ok"));
  const QJsonObject last = objects.last();
  QCOMPARE(last["outcome"].toString(), outcome);
  // A device report goes on with the device's own words, which are the
  // simulator's to choose.
  if (outcome == QLatin1String("device-report")) {
    // The expected text plus a newline must begin the message; whatever follows is the device's.
    QVERIFY2(last["message"].toString().startsWith(message + '\n'), qPrintable(last["message"].toString()));
  } else {
    QCOMPARE(last["message"].toString(), message);
  }
  // A refused step sends nothing; every other step shows its request.
  QCOMPARE(last.contains("request"), outcome != QLatin1String("refused"));
}

// A peer that accepts and never answers: the step waits its time-out, and
// the request it did send is reported.
void VorlanectlTest::silentDeviceTimesOut() {
  // A local server on a free port accepts and reads but never writes, so the tool's wait can only
  // end in its time-out.
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  QByteArray received;
  // Each accepted connection only has its bytes collected; nothing is ever written back.
  connect(&server, &QTcpServer::newConnection, this, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    // received is captured by reference; it lives to the end of the test, after the QTRY below has
    // read it.
    connect(socket, &QTcpSocket::readyRead, this, [&received, socket] { received += socket->readAll(); });
  });

  // --timeout 0.5 keeps the wait short; port-mode never runs because logon already failed.
  const CliRun run = RunCli({"--settings", emptySettings_, "--port", QString::number(server.serverPort()), "--timeout",
                             "0.5", "--json", "logon", "port-mode"});
  // Status 7 is the time-out status.
  QVERIFY2(run.finished && run.exitCode == 7, qPrintable(Describe(run)));
  const QList<QJsonObject> objects = run.objects();
  QCOMPARE(objects.size(), 1);
  QCOMPARE(objects[0]["outcome"].toString(), QStringLiteral("time-out"));
  QCOMPARE(objects[0]["message"].toString(), QStringLiteral("no whole reply within 0.5 s"));
  // No reply key, since no whole reply arrived.
  QVERIFY(!objects[0].contains("reply"));
  // The whole logon went out (masked in the output, of the same length).
  QTRY_COMPARE(received.size(), objects[0]["request"].toString().size() / 2);
}

void VorlanectlTest::connectionFailures_data() {
  // false closes the server before the run, so nothing listens on its port.
  QTest::addColumn<bool>("listening");
  QTest::addColumn<QString>("step");
  QTest::addColumn<QString>("outcome");
  QTest::addColumn<QString>("message");
  // Nothing listens, so the failure is at the connect step and no logon line follows.
  QTest::newRow("nothing listens") << false << "connect" << "connection-failed" << "Connection refused";
  QTest::newRow("the device hangs up instead of answering")
      << true << "logon" << "connection-lost" << "the device closed the connection";
}

void VorlanectlTest::connectionFailures() {
  QFETCH(bool, listening);
  QFETCH(QString, step);
  QFETCH(QString, outcome);
  QFETCH(QString, message);
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  // The port is read before closing, so the non-listening row still gets a port that was free a
  // moment ago.
  const quint16 port = server.serverPort();
  // With the listener closed the connection is refused; the handler below then never runs.
  if (!listening) server.close();
  // Hangs up once the request has arrived.
  connect(&server, &QTcpServer::newConnection, this, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    // Reads the whole request, then disconnects without answering, so the tool sees the connection
    // close while waiting for the logon's reply.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] {
      socket->readAll();
      socket->disconnectFromHost();
    });
  });

  const CliRun run = RunCli({"--settings", emptySettings_, "--port", QString::number(port), "--json", "logon"});
  // Both rows end with status 3, failed or lost connection alike.
  QVERIFY2(run.finished && run.exitCode == 3, qPrintable(Describe(run)));
  const QList<QJsonObject> objects = run.objects();
  QCOMPARE(objects.size(), 1);
  QCOMPARE(objects[0]["step"].toString(), step);
  QCOMPARE(objects[0]["outcome"].toString(), outcome);
  // contains, not equals: the message may carry more, such as the address and the port.
  QVERIFY2(objects[0]["message"].toString().contains(message), qPrintable(objects[0]["message"].toString()));
}

// Mistakes on the command line: status 2, nothing on standard output, one
// message naming the mistake on standard error, and no connection tried
// (port 1 would refuse it: status 3).
void VorlanectlTest::usageErrors_data() {
  QTest::addColumn<QStringList>("arguments");
  // Text the error must contain after the "vorlanectl: " prefix the test checks.
  QTest::addColumn<QString>("error");
  // An empty list leaves only the prefix: options but no step.
  QTest::newRow("no step") << QStringList{} << "no step given.";
  // The typo comes after a valid step, so the whole line is checked before anything connects.
  QTest::newRow("unknown step") << QStringList{"logon", "lst"} << "unknown step 'lst'.";
  QTest::newRow("switch without N") << QStringList{"switch"} << "'switch' needs a number from 1 to 4.";
  // switch and query take 1 to 4; 5 and 0 are just outside that range.
  QTest::newRow("switch 5") << QStringList{"switch", "5"} << "'switch' needs a number from 1 to 4, not '5'.";
  QTest::newRow("query 0") << QStringList{"query", "0"} << "'query' needs a number from 1 to 4, not '0'.";
  // Without "=VALUE" the word is not a setting; the message shows the form expected.
  QTest::newRow("--set without a value") << QStringList{"--set", "Output.Port", "list"}
                                         << "--set needs SECTION.KEY=VALUE, not 'Output.Port'.";
  // Well formed but naming no field of the field table.
  QTest::newRow("--set of no field") << QStringList{"--set", "Output.Pot=2", "list"} << "--set: no field 'Output.Pot'";
  // A time-out of zero seconds is refused.
  QTest::newRow("--timeout 0") << QStringList{"--timeout", "0", "logon"} << "--timeout needs a number of seconds";
  // 65536 and 0 are just outside 1 to 65535; this row's --port comes after the prefix's --port 1,
  // and the error names the later value.
  QTest::newRow("--port out of range") << QStringList{"--port", "65536", "logon"}
                                       << "no device TCP port from 1 to 65535 in '65536'";
  QTest::newRow("--port 0") << QStringList{"--port", "0", "logon"} << "no device TCP port from 1 to 65535 in '0'";
  QTest::newRow("switch-to without an id")
      << QStringList{"switch-to"} << "'switch-to' needs a source id (0 to 4294967295) or 'added'.";
  // 4294967296 is one more than the largest id the message names.
  QTest::newRow("switch-to beyond a ulong")
      << QStringList{"switch-to", "4294967296"}
      << "'switch-to' needs a source id (0 to 4294967295) or 'added', not '4294967296'.";
  // Only "added" is a word switch-to takes; the row checks just the message's tail.
  QTest::newRow("switch-to a word") << QStringList{"switch-to", "last"} << "or 'added', not 'last'.";
  QTest::newRow("--jobs without --plan") << QStringList{"--jobs", "2", "logon"} << "--jobs needs --plan.";
  QTest::newRow("--quiet with --verbose") << QStringList{"-q", "-v", "logon"}
                                          << "--quiet and --verbose exclude each other.";
  QTest::newRow("--password-file missing") << QStringList{"--password-file", "/nonexistent/pw", "logon"}
                                           << "cannot read the password file '/nonexistent/pw'.";
  QTest::newRow("--plan missing") << QStringList{"--plan", "/nonexistent/plan.json"}
                                  << "cannot read the plan '/nonexistent/plan.json'.";
  // {device} only means something when a plan names devices.
  QTest::newRow("{device} without --plan") << QStringList{"--capture", "{device}.pcap", "logon"}
                                          << "{device} in --capture names a device of a --plan.";
  // Every device's thread would truncate and write the one file.
  QTest::newRow("--capture with --plan, without {device}")
      << QStringList{"--capture", "run.pcap", "--plan", "/nonexistent/plan.json"}
      << "--capture with --plan needs {device} in FILE, one file per device.";
  // A host of only whitespace counts as no address.
  QTest::newRow("--host empty") << QStringList{"--host", " ", "logon"} << "no device address";
  // The error names the unknown option without its dashes.
  QTest::newRow("unknown option") << QStringList{"--jsn", "logon"} << "Unknown option 'jsn'.";
  QTest::newRow("--settings missing") << QStringList{"--settings", "/nonexistent/Vorlane.INI", "logon"}
                                      << "cannot read the settings file '/nonexistent/Vorlane.INI'.";
}

void VorlanectlTest::usageErrors() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, error);
  // The prefix points at port 1, where nothing listens: a run that got past parsing would fail to
  // connect with status 3 rather than 2.
  QStringList all{"--settings", emptySettings_, "--port", "1"};
  all += arguments;
  const CliRun run = RunCli(all);
  QVERIFY2(run.finished && run.exitCode == 2, qPrintable(Describe(run)));
  QVERIFY(run.out.isEmpty());
  QVERIFY2(run.err.startsWith(QStringLiteral("vorlanectl: ")) && run.err.contains(error), qPrintable(run.err));
}

void VorlanectlTest::helpAndVersion() {
  // The version line comes from the build-time text, with nothing else printed.
  const CliRun version = RunCli({"--version"});
  QCOMPARE(version.exitCode, 0);
  QCOMPARE(version.out, QStringLiteral("vorlanectl " VORLANE_VERSION_TEXT "\n"));

  const CliRun help = RunCli({"--help"});
  QCOMPARE(help.exitCode, 0);
  // Help starts with the usage text and lists each step, status and option from the same tables,
  // so a row added to a table reaches --help too.
  QVERIFY(help.out.startsWith(vorlane::cli::UsageText()));
  for (const vorlane::cli::StepRow& row : vorlane::cli::StepRows()) {
    // Each step word starts a line indented by two spaces.
    QVERIFY2(help.out.contains(QStringLiteral("\n  ") + QLatin1String(row.word.data(), row.word.size())),
             row.word.data());
  }
  for (const vorlane::cli::ExitStatusRow& row : vorlane::cli::kExitStatusRows) {
    // arg(status, 2) right-aligns the number in a width of 2: status 3 gives "\n   3    ", status
    // 10 gives "\n  10    ".
    QVERIFY2(help.out.contains(QStringLiteral("\n  %1    ").arg(static_cast<int>(row.status), 2)), qPrintable(help.out));
  }
  for (const vorlane::cli::CliOption& option : vorlane::cli::RunOptionRows()) {
    QVERIFY2(help.out.contains(QStringLiteral("--") + QLatin1String(option.longName.data(), option.longName.size())),
             option.longName.data());
  }
  // A subcommand's help, after it: its own options, status 0.
  for (const vorlane::cli::Subcommand& sub : vorlane::cli::SubcommandRows()) {
    // Each subcommand word is listed like the steps; then its own help is checked with both
    // spellings.
    QVERIFY(help.out.contains(QStringLiteral("\n  ") + QLatin1String(sub.word.data(), sub.word.size())));
    for (const char* word : {"--help", "-h"}) {
      // The subcommand's word first, then the help option, as in "decode --help" and "decode -h".
      const CliRun subHelp = RunCli({QLatin1String(sub.word.data(), sub.word.size()), word});
      QVERIFY2(subHelp.exitCode == 0 && subHelp.err.isEmpty(), qPrintable(Describe(subHelp)));
      // A subcommand's help starts with its own usage, exits 0 and prints nothing on standard
      // error.
      QVERIFY(subHelp.out.startsWith(vorlane::cli::SubcommandUsage(sub)));
      for (const vorlane::cli::CliOption& option : sub.options) {
        QVERIFY(subHelp.out.contains(QStringLiteral("--") + QLatin1String(option.longName.data(), option.longName.size())));
      }
    }
  }
  // From the build tree the default settings file is the console's there,
  // whole on a line of its own, however long the path.
  QVERIFY2(help.out.contains(QStringLiteral("\n  %1/Vorlane.INI\n").arg(QStringLiteral(VORLANE_CONSOLE_BUILD_DIR))),
           qPrintable(help.out));
}

// Both ends of the port range are taken (the connection is tried, and
// fails: nothing listens there); 0 and 65536 are usage errors above.
void VorlanectlTest::portRangeEnds_data() {
  QTest::addColumn<QString>("port");
  // The two ends of the range the usage errors stop at.
  QTest::newRow("1") << "1";
  QTest::newRow("65535") << "65535";
}

void VorlanectlTest::portRangeEnds() {
  QFETCH(QString, port);
  // Ports 1 and 65535 pass the check; nothing listens there, so the connect fails with status 3,
  // where 0 and 65536 end with 2.
  const CliRun run = RunCli({"--settings", emptySettings_, "--port", port, "--json", "logon"});
  QVERIFY2(run.finished && run.exitCode == 3, qPrintable(Describe(run)));
  // value(0) yields an empty object if no line was printed, so the compare fails instead of
  // indexing past the end.
  QCOMPARE(run.objects().value(0)["outcome"].toString(), QStringLiteral("connection-failed"));
  QVERIFY(run.objects().value(0)["message"].toString().startsWith("cannot connect to 127.0.0.1 port " + port + ": "));
}

// switch-to names the source by its id; "added" is the id the first list
// after an add shows that the list before it did not.
void VorlanectlTest::switchToASourceById_data() {
  QTest::addColumn<QStringList>("steps");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QJsonValue>("argument");  // of the last step, a switch-to
  QTest::addColumn<int>("sourceId");         // switched to; 0: refused
  QTest::addColumn<QString>("message");      // of the refusal

  // The four steps each row begins with, giving the tool the input and output data that list, add
  // and switch-to need.
  const QStringList lookups{"logon", "port-mode", "input-lookup", "output-lookup"};
  // After list, add and list, the new id 201 is what "added" resolves to.
  QTest::newRow("added") << lookups + QStringList{"list", "add", "list", "switch-to", "added"} << 0
                         << QJsonValue("added") << 201 << "";
  // 100 is the main source, listed first.
  QTest::newRow("the main source, the first button") << lookups + QStringList{"list", "switch-to", "100"} << 0
                                                     << QJsonValue(100) << 100 << "";
  QTest::newRow("an alternate") << lookups + QStringList{"list", "switch-to", "101"} << 0 << QJsonValue(101) << 101
                                << "";
  QTest::newRow("the added one by its id") << lookups + QStringList{"list", "add", "list", "switch-to", "201"} << 0
                                           << QJsonValue(201) << 201 << "";
  // 201 appears only after an add, and none ran here, so the tool refuses without sending.
  QTest::newRow("an id not listed") << lookups + QStringList{"list", "switch-to", "201"} << 4 << QJsonValue(201) << 0
                                    << "source id 201 is not in the last list";
  // 0 is a valid number but no listed id.
  QTest::newRow("id 0, not listed") << lookups + QStringList{"list", "switch-to", "0"} << 4 << QJsonValue(0) << 0
                                    << "source id 0 is not in the last list";
  // No list follows the add, so the id it created is not known yet.
  QTest::newRow("added, before the list after the add")
      << lookups + QStringList{"list", "add", "switch-to", "added"} << 4 << QJsonValue("added") << 0
      << "the source the last add added is not known yet: run list after add";
  // A list follows the add but none came before it, so there is nothing to compare against to find
  // the new id.
  QTest::newRow("added, without a list before the add")
      << lookups + QStringList{"add", "list", "switch-to", "added"} << 4 << QJsonValue("added") << 0
      << "no source added by this run is known: run list, add and list before switch-to added";
  // The default service with five sources: the fifth has no switch button.
  QTest::newRow("the fifth source, beyond the buttons") << lookups + QStringList{"list", "switch-to", "104"} << 4
                                                        << QJsonValue(104) << 0
                                                        << "source id 104 is listed beyond the four switch buttons "
                                                           "(position 5)";
  // 103 is the fourth of the five sources, the last one a switch button reaches.
  QTest::newRow("the fourth source, the last button") << lookups + QStringList{"list", "switch-to", "103"} << 0
                                                      << QJsonValue(103) << 103 << "";
  QTest::newRow("added, without any add") << lookups + QStringList{"list", "switch-to", "added"} << 4
                                          << QJsonValue("added") << 0
                                          << "no source added by this run is known: run list, add and list before "
                                             "switch-to added";
}

void VorlanectlTest::switchToASourceById() {
  QFETCH(QStringList, steps);
  // Five sources on the default output service where a row needs them.
  std::string setup;
  // Only rows naming 103 or 104 need the extra sources; the others keep setup empty and get the
  // built-in set-up.
  if (steps.contains("103") || steps.contains("104")) {
    QFile file(QStringLiteral(VORLANE_SOURCE_DIR "/sim/default.setup"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The default set-up text, edited below to list five sources on the default output service.
    QByteArray text = file.readAll();
    // The streams before the service that lists them, as the set-up reads.
    const QByteArray service = "service ts 10 program 1\n";
    const QByteArray last = "source ts 32 sid 102 id 101\n";
    // Both lines must be present, or replace would change nothing and the rows would fail for the
    // wrong reason.
    QVERIFY(text.contains(service) && text.contains(last));
    // Adds ids 102, 103 and 104 (transport indices 33 to 35) after id 101, giving the service
    // sources 100 to 104.
    text.replace(last, last + "source ts 33 sid 103 id 102\nsource ts 34 sid 104 id 103\nsource ts 35 sid 105 id 104\n");
    // The streams for transport indices 33 to 35 go in before the service line, ahead of the
    // sources that name them.
    text.replace(service, "stream in board 2 port 4 ip 239.1.1.3 udp 5000 ts 33\n"
                          "stream in board 2 port 4 ip 239.1.1.4 udp 5000 ts 34\n"
                          "stream in board 2 port 4 ip 239.1.1.5 udp 5000 ts 35\n\n" + service);
    setup = text.toStdString();
  }
  QFETCH(int, exitCode);
  QFETCH(QJsonValue, argument);
  QFETCH(int, sourceId);
  QFETCH(QString, message);
  // On a failed start the simulator's log becomes the failure message.
  QVERIFY2(startSim(setup), sim_ ? sim_->log().c_str() : "");
  // A trailing query reads back what is on air after a successful switch-to.
  const CliRun run = RunCli(QStringList{"--settings", emptySettings_, "--port", QString::number(*sim_->port()),
                                        "--json", "--no-logoff"} +
                            steps + QStringList{"query"});
  QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(Describe(run)));
  const QList<QJsonObject> objects = run.objects();
  // On success the query ends the run, so the switch-to is second from last; a refusal stops the
  // run there with no logoff, so it is last.
  const QJsonObject last = sourceId ? objects.value(objects.size() - 2) : objects.last();
  QCOMPARE(last["step"].toString(), QStringLiteral("switch-to"));
  // The argument keeps its JSON type: a number for an id, the text "added" otherwise.
  QCOMPARE(last["argument"], argument);
  if (sourceId) {
    QCOMPARE(last["outcome"].toString(), QStringLiteral("ok"));
    QCOMPARE(last["values"]["sourceId"].toInt(), sourceId);
    // The device put that source on air.
    QCOMPARE(objects.last()["values"]["onAirSourceIds"].toArray(), Ints({sourceId}));
  } else {
    QCOMPARE(last["outcome"].toString(), QStringLiteral("refused"));
    QCOMPARE(last["message"].toString(), message);
    // A refusal sends nothing, so there is no request.
    QVERIFY(!last.contains("request"));
  }
}

// A run that logged on and then fails logs off (the line marked
// "automatic"); --keep-going runs the rest and ends with the first
// failure's status. Each entry: step label=outcome, "*" when automatic.
void VorlanectlTest::logoffAfterAFailureAndKeepGoing_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QStringList>("lines");
  // delete is refused after a logon: the tool adds its own logoff, marked automatic, and list
  // never runs.
  QTest::newRow("a refusal after logon") << QStringList{"logon", "delete", "list"} << 4
                                         << QStringList{"logon=ok", "delete=refused", "logoff=ok*"};
  // A device report also brings the automatic logoff, with status 5.
  QTest::newRow("a device report after logon") << QStringList{"logon", "logon-zaza", "list"} << 5
                                               << QStringList{"logon=ok", "logon-zaza=device-report", "logoff=ok*"};
  // --no-logoff leaves the run ending at the failure.
  QTest::newRow("--no-logoff") << QStringList{"--no-logoff", "logon", "delete"} << 4
                               << QStringList{"logon=ok", "delete=refused"};
  // No logon succeeded, so there is nothing to log off; the run stops at the delete.
  QTest::newRow("never logged on") << QStringList{"delete", "logon"} << 4 << QStringList{"delete=refused"};
  // The run's own logoff already ran, so no automatic one follows the refusal.
  QTest::newRow("logged off already") << QStringList{"logon", "logoff", "delete"} << 4
                                      << QStringList{"logon=ok", "logoff=ok", "delete=refused"};
  // --keep-going runs past the refusal; the run's own logoff comes last, not automatic.
  QTest::newRow("--keep-going, the run's own logoff last")
      << QStringList{"--keep-going", "logon", "delete", "port-mode", "logoff"} << 4
      << QStringList{"logon=ok", "delete=refused", "port-mode=ok", "logoff=ok"};
  // The refusal (4) comes before the device report (5), so the status is 4; with no logoff among
  // the steps, an automatic one ends the run.
  QTest::newRow("--keep-going, the first failure's status")
      << QStringList{"--keep-going", "logon", "delete", "logon-zaza", "port-mode"} << 4
      << QStringList{"logon=ok", "delete=refused", "logon-zaza=device-report", "port-mode=ok", "logoff=ok*"};
}

void VorlanectlTest::logoffAfterAFailureAndKeepGoing() {
  QFETCH(QStringList, arguments);
  QFETCH(int, exitCode);
  QFETCH(QStringList, lines);
  QVERIFY(startSim({}));
  // Unlike most tests, no --no-logoff here, so an automatic logoff can appear.
  const CliRun run = RunCli(QStringList{"--settings", emptySettings_, "--port", QString::number(*sim_->port()),
                                        "--json"} +
                            arguments);
  QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(Describe(run)));
  QStringList got;
  for (const QJsonObject& object : run.objects()) {
    // Each object rebuilt in the rows' form, such as "logoff=ok*" for an automatic logoff that
    // succeeded.
    got.append(cli_test::StepLabel(object) + '=' + object["outcome"].toString() +
               (object["automatic"].toBool() ? "*" : ""));
  }
  QCOMPARE(got, lines);
  // The device saw the logoff.
  QCOMPARE(sim_->Stop(SIGTERM), 0);
  // filter matches substrings, so "logoff=ok*" counts too: the log holds LogOff exactly when one
  // logoff, the run's or the automatic one, succeeded.
  QCOMPARE(sim_->log().find("LogOff") != std::string::npos, lines.filter("logoff=ok").size() == 1);
}

// Where the password comes from: the settings file, VORLANE_PASSWORD,
// --password-file, --set, each over the one before. Only the right one
// logs on; none is ever printed, not even in --verbose hex.
void VorlanectlTest::passwordOffTheCommandLine_data() {
  QTest::addColumn<QString>("environment");  // VORLANE_PASSWORD, null: unset
  QTest::addColumn<QString>("file");         // its first line, null: no --password-file
  // Permission bits given to the password file with chmod, in octal.
  QTest::addColumn<int>("fileMode");
  QTest::addColumn<QString>("set");  // --set Login.PW=, null: none
  // 0 when the password that logs on reached the device, 5 when the device refused the logon.
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("warning");  // on standard error; empty: no warning

  const QString right = QLatin1String(kPassword);
  const QString wrong = QStringLiteral("wrong");
  const QString readable = QStringLiteral("can be read by other users; make it readable by its owner only");
  const QString onTheLine = QStringLiteral("a password given with --set can be read by other users of this machine");
  // No source besides the empty settings: the password set-up refuses that logon, status 5.
  QTest::newRow("none: the settings file's default") << QString() << QString() << 0 << QString() << 5 << "";
  QTest::newRow("VORLANE_PASSWORD") << right << QString() << 0 << QString() << 0 << "";
  QTest::newRow("a file only its owner reads") << QString() << right << 0600 << QString() << 0 << "";
  // The group read bit is set: the logon still works, with the warning.
  QTest::newRow("a file its group reads") << QString() << right << 0640 << QString() << 0 << readable;
  QTest::newRow("a file others read") << QString() << right << 0604 << QString() << 0 << readable;
  // The file's password wins over the variable's: the variable is wrong, the file right, and the
  // logon succeeds.
  QTest::newRow("the file over VORLANE_PASSWORD") << wrong << right << 0600 << QString() << 0 << "";
  // The --set password wins over the file's, and giving it on the command line brings its own
  // warning.
  QTest::newRow("--set over the file") << QString() << wrong << 0600 << right << 0 << onTheLine;
  QTest::newRow("--set") << QString() << QString() << 0 << right << 0 << onTheLine;
}

void VorlanectlTest::passwordOffTheCommandLine() {
  QFETCH(QString, environment);
  QFETCH(QString, file);
  QFETCH(int, fileMode);
  QFETCH(QString, set);
  QFETCH(int, exitCode);
  QFETCH(QString, warning);
  // The password set-up, so only the right password logs on.
  QVERIFY(startSim(DefaultSetupWithPassword()));
  // --verbose prints the bytes sent on standard error, which lets the test check the masking in
  // hex as well.
  QStringList arguments{"--settings", emptySettings_, "--port", QString::number(*sim_->port()), "--verbose"};
  if (!file.isNull()) {
    const QString path = writeSettings(QStringLiteral("pw"), (file + "\n").toUtf8());
    // Permissions are cleared and then set to the row's exact bits with chmod; 0604 leaves owner
    // read and write and others read.
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0)));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(fileMode)), 0);
    arguments << "--password-file" << path;
  }
  if (!set.isNull()) arguments << "--set" << "Login.PW=" + set;
  // VORLANE_PASSWORD goes into the child's environment only when the row gives one.
  const QStringList variables =
      environment.isNull() ? QStringList{} : QStringList{QStringLiteral("VORLANE_PASSWORD=") + environment};
  // The third argument lists environment entries for the child process.
  const CliRun run = RunCli(arguments + QStringList{"logon"}, QStringLiteral(VORLANECTL_BINARY), variables);
  QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(Describe(run)));
  if (warning.isEmpty()) {
    // No warning of any kind when the row expects none.
    QVERIFY2(!run.err.contains(QLatin1String("warning")), qPrintable(run.err));
  } else {
    QVERIFY2(run.err.contains(QStringLiteral("vorlanectl: warning: ")) && run.err.contains(warning), qPrintable(run.err));
  }
  // --verbose showed the request, masked.
  QVERIFY2(run.err.contains(QLatin1String("sent ")), qPrintable(run.err));
  const QByteArray password(kPassword);
  // Neither stream may show the password, raw or as hex.
  for (const QString& printed : {run.out, run.err}) {
    QVERIFY(!printed.contains(QLatin1String(password)));
    QVERIFY(!printed.contains(QLatin1String(password.toHex())));
  }
}

// A plan: each device on its own simulator with its own set-up, one that
// fails at logon, one that cannot be reached; the others go on, and the
// summary names both kinds.
void VorlanectlTest::planForSeveralDevices() {
  const TempFile passwordSetup(DefaultSetupWithPassword());
  const TempFile otherLogin(kOtherLoginSetup);
  // alpha and charlie use the password set-up, bravo the other login.
  SimProcess alpha({"--setup", passwordSetup.path()});
  SimProcess bravo({"--setup", otherLogin.path()});
  SimProcess charlie({"--setup", passwordSetup.path()});
  QVERIFY(alpha.port() && bravo.port() && charlie.port());
  // Listening on port 0 and closing again yields a port free just now, so connecting to it is
  // refused.
  QTcpServer closed;
  QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 nowhere = closed.serverPort();
  closed.close();

  // Plan-wide steps apply to devices that list none; alpha's 101 is a JSON number, the switch-to's
  // argument.
  const QJsonObject plan{
      {"steps", QJsonArray{"logon", "port-mode", "output-lookup", "list", "switch-to", 101, "query", "logoff"}},
      {"devices",
       QJsonArray{
           QJsonObject{{"name", "alpha"}, {"host", "127.0.0.1"}, {"port", int(*alpha.port())},
                       {"set", QJsonObject{{"Login.PW", kPassword}}}},
           QJsonObject{{"name", "bravo"}, {"port", int(*bravo.port())}, {"steps", QJsonArray{"logon", "logoff"}},
                       {"set", QJsonObject{{"Login.User", "bob"}, {"Login.PW", "secret"}}}},
           // The password the simulator does not expect.
           QJsonObject{{"name", "charlie"}, {"port", int(*charlie.port())}},
           QJsonObject{{"name", "delta"}, {"port", nowhere}},
       }},
  };
  // The plan must pass the schema too, so the schema and the program have to agree on it.
  QVERIFY(cli_test::SchemaValid(QJsonDocument(plan).toJson()));
  const QString planPath = writeSettings(QStringLiteral("plan.json"), QJsonDocument(plan).toJson());

  // One job and four jobs must give the same summary and the same lines per device.
  for (const QString& jobs : {QStringLiteral("1"), QStringLiteral("4")}) {
    const CliRun run = RunCli({"--settings", emptySettings_, "--json", "--plan", planPath, "--jobs", jobs});
    // Status 9 when any device of the plan failed.
    QVERIFY2(run.finished && run.exitCode == 9, qPrintable(Describe(run)));
    QList<QJsonObject> objects = run.objects();
    // The summary is the last object; takeLast leaves only the step objects.
    const QJsonObject summary = objects.takeLast()["summary"].toObject();
    // Successful devices appear in plan order, even with four jobs.
    QCOMPARE(summary["ok"].toArray(), QJsonArray({"alpha", "bravo"}));
    // Each failure names the device, the failing step and outcome, and the status that failure
    // gives: 5 for the report, 3 for the connect.
    const QJsonArray failed{
        QJsonObject{{"device", "charlie"}, {"step", "logon"}, {"outcome", "device-report"}, {"exitStatus", 5}},
        QJsonObject{{"device", "delta"}, {"step", "connect"}, {"outcome", "connection-failed"}, {"exitStatus", 3}}};
    QCOMPARE(summary["failed"].toArray(), failed);
    QMap<QString, QStringList> steps;
    // With several jobs the devices' lines may interleave, so they are grouped by device before
    // comparing.
    for (const QJsonObject& object : objects) {
      QVERIFY2(object.contains("device"), qPrintable(QJsonDocument(object).toJson()));
      steps[object["device"].toString()].append(cli_test::StepLabel(object) + '=' + object["outcome"].toString());
    }
    // alpha runs the plan's steps; the query without an argument is labelled "query 1".
    QCOMPARE(steps["alpha"], QStringList({"logon=ok", "port-mode=ok", "output-lookup=ok", "list=ok",
                                          "switch-to 101=ok", "query 1=ok", "logoff=ok"}));
    QCOMPARE(steps["bravo"], QStringList({"logon=ok", "logoff=ok"}));
    // charlie stops at its logon; no automatic logoff follows, as it never logged on.
    QCOMPARE(steps["charlie"], QStringList({"logon=device-report"}));
    QCOMPARE(steps["delta"], QStringList({"connect=connection-failed"}));
  }

  // Quiet: only what failed, and the summary.
  const CliRun quiet = RunCli({"--settings", emptySettings_, "--plan", planPath, "-q", "--jobs", "1"});
  QCOMPARE(quiet.exitCode, 9);
  const QStringList quietLines = quiet.lines();
  // Quiet prints charlie's failure, delta's failure and the summary; ok devices print nothing.
  QCOMPARE(quietLines.size(), 3);
  QVERIFY(quietLines[0].startsWith("charlie: logon: device report: The device refused \"LogOn\""));
  QCOMPARE(quietLines[1], "delta: connect: cannot connect to 127.0.0.1 port " + QString::number(nowhere) +
                              ": Connection refused");
  QCOMPARE(quietLines[2], QStringLiteral("summary: 2 of 4 devices ok; failed: charlie (logon: device-report), "
                                         "delta (connect: connection-failed)"));

  const CliRun text = RunCli({"--settings", emptySettings_, "--plan", planPath});
  QVERIFY2(text.exitCode == 9, qPrintable(Describe(text)));
  QCOMPARE(text.lines().last(), QStringLiteral("summary: 2 of 4 devices ok; failed: charlie (logon: device-report), "
                                               "delta (connect: connection-failed)"));
  // Text lines carry the device's name in front.
  QVERIFY(text.lines().contains(QStringLiteral("bravo: logon: ok")));
}

// Devices of a plan run one after the other on the same simulator: what
// one device's run learnt (the source its add added) is not the next one's.
void VorlanectlTest::planDevicesShareNothing() {
  QVERIFY(startSim({}));
  const int port = int(*sim_->port());
  // Both devices use one simulator; --jobs 1 runs them in order, so "adds" has added and logged
  // off before "after" starts.
  const QJsonObject plan{
      {"devices",
       QJsonArray{QJsonObject{{"name", "adds"},
                              {"port", port},
                              {"steps", QJsonArray{"logon", "port-mode", "input-lookup", "output-lookup", "list",
                                                   "add", "list", "switch-to", "added", "logoff"}}},
                  QJsonObject{{"name", "after"},
                              {"port", port},
                              {"steps", QJsonArray{"logon", "port-mode", "output-lookup", "list", "switch-to",
                                                   "added"}}}}}};
  QVERIFY(cli_test::SchemaValid(QJsonDocument(plan).toJson()));
  const QString planPath = writeSettings(QStringLiteral("plan.json"), QJsonDocument(plan).toJson());
  const CliRun run = RunCli({"--settings", emptySettings_, "--json", "--plan", planPath, "--jobs", "1"});
  QVERIFY2(run.exitCode == 9, qPrintable(Describe(run)));
  const QJsonObject summary = run.objects().last()["summary"].toObject();
  QCOMPARE(summary["ok"].toArray(), QJsonArray({"adds"}));
  // after's switch-to added is refused: its own run had no list, add and list, whatever the
  // simulator now holds.
  QCOMPARE(summary["failed"].toArray(),
           QJsonArray({QJsonObject{{"device", "after"}, {"step", "switch-to"}, {"argument", "added"},
                                   {"outcome", "refused"}, {"exitStatus", 4}}}));
}

// Plans and --jobs that cannot run: status 2, the mistake named, nothing
// connected (--dry-run would print; nothing is printed at all). %PLAN% is
// the plan's path; --jobs ends 1 and 64 are taken.
void VorlanectlTest::planUsageErrors_data() {
  QTest::addColumn<QByteArray>("plan");
  QTest::addColumn<QString>("jobs");
  QTest::addColumn<QString>("error");  // empty: accepted
  // One device on port 1, valid otherwise: the base for the --jobs rows.
  const QByteArray one = R"({"steps": ["logon"], "devices": [{"name": "a", "port": 1}]})";
  // Mistakes the schema itself names (see planUsageErrors: the schema
  // refuses what vorlanectl refuses for them, and takes every plan taken).
  QTest::newRow("an unknown key of the plan")
      << QByteArray(R"({"step": ["logon"], "devices": [{"name": "a", "port": 1}]})") << "1"
      << "the plan '%PLAN%' has an unknown key 'step' (the keys are $schema, devices, steps).";
  QTest::newRow("a misspelt key of a device")
      << QByteArray(R"({"steps": ["logon"], "devices": [{"name": "a", "prot": 15202}]})") << "1"
      << "the plan '%PLAN%': device 1 ('a') has an unknown key 'prot' (the keys are host, name, port, set, steps).";
  QTest::newRow("an unknown key of a device without a name")
      << QByteArray(R"({"steps": ["logon"], "devices": [{"name": "a", "port": 1}, {"hots": "x"}]})") << "1"
      << "the plan '%PLAN%': device 2 has an unknown key 'hots' (the keys are host, name, port, set, steps).";
  // A "$schema" key naming the schema is taken.
  QTest::newRow("the schema named in the plan") << QByteArray(R"({"$schema": "plan.schema.json", "steps": ["logon"],
      "devices": [{"name": "a", "port": 1}]})") << "1" << "";
  // A newline in a name could make a printed line read as a summary; the name is refused and shown
  // escaped.
  QTest::newRow("a name that forges a summary line")
      << QByteArray(R"({"steps": ["logon"], "devices": [{"name": "a\nsummary: 1 of 1 devices ok\nb", "port": 1}]})")
      << "1" << "the plan '%PLAN%': device 1 needs a \"name\" of printable text, not 'a\\nsummary: 1 of 1 devices ok\\nb'.";
  QTest::newRow("a NUL in a name") << QByteArray(R"({"steps": ["logon"], "devices": [{"name": "a\u0000b", "port": 1}]})")
                                   << "1" << "the plan '%PLAN%': device 1 needs a \"name\" of printable text, not 'a\\x00b'.";
  // DEL (0x7F) is refused like the control characters below it.
  QTest::newRow("DEL in a name, the end of the control characters")
      << QByteArray(R"({"steps": ["logon"], "devices": [{"name": "a\u007f", "port": 1}]})") << "1"
      << "the plan '%PLAN%': device 1 needs a \"name\" of printable text, not 'a\\x7F'.";
  // Space and tilde, the ends of printable ASCII, are both taken.
  QTest::newRow("a space and a tilde, printable") << QByteArray(R"({"steps": ["logon"], "devices": [{"name": " ~", "port": 1}]})")
                                                  << "1" << "";
  QTest::newRow("a device that is not an object") << QByteArray(R"({"steps": ["logon"], "devices": ["a"]})") << "1"
                                                  << "the plan '%PLAN%': device 1 is not an object.";
  QTest::newRow("a port that is a list") << QByteArray(R"({"steps": ["logon"], "devices": [{"name": "a", "port": [1]}]})")
                                         << "1" << "the plan '%PLAN%': \"port\" of 'a' is not a number.";
  // 1 and 64 are the ends --jobs takes; 0 and 65 lie just outside.
  QTest::newRow("--jobs 1") << one << "1" << "";
  QTest::newRow("--jobs 64") << one << "64" << "";
  QTest::newRow("--jobs 0") << one << "0" << "--jobs needs a number from 1 to 64, not '0'.";
  QTest::newRow("--jobs 65") << one << "65" << "--jobs needs a number from 1 to 64, not '65'.";
  // The message ends in ": " because the JSON parser's own words follow.
  QTest::newRow("not JSON") << QByteArray("{") << "1" << "the plan '%PLAN%' is not JSON: ";
  QTest::newRow("no devices") << QByteArray(R"({"steps": ["logon"], "devices": []})") << "1"
                              << "the plan '%PLAN%' needs an object with a list of \"devices\".";
  QTest::newRow("a device without a name") << QByteArray(R"({"steps": ["logon"], "devices": [{"port": 1}]})") << "1"
                                           << "the plan '%PLAN%': device 1 needs a \"name\" (text without '/').";
  QTest::newRow("a name with a slash")
      << QByteArray(R"({"steps": ["logon"], "devices": [{"name": "a/b", "port": 1}]})") << "1"
      << "the plan '%PLAN%': device 1 needs a \"name\" (text without '/').";
  // The second device repeats the first's name.
  QTest::newRow("a name twice")
      << QByteArray(R"({"steps": ["logon"], "devices": [{"name": "a", "port": 1}, {"name": "a", "port": 2}]})")
      << "1" << "the plan '%PLAN%': the name 'a' is given twice.";
  // Neither the device nor the plan gives steps.
  QTest::newRow("no steps anywhere") << QByteArray(R"({"devices": [{"name": "a", "port": 1}]})") << "1"
                                     << "the plan '%PLAN%': 'a' has no steps, and the plan none for it.";
  QTest::newRow("an unknown step")
      << QByteArray(R"({"devices": [{"name": "a", "port": 1, "steps": ["logon", "lst"]}]})") << "1"
      << "the plan '%PLAN%': 'a': unknown step 'lst'.";
  // A nested list where step words belong.
  QTest::newRow("steps that are not words")
      << QByteArray(R"({"steps": [["logon"]], "devices": [{"name": "a", "port": 1}]})") << "1"
      << "the plan '%PLAN%' has \"steps\" that are not a list of words.";
  QTest::newRow("a set of no field")
      << QByteArray(R"({"steps": ["logon"], "devices": [{"name": "a", "port": 1, "set": {"Output.Pot": "2"}}]})")
      << "1" << "the plan '%PLAN%': 'a': --set: no field 'Output.Pot'";
  // Plan ports get the same range check as --port, prefixed with the device's name.
  QTest::newRow("port 0") << QByteArray(R"({"steps": ["logon"], "devices": [{"name": "a", "port": 0}]})") << "1"
                          << "the plan '%PLAN%': 'a': no device TCP port from 1 to 65535 in '0'";
  QTest::newRow("port 65536") << QByteArray(R"({"steps": ["logon"], "devices": [{"name": "a", "port": 65536}]})")
                              << "1" << "the plan '%PLAN%': 'a': no device TCP port from 1 to 65535 in '65536'";
}

void VorlanectlTest::planUsageErrors() {
  QFETCH(QByteArray, plan);
  QFETCH(QString, jobs);
  QFETCH(QString, error);
  // Each row writes plan.json afresh, replacing the previous row's.
  const QString path = writeSettings(QStringLiteral("plan.json"), plan);
  // --json so an accepted plan's summary can be read.
  const CliRun run = RunCli({"--settings", emptySettings_, "--plan", path, "--jobs", jobs, "--json"});
  QVERIFY2(run.finished, qPrintable(Describe(run)));
  // The schema takes every plan vorlanectl takes, and refuses every plan
  // it refuses for its form (what only a run can tell apart, a step word
  // or a name given twice, it takes).
  static const QStringList beyondTheSchema{"a name twice", "no steps anywhere", "an unknown step",
                                           "a set of no field", "port 0", "port 65536", "--jobs 0", "--jobs 65"};
  // currentDataTag is the row's name, so beyondTheSchema matches rows by name.
  const bool schemaTakes = error.isEmpty() || beyondTheSchema.contains(QLatin1String(QTest::currentDataTag()));
  // "port 0" has an error and is listed, so the schema must take it while the program refuses;
  // "not JSON" is refused by both.
  QCOMPARE(cli_test::SchemaValid(plan), schemaTakes);
  if (error.isEmpty()) {
    // Taken: device a is tried on port 1, where nothing listens.
    QVERIFY2(run.exitCode == 9, qPrintable(Describe(run)));
    const QJsonArray failed = run.objects().last()["summary"].toObject()["failed"].toArray();
    QCOMPARE(failed.at(0).toObject()["outcome"].toString(), QStringLiteral("connection-failed"));
    return;
  }
  QVERIFY2(run.exitCode == 2 && run.out.isEmpty(), qPrintable(Describe(run)));
  // The copy of error gets "%PLAN%" replaced with the path the test wrote.
  QVERIFY2(run.err.startsWith("vorlanectl: " + QString(error).replace("%PLAN%", path)), qPrintable(run.err));
}

void VorlanectlTest::dryRunQuietVerbose() {
  // --dry-run connects nowhere (nothing listens on port 1): the requests of
  // the steps whose inputs are known, and a note for the rest.
  const CliRun dry = RunCli({"--settings", emptySettings_, "--port", "1", "--json", "--dry-run", "logon", "port-mode",
                             "output-lookup", "list", "switch-to", "added"});
  // Status 11: the dry run went through but could not verify every step.
  QVERIFY2(dry.finished && dry.exitCode == 11, qPrintable(Describe(dry)));
  QStringList outcomes;
  for (const QJsonObject& object : dry.objects()) outcomes.append(object["outcome"].toString());
  // logon and port-mode need no reply to build their requests; output-lookup needs port-mode's
  // reply, and the later steps wait on earlier replies.
  QCOMPARE(outcomes, QStringList({"dry-run", "dry-run", "needs-reply", "needs-reply", "needs-reply"}));
  // A verified dry-run step still shows its request bytes.
  QVERIFY(dry.objects()[0]["request"].toString().startsWith("47494f50"));
  // Step 2 is port-mode's position in the step list.
  QCOMPARE(dry.objects()[2]["message"].toString(), QStringLiteral("waits for the reply to port-mode (step 2)"));
  // A refusal no reply could lift stops the dry run as it would the run.
  const CliRun refused = RunCli({"--settings", emptySettings_, "--port", "1", "--dry-run", "delete", "logon"});
  // The refused delete stops the dry run as a run: status 4, one line.
  QCOMPARE(refused.exitCode, 4);
  QCOMPARE(refused.lines().size(), 1);

  QVERIFY(startSim({}));
  // Options pointing the next runs at the simulator.
  const QStringList device{"--settings", emptySettings_, "--port", QString::number(*sim_->port())};
  const CliRun quiet = RunCli(device + QStringList{"-q", "logon", "port-mode", "logoff"});
  // Quiet and successful: nothing on either stream.
  QVERIFY2(quiet.exitCode == 0 && quiet.out.isEmpty() && quiet.err.isEmpty(), qPrintable(Describe(quiet)));
  const CliRun quietFailure = RunCli(device + QStringList{"--quiet", "logon", "delete"});
  QCOMPARE(quietFailure.exitCode, 4);
  // Only the failing step's line, in the form "step: outcome: message".
  QCOMPARE(quietFailure.lines(),
           QStringList({"delete: refused: No valid output transport index received.  Please use IPS_FindTSs above "
                        "first"}));

  const CliRun verbose = RunCli(device + QStringList{"-v", "logon", "logoff"});
  QCOMPARE(verbose.exitCode, 0);
  // Standard output still has the two step lines; the hex lines go to standard error.
  QCOMPARE(verbose.lines().size(), 2);
  const QStringList hex = verbose.err.split('\n', Qt::SkipEmptyParts);
  // One sent and one received line per step: two each for logon and logoff.
  QCOMPARE(hex.filter(QRegularExpression("^sent \\d+ bytes: 47494f50")).size(), 2);
  QCOMPARE(hex.filter(QRegularExpression("^received \\d+ bytes: 47494f50")).size(), 2);
}

// --capture writes the console's pcap: every request (masked) and reply
// byte in it; with --plan one file per device; a file that cannot be
// written stops the run before it connects.
void VorlanectlTest::captureFile() {
  QVERIFY(startSim(DefaultSetupWithPassword()));
  const QString path = dir_->filePath(QStringLiteral("run.pcap"));
  // The password given with --set, so the capture holds a logon whose password must be masked.
  const CliRun run = RunCli({"--settings", emptySettings_, "--port", QString::number(*sim_->port()), "--json",
                             "--set", QStringLiteral("Login.PW=") + kPassword, "--capture", path, "logon", "port-mode",
                             "logoff"});
  QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray pcap = file.readAll();
  QCOMPARE(pcap.first(4), QByteArray::fromHex("d4c3b2a1"));  // pcap, microseconds, little-endian
  for (const QJsonObject& step : run.objects()) {
    // The JSON's request hex is masked; finding those bytes in the pcap shows the capture holds
    // the same masked request.
    QVERIFY(pcap.contains(QByteArray::fromHex(step["request"].toString().toLatin1())));
    QVERIFY(pcap.contains(QByteArray::fromHex(step["reply"].toString().toLatin1())));
  }
  // The raw password appears nowhere in the file.
  QVERIFY(!pcap.contains(kPassword));

  const QJsonObject plan{{"steps", QJsonArray{"logon"}},
                         {"devices", QJsonArray{QJsonObject{{"name", "one"}, {"port", int(*sim_->port())}},
                                                QJsonObject{{"name", "two"}, {"port", int(*sim_->port())}}}}};
  QVERIFY(cli_test::SchemaValid(QJsonDocument(plan).toJson()));
  const QString planPath = writeSettings(QStringLiteral("plan.json"), QJsonDocument(plan).toJson());
  const CliRun planRun = RunCli({"--settings", emptySettings_, "--set", QStringLiteral("Login.PW=") + kPassword,
                                 "--plan", planPath, "--capture", dir_->filePath(QStringLiteral("{device}.pcap"))});
  QVERIFY2(planRun.exitCode == 0, qPrintable(Describe(planRun)));
  for (const char* name : {"one.pcap", "two.pcap"}) {
    // More than 24 bytes, the size of a pcap file header, so packet data followed it.
    QVERIFY2(QFileInfo(dir_->filePath(QLatin1String(name))).size() > 24, name);
  }

  const CliRun unwritable = RunCli({"--settings", emptySettings_, "--port", QString::number(*sim_->port()),
                                    "--capture", "/nonexistent/run.pcap", "logon"});
  // Status 2 with nothing printed: the file is checked before any connection.
  QCOMPARE(unwritable.exitCode, 2);
  QVERIFY(unwritable.out.isEmpty());
  QVERIFY2(unwritable.err.startsWith("vorlanectl: cannot write the capture file '/nonexistent/run.pcap': "),
           qPrintable(unwritable.err));
}

// decode reads the client's own capture back: one object per message, in
// order, each named by its request id and operation, the password masked.
void VorlanectlTest::decodeACapture() {
  QVERIFY(startSim(DefaultSetupWithPassword()));
  const QString path = dir_->filePath(QStringLiteral("run.pcap"));
  const CliRun run = RunCli({"--settings", emptySettings_, "--port", QString::number(*sim_->port()), "--json",
                             "--set", QStringLiteral("Login.PW=") + kPassword, "--capture", path, "logon", "port-mode",
                             "output-lookup", "logoff"});
  QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
  const QList<QJsonObject> steps = run.objects();
  // Four steps, each one request and one reply.
  QCOMPARE(steps.size(), 4);

  // --port names the device's port, so decode picks that connection.
  const CliRun decoded = RunCli({"decode", path, "--json", "--port", QString::number(*sim_->port())});
  QVERIFY2(decoded.exitCode == 0, qPrintable(Describe(decoded)));
  const QList<QJsonObject> messages = decoded.objects();
  // Eight messages for four steps.
  QCOMPARE(messages.size(), 2 * steps.size());
  for (qsizetype i = 0; i < messages.size(); ++i) {
    const QJsonObject& message = messages[i];
    // Requests and replies alternate: messages 0 and 1 belong to step 0, messages 6 and 7 to step
    // 3.
    const QJsonObject& step = steps[i / 2];
    const bool request = i % 2 == 0;
    // index counts from 1.
    QCOMPARE(message["index"].toInteger(), i + 1);
    QCOMPARE(message["direction"].toString(), request ? QStringLiteral("tx") : QStringLiteral("rx"));
    // The whole run used one TCP connection.
    QCOMPARE(message["connection"].toInteger(), 1);
    // Hex characters 32 to 39 are bytes 16 to 19 of the request, which decode shows as the request
    // id: "0x" and eight upper-case hex digits.
    QCOMPARE(message["requestId"].toString(), QStringLiteral("0x") + step["request"].toString().mid(32, 8).toUpper());
    QCOMPARE(message["operation"].toString(), step["operation"].toString());
    QCOMPARE(message["caption"].toString(), step["caption"].toString());
    // A UTC time with six digits of fractional seconds.
    QVERIFY(message["time"].toString().contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z$")));
    // Every reply must carry no exception.
    if (!request) QCOMPARE(message["status"].toString(), QStringLiteral("NO_EXCEPTION"));
    QVERIFY(!message["fields"].toArray().isEmpty());
  }
  QVERIFY(!decoded.out.contains(kPassword));
  QVERIFY(decoded.out.contains(QStringLiteral("\\\"********\\\"")));  // masked in the JSON text, length kept

  // Without --json: a line a message; without --port: the device is found
  // from the first request.
  const CliRun lines = RunCli({"decode", path});
  QCOMPARE(lines.exitCode, 0);
  // One text line per message.
  QCOMPARE(lines.lines().size(), messages.size());
  // The first message is a request, marked " tx ".
  QVERIFY2(lines.lines()[0].contains(QStringLiteral(" tx ")), qPrintable(lines.lines()[0]));

  // -V (or --tree): under each line its fields, the JSON's tree as text, a
  // field a line ("name: value", a note in brackets), four spaces a level,
  // and an empty line after.
  QString expected;
  // A std::function, so the lambda can call itself for each child field.
  const std::function<void(const QJsonObject&, int)> addTree = [&](const QJsonObject& field, int depth) {
    // Four spaces per level: a top field at depth 1 gets four, its child eight.
    expected += QString(4 * depth, QLatin1Char(' ')) + field["name"].toString();
    // A field without a value prints its name alone.
    if (!field["value"].toString().isEmpty()) expected += QStringLiteral(": ") + field["value"].toString();
    expected += QLatin1Char('\n');
    for (const QJsonValue child : field["children"].toArray()) addTree(child.toObject(), depth + 1);
  };
  for (qsizetype i = 0; i < messages.size(); ++i) {
    expected += lines.lines()[i] + QLatin1Char('\n');
    // Top fields start at depth 1, under the message's own line.
    for (const QJsonValue field : messages[i]["fields"].toArray()) addTree(field.toObject(), 1);
    // An empty line closes each message's block.
    expected += QLatin1Char('\n');
  }
  for (const char* option : {"-V", "--tree"}) {
    const CliRun tree = RunCli({"decode", option, path});
    QCOMPARE(tree.exitCode, 0);
    QString withoutNotes = tree.out;
    // Notes such as "  [masked]" at a line's end are removed, since the JSON does not carry them;
    // the rest must match exactly.
    withoutNotes.remove(QRegularExpression(QStringLiteral("  \\[[a-z, ]+\\]$"), QRegularExpression::MultilineOption));
    QCOMPARE(withoutNotes, expected);
    // Here the note must be present, on the password's field.
    QVERIFY(tree.out.contains(QStringLiteral("\"********\"  [masked]\n")));  // the password, masked and said so
    QVERIFY(!tree.out.contains(kPassword));
  }
}

void VorlanectlTest::decodeRefusesWhatItCannotRead_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("errorStart");
  // Usage mistakes end with status 2.
  QTest::newRow("no file") << QStringList{"decode"} << 2 << "vorlanectl: decode needs a capture file.";
  // decode words its port error differently from a run's --port.
  QTest::newRow("port 0") << QStringList{"decode", "x.pcap", "--port", "0"} << 2
                          << "vorlanectl: --port needs a TCP port from 1 to 65535, not '0'.";
  QTest::newRow("port 65536") << QStringList{"decode", "x.pcap", "--port", "65536"} << 2
                              << "vorlanectl: --port needs a TCP port from 1 to 65535, not '65536'.";
  // --plan belongs to runs, not to decode.
  QTest::newRow("an option it does not know") << QStringList{"decode", "x.pcap", "--plan"} << 2
                                              << "vorlanectl: decode does not take '--plan'.";
  // After "--" a word is a file, whatever it starts with.
  QTest::newRow("a file named like an option, after --") << QStringList{"decode", "--", "--json"} << 10
                                                         << "vorlanectl: --json: cannot open --json";
  // A file that cannot be read ends with status 10, the message starting with the file's name.
  QTest::newRow("missing file") << QStringList{"decode", "/nonexistent/x.pcap"} << 10
                                << "vorlanectl: /nonexistent/x.pcap: cannot open /nonexistent/x.pcap: ";
  // An existing file that is not a capture.
  QTest::newRow("not a capture") << QStringList{"decode", QStringLiteral(VORLANE_SOURCE_DIR "/README.md")} << 10
                                 << "vorlanectl: " VORLANE_SOURCE_DIR "/README.md: not a pcap or pcapng capture";
  // The seed capture has no connection on port 1.
  QTest::newRow("port 1, not in the capture")
      << QStringList{"decode", QStringLiteral(VORLANE_SOURCE_DIR "/fuzz/seeds/capture/session.pcap"), "--port", "1"}
      << 10 << "vorlanectl: " VORLANE_SOURCE_DIR "/fuzz/seeds/capture/session.pcap: no TCP connection on port 1";
}

void VorlanectlTest::decodeRefusesWhatItCannotRead() {
  QFETCH(QStringList, arguments);
  QFETCH(int, exitCode);
  QFETCH(QString, errorStart);
  const CliRun run = RunCli(arguments);
  QCOMPARE(run.exitCode, exitCode);
  // No row prints anything on standard output.
  QVERIFY(run.out.isEmpty());
  QVERIFY2(run.err.startsWith(errorStart), qPrintable(run.err));
}

namespace {

// An unreadable file yields an empty string, so the checks on it fail instead of the test stopping
// here.
QString ReadText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The table stands whole in `text`: no other row before or after it.
bool HasWholeTable(const QString& text, const QString& table) {
  const qsizetype at = text.indexOf(table);
  if (at < 0) return false;
  // The previous line's start: searching back from at - 2 skips the newline just before the table.
  // In "t\n|z|\n|a|\n" with table "|a|\n" at 6, the newline at 1 is found and text[2] is '|', a
  // row before.
  const bool rowBefore = at > 0 && text.lastIndexOf(QLatin1Char('\n'), at - 2) >= 0 &&
                         text.at(text.lastIndexOf(QLatin1Char('\n'), at - 2) + 1) == QLatin1Char('|');
  // Nothing right after the table may start with '|', which would be a further row.
  return !rowBefore && !text.sliced(at + table.size()).startsWith(QLatin1Char('|'));
}

// Passes the view's length explicitly, so only its own characters are copied.
QString Latin(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// The README's and the docs' tables are the command table's, row for row
// (the steps themselves are listed only by --help and the manual page);
// the generated manual page names every option, step, subcommand and exit
// status. (A row added to a table and not to the docs fails here.)
void VorlanectlTest::everySurfaceFollowsTheCommandTable() {
  const QString readme = ReadText(QStringLiteral(VORLANE_SOURCE_DIR "/README.md"));
  const QString docs = ReadText(QStringLiteral(VORLANE_SOURCE_DIR "/docs/vorlanectl.md"));
  // The exit status table, generated from the command table, must stand whole in both README and
  // docs.
  QVERIFY2(HasWholeTable(readme, vorlane::cli::MarkdownExitStatusTable()),
           qPrintable(vorlane::cli::MarkdownExitStatusTable()));
  QVERIFY2(HasWholeTable(docs, vorlane::cli::MarkdownExitStatusTable()),
           qPrintable(vorlane::cli::MarkdownExitStatusTable()));
  // The README shows the usage as an indented block: "a\nb\n" becomes "    a\n    b\n    ", and
  // chopped(4) drops the indent after the last newline.
  QVERIFY2(readme.contains(vorlane::cli::UsageText().replace(QLatin1Char('\n'), QStringLiteral("\n    ")).prepend(QStringLiteral("    ")).chopped(4)),
           qPrintable(vorlane::cli::UsageText()));
  // docs' values by step: every step with values of its own, once; any
  // other step at most once (it reports its reply's result fields).
  const qsizetype values = docs.indexOf(QStringLiteral("`values` by step:"));
  QVERIFY(values >= 0);
  // Section 1 of the "\n\n" split is the block after the heading's line, the table itself.
  const QString valuesTable = docs.sliced(values).section(QStringLiteral("\n\n"), 1, 1);
  for (const vorlane::cli::StepRow& row : vorlane::cli::StepRows()) {
    const qsizetype count = valuesTable.count(QStringLiteral("`%1`").arg(Latin(row.word)));
    // A step with values of its own (values non-null) appears exactly once; any other at most
    // once.
    QVERIFY2(row.values != nullptr ? count == 1 : count <= 1, row.word.data());
  }

  // The docs' example plan: the schema takes it, and so does a dry run.
  const qsizetype plans = docs.indexOf(QStringLiteral("\n## Plans"));
  // +8 is the length of "```json\n", so the example starts after the fence and runs to the next
  // one.
  const qsizetype from = docs.indexOf(QStringLiteral("```json\n"), plans) + 8;
  const QByteArray example = docs.sliced(from, docs.indexOf(QStringLiteral("```"), from) - from).toUtf8();
  // plans > 0 also catches a missing heading, since indexOf's -1 would search from the start.
  QVERIFY2(plans > 0 && cli_test::SchemaValid(example), example.constData());
  // "-" reads the plan from standard input, the fourth argument; a dry run connects nowhere.
  const CliRun dry = RunCli({"--settings", emptySettings_, "--dry-run", "--plan", "-"},
                            QStringLiteral(VORLANECTL_BINARY), {}, example);
  // Status 11: the plan is taken and would run, with steps it cannot verify without replies.
  QVERIFY2(dry.exitCode == 11, qPrintable(Describe(dry)));

  const QString page = ReadText(QStringLiteral(VORLANE_MAN_DIR "/vorlanectl.1"));
  // The manual page writes hyphens as "\-", so names are escaped before searching.
  auto roff = [](QString text) { return text.replace(QLatin1Char('-'), QStringLiteral("\\-")); };
  for (const vorlane::cli::CliOption& option : vorlane::cli::RunOptionRows()) {
    // Options appear in bold, between \fB and \fR.
    QVERIFY2(page.contains(QStringLiteral("\\fB") + roff(QStringLiteral("--") + Latin(option.longName)) + QStringLiteral("\\fR")),
             option.longName.data());
  }
  for (const vorlane::cli::StepRow& row : vorlane::cli::StepRows()) {
    // Each step word heads its own tagged paragraph.
    QVERIFY2(page.contains(QStringLiteral(".TP\n\\fB") + roff(Latin(row.word)) + QStringLiteral("\\fR")), row.word.data());
  }
  for (const vorlane::cli::Subcommand& sub : vorlane::cli::SubcommandRows()) {
    QVERIFY(page.contains(QStringLiteral(".TP\n\\fB") + Latin(sub.word) + QStringLiteral("\\fR")));
  }
  for (const vorlane::cli::ExitStatusRow& row : vorlane::cli::kExitStatusRows) {
    // Each exit status number heads a tagged paragraph on its own line.
    QVERIFY(page.contains(QStringLiteral(".TP\n\\fB%1\\fR\n").arg(static_cast<int>(row.status))));
  }
  const QString console = ReadText(QStringLiteral(VORLANE_MAN_DIR "/vorlane.1"));
  // The console's own page must name its options the same way.
  for (const auto& row : vorlane::app::kOptionRows) {
    QVERIFY2(console.contains(QStringLiteral("\\fB") + roff(QStringLiteral("--") + QLatin1String(row.name)) + QStringLiteral("\\fR")), row.name);
  }
}

// The generated completion, run by bash as it completes a word.
void VorlanectlTest::completionOffers_data() {
  QTest::addColumn<QStringList>("words");  // the last one is being completed
  QTest::addColumn<QStringList>("offered");
  // The expected offers come from the same tables the completion is generated from.
  QStringList steps;
  for (const vorlane::cli::StepRow& row : vorlane::cli::StepRows()) steps << Latin(row.word);
  QStringList subcommands;
  for (const vorlane::cli::Subcommand& sub : vorlane::cli::SubcommandRows()) subcommands << Latin(sub.word);
  QStringList options;
  for (const vorlane::cli::CliOption& option : vorlane::cli::RunOptionRows()) {
    options << QStringLiteral("--") + Latin(option.longName);
    // A short form is offered only when the option has one.
    if (!option.shortName.empty()) options << QStringLiteral("-") + Latin(option.shortName);
  }
  QStringList fields;
  // "Output.Port=" for the field in section Output, key Port, and so on for every field.
  for (const auto& row : vorlane::kFieldSettings) fields << QStringLiteral("%1.%2=").arg(QLatin1String(row.setting.section), QLatin1String(row.setting.key));
  // "de" is the start of both a subcommand and a step.
  QTest::newRow("de: the subcommand and the step") << QStringList{"de"} << QStringList{"decode", "delete"};
  // An empty first word offers every subcommand and step.
  QTest::newRow("the first word: subcommands and steps") << QStringList{""} << subcommands + steps;
  // After a step, only steps: subcommands are offered only first.
  QTest::newRow("after a step: steps only") << QStringList{"logon", ""} << steps;
  // "-" offers every long and short option.
  QTest::newRow("options") << QStringList{"-"} << options;
  QTest::newRow("--set: the fields") << QStringList{"--set", ""} << fields;
  QTest::newRow("switch: 1 to 4") << QStringList{"logon", "switch", ""} << QStringList{"1", "2", "3", "4"};
  QTest::newRow("switch-to: added") << QStringList{"switch-to", ""} << QStringList{"added"};
  QStringList decodeOptions;  // every row of decode's table, whatever rows it has
  // The decode row of the subcommand table, dereferenced; its options are offered after "--".
  for (const vorlane::cli::CliOption& row : vorlane::cli::FindSubcommand(QStringLiteral("decode"))->options) {
    decodeOptions << QStringLiteral("--") + Latin(row.longName);
  }
  QTest::newRow("decode's options") << QStringList{"decode", "--"} << decodeOptions;
}

void VorlanectlTest::completionOffers() {
  QFETCH(QStringList, words);
  QFETCH(QStringList, offered);
  QStringList quoted;
  // Single quotes keep an empty word as its own element of COMP_WORDS.
  for (const QString& word : words) quoted << QStringLiteral("'%1'").arg(word);
  QProcess bash;
  bash.setWorkingDirectory(dir_->path());  // an empty directory: no file names offered
  // COMP_WORDS starts with the program name, so COMP_CWORD = words.size() is the last word's
  // index: {"logon", ""} gives COMP_WORDS=(vorlanectl 'logon' '') and COMP_CWORD=2.
  bash.start(QStringLiteral("bash"),
             {QStringLiteral("-c"),
              QStringLiteral("source '%1'; COMP_WORDS=(vorlanectl %2); COMP_CWORD=%3; _vorlanectl; "
                             "printf '%s\\n' \"${COMPREPLY[@]}\"")
                  .arg(QStringLiteral(VORLANE_COMPLETION), quoted.join(QLatin1Char(' ')))
                  .arg(words.size())});
  QVERIFY(bash.waitForFinished(cli_test::kRunTimeoutMs));
  QCOMPARE(bash.exitCode(), 0);
  // One offer per line; the empty line after the last is dropped.
  QStringList got = QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Both lists sorted, since the order of offers is not checked.
  got.sort();
  offered.sort();
  QCOMPARE(got, offered);
}

// A dry run beside the real run on the simulator: a step the dry run
// verified sends the same bytes in the real run, a refusal is the real
// run's refusal, and what it could not verify it says (status 11), naming
// the step whose reply it waits for.
void VorlanectlTest::dryRunAgreesWithTheRun_data() {
  QTest::addColumn<QStringList>("steps");
  QTest::addColumn<int>("dryExit");
  QTest::addColumn<QStringList>("waitsFor");  // the dry run's not verified steps: label=the step waited for
  // Every step's request can be built without a reply: status 0, nothing waits.
  QTest::newRow("nothing waits") << QStringList{"logon", "port-mode", "input-lookup", "logoff"} << 0 << QStringList{};
  // Without Step 1 in the run the default port mode is the real run's too.
  QTest::newRow("an output lookup without Step 1") << QStringList{"--set", "Output.Port=2", "logon", "output-lookup"}
                                                   << 0 << QStringList{};
  // The run's own port-mode reply decides how the output port is sent, so the dry run has to wait
  // for it.
  QTest::newRow("the run's own Step 1 comes first")
      << QStringList{"--set", "Output.Port=2", "logon", "port-mode", "output-lookup", "logoff"} << 11
      << QStringList{"output-lookup=port-mode (step 2)"};
  // Each waiting step is named with the step whose reply it waits for.
  QTest::newRow("the whole workflow")
      << QStringList{"logon", "port-mode", "input-lookup", "output-lookup", "list", "add", "list", "switch-to", "added",
                     "query", "logoff"}
      << 11
      << QStringList{"output-lookup=port-mode (step 2)", "list=output-lookup (step 4)", "add=output-lookup (step 4)",
                     "list=output-lookup (step 4)", "switch-to added=list (step 7)", "query 1=output-lookup (step 4)"};
  // The refused delete comes before any reply could matter.
  QTest::newRow("a refusal no reply lifts") << QStringList{"logon", "delete"} << 4 << QStringList{};
  QTest::newRow("a refusal after a step that waits for nothing it needs") << QStringList{"logon", "port-mode", "delete"} << 4
                                                                          << QStringList{};
}

void VorlanectlTest::dryRunAgreesWithTheRun() {
  QFETCH(QStringList, steps);
  QFETCH(int, dryExit);
  QFETCH(QStringList, waitsFor);
  QVERIFY(startSim({}));
  // --no-logoff, so the dry and the real run print the same steps and their indices line up.
  const QStringList device{"--settings", emptySettings_, "--port", QString::number(*sim_->port()), "--json",
                           "--no-logoff"};
  // Given the simulator's port too, but the dry run connects nowhere.
  const CliRun dry = RunCli(device + QStringList{"--dry-run"} + steps);
  QVERIFY2(dry.finished && dry.exitCode == dryExit, qPrintable(Describe(dry)));
  const CliRun real = RunCli(device + steps);
  QVERIFY2(real.finished, qPrintable(Describe(real)));
  const QList<QJsonObject> dryLines = dry.objects();
  const QList<QJsonObject> realLines = real.objects();
  QStringList gotWaits;
  for (qsizetype i = 0; i < dryLines.size(); ++i) {
    const QJsonObject& d = dryLines[i];
    const QString outcome = d["outcome"].toString();
    if (outcome == QLatin1String("needs-reply")) {
      const QString message = d["message"].toString();
      QVERIFY2(message.startsWith(QLatin1String("waits for the reply to ")), qPrintable(message));
      // Recorded as label=awaited step, such as "output-lookup=port-mode (step 2)".
      gotWaits << cli_test::StepLabel(d) + '=' + message.sliced(QStringLiteral("waits for the reply to ").size());
      QVERIFY(!d.contains("request"));
      continue;
    }
    // The real run must have reached every step the dry run did not mark as waiting.
    QVERIFY2(i < realLines.size(), qPrintable(Describe(real)));
    if (outcome == QLatin1String("refused")) {
      QCOMPARE(realLines[i]["outcome"].toString(), outcome);
      QCOMPARE(realLines[i]["message"].toString(), d["message"].toString());
      // A refusal in the dry run is the real run's refusal, status 4.
      QCOMPARE(real.exitCode, 4);
    } else {
      QCOMPARE(outcome, QStringLiteral("dry-run"));
      // A verified step sends the same bytes in the real run, compared as hex.
      QCOMPARE(realLines[i]["request"].toString(), d["request"].toString());
    }
  }
  QCOMPARE(gotWaits, waitsFor);
  // As text: the steps not verified say so.
  const CliRun text = RunCli(QStringList{"--settings", emptySettings_, "--port", "1", "--dry-run"} + steps);
  // The text dry run on port 1 ends with the same status.
  QCOMPARE(text.exitCode, dryExit);
  // As many "not verified" lines as waiting steps.
  QCOMPARE(text.lines().filter(QStringLiteral(": not verified: waits for the reply to ")).size(), waitsFor.size());
}

// A plan's dry run: ok, unverified and failed devices apart, in the
// summary and in the status (9 over 11 over 0).
void VorlanectlTest::dryRunOfAPlan() {
  // Each device on port 1; a dry run connects nowhere, so nothing needs to listen.
  const QByteArray verified = R"({"name": "verified", "port": 1, "steps": ["logon", "port-mode"]})";
  const QByteArray unverified = R"({"name": "unverified", "port": 1, "steps": ["port-mode", "output-lookup", "list"]})";
  const QByteArray refused = R"({"name": "refused", "port": 1, "steps": ["logon", "delete"]})";
  // Device objects joined with commas, and the status, JSON summary and text summary line expected
  // for them.
  struct Case {
    QByteArray devices;
    int exitCode;
    QJsonObject summary;
    QString text;
  };
  const QList<Case> cases = {
      {verified, 0, {{"ok", QJsonArray{"verified"}}, {"unverified", QJsonArray{}}, {"failed", QJsonArray{}}},
       "summary: 1 of 1 devices ok"},
      {verified + "," + unverified, 11,
       {{"ok", QJsonArray{"verified"}},
        {"unverified", QJsonArray{QJsonObject{{"device", "unverified"}, {"notVerified", 2}}}},
        {"failed", QJsonArray{}}},
       "summary: 1 of 2 devices ok; unverified: unverified (would run, 2 steps not verified)"},
      {unverified + "," + refused, 9,
       {{"ok", QJsonArray{}},
        {"unverified", QJsonArray{QJsonObject{{"device", "unverified"}, {"notVerified", 2}}}},
        {"failed", QJsonArray{QJsonObject{{"device", "refused"}, {"step", "delete"}, {"outcome", "refused"}, {"exitStatus", 4}}}}},
       "summary: 0 of 2 devices ok; unverified: unverified (would run, 2 steps not verified); failed: refused (delete: refused)"},
  };
  for (const Case& c : cases) {
    // No plan-wide steps: each device gives its own.
    const QByteArray plan = R"({"devices": [)" + c.devices + "]}";
    QVERIFY(cli_test::SchemaValid(plan));
    const QString path = writeSettings(QStringLiteral("plan.json"), plan);
    // --jobs 1 keeps the devices' order fixed.
    const CliRun json = RunCli({"--settings", emptySettings_, "--dry-run", "--json", "--jobs", "1", "--plan", path});
    QVERIFY2(json.exitCode == c.exitCode, qPrintable(Describe(json)));
    QCOMPARE(json.objects().last()["summary"].toObject(), c.summary);
    const CliRun text = RunCli({"--settings", emptySettings_, "--dry-run", "--jobs", "1", "--plan", path});
    QCOMPARE(text.exitCode, c.exitCode);
    QCOMPARE(text.lines().last(), c.text);
  }
}

// --plan - reads the plan from standard input.
void VorlanectlTest::planFromStandardInput() {
  QVERIFY(startSim({}));
  const QByteArray plan = QStringLiteral(R"({"steps": ["logon", "logoff"], "devices": [{"name": "piped", "port": %1}]})")
                              .arg(*sim_->port()).toUtf8();
  // The plan goes to the child's standard input, the fourth argument.
  const CliRun run = RunCli({"--settings", emptySettings_, "--plan", "-"}, QStringLiteral(VORLANECTL_BINARY), {}, plan);
  QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
  // Lines carry the device's name, the summary last.
  QCOMPARE(run.lines(), QStringList({"piped: logon: ok", "piped: logoff: ok", "summary: 1 of 1 devices ok"}));
  // Outside text on a line goes through the one escaper: a host cannot
  // forge a line, a printable name beyond ASCII stays as it is.
  const QByteArray forging = R"({"steps": ["logon"], "devices": [{"name": "Zürich", "host": "a\nsummary: 1 of 1 devices ok", "port": 1}]})";
  QVERIFY(cli_test::SchemaValid(forging));
  const CliRun forged = RunCli({"--settings", emptySettings_, "--plan", "-"}, QStringLiteral(VORLANECTL_BINARY), {}, forging);
  // The host cannot be reached, so the device fails and the status is 9.
  QVERIFY2(forged.exitCode == 9, qPrintable(Describe(forged)));
  // Two lines only: the newline in the host did not make a third, forged one.
  QCOMPARE(forged.lines().size(), 2);
  // "\\n" in the literal is a backslash and an n: the host's newline printed as two characters,
  // the name's ü kept as it is.
  QVERIFY2(forged.lines()[0].startsWith(QStringLiteral("Zürich: connect: cannot connect to a\\nsummary: 1 of 1 devices ok port 1: ")),
           qPrintable(forged.out));
  QCOMPARE(forged.lines()[1], QStringLiteral("summary: 0 of 1 devices ok; failed: Zürich (connect: connection-failed)"));
  // No fourth argument, so standard input is empty.
  const CliRun empty = RunCli({"--settings", emptySettings_, "--plan", "-"});
  QCOMPARE(empty.exitCode, 2);
  // Empty input is not JSON: status 2, the plan named '-'.
  QVERIFY2(empty.err.startsWith(QStringLiteral("vorlanectl: the plan '-' is not JSON: ")), qPrintable(empty.err));
}

// Another client adds a source between this run's two lists: the list
// after the add shows two new ids, and which one this run added cannot be
// told: switch-to added refuses (status 4) rather than put the other
// client's source on air. A proxy to the real simulator lets the other
// client's add in just before this run's second list.
void VorlanectlTest::switchToAddedWhenAnotherClientAdded() {
  QVERIFY(startSim({}));
  const quint16 simPort = *sim_->port();
  QTcpServer proxy;
  QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
  // Counts this run's list requests as they pass through the proxy.
  int lists = 0;
  bool otherAdded = false;
  QString otherRun;
  // Each client connection gets its own socket to the simulator, parented to the client so it is
  // freed with it.
  connect(&proxy, &QTcpServer::newConnection, this, [&] {
    QTcpSocket* client = proxy.nextPendingConnection();
    auto* device = new QTcpSocket(client);
    device->connectToHost(QHostAddress::LocalHost, simPort);
    QVERIFY(device->waitForConnected(cli_test::kRunTimeoutMs));
    // Simulator to client: forwarded unchanged.
    connect(device, &QTcpSocket::readyRead, client, [client, device] { client->write(device->readAll()); });
    // Client to simulator: each chunk is checked for the list operation's name before being
    // forwarded.
    connect(client, &QTcpSocket::readyRead, client, [&, client, device] {
      const QByteArray bytes = client->readAll();
      // On the second list, the other client's run completes before these bytes go on, so the
      // simulator holds its add when this list arrives.
      if (bytes.contains("AlternateSourcesGet") && ++lists == 2) {
        // The other client: its own connection, another input (ts 31).
        const CliRun other = RunCli({"--settings", emptySettings_, "--port", QString::number(simPort), "--set",
                                     "Input.Board=2", "--set", "Input.Port=2", "--set", "Input.IP=239.1.1.1", "--set",
                                     "Input.UDP=5000", "logon", "port-mode", "input-lookup", "output-lookup", "add",
                                     "logoff"});
        otherAdded = other.exitCode == 0;
        otherRun = Describe(other);
      }
      // Only now are the held bytes forwarded.
      device->write(bytes);
    });
  });
  const CliRun run = RunCli({"--settings", emptySettings_, "--port", QString::number(proxy.serverPort()), "--json",
                             "--no-logoff", "logon", "port-mode", "input-lookup", "output-lookup", "list", "add", "list",
                             "switch-to", "added"});
  // The other client's add must have succeeded, or two new sources would never appear.
  QVERIFY2(otherAdded, qPrintable(otherRun));
  QVERIFY2(run.exitCode == 4, qPrintable(Describe(run)));
  const QJsonObject last = run.objects().last();
  QCOMPARE(cli_test::StepLabel(last), QStringLiteral("switch-to added"));
  QCOMPARE(last["outcome"].toString(), QStringLiteral("refused"));
  // 201 and 202 are both new since the list before the add, one this run's and one the other
  // client's.
  QCOMPARE(last["message"].toString(),
           QStringLiteral("the list after the add shows 2 new sources (201, 202): which one this run added cannot be told"));
  // Refused without a request, so the other client's source is not put on air.
  QVERIFY(!last.contains("request"));
}

// Runs the slots without a GUI application; the moc file included after it holds the code Q_OBJECT
// needs.
QTEST_GUILESS_MAIN(VorlanectlTest)
#include "test_vorlanectl.moc"
