// The live capture file on a disk that fills: the real window, a stand-in
// device on 127.0.0.1, and the capture on a 64 KiB tmpfs. The failure is
// told once, the file stays readable up to the last whole packet (tshark
// reads it without complaint), and the session goes on without capturing.

#include <cerrno>
#include <cstring>

#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTest>

#include "test_files.h"
#include "test_waits.h"
#include "console_test_support.h"
#include "scripted_device.h"

namespace {

constexpr int kWaitMs = 20000;
using vorlane::testing::WaitMs;
constexpr vorlane::RequestId kUnknownId = {0x7F, 0x00, 0x00, 0x01};

}  // namespace

class CaptureTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { vorlane::testing::NoteResult(); }
  void fullDiskEndsTheCaptureCleanly() {
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty()) QSKIP("tshark is not installed (scripts/install-deps.sh installs it)");
    QTemporaryDir settings;
    QTemporaryDir small;
    QVERIFY(settings.isValid() && small.isValid());
    const vorlane::testing::SmallDisk disk(small.path());
    if (!disk.error().isEmpty()) QSKIP(qPrintable(disk.error()));
    const QString capture = small.filePath(QStringLiteral("live.pcap"));

    scripted::ScriptedDevice device;
    QVERIFY(device.listen());
    WindowFixture f(settings.filePath(QStringLiteral("Vorlane.INI")));
    vorlane::frmMain& window = *f.window;
    QCOMPARE(window.inspector().StartCapture(capture), std::optional<QString>());
    window.show();
    f.find<QLineEdit>(QStringLiteral("txtIP"))->setText(QStringLiteral("127.0.0.1"));
    f.find<QLineEdit>(QStringLiteral("txtPort"))->setText(QString::number(device.port()));
    QTest::mouseClick(f.find<QPushButton>(QStringLiteral("cmdConnect")), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] { return window.ws().state() == vorlane::DeviceSocket::Connected && device.accepted() > 0; }, WaitMs(kWaitMs)));

    // Replies of 9 000 bytes until the disk is full: the sixth or so.
    const vorlane::TrafficLog& log = window.inspector().log();
    auto captureErrors = [&] {
      QStringList texts;
      for (const RecordedError& e : f.errors) {
        if (e.text.contains(QLatin1String("capture file"))) texts << e.text;
      }
      return texts;
    };
    auto receiveOne = [&] {
      const std::size_t before = log.size();
      return device.send(scripted::Reply(kUnknownId, scripted::Cdr().Raw(QByteArray(9000, 'x')))) &&
             QTest::qWaitFor([&] { return log.size() > before; }, WaitMs(kWaitMs));
    };
    int sent = 0;
    for (; sent < 20 && captureErrors().isEmpty(); ++sent) {
      QVERIFY(receiveOne());
      QTest::qWait(0);  // the report comes from the event loop
    }
    VORLANE_WAIT_COMPARE(captureErrors().size(), 1, kWaitMs);
    QVERIFY2(sent > 1 && sent < 20, qPrintable(QString::number(sent)));
    const std::uint64_t firstMissing = log.at(log.size() - 1).number;
    QCOMPARE(captureErrors().front(),
             QStringLiteral("The capture file %1 could not be written: %2. It holds the messages before message %3, "
                            "each whole; from message %3 on the session is not captured.")
                 .arg(capture, QString::fromLocal8Bit(strerror(ENOSPC)))
                 .arg(firstMissing));

    // The session goes on: more replies are taken and shown, the file stays
    // as it was, and the failure is not told again.
    const qint64 size = QFileInfo(capture).size();
    for (int i = 0; i < 2; ++i) QVERIFY(receiveOne());
    QVERIFY(device.send(scripted::Reply(kUnknownId, scripted::Cdr().ULong(7))));
    VORLANE_WAIT_VERIFY(f.find<QPlainTextEdit>(QStringLiteral("txtRxHex"))->toPlainText().startsWith(
                                 scripted::PaneText(scripted::Reply(kUnknownId, scripted::Cdr().ULong(7))).left(20)),
                             kWaitMs);
    QCOMPARE(captureErrors().size(), 1);
    QCOMPARE(QFileInfo(capture).size(), size);

    // Every packet in the file is whole: tshark reads it without "cut short",
    // and finds each reply before the first missing one.
    QProcess reader;
    reader.start(tshark, {QStringLiteral("-r"), capture, QStringLiteral("-d"),
                          QStringLiteral("tcp.port==%1,giop").arg(device.port()), QStringLiteral("-Y"),
                          QStringLiteral("giop"), QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                          QStringLiteral("frame.number")});
    QVERIFY(reader.waitForFinished(60000));
    const QString errors = QString::fromUtf8(reader.readAllStandardError());
    QVERIFY2(reader.exitCode() == 0 && !errors.contains(QLatin1String("cut short")), qPrintable(errors));
    const QStringList frames = QString::fromUtf8(reader.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Messages 1 (the connection) to firstMissing - 1 are there: all replies.
    QCOMPARE(frames.size(), static_cast<qsizetype>(firstMissing - 2));
  }
};

QTEST_MAIN(CaptureTest)
#include "test_capture.moc"
