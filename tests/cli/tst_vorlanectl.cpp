// vorlanectl as a commissioning script runs it: the built program as a
// process, against the real simulator on a free loopback port, against a
// device that never answers or hangs up, and with the command lines people
// get wrong. Every expectation is about what a script reads: the exit
// status, the lines on standard output and the decoded values in them.
#include <signal.h>

#include <QFile>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "sim_process.h"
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

// Builds the integer arrays that expected "values" entries compare against. QJsonValue equality
// checks order and length, so {100, 101} would not match an output of [101, 100] or [100, 101,
// 201].
QJsonArray Ints(std::initializer_list<int> values) {
  QJsonArray array;
  for (int v : values) array.append(v);
  return array;
}

// One source in the shape the "sources" value lists them. An expected object only equals the
// printed one if both have exactly these five keys with equal values.
QJsonObject Source(int id, int board, int port, int transportIndex, int sid) {
  return {{"id", id}, {"board", board}, {"port", port}, {"transportIndex", transportIndex}, {"sid", sid}};
}

// The sources of the default output service, as the simulator lists them.
const QJsonObject kMainSource = Source(100, 2, 2, 31, 101);
// The set-up's second source. It is what "switch 2" puts on air in the text-line test, shown there
// as "source id 101".
const QJsonObject kAlternate = Source(101, 2, 3, 32, 102);
// The source the "add" step creates. Its transportIndex 20 is the inTransportIndex the input
// lookup reports, and id 201 is the one "switch 3" then puts on air.
const QJsonObject kAddedInput = Source(201, 1, 1, 20, 1);

// Same as Ints, for arrays of source objects; element order counts in the comparison.
QJsonArray Array(std::initializer_list<QJsonObject> objects) {
  QJsonArray array;
  for (const QJsonObject& o : objects) array.append(o);
  return array;
}

// The failure text for QVERIFY2. It carries the exit status and both streams, so a failed
// expectation shows what vorlanectl actually printed.
QString Describe(const CliRun& run) {
  return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(run.exitCode).arg(run.out, run.err);
}

}  // namespace

// Qt Test runs init before, and cleanup after, every test function and every data row. Each case
// therefore gets a fresh temporary directory, a fresh empty settings file and at most one
// simulator.
class VorlanectlTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void wholeWorkflowDecodesToTheSetUpValues();
  void consoleSettingsBesideTheProgramAndTextLines();
  // Qt Test pairs each name_data slot with the slot of the same name and runs the test once per
  // row, fetching the columns with QFETCH.
  void stopsAtTheFirstFailingStep_data();
  void stopsAtTheFirstFailingStep();
  void silentDeviceTimesOut();
  void connectionFailures_data();
  void connectionFailures();
  void usageErrors_data();
  void usageErrors();
  void helpAndVersion();

 private:
  // A settings file in the temporary directory.
  QString writeSettings(const QString& name, const QByteArray& text);
  // Starts a simulator with the set-up (built-in when empty).
  bool startSim(const std::string& setup);

  // Held by pointer so init can make a new directory for each case and cleanup can remove it.
  std::unique_ptr<QTemporaryDir> dir_;
  // Only set when startSim gets a non-empty set-up. With the built-in set-up it stays null until
  // cleanup resets it.
  std::unique_ptr<TempFile> setup_;
  std::unique_ptr<SimProcess> sim_;
  // Passed as --settings by most tests so that vorlanectl starts from every default rather than a
  // Vorlane.INI found beside the program.
  QString emptySettings_;
};

void VorlanectlTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  // An empty file rather than no file: a missing --settings path is a usage error with status 2,
  // as the last usage row expects.
  emptySettings_ = writeSettings(QStringLiteral("empty.ini"), {});
}

void VorlanectlTest::cleanup() {
  // Stops only a simulator that came up (has a port) and that the test has not stopped itself;
  // wholeWorkflowDecodesToTheSetUpValues stops it early to read its log. A non-zero exit of the
  // simulator fails the case here.
  if (sim_ && sim_->port() && !sim_->stopped()) QCOMPARE(sim_->Stop(SIGTERM), 0);
  // The simulator is reset before the set-up file it was started with and before the directory, in
  // that order.
  sim_.reset();
  setup_.reset();
  dir_.reset();
}

// Returns the written path, or an empty string when the file cannot be opened or fewer bytes than
// given were written. consoleSettingsBesideTheProgramAndTextLines checks this by its size.
QString VorlanectlTest::writeSettings(const QString& name, const QByteArray& text) {
  const QString path = dir_->filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return {};
  return path;
}

