// The settings file: defaults, the round trip through close and a new
// window, trimming, line breaks, the read limit, files written on Windows
// and by editors, the file's identity (mode, owner, links) across a save,
// paths that are no regular file, and saves that fail.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include "test_files.h"
#include "console_test_support.h"
#include "app/close_signals.h"
#include "operations/field_table.h"
#include "settings/settings_file.h"

namespace {

// One settings field: the object name of the window's line edit, and the text it shows when no
// file supplies a value; tests read it back through f.text(field).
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

// The exact bytes a close writes when no file existed and every field holds its default. It uses
// CR LF line ends and the sections IP, Login, Input and Output in that order, with a blank line
// before each section after the first and a line break after the last line. Tests compare against
// it byte for byte.
const QByteArray kFirstRunFile =
    "[IP]\r\nIP_Address=127.0.0.1\r\nTCP_Port=5003\r\n"
    "\r\n[Login]\r\nUser=quern\r\nPW=quern\r\n"
    "\r\n[Input]\r\nBoard=1\r\nPort=1\r\nIP=127.0.0.1\r\nUDP=1000\r\nProgram=1\r\n"
    "\r\n[Output]\r\nBoard=1\r\nPort=1\r\nIP=127.0.0.1\r\nUDP=1000\r\nProgram=1\r\n";

// Returns an empty array when the file cannot be opened, so a missing file and an empty one
// compare the same here; tests that must tell them apart use QFile::exists.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// True only when the open succeeds and the one write call takes every byte; an existing file is
// truncated first.
bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// lstat, not stat: on a symbolic link this is the link's own inode. Returns 0 when the path cannot
// be examined.
ino_t Inode(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// lstat as well, so S_ISLNK sees the link itself and a dangling link still has a mode; returns 0
// when nothing is at the path.
mode_t Mode(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// The write call a test breaks: lets `budget` bytes through, then fails
// once (with `error`, or by writing nothing when it is 0), then works again.
struct InjectedWriteFailure {
  // While true, writes count down the budget; the single failing call clears it, and afterwards a
  // test checks that it is false to prove the failure was reached.
  bool pending = false;
  // Bytes still let through before the failure; they may be spent over several calls.
  qsizetype budget = 0;
  // The errno value for the failing call; 0 makes that call return 0, a write that makes no
  // progress.
  int error = 0;
};
// Global because the hook is a plain function pointer and can carry no state of its own.
InjectedWriteFailure injected;

// Example: budget 10 and a 230-byte write. The first call writes 10 bytes and returns 10, leaving
// a budget of 0. The next call, which the caller makes only if it keeps going after a short write,
// clears pending and fails with the error. Every call after that goes straight to pwrite.
ssize_t BrokenWrite(int fd, const void* data, std::size_t size, off_t offset) {
  if (!injected.pending) return ::pwrite(fd, data, size, offset);
  if (injected.budget > 0) {
    // A write larger than what is left is cut short rather than refused, which gives the caller a
    // short write.
    const auto now = std::min<std::size_t>(size, static_cast<std::size_t>(injected.budget));
    injected.budget -= static_cast<qsizetype>(now);
    return ::pwrite(fd, data, now, offset);
  }
  // Cleared before returning, so exactly one call fails.
  injected.pending = false;
  if (injected.error == 0) return 0;
  errno = injected.error;
  return -1;
}

// The read call a test breaks: fails every time with `error` while set.
int injectedReadError = 0;

// Unlike the write hook this one never recovers by itself: while the error is set every call
// fails, so a retry gets the same error. Tests set it back to 0 themselves.
ssize_t BrokenRead(int fd, void* data, std::size_t size, off_t offset) {
  if (injectedReadError == 0) return ::pread(fd, data, size, offset);
  errno = injectedReadError;
  return -1;
}

// Every group and other permission bit; a saved settings file must have none of them.
constexpr QFileDevice::Permissions kOthers =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

}  // namespace

// QTest runs init before and cleanup after each test function, so every test starts with an empty
// temporary directory and a path_ that names no file yet.
class SettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // A fresh directory per test; tests that need a file at path_ write it themselves.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("Vorlane.INI"));
  }
  // Destroying the QTemporaryDir removes the directory and whatever the test left in it.
  void cleanup() { dir_.reset(); }

  void firstRunShowsDefaultsAndCloseCreatesTheFile();
  void saveKeepsTheFilesModeAndOwner_data();
  void saveKeepsTheFilesModeAndOwner();
  void hardLinkedFileStaysOneFile();
  void symbolicLinkIsWrittenThrough();
  void pathsThatAreNoRegularFileAreRefused_data();
  void pathsThatAreNoRegularFileAreRefused();
  void failedWriteLeavesTheOldFileWhole_data();
  void failedWriteLeavesTheOldFileWhole();
  void fullDiskLeavesTheOldFileWhole_data();
  void fullDiskLeavesTheOldFileWhole();
  void allFieldsRoundTrip();
  void spacesAreTrimmedBothWays();
  void lineBreakIsStoredAsSpace();
  void valueReadsBackAsStored_data();
  void valueReadsBackAsStored();
  void characterOutsideLatin1IsNotStored();
  void longValueLoadsCut_data();
  void longValueLoadsCut();
  void windowsFileIsReadAndKeptOnSave();
  void lineFeedFileKeepsItsLineEnds();
  void unchangedFileIsSavedByteForByte_data();
  void unchangedFileIsSavedByteForByte();
  void fieldTheFileCannotStoreIsNamedAndKeepsItsValue();
  void failedSaveIsReportedAndCloseGoesAhead();
  void unreadableFileIsNeverWrittenOver_data();
  void unreadableFileIsNeverWrittenOver();
  void keyTheFileCannotStoreIsToldWhetherItHadAValue_data();
  void keyTheFileCannotStoreIsToldWhetherItHadAValue();
  void closeEndsWithTheStatusAndLineTheReadmeGives_data();
  void closeEndsWithTheStatusAndLineTheReadmeGives();
  void writeIniNeverWritesOverAnUnreadableFile_data();
  void writeIniNeverWritesOverAnUnreadableFile();
  void oneLineFileWithoutLineBreak_data();
  void oneLineFileWithoutLineBreak();

 private:
  // Held by pointer so cleanup can destroy it between tests.
  std::unique_ptr<QTemporaryDir> dir_;
  // The settings path inside dir_, set anew by init for each test.
  QString path_;
};

