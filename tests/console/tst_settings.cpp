// The settings file: defaults, the round trip through close and a new
// window, trimming, line breaks, the read limit, files written on Windows,
// owner-only permissions and a save that fails.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "console_test_support.h"
#include "settings_file.h"

namespace {

// Pairs each QLineEdit object name with the text it must show when no settings file exists yet;
// tests match fields by that name.
struct Setting {
  const char* field;
  const char* defaultValue;
};

// The fourteen settings fields in file order, with their first-run texts.
const Setting kSettings[] = {
    {"txtIP", "127.0.0.1"}, {"txtPort", "5003"}, {"txtUser", "quern"}, {"txtPW", "quern"},
    {"txtInBoard", "1"}, {"txtInPort", "1"}, {"txtInIP", "127.0.0.1"}, {"txtInUDP", "1000"},
    {"txtInPgm", "1"}, {"txtOutBoard", "1"}, {"txtOutPort", "1"}, {"txtOutIP", "127.0.0.1"},
    {"txtOutUDP", "1000"}, {"txtOutPgm", "1"},
};

// The exact bytes a first-run close must write: CRLF line ends, a blank line before each section
// after the first, and the sections in the order IP, Login, Input, Output.
const QByteArray kFirstRunFile =
    "[IP]\r\nIP_Address=127.0.0.1\r\nTCP_Port=5003\r\n"
    "\r\n[Login]\r\nUser=quern\r\nPW=quern\r\n"
    "\r\n[Input]\r\nBoard=1\r\nPort=1\r\nIP=127.0.0.1\r\nUDP=1000\r\nProgram=1\r\n"
    "\r\n[Output]\r\nBoard=1\r\nPort=1\r\nIP=127.0.0.1\r\nUDP=1000\r\nProgram=1\r\n";

// Returns an empty array when the file cannot be opened, so a missing file makes a content
// comparison fail.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// True only when the file opened and every byte was written.
bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every group and other bit; masking a file's permissions with it gives an empty set only for an
// owner-only file.
constexpr QFileDevice::Permissions kOthers =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

}  // namespace

class SettingsTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function, so each test starts in a new empty directory with no settings
  // file at path_.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("Vorlane.INI"));
  }
  // Destroying the QTemporaryDir removes it and everything written into it.
  void cleanup() { dir_.reset(); }

  void firstRunShowsDefaultsAndCloseCreatesTheFile();
  void saveMakesAnExistingFileOwnerOnly();
  void allFieldsRoundTrip();
  void spacesAreTrimmedBothWays();
  void lineBreakIsStoredAsSpace();
  void longValueLoadsCut_data();
  void longValueLoadsCut();
  void windowsFileIsReadAndKeptOnSave();
  void lineFeedFileKeepsItsLineEnds();
  void failedSaveIsReportedAndCloseGoesAhead();

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString path_;
};

void SettingsTest::firstRunShowsDefaultsAndCloseCreatesTheFile() {
  // Constructing the fixture loads the window from path_; text() reads a field by its object name.
  WindowFixture f(path_);
  for (const Setting& s : kSettings) {
    QCOMPARE(f.text(QString::fromLatin1(s.field)), QString::fromLatin1(s.defaultValue));
  }
  QVERIFY(!QFile::exists(path_));  // reading never creates it

  // The window is shown first so that close() acts on a visible window; close() returning true
  // means the close was accepted.
  f.window->show();
  QVERIFY(f.window->close());
  QCOMPARE(ReadAll(path_), kFirstRunFile);
  const QFileDevice::Permissions permissions = QFile::permissions(path_);
  // The owner must be able to read and write, and no group or other bit may remain.
  QVERIFY(permissions & QFileDevice::ReadOwner && permissions & QFileDevice::WriteOwner);
  QCOMPARE(permissions & kOthers, QFileDevice::Permissions());
  QVERIFY(f.errors.isEmpty());
}

void SettingsTest::saveMakesAnExistingFileOwnerOnly() {
  QVERIFY(WriteAll(path_, "[IP]\r\nTCP_Port=6000\r\n"));
  // Group and other read bits are set on purpose, so the check below proves the save clears them.
  QVERIFY(QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ReadOther));
  WindowFixture f(path_);
  f.window->close();
  QCOMPARE(QFile::permissions(path_) & kOthers, QFileDevice::Permissions());
  // The window loaded 6000 from the file, so the save writes that value back instead of the
  // default 5003.
  QCOMPARE(vorlane::ReadIni(path_, u"IP", u"TCP_Port", QString()), QStringLiteral("6000"));
}