// Returns whether the simulator reported a listening port. An empty set-up passes no --setup, so
// the simulator uses its built-in one.
bool VorlanectlTest::startSim(const std::string& setup) {
  std::vector<std::string> args;
  if (!setup.empty()) {
    setup_ = std::make_unique<TempFile>(setup);
    args = {"--setup", setup_->path()};
  }
  // Replaces any simulator started earlier in the same case.
  sim_ = std::make_unique<SimProcess>(args);
  return sim_->port().has_value();
}

// The whole workflow as one run, the password and the device port taken
// from a settings file in the console's format.
void VorlanectlTest::wholeWorkflowDecodesToTheSetUpValues() {
  QVERIFY(startSim(DefaultSetupWithPassword()));
  // Only TCP_Port and PW are set, in the console's CRLF format. Every other value, the user
  // included, comes from the defaults. The log check at the end shows that default user reaching
  // the device.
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
  // Eighteen steps from 24 words, because "switch" and "query" take a following number. With
  // --json, run.objects() reads back one object per step.
  const CliRun run = RunCli(QStringList{"--settings", settings, "--json"} + steps);
  QVERIFY2(run.finished, qPrintable(Describe(run)));
  QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
  // A run where every step succeeds writes nothing to standard error.
  QVERIFY(run.err.isEmpty());

  const QList<QJsonObject> objects = run.objects();
  // One object per step. A missing or extra object fails here before any index is read.
  QCOMPARE(objects.size(), expected.size());
  for (qsizetype i = 0; i < objects.size(); ++i) {
    const QJsonObject& step = objects[i];
    const auto& [label, values] = expected[i];
    // The step's word and its argument apart, the argument a number.
    const QStringList words = label.split(' ');
    QCOMPARE(step["step"].toString(), words[0]);
    // For the label "query 1" the argument must be the number 1, even though the command line gave
    // "query" alone. Steps without a number must have no "argument" key at all: indexing a missing
    // key gives Undefined.
    QCOMPARE(step["argument"], words.size() > 1 ? QJsonValue(words[1].toInt()) : QJsonValue(QJsonValue::Undefined));
    QCOMPARE(step["outcome"].toString(), QStringLiteral("ok"));
    // Request and reply both start with the same fixed six-byte header, written as 12 hex digits.
    QVERIFY2(step["request"].toString().startsWith("47494f500101"), qPrintable(label));
    QVERIFY2(step["reply"].toString().startsWith("47494f500101"), qPrintable(label));
    // Only the keys named in the expected object are checked, so further values a step reports do
    // not fail it. A mismatch prints the whole values object in compact form.
    for (auto it = values.begin(); it != values.end(); ++it) {
      QVERIFY2(step["values"][it.key()] == it.value(),
               qPrintable(label + ": " + it.key() + " is " +
                          QJsonDocument(step["values"].toObject()).toJson(QJsonDocument::Compact)));
    }
  }
  // Index 3 is output-lookup, counting logon as 0.
  QCOMPARE(objects[3]["caption"].toString(), QStringLiteral("Get Output Transport Index"));
  // Index 9 is "query 2". Its operation name ends in V2, so the step's number chooses the
  // operation's version.
  QCOMPARE(objects[9]["operation"].toString(), QStringLiteral("IPS_OutServiceGetL_V2"));

  // The device accepted the password, which the output never shows.
  const QByteArray password(kPassword);
  // The password may appear neither as text nor as hex digits. The request field is hex, so a
  // request that was not masked would show it there.
  for (const QString& printed : {run.out, run.err}) {
    QVERIFY(!printed.contains(QLatin1String(password)));
    QVERIFY(!printed.contains(QLatin1String(password.toHex())));
  }
  // The simulator is stopped first, and then its log is searched for the logon it accepted with
  // the default user.
  QCOMPARE(sim_->Stop(SIGTERM), 0);
  QVERIFY(sim_->log().find("LogOn reserved 0 user \"quern\" options 256 -> ok") != std::string::npos);
}