void SettingsTest::firstRunShowsDefaultsAndCloseCreatesTheFile() {
  // Building the fixture loads the settings from path_; with no file there, every field must show
  // its default.
  WindowFixture f(path_);
  for (const Setting& s : kSettings) {
    QCOMPARE(f.text(QString::fromLatin1(s.field)), QString::fromLatin1(s.defaultValue));
  }
  QVERIFY(!QFile::exists(path_));  // reading never creates it

  f.window->show();
  // close() returns true when the window actually closed; saving on close is what creates the
  // file.
  QVERIFY(f.window->close());
  QCOMPARE(ReadAll(path_), kFirstRunFile);
  const QFileDevice::Permissions permissions = QFile::permissions(path_);
  // The owner must be able to read and write the new file, and the next check requires that no
  // group or other bit is set.
  QVERIFY(permissions & QFileDevice::ReadOwner && permissions & QFileDevice::WriteOwner);
  QCOMPARE(permissions & kOthers, QFileDevice::Permissions());
  // A first run saves without reporting anything to the operator.
  QVERIFY(f.errors.isEmpty());
}

void SettingsTest::saveKeepsTheFilesModeAndOwner_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<bool>("otherOwner");
  QTest::addColumn<int>("saved");
  // The file holds a password: group and others lose access, the owner keeps his.
  QTest::newRow("0644, as the operator left it") << 0644 << false << 0600;
  QTest::newRow("0600") << 0600 << false << 0600;
  QTest::newRow("0400") << 0400 << false << 0400;
  // Needs chown, so it runs only where the test may give a file away. The owner stays 4321 and
  // only the group read bit goes: 0640 becomes 0600.
  QTest::newRow("0640, someone else's file") << 0640 << true << 0600;
}

// Saves a file of a given mode, and with a given owner, then checks the mode after the save, that
// the owner and group are unchanged, that the content is exact, and that no other entry is left in
// the directory.
void SettingsTest::saveKeepsTheFilesModeAndOwner() {
  QFETCH(int, mode);
  QFETCH(bool, otherOwner);
  QFETCH(int, saved);
  const QByteArray path = QFile::encodeName(path_);
  QVERIFY(WriteAll(path_, "[IP]\r\nTCP_Port=6000\r\n"));
  QCOMPARE(::chmod(path.constData(), static_cast<mode_t>(mode)), 0);
  constexpr uid_t kOther = 4321;
  // Without privilege chown fails and the row is skipped rather than failed.
  if (otherOwner && ::chown(path.constData(), kOther, kOther) != 0) QSKIP("giving a file away needs root");
  struct stat before {};
  QCOMPARE(::stat(path.constData(), &before), 0);

  // WriteIni returns no value on success and an error text on failure, so the negation asserts
  // that the save worked.
  QVERIFY(!vorlane::WriteIni(path_, u"IP", u"TCP_Port", QStringLiteral("6001")));
  struct stat after {};
  QCOMPARE(::stat(path.constData(), &after), 0);
  // The mask drops the file-type bits and keeps permissions plus setuid, setgid and sticky, so a
  // stray special bit would also fail.
  QCOMPARE(after.st_mode & 07777, static_cast<mode_t>(saved));
  QCOMPARE(after.st_uid, before.st_uid);
  QCOMPARE(after.st_gid, before.st_gid);
  QCOMPARE(ReadAll(path_), QByteArray("[IP]\r\nTCP_Port=6001\r\n"));
  // AllEntries with Hidden would also list a hidden temporary file left behind by the save; only
  // the settings file may remain.
  QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           QStringList{QStringLiteral("Vorlane.INI")});
}

// Two names for one inode. A save that replaced the file with a new one under path_ would give it
// a new inode and leave backup.INI with the old text. The test requires the inode unchanged and
// the new text visible through the other name.
void SettingsTest::hardLinkedFileStaysOneFile() {
  const QString other = dir_->filePath(QStringLiteral("backup.INI"));
  QVERIFY(WriteAll(path_, "[IP]\nTCP_Port=6000\n"));
  QCOMPARE(::link(QFile::encodeName(path_).constData(), QFile::encodeName(other).constData()), 0);
  const ino_t inode = Inode(path_);

  // Longer and then shorter than before: the file grows and shrinks in place.
  for (const QString& port : {QStringLiteral("60000000"), QStringLiteral("6")}) {
    // Trace: 6000 becomes 60000000, so the file grows by 4 bytes; then 6, so it shrinks by 7
    // bytes, and any tail of the longer text left unremoved would show in the comparison.
    QVERIFY(!vorlane::WriteIni(path_, u"IP", u"TCP_Port", port));
    QCOMPARE(Inode(path_), inode);
    // Read through the other name, so the check proves that both names share the new contents.
    QCOMPARE(ReadAll(other), "[IP]\nTCP_Port=" + port.toLatin1() + "\n");
  }
}

void SettingsTest::symbolicLinkIsWrittenThrough() {
  QDir(dir_->path()).mkdir(QStringLiteral("real"));
  // The real file lives in a subdirectory, and path_ becomes a symbolic link to it.
  const QString target = dir_->filePath(QStringLiteral("real/Vorlane.INI"));
  QVERIFY(WriteAll(target, "[IP]\nTCP_Port=6000\n"));
  QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0644), 0);
  // The link text is relative, so it resolves from the link's own directory to real/Vorlane.INI.
  QVERIFY(QFile::link(QStringLiteral("real/Vorlane.INI"), path_));

  QVERIFY(!vorlane::WriteIni(path_, u"IP", u"TCP_Port", QStringLiteral("6001")));
  // Still a link after the save: the save went through it instead of putting a regular file in its
  // place.
  QVERIFY(S_ISLNK(Mode(path_)));
  // Only group and other access goes: the file holds a password.
  QCOMPARE(Mode(target) & 07777, mode_t{0600});
  QCOMPARE(ReadAll(target), QByteArray("[IP]\nTCP_Port=6001\n"));
}

void SettingsTest::pathsThatAreNoRegularFileAreRefused_data() {
  // kind picks what is put at path_; for the link rows, its text after "link to " is the link
  // target and also appears in the expected error.
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("error");
  QTest::newRow("FIFO") << "fifo" << "it is not a regular file";
  QTest::newRow("directory") << "directory" << "it is not a regular file";
  QTest::newRow("link to a device") << "link to /dev/null"
                                    << "it is a symbolic link to /dev/null, which is not a regular file";
  QTest::newRow("link to a FIFO") << "link to fifo" << "it is a symbolic link to fifo, which is not a regular file";
  // The target "nothing" is never created, so the link dangles.
  QTest::newRow("dangling link") << "link to nothing" << "it is a symbolic link to nothing, which does not exist";
}

