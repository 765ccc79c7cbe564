// The console's start-up decisions, in-process: the command line, whether
// there is a display, and where the settings file lives.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include "app/command_line.h"
#include "app/display_check.h"
#include "settings/settings_location.h"

using vorlane::SettingsPath;
using vorlane::SettingsPlaces;
using vorlane::app::DisplayEnvironment;
using vorlane::app::MissingDisplayReason;
using vorlane::app::ParseCommandLine;

// Runs the console's start-up functions inside the test process: ParseCommandLine with
// WantsConsole, SplitQtOptions, MissingDisplayReason with DisplayEnvironment, and SettingsPath
// with SettingsPlaces. Each slot ending in _data fills a table whose columns its namesake slot
// reads back by name with QFETCH, once per row. Every command line gets a program name put in
// front before parsing, since the parser and SplitQtOptions treat the first entry as the program.
// Two slots change this process's environment variables (the display ones and XDG_CONFIG_HOME),
// which MissingDisplayReason and SettingsPlaces::OfThisProcess read at the moment they are called.
class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  // Rows with a usage error expect status 2 and an empty settingsFile; -1 stands for an empty
  // exitStatus, the case where the window would open.
  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitStatus");  // -1: the window opens
    QTest::addColumn<QString>("settingsFile");
    QTest::addColumn<QString>("errorPart");

    QTest::newRow("no arguments") << QStringList{} << -1 << QString() << QString();
    QTest::newRow("--settings FILE") << QStringList{"--settings", "/tmp/a.ini"} << -1 << "/tmp/a.ini" << QString();
    QTest::newRow("--settings=FILE") << QStringList{"--settings=rel/b.ini"} << -1 << "rel/b.ini" << QString();
    // Repeating the option keeps only its final value, so "a" is dropped.
    QTest::newRow("last --settings wins") << QStringList{"--settings", "a", "--settings", "b"} << -1 << "b" << QString();
    QTest::newRow("--settings without a value") << QStringList{"--settings"} << 2 << QString() << "Missing value";
    // An empty value is a separate error from a missing one, with its own message, though both
    // give status 2.
    QTest::newRow("--settings with an empty value") << QStringList{"--settings", ""} << 2 << QString() << "non-empty FILE";
    QTest::newRow("unknown option") << QStringList{"--inspect-everything"} << 2 << QString() << "Unknown option";
    QTest::newRow("stray argument") << QStringList{"Vorlane.INI"} << 2 << QString() << "unexpected argument 'Vorlane.INI'";
    // --help ends with 0 and no errors even with a stray argument after it, so help is decided
    // before stray arguments are reported.
    QTest::newRow("help wins over an error") << QStringList{"--help", "stray"} << 0 << QString() << QString();
    QTest::newRow("--open FILE") << QStringList{"--open", "s.pcap"} << -1 << QString() << QString();
    QTest::newRow("--open with --port 1") << QStringList{"--open", "s.pcap", "--port", "1"} << -1 << QString()
                                          << QString();
    QTest::newRow("--open with --port 65535") << QStringList{"--open", "s.pcap", "--port", "65535"} << -1
                                              << QString() << QString();
    // 0 and 65536 are the first values outside 1 to 65535; the rows above check both ends of that
    // range are accepted.
    QTest::newRow("--port 0") << QStringList{"--open", "s.pcap", "--port", "0"} << 2 << QString()
                              << "--port needs a TCP port from 1 to 65535, not '0'.";
    QTest::newRow("--port 65536") << QStringList{"--open", "s.pcap", "--port", "65536"} << 2 << QString()
                                  << "--port needs a TCP port from 1 to 65535, not '65536'.";
    // --port and --console are each refused unless --open is also given.
    QTest::newRow("--port without --open") << QStringList{"--port", "5003"} << 2 << QString()
                                           << "--port goes with --open.";
    QTest::newRow("--open with --console") << QStringList{"--open", "s.pcap", "--console"} << -1 << QString()
                                           << QString();
    QTest::newRow("--console without --open") << QStringList{"--console"} << 2 << QString()
                                              << "--console goes with --open.";
  }

  // Which command lines open the console's window: all but a capture
  // opened alone.
  void consoleOpens_data() {
    // The console column is WantsConsole's answer: false only for --open without --console,
    // --inspector or --capture.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("console");
    QTest::newRow("no arguments") << QStringList{} << true;
    QTest::newRow("--settings FILE") << QStringList{"--settings", "a.ini"} << true;
    QTest::newRow("--open FILE: the viewer alone") << QStringList{"--open", "s.pcap"} << false;
    // --port and --settings beside --open still leave the viewer alone, so neither of them brings
    // the console back.
    QTest::newRow("--open FILE --port P, --settings") << QStringList{"--open", "s.pcap", "--port", "5003", "--settings", "a.ini"}
                                                      << false;
    QTest::newRow("--open FILE --console") << QStringList{"--open", "s.pcap", "--console"} << true;
    QTest::newRow("--open FILE --inspector") << QStringList{"--open", "s.pcap", "--inspector"} << true;
    QTest::newRow("--open FILE --capture FILE") << QStringList{"--open", "s.pcap", "--capture", "c.pcap"} << true;
  }
  void consoleOpens() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, console);
    arguments.prepend(QStringLiteral("vorlane"));
    const auto parsed = ParseCommandLine(arguments);
    // Every row here must parse: an empty exitStatus is what allows the WantsConsole check to mean
    // anything.
    QVERIFY2(!parsed.exitStatus, qPrintable(parsed.errors));
    QCOMPARE(vorlane::app::WantsConsole(parsed.options), console);
  }
  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitStatus);
    QFETCH(QString, settingsFile);
    QFETCH(QString, errorPart);

    arguments.prepend(QStringLiteral("vorlane"));
    const auto parsed = ParseCommandLine(arguments);
    // value_or(-1) maps an empty optional to the table's -1, so "opens the window" compares like
    // any exit status.
    QCOMPARE(parsed.exitStatus.value_or(-1), exitStatus);
    QCOMPARE(parsed.options.settingsFile, settingsFile);
    if (errorPart.isEmpty()) {
      QVERIFY2(parsed.errors.isEmpty(), qPrintable(parsed.errors));
    } else {
      QVERIFY2(parsed.errors.contains(errorPart), qPrintable(parsed.errors));
      // When an error is reported, nothing goes to output, so help or version text never mixes
      // with a usage error.
      QVERIFY(parsed.output.isEmpty());
    }
  }

  void inspectorOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitStatus");  // -1: the window opens
    QTest::addColumn<bool>("openInspector");
    QTest::addColumn<QString>("captureFile");
    QTest::newRow("neither") << QStringList{} << -1 << false << QString();
    QTest::newRow("--inspector") << QStringList{"--inspector"} << -1 << true << QString();
    QTest::newRow("--capture FILE") << QStringList{"--capture", "s.pcap"} << -1 << false << "s.pcap";
    QTest::newRow("both, with --settings")
        << QStringList{"--capture=/tmp/s.pcap", "--settings", "a.ini", "--inspector"} << -1 << true << "/tmp/s.pcap";
    QTest::newRow("--capture without a file") << QStringList{"--capture"} << 2 << false << QString();
    // --inspector is a bare flag: giving it a value with '=' is a usage error.
    QTest::newRow("--inspector takes no value") << QStringList{"--inspector=yes"} << 2 << false << QString();
  }
  void inspectorOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitStatus);
    QFETCH(bool, openInspector);
    QFETCH(QString, captureFile);
    arguments.prepend(QStringLiteral("vorlane"));
    const auto parsed = ParseCommandLine(arguments);
    QCOMPARE(parsed.exitStatus.value_or(-1), exitStatus);
    QCOMPARE(parsed.options.openInspector, openInspector);
    QCOMPARE(parsed.options.captureFile, captureFile);
  }

  // Each row gives the arguments, the part expected to be Qt's options (values included) and the
  // rest in its original order.
  void qtOptionsAreSetApart_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("qtOptions");
    QTest::addColumn<QStringList>("rest");
    QTest::newRow("none") << QStringList{"--inspector"} << QStringList{} << QStringList{"--inspector"};
    QTest::newRow("value as the next argument")
        << QStringList{"-style", "Fusion", "--settings", "a.ini"} << QStringList{"-style", "Fusion"}
        << QStringList{"--settings", "a.ini"};
    QTest::newRow("value after '='") << QStringList{"-stylesheet=x.qss", "-v"} << QStringList{"-stylesheet=x.qss"}
                                     << QStringList{"-v"};
    QTest::newRow("flags, one with Qt's double dash")
        << QStringList{"-reverse", "--widgetcount", "--help"} << QStringList{"-reverse", "--widgetcount"}
        << QStringList{"--help"};
    QTest::newRow("-platform and -display") << QStringList{"-platform", "offscreen", "-display", ":1"}
                                            << QStringList{"-platform", "offscreen", "-display", ":1"} << QStringList{};
    // The argument after -title is taken as its value even though it looks like the console's own
    // --capture.
    QTest::newRow("a value that looks like ours") << QStringList{"-title", "--capture"} << QStringList{"-title", "--capture"}
                                                  << QStringList{};
    // A Qt option that needs a value still goes to Qt when it is the last argument and the value
    // is absent.
    QTest::newRow("the last argument, its value missing") << QStringList{"-style"} << QStringList{"-style"} << QStringList{};
    // Names are matched whole: -styles and -reversed are not -style and -reverse with extra
    // letters.
    QTest::newRow("a longer name is not Qt's") << QStringList{"-styles", "-reversed"} << QStringList{}
                                               << QStringList{"-styles", "-reversed"};
    // -platform takes its value only as the next argument, while -stylesheet above accepts the '='
    // form.
    QTest::newRow("'=' where Qt takes none") << QStringList{"-platform=offscreen"} << QStringList{}
                                             << QStringList{"-platform=offscreen"};
    // "--" stops the split: it and everything after stay in the rest.
    QTest::newRow("nothing after --") << QStringList{"--", "-reverse"} << QStringList{} << QStringList{"--", "-reverse"};
  }
  void qtOptionsAreSetApart() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, qtOptions);
    QFETCH(QStringList, rest);
    // The program name goes in front of the input and is expected at the front of rest but never
    // in qtOptions.
    const auto split = vorlane::app::SplitQtOptions(QStringList{QStringLiteral("vorlane")} + arguments);
    QCOMPARE(split.qtOptions, qtOptions);
    QCOMPARE(split.rest, QStringList{QStringLiteral("vorlane")} + rest);
  }

  // With no display variables set, only Qt options passed to OfThisProcess can supply a display:
  // -platform offscreen or -display :1 do, -platform xcb alone does not.
  void qtOptionsChooseTheDisplay() {
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    QVERIFY(!MissingDisplayReason(DisplayEnvironment::OfThisProcess()).isEmpty());
    QVERIFY(MissingDisplayReason(DisplayEnvironment::OfThisProcess({"-platform", "offscreen"})).isEmpty());
    QVERIFY(MissingDisplayReason(DisplayEnvironment::OfThisProcess({"-display", ":1"})).isEmpty());
    QVERIFY(!MissingDisplayReason(DisplayEnvironment::OfThisProcess({"-platform", "xcb"})).isEmpty());
    // QT_QPA_PLATFORM=offscreen would be usable on its own, so a reason here shows the
    // command-line "--platform wayland" takes precedence over the variable, and the double-dash
    // form is recognised.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QVERIFY(!MissingDisplayReason(DisplayEnvironment::OfThisProcess({"--platform", "wayland"})).isEmpty());
    // Only QT_QPA_PLATFORM is put back; DISPLAY and WAYLAND_DISPLAY stay unset for the slots that
    // follow.
    qunsetenv("QT_QPA_PLATFORM");
  }

  void helpAndVersion() {
    const auto help = ParseCommandLine({"vorlane", "--help"});
    // The help text has to name each of these options, so adding an option means extending this
    // list.
    for (const char* option : {"--help", "--version", "--settings <FILE>", "--inspector", "--capture <FILE>"}) {
      QVERIFY2(help.output.contains(QLatin1String(option)), qPrintable(help.output));
    }
    // The same version as the window's title bar.
    for (const char* option : {"--version", "-v"}) {
      // -v is a short form of --version and gives the same text and status 0.
      const auto version = ParseCommandLine({"vorlane", option});
      QCOMPARE(version.exitStatus, std::optional<int>(0));
      QCOMPARE(version.output, QStringLiteral("vorlane " VORLANE_VERSION_TEXT "\n"));
    }
  }

  // usable means MissingDisplayReason returns an empty string; a platform may carry options after
  // ':' and list fallbacks separated by ';'.
  void display_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<bool>("usable");

    QTest::newRow("nothing set") << "" << "" << "" << false;
    QTest::newRow("X11") << "" << ":0" << "" << true;
    QTest::newRow("Wayland") << "" << "" << "wayland-0" << true;
    QTest::newRow("offscreen") << "offscreen" << "" << "" << true;
    QTest::newRow("vnc with options") << "vnc:size=1400x800" << "" << "" << true;
    // Naming xcb ignores WAYLAND_DISPLAY: only DISPLAY counts for it, and the reverse holds for
    // wayland below.
    QTest::newRow("xcb without DISPLAY") << "xcb" << "" << "wayland-0" << false;
    QTest::newRow("xcb with DISPLAY") << "xcb" << ":1" << "" << true;
    QTest::newRow("wayland without WAYLAND_DISPLAY") << "wayland" << ":0" << "" << false;
    // A list is usable when any entry is: wayland fails without WAYLAND_DISPLAY, but offscreen
    // needs nothing.
    QTest::newRow("fallback list, second usable") << "wayland;offscreen" << "" << "" << true;
    QTest::newRow("fallback list, none usable") << "wayland;xcb" << "" << "" << false;
  }
  void display() {
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(bool, usable);

    // The environment is built directly here, so these rows do not depend on the test process's
    // own variables.
    const QString reason = MissingDisplayReason({.qpaPlatform = platform, .display = display, .waylandDisplay = wayland});
    QCOMPARE(reason.isEmpty(), usable);
  }

  // Paths in this table are relative to a fresh temporary directory that holds bin and, when
  // SettingsPath creates it, config/vorlane.
  void settingsPath_data() {
    QTest::addColumn<QString>("overridePath");  // relative to the temporary directory; "" none
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("executableDirWritable");
    QTest::addColumn<QString>("expected");  // relative to the temporary directory

    // Only a console that is not installed and can write its executable's directory keeps
    // Vorlane.INI beside itself; every other case without an override uses config/vorlane.
    QTest::newRow("not installed, writable executable directory") << "" << false << true << "bin/Vorlane.INI";
    QTest::newRow("not installed, read-only executable directory") << "" << false << false << "config/vorlane/Vorlane.INI";
    // Root may write to /usr/bin: an installed console still keeps out of it.
    QTest::newRow("installed, writable directory (root)") << "" << true << true << "config/vorlane/Vorlane.INI";
    QTest::newRow("installed, read-only directory") << "" << true << false << "config/vorlane/Vorlane.INI";
    // An override is taken as given whatever the other places say.
    QTest::newRow("override, not installed") << "mine.ini" << false << true << "mine.ini";
    QTest::newRow("override, installed, writable directory") << "mine.ini" << true << true << "mine.ini";
  }
  void settingsPath() {
    QFETCH(QString, overridePath);
    QFETCH(bool, installed);
    QFETCH(bool, executableDirWritable);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    QVERIFY(dir.mkdir(QStringLiteral("bin")));
    // An empty override becomes a null QString, meaning none; otherwise it is made a path inside
    // the temporary directory.
    const SettingsPlaces places{.overridePath = overridePath.isEmpty() ? QString() : dir.filePath(overridePath),
                                .executableDir = dir.filePath(QStringLiteral("bin")),
                                .installed = installed,
                                .executableDirWritable = executableDirWritable,
                                .configDir = dir.filePath(QStringLiteral("config"))};

    // SettingsPath may create config/vorlane as it chooses; the checks below depend on that side
    // effect.
    const QString path = SettingsPath(places);
    QCOMPARE(path, dir.filePath(expected));
    // The configuration directory is made only when it is used, and then for
    // its owner alone: the file holds the password.
    const QFileInfo configDir(dir.filePath(QStringLiteral("config/vorlane")));
    // The directory must exist exactly when the chosen path lies under config, so rows with the
    // executable directory or an override leave it uncreated.
    QCOMPARE(configDir.isDir(), expected.startsWith(QLatin1String("config/")));
    if (configDir.isDir()) {
      // Any group or other bit left on the directory fails this: the masked permissions must be
      // empty.
      QCOMPARE(configDir.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther),
               QFile::Permissions());
    }
  }

  void relativeOverrideIsMadeAbsolute() {
    // Both directories do not exist, so the result can only come from the override, resolved
    // against the current working directory.
    const QString path = SettingsPath({.overridePath = QStringLiteral("sub/mine.ini"),
                                       .executableDir = QStringLiteral("/nonexistent"),
                                       .executableDirWritable = true,
                                       .configDir = QStringLiteral("/nonexistent")});
    QCOMPARE(path, QDir::current().absoluteFilePath(QStringLiteral("sub/mine.ini")));
  }

  void configDirectoryFollowsXdgConfigHome() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    // The variable is set only around OfThisProcess, because the configuration directory is read
    // at that call.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const SettingsPlaces places = SettingsPlaces::OfThisProcess(QString());
    qunsetenv("XDG_CONFIG_HOME");
    // configDir is XDG_CONFIG_HOME itself; the vorlane folder is added later by SettingsPath, as
    // settingsPath expects.
    QCOMPARE(places.configDir, config.path());
    // The executable directory is the running test binary's, as reported by QCoreApplication.
    QCOMPARE(places.executableDir, QCoreApplication::applicationDirPath());
    QVERIFY(!places.installed);  // the build tree is no install
  }
};

// QTEST_GUILESS_MAIN starts only a QCoreApplication, so these tests need no display even while
// checking for one.
QTEST_GUILESS_MAIN(StartupTest)
#include "test_startup.moc"