// Without --settings the program reads the console's Vorlane.INI beside
// itself; the text lines are what a person reads.
void VorlanectlTest::consoleSettingsBesideTheProgramAndTextLines() {
  // Built-in set-up: no --setup is given.
  QVERIFY(startSim({}));
  const QString program = dir_->filePath(QStringLiteral("vorlanectl"));
  // The binary is copied into the temporary directory. The Vorlane.INI written next is then the
  // file beside the program, which vorlanectl reads when no --settings is given.
  QVERIFY(QFile::copy(QStringLiteral(VORLANECTL_BINARY), program));
  // Only the address and port are set; every other field stays at its default.
  QVERIFY(writeSettings(QStringLiteral("Vorlane.INI"),
                        QStringLiteral("[IP]\r\nIP_Address=127.0.0.1\r\nTCP_Port=%1\r\n").arg(*sim_->port()).toLatin1())
              .size() > 0);

  // No --json, so each step prints one text line. RunCli's second argument is the copied program.
  const CliRun run = RunCli({"logon", "port-mode", "input-lookup", "output-lookup", "list", "switch", "2", "query",
                             "3", "logoff"},
                            program);
  QVERIFY2(run.finished && run.exitCode == 0, qPrintable(Describe(run)));
  // The exact lines, in order. "switch 2" puts source 101 on air, and "query 3" then reports
  // column 2 with that source.
  QCOMPARE(run.lines(),
           QStringList({"logon: ok", "port-mode: GbePortModeFlag True: output ports are sent as port - 1",
                        "input-lookup: transport index 20", "output-lookup: transport index 10",
                        "list: 2 sources: 100 (board 2, port 2, transport index 31, SID 101), "
                        "101 (board 2, port 3, transport index 32, SID 102)",
                        "switch 2: source id 101", "query 3: on air: column 2 (source 101)", "logoff: ok"}));
}

// One row per way a step ends a run early. %PORT% is the simulator's port.
void VorlanectlTest::stopsAtTheFirstFailingStep_data() {
  QTest::addColumn<QString>("setup");
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<int>("lines");
  QTest::addColumn<QString>("outcome");
  QTest::addColumn<QString>("message");

  // Shared by the rows whose step needs the output lookup first.
  const QString noOutputIndex =
      QStringLiteral("No valid output transport index received.  Please use IPS_FindTSs above first");
  // The logon fails against a login the defaults do not match. Status 5 is a device report, and
  // with --no-logoff that failing logon is the only line.
  QTest::newRow("logon refused by the device")
      << kOtherLoginSetup << QStringList{"logon", "logoff"} << 5 << 1 << "device-report"
      << "The device refused \"LogOn\" with a user exception.\nRepository id: IDL:DUV/LogonRefused:1.0";
  // The same set-up, with --set giving the matching login: status 0 and the single logon line.
  QTest::newRow("--set gives the login the device expects")
      << kOtherLoginSetup << QStringList{"--set", "Login.User=bob", "--set", "Login.PW=secret", "logon"} << 0 << 1
      << "ok" << "";
  // The test function always adds --port with the simulator's port, so logon reaches it despite
  // the --set of port 1.
  QTest::newRow("--port wins over IP.TCP_Port")
      << "" << QStringList{"--set", "IP.TCP_Port=1", "logon"} << 0 << 1 << "ok" << "";
  // The first step fails, so the "logon" after it never runs and only one line is printed.
  QTest::newRow("Logon ZAZA: no object behind the empty key")
      << "" << QStringList{"logon-zaza", "logon"} << 5 << 1 << "device-report"
      << "The device refused \"LogOn\" with a system exception.\n"
         "Repository id: IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0";
  // A step on a fresh connection without a logon is refused by the device, not by vorlanectl.
  QTest::newRow("a step without a logon on its connection")
      << "" << QStringList{"port-mode", "logon"} << 5 << 1 << "device-report"
      << "The device refused \"GetGePortMode\" with a user exception.\nRepository id: IDL:DUV/NotLoggedOn:1.0";
  // Six lines: four lookups and the first add succeed, then the second add of the same source
  // fails and the logoff never runs.
  QTest::newRow("the device refuses the same source twice")
      << "" << QStringList{"logon", "port-mode", "input-lookup", "output-lookup", "add", "add", "logoff"} << 5 << 6
      << "device-report"
      << "The device refused \"Alternate Source Add\" with a user exception.\n"
         "Repository id: IDL:DUV/DuplicateSource:1.0";
  // Status 4 is a step that vorlanectl refuses itself. Here that is delete, the second line.
  QTest::newRow("delete before any lookup")
      << "" << QStringList{"logon", "delete", "logoff"} << 4 << 2 << "refused" << noOutputIndex;
  QTest::newRow("delete before list")
      << "" << QStringList{"logon", "port-mode", "output-lookup", "delete", "logoff"} << 4 << 4 << "refused"
      << "No valid input current source ID.  Please use Alternate Source Get first";
  // The built-in list has two sources, so column 3 stays empty and switching to it is refused on
  // the fifth line.
  QTest::newRow("switch to a column the list left empty")
      << "" << QStringList{"logon", "port-mode", "output-lookup", "list", "switch", "3", "logoff"} << 4 << 5
      << "refused" << "No valid input alternate source ID.  Please use Alternate Source Get first";
  QTest::newRow("add before the input lookup")
      << "" << QStringList{"logon", "port-mode", "output-lookup", "add"} << 4 << 4 << "refused"
      << "No valid input transport index received.  Please use IPS_FindTSs above first";
  // Without the port mode, typed port 2 goes out as index 0, which the
  // device reports back as port 1.
  QTest::newRow("query finds another output than the grid's")
      << "" << QStringList{"--set", "Output.Port=2", "logon", "output-lookup", "list", "query", "logoff"} << 6 << 4
      << "check-failed" << "The return output parameters are not correct.";
}