void SettingsTest::pathsThatAreNoRegularFileAreRefused() {
  QFETCH(QString, kind);
  QFETCH(QString, error);
  // A FIFO named fifo is made for every row; only the "link to fifo" row points at it.
  const QByteArray fifo = QFile::encodeName(dir_->filePath(QStringLiteral("fifo")));
  QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
  const QByteArray path = QFile::encodeName(path_);
  if (kind == QLatin1String("fifo")) {
    QCOMPARE(::mkfifo(path.constData(), 0600), 0);
  } else if (kind == QLatin1String("directory")) {
    QCOMPARE(::mkdir(path.constData(), 0700), 0);
  } else {
    // Trace: "link to fifo".mid(8) is "fifo", a relative target next to the link; "link to
    // /dev/null" gives an absolute one.
    QCOMPARE(::symlink(QFile::encodeName(kind.mid(QStringLiteral("link to ").size())).constData(), path.constData()),
             0);
  }
  // Recorded with lstat before the load and the close, then compared afterwards to show the path
  // kept its type and permission bits.
  const mode_t mode = Mode(path_);

  // Nobody writes to these FIFOs: opening one to read would wait forever.
  WindowFixture f(path_);
  for (const Setting& s : kSettings) {
    QCOMPARE(f.text(QString::fromLatin1(s.field)), QString::fromLatin1(s.defaultValue));
  }
  // The save step alone, given what the load produced, returns exactly the error text; the
  // window's report must end with that same text.
  QCOMPARE(vorlane::SaveIniText(path_, vorlane::LoadIniText(path_)), std::optional<QString>(error));
  f.window->close();
  // The close reports the refusal once.
  QCOMPARE(f.errors.size(), 1);
  QVERIFY2(f.errors.front().text.endsWith(error), qPrintable(f.errors.front().text));
  QCOMPARE(Mode(path_), mode);
  // Saving through a dangling link must not create its target.
  QVERIFY(!QFile::exists(dir_->filePath(QStringLiteral("nothing"))));
}

void SettingsTest::failedWriteLeavesTheOldFileWhole_data() {
  QTest::addColumn<bool>("hardLinked");  // written in place
  QTest::addColumn<int>("budget");
  QTest::addColumn<int>("error");
  QTest::addColumn<QString>("message");
  // Budget 10 with ENOSPC: 10 bytes get through and the next call fails, reported as the strerror
  // text. Budget 0 with error 0: the first call writes nothing, reported as stopping short of the
  // end.
  QTest::newRow("new file: short write, then the disk is full")
      << false << 10 << ENOSPC << "writing failed: " + QString::fromLocal8Bit(strerror(ENOSPC));
  QTest::newRow("new file: nothing written") << false << 0 << 0 << "writing stopped short of the end";
  QTest::newRow("in place: short write, then an I/O error")
      << true << 10 << EIO << "writing failed: " + QString::fromLocal8Bit(strerror(EIO));
  QTest::newRow("in place: nothing written") << true << 0 << 0 << "writing stopped short of the end";
}

void SettingsTest::failedWriteLeavesTheOldFileWhole() {
  QFETCH(bool, hardLinked);
  QFETCH(int, budget);
  QFETCH(int, error);
  QFETCH(QString, message);
  // The old text has a comment line as a tail; after any failure the file must read back as
  // exactly these bytes, on both the new-file and the in-place path.
  const QByteArray old = "[IP]\r\nTCP_Port=6000\r\n; a longer tail than the new contents have\r\n";
  QVERIFY(WriteAll(path_, old));
  QStringList names = {QStringLiteral("Vorlane.INI")};
  if (hardLinked) {
    // Prepended so that the list matches the directory listing's name order, Link.INI before
    // Vorlane.INI.
    names.prepend(QStringLiteral("Link.INI"));
    QCOMPARE(::link(QFile::encodeName(path_).constData(),
                    QFile::encodeName(dir_->filePath(names.front())).constData()),
             0);
  }

  // Longer than before, so that the failure comes after the old contents
  // were overwritten.
  vorlane::IniText text = vorlane::IniText::FromBytes(old);
  // 200 characters make the new text longer than the old, so budget 10 fails partway. SetValue
  // returns true when the value can be stored.
  QVERIFY(text.SetValue(u"IP", u"IP_Address", QString(200, QLatin1Char('x'))));
  injected = {true, budget, error};
  // The setter returns the hook it replaces; it is put back straight after the save so later tests
  // write normally.
  const vorlane::SettingsWriteCall previous = vorlane::SetSettingsWriteCallForTesting(&BrokenWrite);
  const vorlane::SaveError saved = vorlane::SaveIniText(path_, text);
  vorlane::SetSettingsWriteCallForTesting(previous);
  // The save did reach the failure, not just finish within the budget.
  QVERIFY(!injected.pending);

  // SaveError compares as an optional text: the exact message for this row.
  QCOMPARE(saved, std::optional<QString>(message));
  QCOMPARE(ReadAll(path_), old);
  // No temporary file is left behind, and in the hard-linked rows the second name is still there.
  QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), names);
}

void SettingsTest::fullDiskLeavesTheOldFileWhole_data() {
  QTest::addColumn<bool>("hardLinked");
  QTest::newRow("through a new file") << false;
  QTest::newRow("in place") << true;
}

// A real full disk: a small tmpfs, which only root may mount.
void SettingsTest::fullDiskLeavesTheOldFileWhole() {
  QFETCH(bool, hardLinked);
  // SmallDisk gives an error text when it cannot set up the small file system, and the test is
  // skipped with that text.
  const vorlane::testing::SmallDisk disk(dir_->path());
  if (!disk.error().isEmpty()) QSKIP(qPrintable(disk.error()));

  const QByteArray old = "[IP]\nTCP_Port=6000\n";
  QVERIFY(WriteAll(path_, old));
  if (hardLinked) {
    QCOMPARE(::link(QFile::encodeName(path_).constData(),
                    QFile::encodeName(dir_->filePath(QStringLiteral("Link.INI"))).constData()),
             0);
  }
  {
    // Fill every page that is left.
    QFile filler(dir_->filePath(QStringLiteral("filler")));
    // Unbuffered, so each write reaches the file system and a failed one shows at once. The loop
    // stops at the first short write or after 64 pages of 4096 bytes.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray page(4096, 'f');
    for (int i = 0; i < 64 && filler.write(page) == page.size(); ++i) {
    }
  }
  vorlane::IniText text = vorlane::IniText::FromBytes(old);
  // 20000 characters span several pages, more than the filler left free.
  QVERIFY(text.SetValue(u"IP", u"IP_Address", QString(20000, QLatin1Char('x'))));
  const vorlane::SaveError saved = vorlane::SaveIniText(path_, text);
  QVERIFY(saved);
  // The message names the disk-full error, whichever path the save took.
  QVERIFY2(saved->contains(QString::fromLocal8Bit(strerror(ENOSPC))), qPrintable(*saved));
  QCOMPARE(ReadAll(path_), old);
  // The size is checked too: the failed save neither left extra bytes nor cut the file.
  QCOMPARE(QFileInfo(path_).size(), qint64(old.size()));
  // No hidden entry matching .Vorlane* is left behind.
  QVERIFY(QDir(dir_->path()).entryList(QStringList{QStringLiteral(".Vorlane*")}, QDir::Hidden | QDir::Files).isEmpty());
}