void SettingsTest::allFieldsRoundTrip() {
  // Texts that an INI file could mistake for its own syntax, and a Latin-1
  // letter that must stay one byte.
  const QStringList values = {
      "10.0.0.9", "5004", "op=er;x", QString::fromUtf8("p\xc3\xa4ss"), "[2]", "3", "10.0.0.8",
      "1001", "4", "5", "6", "10.0.0.7", "1002", "; 7"};
  // Guards the index pairing below: one value per settings field, in kSettings order.
  QCOMPARE(values.size(), static_cast<qsizetype>(std::size(kSettings)));
  {
    // The inner scope destroys the first window before a second one reads the saved file.
    WindowFixture f(path_);
    for (qsizetype i = 0; i < values.size(); ++i) {
      f.find<QLineEdit>(QString::fromLatin1(kSettings[i].field))->setText(values[i]);
    }
    f.window->close();
  }
  // The value holds two UTF-8 bytes, but the file must hold the single Latin-1 byte for the same
  // letter.
  QVERIFY(ReadAll(path_).contains("PW=p\xe4ss\r\n"));
  WindowFixture again(path_);
  for (qsizetype i = 0; i < values.size(); ++i) {
    QCOMPARE(again.text(QString::fromLatin1(kSettings[i].field)), values[i]);
  }
}

void SettingsTest::spacesAreTrimmedBothWays() {
  // Leading and trailing spaces are removed on load; the inner space is kept.
  QVERIFY(WriteAll(path_, "[Login]\r\nUser=  spaced out  \r\n"));
  {
    WindowFixture f(path_);
    QCOMPARE(f.text(QStringLiteral("txtUser")), QStringLiteral("spaced out"));
    // The password is set with spaces on both ends to show that trimming also happens on save.
    f.find<QLineEdit>(QStringLiteral("txtPW"))->setText(QStringLiteral("   secret "));
    f.window->close();
  }
  const QByteArray saved = ReadAll(path_);
  QVERIFY(saved.contains("\r\nUser=spaced out\r\n"));
  QVERIFY(saved.contains("\r\nPW=secret\r\n"));
}

void SettingsTest::lineBreakIsStoredAsSpace() {
  // Each CR and each LF becomes one space, so the value keeps its length.
  QVERIFY(!vorlane::WriteIni(path_, u"Login", u"User", QStringLiteral("a\r\nb\nc\rd")));
  // Worked example: a, CR, LF, b, LF, c, CR, d gives "a", two spaces, "b c d", still eight
  // characters.
  QCOMPARE(ReadAll(path_), QByteArray("[Login]\r\nUser=a  b c d\r\n"));

  // A field given a line break (pasted, or set by code) saves on one line.
  WindowFixture f(path_);
  f.find<QLineEdit>(QStringLiteral("txtPW"))->setText(QStringLiteral("x\ny"));
  f.window->close();
  QCOMPARE(vorlane::ReadIni(path_, u"Login", u"PW", QString()), QStringLiteral("x y"));
  // The User value written directly above survives a load and save through the window unchanged.
  QCOMPARE(vorlane::ReadIni(path_, u"Login", u"User", QString()), QStringLiteral("a  b c d"));
}

void SettingsTest::longValueLoadsCut_data() {
  QTest::addColumn<int>("stored");
  QTest::addColumn<int>("loaded");
  // 300 and 255 stored characters both load as 254, and 254 loads whole, so 254 is the most a
  // field takes on load.
  QTest::newRow("300 characters") << 300 << 254;
  QTest::newRow("255 characters") << 255 << 254;
  QTest::newRow("254 characters") << 254 << 254;
}

void SettingsTest::longValueLoadsCut() {
  QFETCH(int, stored);
  QFETCH(int, loaded);
  QByteArray value;
  // The letters cycle a to z, so a cut at the wrong place gives a different text, and the ASCII
  // bytes map one-to-one through fromLatin1.
  for (int i = 0; i < stored; ++i) value.append(static_cast<char>('a' + i % 26));
  QVERIFY(WriteAll(path_, "[Input]\r\nIP=" + value + "\r\n"));
  WindowFixture f(path_);
  QCOMPARE(f.text(QStringLiteral("txtInIP")), QString::fromLatin1(value.left(loaded)));
}