void VorlanectlTest::stopsAtTheFirstFailingStep() {
  QFETCH(QString, setup);
  QFETCH(QStringList, arguments);
  QFETCH(int, exitCode);
  QFETCH(int, lines);
  QFETCH(QString, outcome);
  QFETCH(QString, message);
  // An empty setup column starts the simulator with its built-in set-up.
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
  // Every line but the last must have succeeded.
  for (qsizetype i = 0; i + 1 < objects.size(); ++i) QCOMPARE(objects[i]["outcome"].toString(), QStringLiteral("ok"));
  // Reached only after the count matched the row's lines, which every row sets to at least one.
  const QJsonObject last = objects.last();
  QCOMPARE(last["outcome"].toString(), outcome);
  // A device report goes on with the device's own words, which are the
  // simulator's to choose.
  if (outcome == QLatin1String("device-report")) {
    // The fixed prefix, then a newline, then text the test leaves open.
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
  QTcpServer server;
  // Port 0 lets the system choose a free loopback port.
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  QByteArray received;
  // The lambdas capture server and received by reference; both outlive every signal, since the
  // server is destroyed when the function returns. The socket is read but never answered.
  connect(&server, &QTcpServer::newConnection, this, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    connect(socket, &QTcpSocket::readyRead, this, [&received, socket] { received += socket->readAll(); });
  });

  // A half-second time-out. Only logon runs: port-mode comes after the step that timed out.
  const CliRun run = RunCli({"--settings", emptySettings_, "--port", QString::number(server.serverPort()), "--timeout",
                             "0.5", "--json", "logon", "port-mode"});
  // Status 7 is a time-out.
  QVERIFY2(run.finished && run.exitCode == 7, qPrintable(Describe(run)));
  const QList<QJsonObject> objects = run.objects();
  QCOMPARE(objects.size(), 1);
  QCOMPARE(objects[0]["outcome"].toString(), QStringLiteral("time-out"));
  QCOMPARE(objects[0]["message"].toString(), QStringLiteral("no whole reply within 0.5 s"));
  // No reply key because none arrived. QTRY_COMPARE then spins the event loop until the server has
  // read as many bytes as the request's hex has digit pairs.
  QVERIFY(!objects[0].contains("reply"));
  // The whole logon went out (masked in the output, of the same length).
  QTRY_COMPARE(received.size(), objects[0]["request"].toString().size() / 2);
}

void VorlanectlTest::connectionFailures_data() {
  QTest::addColumn<bool>("listening");
  QTest::addColumn<QString>("step");
  QTest::addColumn<QString>("outcome");
  QTest::addColumn<QString>("message");
  // The port is taken and then closed, so nothing listens on it. The failing step is "connect",
  // not logon.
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
  // Read before the optional close, since a server that is not listening reports port 0.
  const quint16 port = server.serverPort();
  // Once closed, the newConnection handler below never fires.
  if (!listening) server.close();
  // Hangs up once the request has arrived.
  connect(&server, &QTcpServer::newConnection, this, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    connect(socket, &QTcpSocket::readyRead, socket, [socket] {
      socket->readAll();
      // Hangs up only after the request has arrived, so the logon ends as a lost connection rather
      // than a failed connect.
      socket->disconnectFromHost();
    });
  });

  const CliRun run = RunCli({"--settings", emptySettings_, "--port", QString::number(port), "--json", "logon"});
  // Both ways of losing the device end with status 3.
  QVERIFY2(run.finished && run.exitCode == 3, qPrintable(Describe(run)));
  const QList<QJsonObject> objects = run.objects();
  QCOMPARE(objects.size(), 1);
  QCOMPARE(objects[0]["step"].toString(), step);
  QCOMPARE(objects[0]["outcome"].toString(), outcome);
  // A substring match, since the message may carry more text around these words.
  QVERIFY2(objects[0]["message"].toString().contains(message), qPrintable(objects[0]["message"].toString()));
}