void SettingsTest::allFieldsRoundTrip() {
  // Texts that an INI file could mistake for its own syntax, and a Latin-1
  // letter that must stay one byte.
  const QStringList values = {
      "10.0.0.9", "5004", "op=er;x", QString::fromUtf8("p\xc3\xa4ss"), "[2]", "3", "10.0.0.8",
      "1001", "4", "5", "6", "10.0.0.7", "1002", "; 7"};
  // The values line up with kSettings by index, so both lists must be the same length.
  QCOMPARE(values.size(), static_cast<qsizetype>(std::size(kSettings)));
  {
    WindowFixture f(path_);
    for (qsizetype i = 0; i < values.size(); ++i) {
      // The fixture is scoped so that its close saves and it is gone before a second window loads
      // the file.
      f.find<QLineEdit>(QString::fromLatin1(kSettings[i].field))->setText(values[i]);
    }
    f.window->close();
  }
  // The Latin-1 letter is stored as the single byte 0xE4, on the PW line with a CR LF end.
  QVERIFY(ReadAll(path_).contains("PW=p\xe4ss\r\n"));
  WindowFixture again(path_);
  for (qsizetype i = 0; i < values.size(); ++i) {
    QCOMPARE(again.text(QString::fromLatin1(kSettings[i].field)), values[i]);
  }
}

void SettingsTest::spacesAreTrimmedBothWays() {
  // Spaces around the value in the file itself.
  QVERIFY(WriteAll(path_, "[Login]\r\nUser=  spaced out  \r\n"));
  {
    WindowFixture f(path_);
    QCOMPARE(f.text(QStringLiteral("txtUser")), QStringLiteral("spaced out"));
    // Spaces typed around a value do not reach the file; the checks below find the trimmed text
    // between CR LF ends.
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
  // Trace: a, CR to space, LF to space, b, LF to space, c, CR to space, d gives "a  b c d", eight
  // characters as in the input. No run of spaces is collapsed.
  QCOMPARE(ReadAll(path_), QByteArray("[Login]\r\nUser=a  b c d\r\n"));

  // A field given a line break (pasted, or set by code) saves on one line.
  WindowFixture f(path_);
  f.find<QLineEdit>(QStringLiteral("txtPW"))->setText(QStringLiteral("x\ny"));
  f.window->close();
  // ReadIni returns its last argument when the key is missing; an empty default makes a missing
  // key fail the comparison.
  QCOMPARE(vorlane::ReadIni(path_, u"Login", u"PW", QString()), QStringLiteral("x y"));
  // The User value written before the window opened survived the window's load and save with both
  // spaces kept.
  QCOMPARE(vorlane::ReadIni(path_, u"Login", u"User", QString()), QStringLiteral("a  b c d"));
}

void SettingsTest::valueReadsBackAsStored_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("value");  // what loads, and what a save of it writes again
  // Written by another program: a CR that ends no line is a space, as a save
  // would have stored it, and blanks it uncovers do not count.
  QTest::newRow("CR inside") << QByteArray("[Login]\r\nUser=a\rb\r\n") << "a b";
  // Trace: the lone CR becomes a trailing space, which trimming removes, leaving "a".
  QTest::newRow("CR before the CR LF") << QByteArray("[Login]\r\nUser=a\r\r\n") << "a";
  QTest::newRow("CR at the start, LF file") << QByteArray("[Login]\nUser=\rb\n") << "b";
  // In this row the CR is the whole value; as a space it trims to nothing, so the value loads
  // empty, not as the default.
  QTest::newRow("CR alone as the value") << QByteArray("[Login]\nUser=\r\n") << "";
}

// Loads the value, saves what loaded and loads it again: a save must not change what another
// program's file means.
void SettingsTest::valueReadsBackAsStored() {
  QFETCH(QByteArray, file);
  QFETCH(QString, value);
  QVERIFY(WriteAll(path_, file));
  QCOMPARE(vorlane::ReadIni(path_, u"Login", u"User", QStringLiteral("default")), value);
  // Writes back exactly what was read, so the second comparison shows that the value survives its
  // own save.
  QVERIFY(!vorlane::WriteIni(path_, u"Login", u"User", vorlane::ReadIni(path_, u"Login", u"User", QString())));
  QCOMPARE(vorlane::ReadIni(path_, u"Login", u"User", QStringLiteral("default")), value);

  // Set, saved and loaded: CRs and LFs come back as the spaces they became.
  vorlane::IniText text = vorlane::IniText::FromBytes(file);
  // A value set in memory carries its CR and LF until it is written: each turns into one space in
  // ToBytes.
  QVERIFY(text.SetValue(u"Login", u"PW", QStringLiteral("p\rq\nr")));
  QCOMPARE(vorlane::IniText::FromBytes(text.ToBytes()).Value(u"Login", u"PW"),
           std::optional<QString>(QStringLiteral("p q r")));
}

// One byte per character: what ISO 8859-1 lacks cannot be stored, and the
// caller learns so, with the file's value (or its absence) left alone.
void SettingsTest::characterOutsideLatin1IsNotStored() {
  // 0xE9 is one Latin-1 byte in the file.
  const QByteArray file = "[Login]\r\nUser=op\xe9rateur\r\n";
  vorlane::IniText text = vorlane::IniText::FromBytes(file);
  const QString euro = QString::fromUtf8("10 \xe2\x82\xac");
  const QString emoji = QString::fromUtf8("\xf0\x9f\x94\x91");
  QVERIFY(!text.SetValue(u"Login", u"User", euro));
  QVERIFY(!text.SetValue(u"Login", u"PW", emoji));
  // The third call names a section the file lacks: refused like the others, and nothing is added
  // for it.
  QVERIFY(!text.SetValue(u"Input", u"Board", euro));
  // All three refusals leave the bytes untouched.
  QCOMPARE(text.ToBytes(), file);
  // Bytes load as Latin-1, so 0xE9 reads back as é.
  QCOMPARE(text.Value(u"Login", u"User"), std::optional<QString>(QString::fromUtf8("op\xc3\xa9rateur")));
  // No PW key, and the refused SetValue did not create one.
  QCOMPARE(text.Value(u"Login", u"PW"), std::nullopt);

  QVERIFY(WriteAll(path_, file));
  // WriteIni refuses with a message naming section and key, and the file keeps its bytes.
  QCOMPARE(vorlane::WriteIni(path_, u"Login", u"PW", emoji),
           std::optional<QString>(QStringLiteral("the value of Login/PW holds a character the file cannot store")));
  QCOMPARE(ReadAll(path_), file);
}

