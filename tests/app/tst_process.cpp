// The built console as a process: its command line and exit statuses, its
// refusal to start without a display, the normal close (settings saved) on
// SIGTERM, SIGINT and SIGHUP, and core dumps turned off.
#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kExitTimeoutMs = 30000;

QProcessEnvironment WithoutDisplay() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QLatin1String(name));
  return environment;
}

QProcessEnvironment Offscreen() {
  QProcessEnvironment environment = WithoutDisplay();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return environment;
}

// The console catches SIGTERM, SIGINT and SIGHUP from the start of main
// (their bits in /proc's SigCgt mask), so from then on a signal is kept
// until the window's event loop acts on it.
bool CatchesCloseSignals(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("SigCgt:")) continue;
    bool ok = false;
    const qulonglong caught = line.mid(7).trimmed().toULongLong(&ok, 16);
    const qulonglong wanted = (1ULL << (SIGTERM - 1)) | (1ULL << (SIGINT - 1)) | (1ULL << (SIGHUP - 1));
    return ok && (caught & wanted) == wanted;
  }
  return false;
}

}  // namespace

class ConsoleProcessTest : public QObject {
  Q_OBJECT

 private:
  // The console, offscreen, on `settingsFile`, up to the point where it
  // catches the close signals. QProcess reports the start after the exec,
  // so the mask read is the console's, not the forked test's.
  bool StartConsole(QProcess& console, const QString& settingsFile, const QStringList& more = {}) {
    console.setProcessEnvironment(Offscreen());
    console.setProcessChannelMode(QProcess::ForwardedChannels);
    console.start(QStringLiteral(VORLANE_CONSOLE), QStringList{QStringLiteral("--settings"), settingsFile} + more);
    if (!console.waitForStarted(kStartTimeoutMs)) return false;
    return QTest::qWaitFor([&] { return console.state() != QProcess::Running || CatchesCloseSignals(console.processId()); },
                           kStartTimeoutMs) &&
           console.state() == QProcess::Running;
  }

  static void EndNormally(QProcess& console) {
    ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
    QVERIFY(console.waitForFinished(kExitTimeoutMs));
  }

 private slots:
  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("outputPart");
    QTest::addColumn<QString>("errorPart");

    // None of these has a display: help, version and usage errors need none.
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "--settings <FILE>" << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "vorlane " VORLANE_VERSION_TEXT "\n" << QString();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QString() << "Unknown option 'bogus'";
    QTest::newRow("no display") << QStringList{} << 1 << QString() << "vorlane: no display";
  }
  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitStatus);
    QFETCH(QString, outputPart);
    QFETCH(QString, errorPart);

    QProcess console;
    console.setProcessEnvironment(WithoutDisplay());
    console.start(QStringLiteral(VORLANE_CONSOLE), arguments);
    QVERIFY(console.waitForFinished(kExitTimeoutMs));
    const QString output = QString::fromLocal8Bit(console.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(console.readAllStandardError());
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);  // not Qt's abort
    QCOMPARE(console.exitCode(), exitStatus);
    if (outputPart.isEmpty()) QCOMPARE(output, QString());
    else QVERIFY2(output.contains(outputPart), qPrintable(output));
    if (errorPart.isEmpty()) QCOMPARE(errors, QString());
    else QVERIFY2(errors.contains(errorPart), qPrintable(errors));
  }

  void signalClosesAndSaves_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
  }
  void signalClosesAndSaves() {
    QFETCH(int, signal);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString settingsFile = dir.filePath(QStringLiteral("console.ini"));
    {
      // Two of the fourteen keys; the window reads them and adds the rest.
      QFile file(settingsFile);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("[IP]\nIP_Address=127.0.0.2\n[Login]\nUser=operator7\n");
    }

    QProcess console;
    QVERIFY(StartConsole(console, settingsFile));
    QCOMPARE(::kill(static_cast<pid_t>(console.processId()), signal), 0);
    QVERIFY(console.waitForFinished(kExitTimeoutMs));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 0);

    QSettings saved(settingsFile, QSettings::IniFormat);
    QCOMPARE(saved.status(), QSettings::NoError);
    QCOMPARE(saved.childGroups(), (QStringList{"IP", "Input", "Login", "Output"}));
    QCOMPARE(saved.allKeys().size(), 14);
    QCOMPARE(saved.value(QStringLiteral("IP/IP_Address")).toString(), QStringLiteral("127.0.0.2"));
    QCOMPARE(saved.value(QStringLiteral("Login/User")).toString(), QStringLiteral("operator7"));
    QCOMPARE(saved.value(QStringLiteral("Output/UDP")).toString(), QStringLiteral("1000"));
  }

  // --capture: a file that cannot be written stops the start with the
  // reason; one that can is a readable capture from the start, so a console
  // killed at any moment leaves one behind.
  void captureFileFromTheStart() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString settingsFile = dir.filePath(QStringLiteral("console.ini"));

    QProcess refused;
    refused.setProcessEnvironment(Offscreen());
    refused.start(QStringLiteral(VORLANE_CONSOLE), {QStringLiteral("--settings"), settingsFile, QStringLiteral("--capture"),
                                                    dir.filePath(QStringLiteral("no/such/dir/x.pcap"))});
    QVERIFY(refused.waitForFinished(kExitTimeoutMs));
    QCOMPARE(refused.exitCode(), 1);
    const QString reason = QString::fromLocal8Bit(refused.readAllStandardError());
    QVERIFY2(reason.contains(QLatin1String("no/such/dir/x.pcap cannot be written")), qPrintable(reason));

    const QString capture = dir.filePath(QStringLiteral("session.pcap"));
    QProcess console;
    QVERIFY(StartConsole(console, settingsFile, {QStringLiteral("--inspector"), QStringLiteral("--capture"), capture}));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(capture).size() >= 24, kStartTimeoutMs);
    QCOMPARE(::kill(static_cast<pid_t>(console.processId()), SIGKILL), 0);
    QVERIFY(console.waitForFinished(kExitTimeoutMs));
    QFile file(capture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.readAll();
    QCOMPARE(header.size(), 24);  // no traffic: the pcap header alone
    QCOMPARE(header.left(4), QByteArray::fromHex("D4C3B2A1"));   // pcap, microseconds, this host's order
    QCOMPARE(header.mid(20, 4), QByteArray::fromHex("01000000"));  // Ethernet
  }

  void noCoreDumps() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess console;
    QVERIFY(StartConsole(console, dir.filePath(QStringLiteral("console.ini"))));

    QFile limits(QStringLiteral("/proc/%1/limits").arg(console.processId()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    QByteArray coreLine;
    for (const QByteArray& line : limits.readAll().split('\n')) {
      if (line.startsWith("Max core file size")) coreLine = line.mid(18).simplified();
    }
    // Soft and hard limit both 0: not even the console itself can raise it.
    QCOMPARE(coreLine, QByteArray("0 0 bytes"));
    EndNormally(console);
  }
};

QTEST_GUILESS_MAIN(ConsoleProcessTest)
#include "tst_process.moc"