// Mistakes on the command line: status 2, nothing on standard output, one
// message naming the mistake on standard error, and no connection tried
// (port 1 would refuse it: status 3).
void VorlanectlTest::usageErrors_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("error");
  QTest::newRow("no step") << QStringList{} << "no step given.";
  QTest::newRow("unknown step") << QStringList{"logon", "lst"} << "unknown step 'lst'.";
  // No number, and a number outside 1 to 4 (next row), give different messages; both are checked.
  QTest::newRow("switch without N") << QStringList{"switch"} << "'switch' needs a number from 1 to 4.";
  QTest::newRow("switch 5") << QStringList{"switch", "5"} << "'switch' needs a number from 1 to 4, not '5'.";
  QTest::newRow("query 0") << QStringList{"query", "0"} << "'query' needs a number from 1 to 4, not '0'.";
  QTest::newRow("--set without a value") << QStringList{"--set", "Output.Port", "list"}
                                         << "--set needs SECTION.KEY=VALUE, not 'Output.Port'.";
  QTest::newRow("--set of no field") << QStringList{"--set", "Output.Pot=2", "list"} << "--set: no field 'Output.Pot'";
  QTest::newRow("--timeout 0") << QStringList{"--timeout", "0", "logon"} << "--timeout needs a number of seconds";
  // One above the largest TCP port.
  QTest::newRow("--port out of range") << QStringList{"--port", "65536", "logon"}
                                       << "no device TCP port from 1 to 65535 in '65536'";
  // A host of a single space is refused as no address.
  QTest::newRow("--host empty") << QStringList{"--host", " ", "logon"} << "no device address";
  QTest::newRow("unknown option") << QStringList{"--jsn", "logon"} << "Unknown option 'jsn'.";
  // This second --settings follows the empty one the test function puts first. The error must name
  // this path, so the later option is the one read.
  QTest::newRow("--settings missing") << QStringList{"--settings", "/nonexistent/Vorlane.INI", "logon"}
                                      << "cannot read the settings file '/nonexistent/Vorlane.INI'.";
}

void VorlanectlTest::usageErrors() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, error);
  // The fixed options come first and each row's arguments after them.
  QStringList all{"--settings", emptySettings_, "--port", "1"};
  all += arguments;
  const CliRun run = RunCli(all);
  QVERIFY2(run.finished && run.exitCode == 2, qPrintable(Describe(run)));
  QVERIFY(run.out.isEmpty());
  // Exactly one message, prefixed with the program name, on standard error; standard output stays
  // empty.
  QVERIFY2(run.err.startsWith(QStringLiteral("vorlanectl: ")) && run.err.contains(error), qPrintable(run.err));
}

void VorlanectlTest::helpAndVersion() {
  const CliRun version = RunCli({"--version"});
  QCOMPARE(version.exitCode, 0);
  // VORLANE_VERSION_TEXT is a string literal joined at compile time; the whole output is one line
  // ending in a newline.
  QCOMPARE(version.out, QStringLiteral("vorlanectl " VORLANE_VERSION_TEXT "\n"));

  const CliRun help = RunCli({"--help"});
  QCOMPARE(help.exitCode, 0);
  QVERIFY(help.out.startsWith(QStringLiteral("Usage: vorlanectl [--host H] [--port P] [--settings FILE]")));
  // Every step word in the step table must appear at the start of a help line indented two spaces.
  // A step added to the table without help text fails here.
  for (const vorlane::cli::StepRow& row : vorlane::cli::kStepRows) {
    QVERIFY2(help.out.contains(QStringLiteral("\n  ") + QLatin1String(row.word.data(), row.word.size())),
             row.word.data());
  }
  // The exit statuses the tests above use: 0 success, 2 usage, 3 connection, 4 refused, 5 device
  // report, 6 failed check, 7 time-out. Each must be listed in the help.
  for (int status : {0, 2, 3, 4, 5, 6, 7}) QVERIFY(help.out.contains(QStringLiteral("\n  %1  ").arg(status)));
}

// No window is involved, so the test runs with a QCoreApplication.
QTEST_GUILESS_MAIN(VorlanectlTest)
#include "tst_vorlanectl.moc"