void SettingsTest::longValueLoadsCut_data() {
  // A stored value of any length above 254 characters loads as its first 254.
  QTest::addColumn<int>("stored");
  QTest::addColumn<int>("loaded");
  QTest::newRow("300 characters") << 300 << 254;
  QTest::newRow("255 characters") << 255 << 254;
  QTest::newRow("254 characters") << 254 << 254;
}

void SettingsTest::longValueLoadsCut() {
  QFETCH(int, stored);
  QFETCH(int, loaded);
  QByteArray value;
  // Letters a to z repeat, so a cut one character off would change the last character compared.
  for (int i = 0; i < stored; ++i) value.append(static_cast<char>('a' + i % 26));
  QVERIFY(WriteAll(path_, "[Input]\r\nIP=" + value + "\r\n"));
  WindowFixture f(path_);
  // left(254) on a 254-character value is the whole value, so that row shows that nothing is cut
  // at the limit.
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
  // Section and key match whatever their letter case, and the spaces around the value are trimmed.
  QCOMPARE(f.text(QStringLiteral("txtIP")), QStringLiteral("10.1.2.3"));
  // TCP_Port is missing, so the field shows its default.
  QCOMPARE(f.text(QStringLiteral("txtPort")), QStringLiteral("5003"));
  // A key with an empty value loads as empty, not as the default.
  QCOMPARE(f.text(QStringLiteral("txtUser")), QString());
  QCOMPARE(f.text(QStringLiteral("txtPW")), QStringLiteral("quern"));
  QCOMPARE(f.text(QStringLiteral("txtOutBoard")), QStringLiteral("5"));
  // The Latin-1 byte 0xE9 loads as the character U+00E9.
  QCOMPARE(f.text(QStringLiteral("txtOutPgm")), QString(QChar(0xE9)));

  f.window->close();
  // Each line keeps its own letter case but loses the blanks around '='. A missing key goes right
  // after the last key of its section, so PW follows user and comes before the comment. Port, IP
  // and UDP follow Program, the Foreign section stays verbatim with its ';' inside the value, and
  // the missing Input section is added at the end after a blank line.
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
  // The last line gets a break in the file's own style, and the new key follows with an LF.
  QCOMPARE(ReadAll(path_), QByteArray("[IP]\nTCP_Port=7000\nIP_Address=1.2.3.4\n"));
}

void SettingsTest::unchangedFileIsSavedByteForByte_data() {
  QTest::addColumn<QByteArray>("file");
  // The UTF-8 byte order mark, at the very start of the file in the rows that use it.
  const QByteArray bom = "\xEF\xBB\xBF";
  QByteArray unterminated = kFirstRunFile;
  // Drops the final CR LF, so the last line has no break.
  unterminated.chop(2);
  QTest::newRow("UTF-8 byte order mark") << bom + kFirstRunFile;
  QTest::newRow("no line break after the last line") << unterminated;
  QTest::newRow("byte order mark, no last line break") << bom + unterminated;
  QByteArray lineFeeds = unterminated;
  // Every CR LF becomes LF; the last line still has no break.
  lineFeeds.replace("\r\n", "\n");
  QTest::newRow("LF alone, no last line break") << lineFeeds;
}

void SettingsTest::unchangedFileIsSavedByteForByte() {
  QFETCH(QByteArray, file);
  // Values other than the defaults, so that a section hidden by the mark
  // would show.
  file.replace("TCP_Port=5003", "TCP_Port=6003").replace("Program=1", "Program=7");
  QVERIFY(WriteAll(path_, file));
  WindowFixture f(path_);
  QCOMPARE(f.text(QStringLiteral("txtPort")), QStringLiteral("6003"));
  QCOMPARE(f.text(QStringLiteral("txtOutPgm")), QStringLiteral("7"));
  f.window->close();
  // A close that changed nothing leaves the bytes as they were, mark and missing last break
  // included.
  QCOMPARE(ReadAll(path_), file);

  // Something added after the last line gives that line its break.
  QVERIFY(!vorlane::WriteIni(path_, u"Extra", u"Key", QStringLiteral("v")));
  const QByteArray saved = ReadAll(path_);
  // The mark stays exactly when the file had it.
  QCOMPARE(saved.startsWith("\xEF\xBB\xBF"), file.startsWith("\xEF\xBB\xBF"));
  // Exactly one [IP]: the mark did not hide the first section and lead the save to add a second
  // one.
  QCOMPARE(saved.count("[IP]"), 1);
  // The last line gets its break, then a blank line comes before the new section; the style
  // follows whether the file had CR LF.
  QVERIFY2(saved.endsWith(file.contains("\r\n") ? "Program=7\r\n\r\n[Extra]\r\nKey=v\r\n"
                                                  : "Program=7\n\n[Extra]\nKey=v\n"),
           saved.constData());
}

void SettingsTest::fieldTheFileCannotStoreIsNamedAndKeepsItsValue() {
  QVERIFY(WriteAll(path_, "[Login]\r\nUser=alice\r\nPW=old\r\n"));
  WindowFixture f(path_);
  // The euro sign is not in ISO 8859-1, so this field cannot be saved, while User can.
  f.find<QLineEdit>(QStringLiteral("txtPW"))->setText(QString::fromUtf8("n\xe2\x82\xac"));
  f.find<QLineEdit>(QStringLiteral("txtUser"))->setText(QStringLiteral("bob"));
  f.window->show();
  // Waits until the window is really shown, so that the close reports through the window.
  QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
  QVERIFY(f.window->close());
  QCOMPARE(f.errors.size(), 1);
  QCOMPARE(f.errors.front().title, QStringLiteral("Error"));
  // One box names the field left out and says the file kept its value; User is saved all the same.
  QCOMPARE(f.errors.front().text,
           QStringLiteral("The settings were saved to %1, all but what the file cannot hold: Login/PW holds a "
                          "character the file cannot store (it is ISO 8859-1), so the file keeps its previous value")
               .arg(path_));
  QCOMPARE(vorlane::ReadIni(path_, u"Login", u"PW", QString()), QStringLiteral("old"));
  QCOMPARE(vorlane::ReadIni(path_, u"Login", u"User", QString()), QStringLiteral("bob"));
}

