// The built console as a process: its command line and exit statuses, its
// refusal to start without a display, the normal close (settings saved) on
// SIGTERM, SIGINT and SIGHUP, and core dumps turned off.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include "test_files.h"

namespace {

constexpr int kStartTimeoutMs = 60000;
constexpr int kExitTimeoutMs = 60000;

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

// The console's run state and CPU time so far, from /proc/PID/stat.
struct ProcessTicks {
  char state = '?';
  qulonglong cpu = 0;
};
ProcessTicks Ticks(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return {};
  const QByteArray line = stat.readAll();
  // After "(comm)": state is the first field, utime and stime the 12th and 13th.
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return {};
  return {fields[0].at(0), fields[11].toULongLong() + fields[12].toULongLong()};
}

// Waits until the console sleeps in its event loop with nothing left to do
// (the window, and a box it opened at start, are up): asleep, and no CPU
// used across a few looks.
bool SettlesDown(qint64 pid) {
  ProcessTicks last = Ticks(pid);
  int quiet = 0;
  for (int look = 0; look < kStartTimeoutMs / 50 && quiet < 3; ++look) {
    QTest::qWait(50);
    const ProcessTicks now = Ticks(pid);
    quiet = now.state == 'S' && now.cpu == last.cpu ? quiet + 1 : 0;
    last = now;
  }
  return quiet >= 3;
}

}  // namespace

class ConsoleProcessTest : public QObject {
  Q_OBJECT

 private:
  // The console, offscreen, on `settingsFile`, up to the point where it
  // catches the close signals. QProcess reports the start after the exec,
  // so the mask read is the console's, not the forked test's.
  bool StartConsole(QProcess& console, const QString& settingsFile, const QStringList& more = {},
                    const QProcessEnvironment& environment = Offscreen(),
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels) {
    console.setProcessEnvironment(environment);
    console.setProcessChannelMode(channels);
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
    QTest::newRow("--help names the program") << QStringList{"--help"} << 0 << "Usage: " VORLANE_CONSOLE " [options]"
                                               << QString();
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
    // Two of the fourteen keys; the window reads them and adds the rest.
    QVERIFY(vorlane::testing::WriteFile(settingsFile, "[IP]\nIP_Address=127.0.0.2\n[Login]\nUser=operator7\n"));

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

  // The console ends with its window, whatever other windows are open: a
  // capture opened at start has a window of its own, the inspector too.
  void signalEndsTheConsoleWhateverWindowsAreOpen_data() {
    QTest::addColumn<QStringList>("windows");
    QTest::addColumn<int>("signal");
    const QString capture = QStringLiteral(VORLANE_SOURCE_DIR "/fuzz/seeds/capture/session.pcap");
    QTest::newRow("--open FILE --console, SIGTERM") << QStringList{"--open", capture, "--console"} << SIGTERM;
    QTest::newRow("--open FILE --console, SIGINT") << QStringList{"--open", capture, "--console"} << SIGINT;
    QTest::newRow("--open FILE --console, SIGHUP") << QStringList{"--open", capture, "--console"} << SIGHUP;
    QTest::newRow("--inspector, SIGTERM") << QStringList{"--inspector"} << SIGTERM;
    QTest::newRow("--open FILE and --inspector, SIGINT") << QStringList{"--open", capture, "--inspector"} << SIGINT;
  }
  void signalEndsTheConsoleWhateverWindowsAreOpen() {
    QFETCH(QStringList, windows);
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString settingsFile = dir.filePath(QStringLiteral("console.ini"));
    QVERIFY(vorlane::testing::WriteFile(settingsFile, "[Login]\nUser=operator9\n"));

    QProcess console;
    QVERIFY(StartConsole(console, settingsFile, windows, Offscreen(), QProcess::SeparateChannels));
    QCOMPARE(::kill(static_cast<pid_t>(console.processId()), signal), 0);
    const bool ended = console.waitForFinished(kExitTimeoutMs);
    if (!ended) console.kill();
    QVERIFY2(ended, "the console kept running after the signal");
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 0);
    QSettings saved(settingsFile, QSettings::IniFormat);
    QCOMPARE(saved.allKeys().size(), 14);
    QCOMPARE(saved.value(QStringLiteral("Login/User")).toString(), QStringLiteral("operator9"));
  }