void SettingsTest::windowsFileIsReadAndKeptOnSave() {
  // As Windows writes and people edit it: other letter case, spaces and tabs
  // around '=', comments, a foreign section, a key with an empty value, a
  // missing key and a Latin-1 byte.
  QVERIFY(WriteAll(path_,
                   "; Vorlane settings\r\n"
                   "[ip]\r\n"
                   "ip_address = 10.1.2.3 \r\n"
                   "\r\n"
                   "[Foreign]\r\n"
                   "Key=kept ; not a comment\r\n"
                   "; a comment in a foreign section\r\n"
                   "[LOGIN]\r\n"
                   "user=\r\n"
                   "; the password is missing here\r\n"
                   "[Output]\r\n"
                   "BOARD=\t5\r\n"
                   "Program=\xe9\r\n"));
  WindowFixture f(path_);
  // Section and key names match whatever their letter case, and the spaces around '=' and the
  // value are dropped.
  QCOMPARE(f.text(QStringLiteral("txtIP")), QStringLiteral("10.1.2.3"));
  QCOMPARE(f.text(QStringLiteral("txtPort")), QStringLiteral("5003"));
  // A key present with an empty value loads as empty, not as the default; only a missing key, like
  // PW, gets its default.
  QCOMPARE(f.text(QStringLiteral("txtUser")), QString());
  QCOMPARE(f.text(QStringLiteral("txtPW")), QStringLiteral("quern"));
  QCOMPARE(f.text(QStringLiteral("txtOutBoard")), QStringLiteral("5"));
  // The lone byte is read as the Latin-1 character with the same code.
  QCOMPARE(f.text(QStringLiteral("txtOutPgm")), QString(QChar(0xE9)));

  f.window->close();
  // Known keys are rewritten in place, in the file's own spelling and without spaces. Each missing
  // key goes right after the last key of its section, before any comment that follows, in field
  // order. A missing section is appended at the end after a blank line. Comments and the foreign
  // section are kept byte for byte.
  QCOMPARE(ReadAll(path_), QByteArray("; Vorlane settings\r\n"
                                      "[ip]\r\n"
                                      "ip_address=10.1.2.3\r\n"
                                      "TCP_Port=5003\r\n"
                                      "\r\n"
                                      "[Foreign]\r\n"
                                      "Key=kept ; not a comment\r\n"
                                      "; a comment in a foreign section\r\n"
                                      "[LOGIN]\r\n"
                                      "user=\r\n"
                                      "PW=quern\r\n"
                                      "; the password is missing here\r\n"
                                      "[Output]\r\n"
                                      "BOARD=5\r\n"
                                      "Program=\xe9\r\n"
                                      "Port=1\r\n"
                                      "IP=127.0.0.1\r\n"
                                      "UDP=1000\r\n"
                                      "\r\n"
                                      "[Input]\r\n"
                                      "Board=1\r\n"
                                      "Port=1\r\n"
                                      "IP=127.0.0.1\r\n"
                                      "UDP=1000\r\n"
                                      "Program=1\r\n"));
}

void SettingsTest::lineFeedFileKeepsItsLineEnds() {
  // Edited on Linux, without a final line break: what is added follows the
  // file's own line ends.
  QVERIFY(WriteAll(path_, "[IP]\nTCP_Port=7000"));
  QVERIFY(!vorlane::WriteIni(path_, u"IP", u"IP_Address", QStringLiteral("1.2.3.4")));
  // The added line uses LF, and the missing line break after the last line is added too.
  QCOMPARE(ReadAll(path_), QByteArray("[IP]\nTCP_Port=7000\nIP_Address=1.2.3.4\n"));
}

void SettingsTest::failedSaveIsReportedAndCloseGoesAhead() {
  // The parent folder "missing" does not exist, so the save on close cannot create the file.
  const QString unreachable = dir_->filePath(QStringLiteral("missing/Vorlane.INI"));
  WindowFixture f(unreachable);
  f.window->show();
  // Waits until the window is really on screen, so the close and the error report go through a
  // shown window.
  QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
  QVERIFY(f.window->close());
  // The window closes even though the save failed.
  QVERIFY(!f.window->isVisible());
  // Exactly one error is reported; its text names the path that could not be written.
  QCOMPARE(f.errors.size(), 1);
  QCOMPARE(f.errors.front().title, QStringLiteral("Error"));
  QVERIFY(f.errors.front().text.contains(unreachable));
  QVERIFY(!QFile::exists(unreachable));
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