void SettingsTest::failedSaveIsReportedAndCloseGoesAhead() {
  // The directory "missing" does not exist, so the save cannot create the file.
  const QString unreachable = dir_->filePath(QStringLiteral("missing/Vorlane.INI"));
  WindowFixture f(unreachable);
  f.window->show();
  QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
  // The operator's box about the save comes before the console ends; a
  // signal while it is open ends the console at once.
  QSignalSpy closed(f.window.get(), &vorlane::frmMain::closed);
  qsizetype closedAtBox = -1;
  qsizetype closedAfterSignal = -1;
  // The reporter records how many closed signals came before the box, then ends the console as a
  // signal would, from inside the box.
  f.window->setErrorReporter([&](const QString& title, const QString& text) {
    f.errors.append({title, text});
    closedAtBox = closed.size();
    f.window->CloseForSignal();
    closedAfterSignal = closed.size();
  });
  QVERIFY(f.window->close());
  // Counts: none before the box, one from the signal's close inside it, two once close() has
  // returned.
  QCOMPARE(closedAtBox, qsizetype{0});
  QCOMPARE(closedAfterSignal, qsizetype{1});
  QCOMPARE(closed.size(), 2);
  QVERIFY(!f.window->isVisible());
  QCOMPARE(f.errors.size(), 1);
  QCOMPARE(f.errors.front().title, QStringLiteral("Error"));
  QVERIFY(f.errors.front().text.contains(unreachable));
  // The failed save created neither the directory nor the file.
  QVERIFY(!QFile::exists(unreachable));
}

void SettingsTest::unreadableFileIsNeverWrittenOver_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("reason");
  QTest::addColumn<bool>("readableAtClose");  // put right while the window was open
  QTest::addColumn<bool>("loadedAgain");      // ... and loaded again: then it is saved
  // strerror is used for the expected reason, so the tests pass whatever the system's wording.
  const QString eio = QString::fromLocal8Bit(strerror(EIO));
  QTest::newRow("I/O error") << "eio" << eio << false << false;
  QTest::newRow("I/O error, readable again at close") << "eio" << eio << true << false;
  QTest::newRow("I/O error, readable again and loaded again") << "eio" << eio << true << true;
  // chmod 000 gives EACCES through the real read; the test body skips this row when the process
  // can read anyway.
  QTest::newRow("no read permission") << "mode 000" << QString::fromLocal8Bit(strerror(EACCES)) << false << false;
}

// A file that is there but cannot be read is not a missing one: the
// window starts with the defaults and says why once it shows, and the close
// leaves the file as it was and says so, even when it has become readable
// meanwhile (the fields never held its values).
void SettingsTest::unreadableFileIsNeverWrittenOver() {
  QFETCH(QString, kind);
  QFETCH(QString, reason);
  QFETCH(bool, readableAtClose);
  QFETCH(bool, loadedAgain);
  // The foreign section stands for data found only in this file, which a save of defaults would
  // lose.
  const QByteArray file = "[Foreign]\r\nKey=only copy\r\n[IP]\r\nTCP_Port=6000\r\n";
  QVERIFY(WriteAll(path_, file));
  const QByteArray path = QFile::encodeName(path_);
  if (kind == QLatin1String("mode 000")) {
    QCOMPARE(::chmod(path.constData(), 0), 0);
    if (::access(path.constData(), R_OK) == 0) QSKIP("root reads a file whatever its mode");
  } else {
    // EIO rows read through BrokenRead with the error set; the mode 000 row installs the same hook
    // with the error at 0, so its reads pass through to pread.
    injectedReadError = EIO;
  }
  const vorlane::SettingsReadCall previous = vorlane::SetSettingsReadCallForTesting(&BrokenRead);
  // The destructor resets the error and puts the read hook back, so an early return from a failed
  // QCOMPARE still leaves later tests with working reads.
  struct Restore {
    vorlane::SettingsReadCall call;
    ~Restore() {
      injectedReadError = 0;
      vorlane::SetSettingsReadCallForTesting(call);
    }
  } restore{previous};

  WindowFixture f(path_);
  // The file holds 6000, but it could not be read, so the field shows the default 5003.
  QCOMPARE(f.text(QStringLiteral("txtPort")), QStringLiteral("5003"));
  QVERIFY(f.errors.isEmpty());  // not before the window shows
  f.window->show();
  // QTRY_COMPARE lets the event loop run, since the report arrives after show.
  QTRY_COMPARE(f.errors.size(), 1);
  QCOMPARE(f.errors.front().title, QStringLiteral("Error"));
  QCOMPARE(f.errors.front().text,
           QStringLiteral("The settings file %1 cannot be read (%2). The fields show their defaults, and the file will "
                          "not be written over when the console closes.")
               .arg(path_, reason));
  // Cleared so the checks below see only what the close reports.
  f.errors.clear();

  if (readableAtClose) {
    injectedReadError = 0;
    // Made readable both ways: the injected error goes and the mode allows reading.
    QCOMPARE(::chmod(path.constData(), 0600), 0);
  }
  // Loading again puts the file's values into the fields, so the close may save.
  if (loadedAgain) f.window->LoadSettings();
  f.find<QLineEdit>(QStringLiteral("txtUser"))->setText(QStringLiteral("typed"));
  QVERIFY(f.window->close());
  // Readable again, so that the file can be compared below.
  injectedReadError = 0;
  QCOMPARE(::chmod(path.constData(), 0600), 0);
  if (loadedAgain) {
    QVERIFY(f.errors.isEmpty());
    // The original bytes stay at the start: the foreign section survived and the save added to it.
    QVERIFY(ReadAll(path_).startsWith(file));
    QCOMPARE(vorlane::ReadIni(path_, u"Login", u"User", QString()), QStringLiteral("typed"));
    return;
  }
  QCOMPARE(f.errors.size(), 1);
  // Readable at close but never loaded: the refusal says the fields show defaults, not the file's
  // values.
  const QString expected =
      readableAtClose
          ? QStringLiteral("it could not be read when the console started (%1), and saving would replace what it "
                           "holds with the defaults the fields showed")
                .arg(reason)
          : QStringLiteral("it cannot be read (%1), and saving would lose what it holds").arg(reason);
  QCOMPARE(f.errors.front().text, QStringLiteral("The settings could not be saved to %1: %2").arg(path_, expected));
  // The window keeps the same text it showed as its save report.
  QCOMPARE(f.window->settings().saveReport(), std::optional<QString>(f.errors.front().text));
  QCOMPARE(ReadAll(path_), file);
}