  // --open alone is a viewer: the capture window without the console's,
  // whose settings are neither read nor written (a settings path that is a
  // directory, which the console would report, is not even looked at). A
  // close signal ends it with status 0; a capture it cannot read, with 1.
  void openAloneIsAViewer_data() {
    QTest::addColumn<QString>("settings");  // in the temporary directory
    QTest::addColumn<QString>("capture");
    QTest::addColumn<int>("signal");  // 0: it ends by itself
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("errors");
    const QString capture = QStringLiteral(VORLANE_SOURCE_DIR "/fuzz/seeds/capture/session.pcap");
    QTest::newRow("a settings file, SIGTERM") << "console.ini" << capture << SIGTERM << 0 << QString();
    QTest::newRow("a settings file, SIGHUP") << "console.ini" << capture << SIGHUP << 0 << QString();
    QTest::newRow("no settings file, SIGINT") << "missing.ini" << capture << SIGINT << 0 << QString();
    QTest::newRow("a directory for settings, SIGTERM") << "dir.ini" << capture << SIGTERM << 0 << QString();
    QTest::newRow("a capture it cannot read") << "console.ini" << QStringLiteral(VORLANE_SOURCE_DIR "/README.md") << 0
                                              << 1 << "vorlane: The capture " VORLANE_SOURCE_DIR "/README.md cannot be opened: not a pcap or pcapng capture";
  }
  void openAloneIsAViewer() {
    QFETCH(QString, settings);
    QFETCH(QString, capture);
    QFETCH(int, signal);
    QFETCH(int, exitStatus);
    QFETCH(QString, errors);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dir.ini")));
    const QByteArray content = "[Login]\nUser=operator9\n";
    QVERIFY(vorlane::testing::WriteFile(dir.filePath(QStringLiteral("console.ini")), content));
    const QString path = dir.filePath(settings);

    QProcess viewer;
    viewer.setProcessEnvironment(Offscreen());
    viewer.setProcessChannelMode(QProcess::SeparateChannels);
    viewer.start(QStringLiteral(VORLANE_CONSOLE), {QStringLiteral("--settings"), path, QStringLiteral("--open"), capture});
    QVERIFY(viewer.waitForStarted(kStartTimeoutMs));
    if (signal != 0) {
      QVERIFY(QTest::qWaitFor([&] { return viewer.state() != QProcess::Running || CatchesCloseSignals(viewer.processId()); },
                              kStartTimeoutMs));
      // Up and waiting in its event loop, with its window: it does not end by itself.
      QVERIFY(SettlesDown(viewer.processId()));
      QCOMPARE(viewer.state(), QProcess::Running);
      QCOMPARE(::kill(static_cast<pid_t>(viewer.processId()), signal), 0);
    }
    const bool ended = viewer.waitForFinished(kExitTimeoutMs);
    if (!ended) viewer.kill();
    QVERIFY2(ended, "the viewer kept running");
    QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(viewer.exitCode(), exitStatus);
    const QString said = QString::fromLocal8Bit(viewer.readAllStandardError());
    // Qt's own notes aside (the offscreen platform's), nothing of ours.
    if (errors.isEmpty()) QVERIFY2(!said.contains(QStringLiteral("vorlane:")), qPrintable(said));
    else QVERIFY2(said.contains(errors), qPrintable(said));

    // The settings as they were.
    QFile file(dir.filePath(QStringLiteral("console.ini")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing.ini"))));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("dir.ini"))).isDir());
  }

  // A save that fails when a signal closes the window is told on standard
  // error (path and reason) and by the exit status, also while a box is
  // open (the one that says the settings could not be read), whose own
  // event loop the close runs in.
  void signalReportsAFailedSave_data() {
    QTest::addColumn<QString>("settings");  // in the temporary directory
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("signal");
    QTest::newRow("directory in its place, box open, SIGTERM") << "dir.ini" << "it is not a regular file" << SIGTERM;
    QTest::newRow("directory in its place, box open, SIGHUP") << "dir.ini" << "it is not a regular file" << SIGHUP;
    QTest::newRow("no such directory, no box, SIGINT")
        << "missing/console.ini" << "cannot create it: " + QString::fromLocal8Bit(strerror(ENOENT)) << SIGINT;
  }
  void signalReportsAFailedSave() {
    QFETCH(QString, settings);
    QFETCH(QString, reason);
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dir.ini")));
    const QString path = dir.filePath(settings);

    QProcess console;
    QVERIFY(StartConsole(console, path, {}, Offscreen(), QProcess::SeparateChannels));
    QVERIFY(SettlesDown(console.processId()));
    QCOMPARE(::kill(static_cast<pid_t>(console.processId()), signal), 0);
    QVERIFY(console.waitForFinished(kExitTimeoutMs));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 3);
    const QString errors = QString::fromLocal8Bit(console.readAllStandardError());
    const QString report = QStringLiteral("vorlane: The settings could not be saved to %1: %2\n").arg(path, reason);
    QVERIFY2(errors.contains(report), qPrintable(errors));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("dir.ini"))).isDir());
  }

  // Every Qt Widgets program takes Qt's own options; --help and --version
  // still need no display among them.
  void qtOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("offscreen");  // QT_QPA_PLATFORM=offscreen; else no display at all
    QTest::addColumn<int>("exitStatus");  // -1: the window opens
    QTest::newRow("-style Fusion") << QStringList{"-style", "Fusion"} << true << -1;
    QTest::newRow("-style=Fusion") << QStringList{"-style=Fusion"} << true << -1;
    QTest::newRow("-stylesheet FILE") << QStringList{"-stylesheet", "STYLESHEET"} << true << -1;
    QTest::newRow("-reverse") << QStringList{"-reverse"} << true << -1;
    QTest::newRow("-display :1") << QStringList{"-display", ":1"} << true << -1;
    QTest::newRow("--reverse, Qt's double dash") << QStringList{"--reverse"} << true << -1;
    QTest::newRow("-platform offscreen, no display otherwise") << QStringList{"-platform", "offscreen"} << false << -1;
    QTest::newRow("-style Fusion --help, no display") << QStringList{"-style", "Fusion", "--help"} << false << 0;
    QTest::newRow("--version -reverse, no display") << QStringList{"--version", "-reverse"} << false << 0;
    QTest::newRow("Qt option, then an unknown one") << QStringList{"-reverse", "--bogus"} << false << 2;
    QTest::newRow("-platform xcb without DISPLAY") << QStringList{"-platform", "xcb"} << true << 1;
  }
  void qtOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, offscreen);
    QFETCH(int, exitStatus);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString styleSheet = dir.filePath(QStringLiteral("look.qss"));
    QVERIFY(vorlane::testing::WriteFile(styleSheet, "QLabel { color: red; }\n"));
    arguments.replaceInStrings(QStringLiteral("STYLESHEET"), styleSheet);
    const QStringList withSettings = QStringList{QStringLiteral("--settings"), dir.filePath(QStringLiteral("c.ini"))} + arguments;

    QProcess console;
    if (exitStatus == -1) {
      QVERIFY(StartConsole(console, dir.filePath(QStringLiteral("c.ini")), arguments, offscreen ? Offscreen() : WithoutDisplay()));
      EndNormally(console);
      QCOMPARE(console.exitCode(), 0);
      QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("c.ini"))));
      return;
    }
    console.setProcessEnvironment(offscreen ? Offscreen() : WithoutDisplay());
    console.start(QStringLiteral(VORLANE_CONSOLE), withSettings);
    QVERIFY(console.waitForFinished(kExitTimeoutMs));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), exitStatus);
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

  // --capture writes a regular file only: a FIFO would hang the start in
  // open, and a symbolic link would have the console write (as root,
  // replace) whatever it points at.
  void captureRefusesWhatIsNoRegularFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO without a reader") << "fifo" << "it is not a regular file";
    QTest::newRow("directory") << "directory" << "it is not a regular file";
    QTest::newRow("device") << "/dev/null" << "it is not a regular file";
    QTest::newRow("link to a file") << "link to file" << "it is a symbolic link, which the capture does not follow";
    QTest::newRow("link to nothing") << "link to nothing" << "it is a symbolic link, which the capture does not follow";
  }
  void captureRefusesWhatIsNoRegularFile() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target"));
    QVERIFY(vorlane::testing::WriteFile(target, "precious"));
    QString capture = dir.filePath(QStringLiteral("session.pcap"));
    const QByteArray path = QFile::encodeName(capture);
    if (kind == QLatin1String("fifo")) {
      QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == QLatin1String("directory")) {
      QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("session.pcap")));
    } else if (kind == QLatin1String("link to file")) {
      QCOMPARE(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
    } else if (kind == QLatin1String("link to nothing")) {
      QCOMPARE(::symlink(QFile::encodeName(dir.filePath(QStringLiteral("nothing"))).constData(), path.constData()), 0);
    } else {
      capture = kind;
    }

    QProcess console;
    console.setProcessEnvironment(Offscreen());
    console.start(QStringLiteral(VORLANE_CONSOLE), {QStringLiteral("--settings"), dir.filePath(QStringLiteral("c.ini")),
                                                    QStringLiteral("--capture"), capture});
    QVERIFY(console.waitForFinished(kExitTimeoutMs));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(console.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("vorlane: The capture file %1 cannot be written: %2\n").arg(capture, reason)),
             qPrintable(errors));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("precious"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nothing"))));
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
#include "test_process.moc"