void SettingsTest::keyTheFileCannotStoreIsToldWhetherItHadAValue_data() {
  QTest::addColumn<QByteArray>("file");  // empty: no file, a first run
  QTest::addColumn<QString>("report");
  const QString tail = QStringLiteral("(it is ISO 8859-1), so ");
  QTest::newRow("first run") << QByteArray()
                             << "Login/User, Login/PW hold characters the file cannot store " + tail +
                                    "they are not saved";
  // PW exists and keeps its old value, User does not and is not saved; two clauses joined by "; ",
  // PW first.
  QTest::newRow("one kept, one new") << QByteArray("[Login]\r\nPW=old\r\n")
                                     << "Login/PW holds a character the file cannot store " + tail +
                                            "the file keeps its previous value; Login/User holds a character the "
                                            "file cannot store " + tail + "it is not saved";
  QTest::newRow("both kept") << QByteArray("[Login]\r\nUser=u\r\nPW=old\r\n")
                             << "Login/User, Login/PW hold characters the file cannot store " + tail +
                                    "the file keeps their previous values";
}

void SettingsTest::keyTheFileCannotStoreIsToldWhetherItHadAValue() {
  QFETCH(QByteArray, file);
  QFETCH(QString, report);
  // An empty row writes no file at all.
  if (!file.isEmpty()) QVERIFY(WriteAll(path_, file));
  WindowFixture f(path_);
  const QString euro = QString::fromUtf8("n\xe2\x82\xac");
  f.find<QLineEdit>(QStringLiteral("txtUser"))->setText(euro);
  f.find<QLineEdit>(QStringLiteral("txtPW"))->setText(euro);
  QVERIFY(f.window->close());
  QCOMPARE(f.errors.size(), 1);
  QCOMPARE(f.errors.front().text,
           QStringLiteral("The settings were saved to %1, all but what the file cannot hold: %2").arg(path_, report));
  // savedInPart: some fields were saved and these two were not.
  QVERIFY(f.window->settings().savedInPart());
  // The other twelve are saved; these two keep what the file had, if anything.
  const vorlane::IniText saved = vorlane::IniText::FromBytes(ReadAll(path_));
  QCOMPARE(saved.Value(u"IP", u"TCP_Port"), std::optional<QString>(QStringLiteral("5003")));
  const vorlane::IniText before = vorlane::IniText::FromBytes(file);
  // Compared with the file's earlier values; on a first run both sides are nullopt.
  QCOMPARE(saved.Value(u"Login", u"User"), before.Value(u"Login", u"User"));
  QCOMPARE(saved.Value(u"Login", u"PW"), before.Value(u"Login", u"PW"));
}

void SettingsTest::closeEndsWithTheStatusAndLineTheReadmeGives_data() {
  QTest::addColumn<QString>("settings");  // in the temporary directory
  QTest::addColumn<QString>("password");  // typed into txtPW before the close
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("line");      // on standard error, with PATH and REASON for the path and the reason
  QTest::addColumn<QString>("row");       // the README's row of the console's statuses
  const QString notSaved = QStringLiteral("| 3 | the window closed, but the settings could not be saved |");
  // All saved: status 0, no line on standard error, and no box.
  QTest::newRow("all saved") << "Vorlane.INI" << "secret" << 0 << QString()
                             << "| 0 | closed normally (or `--help`, `--version`) |";
  QTest::newRow("a field the file cannot hold, the rest saved")
      << "Vorlane.INI" << QString::fromUtf8("n\xe2\x82\xac") << 4
      << "vorlane: The settings were saved to PATH, all but what the file cannot hold: REASON"
      << "| 4 | the window closed and the settings were saved, all but a field the file cannot hold |";
  // The directory is missing, so nothing is saved: status 3.
  QTest::newRow("nothing saved") << "missing/Vorlane.INI" << "secret" << 3
                                 << "vorlane: The settings could not be saved to PATH: REASON" << notSaved;
  // Status 3 wins over 4 when nothing could be saved, even with a field the file cannot hold.
  QTest::newRow("nothing saved, a field the file cannot hold among them")
      << "missing/Vorlane.INI" << QString::fromUtf8("n\xe2\x82\xac") << 3
      << "vorlane: The settings could not be saved to PATH: REASON" << notSaved;
}

// The close's status and standard error line are the README's: its table
// of statuses names each, and it quotes each line.
void SettingsTest::closeEndsWithTheStatusAndLineTheReadmeGives() {
  QFETCH(QString, settings);
  QFETCH(QString, password);
  QFETCH(int, status);
  QFETCH(QString, line);
  QFETCH(QString, row);
  const QString path = dir_->filePath(settings);
  WindowFixture f(path);
  f.find<QLineEdit>(QStringLiteral("txtPW"))->setText(password);
  QVERIFY(f.window->close());
  // Turns the window's save report and its partial-save flag into the console's exit status and
  // standard error text.
  const vorlane::app::ConsoleEnd end =
      vorlane::app::EndAfterClose(0, f.window->settings().saveReport(), f.window->settings().savedInPart());
  QCOMPARE(end.status, status);
  if (line.isEmpty()) {
    QCOMPARE(end.standardError, QString());
    QVERIFY(f.errors.isEmpty());
  } else {
    // The line: the report the operator's box showed.
    QCOMPARE(f.errors.size(), 1);
    // The standard error line is the box's text with the "vorlane: " prefix and a line break.
    QCOMPARE(end.standardError, QStringLiteral("vorlane: ") + f.errors.front().text + QLatin1Char('\n'));
    // Trace: the line with PATH replaced by the real path and REASON removed, for example
    // "vorlane: The settings could not be saved to <path>: ".
    const QString prefix = QString(line).replace(QStringLiteral("PATH"), path).remove(QStringLiteral("REASON"));
    QVERIFY2(end.standardError.startsWith(prefix), qPrintable(end.standardError));
    // One more than the prefix for the line break, so at least one character of reason must come
    // between them.
    QVERIFY(end.standardError.size() > prefix.size() + 1);  // a reason follows
  }
  // Only status 3 leaves no file at the path.
  QCOMPARE(QFile::exists(path), status != 3);

  // VORLANE_SOURCE_DIR names the source tree, so the check reads the README that ships with this
  // code.
  QFile readme(QStringLiteral(VORLANE_SOURCE_DIR "/README.md"));
  QVERIFY(readme.open(QIODevice::ReadOnly));
  // Line breaks become spaces, so a table row or sentence wrapped over lines still matches as one
  // string.
  const QString text = QString::fromUtf8(readme.readAll()).replace(QLatin1Char('\n'), QLatin1Char(' '));
  QVERIFY2(text.contains(row), qPrintable(row));
  if (!line.isEmpty()) {
    QVERIFY2(text.contains(QLatin1Char('`') + line + QLatin1Char('`')), qPrintable(line));
    // The sentence that quotes the line names its status.
    const qsizetype at = text.indexOf(QLatin1Char('`') + line + QLatin1Char('`'));
    // The 400 characters from the quoted line on must name its status as "status N".
    const QString around = text.mid(at, 400);
    QVERIFY2(around.contains(QStringLiteral("status %1").arg(status)), qPrintable(around));
  }
}

void SettingsTest::writeIniNeverWritesOverAnUnreadableFile_data() {
  QTest::addColumn<int>("readError");  // 0: the file reads
  QTest::addColumn<QString>("refusal");
  QTest::newRow("readable") << 0 << QString();
  QTest::newRow("I/O error") << EIO
                             << "it cannot be read (" + QString::fromLocal8Bit(strerror(EIO)) +
                                    "), and saving would lose what it holds";
  QTest::newRow("out of memory") << ENOMEM
                                 << "it cannot be read (" + QString::fromLocal8Bit(strerror(ENOMEM)) +
                                        "), and saving would lose what it holds";
}

void SettingsTest::writeIniNeverWritesOverAnUnreadableFile() {
  QFETCH(int, readError);
  QFETCH(QString, refusal);
  const QByteArray file = "[Foreign]\r\nKey=only copy\r\n[IP]\r\nTCP_Port=6000\r\n";
  QVERIFY(WriteAll(path_, file));
  const vorlane::SettingsReadCall previous = vorlane::SetSettingsReadCallForTesting(&BrokenRead);
  struct Restore {
    vorlane::SettingsReadCall call;
    ~Restore() {
      injectedReadError = 0;
      vorlane::SetSettingsReadCallForTesting(call);
    }
  } restore{previous};
  // Set only around the WriteIni call, so the preceding WriteAll is untouched and ReadAll below
  // reads normally.
  injectedReadError = readError;
  const vorlane::SaveError error = vorlane::WriteIni(path_, u"IP", u"TCP_Port", QStringLiteral("6001"));
  injectedReadError = 0;
  if (refusal.isEmpty()) {
    // value_or with an empty text: success leaves no error, and the key changes in place with the
    // foreign section kept.
    QCOMPARE(error.value_or(QString()), QString());
    QCOMPARE(ReadAll(path_), QByteArray("[Foreign]\r\nKey=only copy\r\n[IP]\r\nTCP_Port=6001\r\n"));
  } else {
    // "(saved)" stands in for a success, so a save that went ahead shows in the failure output.
    QCOMPARE(error.value_or(QStringLiteral("(saved)")), refusal);
    QCOMPARE(ReadAll(path_), file);
  }
}

void SettingsTest::oneLineFileWithoutLineBreak_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QByteArray>("savedStart");  // the line as it stays, with the break it gets
  // The comment line gets its break, then a blank line and the IP section written in full.
  QTest::newRow("a comment") << QByteArray("; mine") << QByteArray("; mine\r\n\r\n[IP]\r\nIP_Address=");
  QTest::newRow("a foreign section") << QByteArray("[Foreign]") << QByteArray("[Foreign]\r\n\r\n[IP]\r\n");
  // The lone [IP] is used as the IP section: its keys follow it directly.
  QTest::newRow("our first section") << QByteArray("[IP]") << QByteArray("[IP]\r\nIP_Address=127.0.0.1\r\n");
  // Section names match whatever their case, so [output] takes the Output keys.
  QTest::newRow("our last section, in other case")
      << QByteArray("[output]") << QByteArray("[output]\r\nBoard=1\r\n");
  // A key before any section belongs to none, so Output still gets its own Board.
  QTest::newRow("a key outside any section") << QByteArray("Board=9") << QByteArray("Board=9\r\n\r\n[IP]\r\n");
  QTest::newRow("one character") << QByteArray("x") << QByteArray("x\r\n\r\n[IP]\r\n");
}

// Read, saved, read again: the fourteen keys are found, and the one line
// stays byte for byte (a key outside a section is no setting).
void SettingsTest::oneLineFileWithoutLineBreak() {
  QFETCH(QByteArray, file);
  QFETCH(QByteArray, savedStart);
  QVERIFY(WriteAll(path_, file));
  {
    WindowFixture f(path_);
    // None of these one-line files supplies a setting, so every field shows its default.
    for (const Setting& s : kSettings) QCOMPARE(f.text(QString::fromLatin1(s.field)), QString::fromLatin1(s.defaultValue));
    // One changed field, so the save writes real content and the reload below proves it was read
    // back.
    f.find<QLineEdit>(QStringLiteral("txtOutPgm"))->setText(QStringLiteral("7"));
    QVERIFY(f.window->close());
    QVERIFY(f.errors.isEmpty());
  }
  const QByteArray saved = ReadAll(path_);
  QVERIFY2(saved.startsWith(savedStart), saved.constData());
  // The saved file ends with CR LF, the style used when the file gave none.
  QVERIFY2(saved.endsWith("\r\n"), saved.constData());
  const vorlane::IniText text = vorlane::IniText::FromBytes(saved);
  for (const vorlane::FieldSetting& row : vorlane::kFieldSettings) {
    const vorlane::ConsoleSetting& setting = row.setting;
    // The table's section and key are given by data and size; the conversion uses the length
    // instead of relying on an ending null.
    const QString section = QString::fromLatin1(setting.section.data(), static_cast<qsizetype>(setting.section.size()));
    const QString key = QString::fromLatin1(setting.key.data(), static_cast<qsizetype>(setting.key.size()));
    // Every section and key in kFieldSettings must be present in the saved file.
    QVERIFY2(text.Value(section, key), qPrintable(section + QLatin1Char('/') + key));
  }
  WindowFixture again(path_);
  QCOMPARE(again.text(QStringLiteral("txtOutPgm")), QStringLiteral("7"));
  // TCP_Port was saved at its default and loads as that.
  QCOMPARE(again.text(QStringLiteral("txtPort")), QStringLiteral("5003"));
}

QTEST_MAIN(SettingsTest)
#include "test_settings.moc"
