// Reception under pressure, in the real window against a real TCP server on
// 127.0.0.1: replies that arrive while a box is open, a device that keeps
// sending meanwhile, report storms, a reset under a box; and the bounded,
// incremental hex dump the panes show.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "test_waits.h"
#include "console_test_support.h"
#include "device_socket.h"
#include "operations/request_ids.h"
#include "device_window.h"
#include "scripted_device.h"
#include "traffic_panes.h"

using scripted::Cdr;
using scripted::Hex;
using scripted::PaneText;
using scripted::Reply;
using scripted::ScriptedDevice;
using scripted::View;

namespace {

constexpr int kLongWaitMs = 60000;  // a sanitized build on a busy machine
using vorlane::testing::WaitMs;

QByteArray Lookup(std::uint32_t index) { return Reply(vorlane::kInputFindTssId, Cdr().ULong(0).ULong(index)); }

QByteArray Refusal(const QByteArray& repositoryId) {
  return Reply(vorlane::kLogOnId, Cdr().String(repositoryId), scripted::UserException);
}

QString RefusalText(const QByteArray& repositoryId) {
  return QStringLiteral("The device refused \"LogOn\" with a user exception.\nRepository id: ") +
         QString::fromLatin1(repositoryId);
}

// The bytes a pane's dump shows (its hex column).
QByteArray DumpedBytes(const QString& text) {
  QByteArray bytes;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    bytes += QByteArray::fromHex(line.left(48).toLatin1());
  }
  return bytes;
}

// The transport index a lookup reply carries (its last four bytes, as the
// scripted device writes them: little-endian).
std::uint32_t IndexOf(const QByteArray& reply) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(reply[reply.size() - 4 + i]);
  return value;
}

}  // namespace

class ReceptionTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void replyArrivingUnderABoxIsHandledWhenItCloses();
  void deviceSendingUnderABoxStaysBoundedAndIsHandledInOrder();
  void reportsOfOnePassShareBoxes_data();
  void reportsOfOnePassShareBoxes();
  void reportsRaisedUnderABoxWaitForIt();
  void resetUnderABox();
  void largeReplyIsShownAsABoundedDump();
  void eachBoxStandsOverItsOwnMessage();
  void dataBeforeAResetIsReportedBeforeTheReset();
  void everythingBeforeAResetIsReportedBeforeIt_data();
  void everythingBeforeAResetIsReportedBeforeIt();
  void socketErrorWaitingBehindDataOutlivesThePress_data();
  void noBoxOnceClosingHasBegun_data();
  void noBoxOnceClosingHasBegun();
  void socketErrorWaitingBehindDataOutlivesThePress();
  void everyByteOfAMessageUpToTheLargestIsShown_data();
  void everyByteOfAMessageUpToTheLargestIsShown();
  void socketErrorNumbersAreNeverZero();
  void paneWritesEqualAFreshDump();
  void sameDumpAgainLeavesThePaneAlone();

 private:
  WindowFixture& f() { return *setup_.fixture; }
  vorlane::frmMain& window() { return *setup_.fixture->window; }
  QString rxPane() { return f().find<QPlainTextEdit>(QStringLiteral("txtRxHex"))->toPlainText(); }
  QString text(const char* name) { return f().text(QLatin1String(name)); }
  bool connectToDevice() {
    f().find<QLineEdit>(QStringLiteral("txtIP"))->setText(QStringLiteral("127.0.0.1"));
    f().find<QLineEdit>(QStringLiteral("txtPort"))->setText(QString::number(setup_.device->port()));
    window().timeStat_Timer();
    QTest::mouseClick(f().find<QPushButton>(QStringLiteral("cmdConnect")), Qt::LeftButton);
    return QTest::qWaitFor(
        [&] { return window().ws().state() == vorlane::DeviceSocket::Connected && setup_.device->accepted() > 0; });
  }
  // Every report is recorded; the first `count` boxes stay open while
  // `whileOpen` runs (the event loop turning, as under a modal box).
  void holdBoxes(int count, std::function<void()> whileOpen) {
    window().setErrorReporter([this, count, whileOpen](const QString& title, const QString& body) {
      f().errors.append({title, body});
      QVERIFY(window().boxOpen());
      if (f().errors.size() <= count) whileOpen();
    });
  }

  // The device resets the connection (RST) once the window holds every
  // byte sent so far; returns when the window has heard the error.
  void resetOnceReceived(qint64 sent) {
    QVERIFY(QTest::qWaitFor([&] { return window().ws().bytesAvailable() >= sent; }, WaitMs(kLongWaitMs)));
    QTcpSocket* peer = setup_.device->socket();
    const linger hard{1, 0};
    QCOMPARE(::setsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    // Heard after the window's own handler, which is connected first.
    QSignalSpy raised(&window().ws(), &vorlane::DeviceSocket::errorEvent);
    peer->abort();
    QVERIFY(QTest::qWaitFor([&] { return !raised.isEmpty(); }, WaitMs(kLongWaitMs)));
  }
  bool pressWhenEnabled(const char* button) {
    window().timeStat_Timer();
    auto* press = f().find<QPushButton>(QLatin1String(button));
    if (!press->isEnabled()) return false;
    press->click();
    return true;
  }

  DeviceWindow setup_;
};

void ReceptionTest::init() { QVERIFY(setup_.Open()); }

void ReceptionTest::cleanup() {
  setup_.Close();
  vorlane::testing::NoteResult();
}

void ReceptionTest::replyArrivingUnderABoxIsHandledWhenItCloses() {
  QVERIFY(connectToDevice());
  const QByteArray refusal = Refusal("IDL:DUV/LogonRefused:1.0");
  const QByteArray lookup = Lookup(5);
  // The refusal's box opens inside the socket's read handler; the lookup
  // arrives while it is open, and nothing arrives after it.
  holdBoxes(1, [&] {
    QVERIFY(setup_.device->send(lookup));
    QVERIFY(QTest::qWaitFor([&] { return window().ws().bytesAvailable() >= lookup.size(); }));
    QCOMPARE(text("lblInTrans_10"), QString());
    QCOMPARE(rxPane(), PaneText(refusal));  // the box stands over its own message's bytes
  });
  QVERIFY(setup_.device->send(refusal));

  QTRY_COMPARE(text("lblInTrans_10"), QStringLiteral("5"));
  QCOMPARE(rxPane(), PaneText(lookup));
  QCOMPARE(text("lblRXCommand"), QStringLiteral("Get Input Transport Index"));
  QCOMPARE(f().errors.size(), 1);
  QCOMPARE(f().errors[0].text, RefusalText("IDL:DUV/LogonRefused:1.0"));
}

void ReceptionTest::deviceSendingUnderABoxStaysBoundedAndIsHandledInOrder() {
  QVERIFY(connectToDevice());
  f().RecordRxPane();
  // 4 MiB of replies, four times what the console may hold.
  constexpr std::uint32_t kReplies = 4 * 1024 * 1024 / 32;
  QByteArray flood;
  for (std::uint32_t i = 1; i <= kReplies; ++i) flood += Lookup(i);
  QCOMPARE(flood.size(), qsizetype{4 * 1024 * 1024});

  qint64 socketPeak = 0;
  std::size_t dispatcherPeak = 0;
  holdBoxes(1, [&] {
    QVERIFY(setup_.device->send(flood));
    // Until the console stops reading and the device has to wait.
    QVERIFY(QTest::qWaitFor(
        [&] {
          socketPeak = std::max(socketPeak, window().ws().bytesAvailable());
          dispatcherPeak = std::max(dispatcherPeak, window().dispatcher().Buffered());
          return window().ws().bytesAvailable() >= vorlane::DeviceSocket::kReadBufferBytes;
        },
        WaitMs(kLongWaitMs)));
    QTest::qWait(50);  // TCP has had its chance to push more; the rest waits in the kernel or the device
    socketPeak = std::max(socketPeak, window().ws().bytesAvailable());
    QCOMPARE(window().dispatcher().MessagesHandled(), std::uint64_t{0});
  });
  emit window().ws().errorEvent(1, QStringLiteral("Opens the box"));

  QVERIFY2(socketPeak <= vorlane::DeviceSocket::kReadBufferBytes, qPrintable(QString::number(socketPeak)));
  QVERIFY(dispatcherPeak <= vorlane::ReplyDispatcher::kMaxBuffered);
  VORLANE_WAIT_COMPARE(window().dispatcher().MessagesHandled(), std::uint64_t{kReplies}, kLongWaitMs);
  QCOMPARE(text("lblInTrans_10"), QString::number(kReplies));
  QTRY_COMPARE(rxPane(), PaneText(Lookup(kReplies)));
  // Every pane the passes showed is a whole reply, later than the one before.
  std::uint32_t last = 0;
  for (const QString& shown : f().rxHistory) {
    const QByteArray reply = DumpedBytes(shown);
    QCOMPARE(reply.size(), qsizetype{32});
    QVERIFY(IndexOf(reply) > last);
    last = IndexOf(reply);
  }
  QCOMPARE(last, kReplies);
  QCOMPARE(f().errors.size(), 1);
}

void ReceptionTest::reportsOfOnePassShareBoxes_data() {
  QTest::addColumn<QByteArray>("read");
  QTest::addColumn<int>("replies");
  QTest::addColumn<QStringList>("boxes");

  QByteArray tenSame;
  for (int i = 0; i < 10; ++i) tenSame += Refusal("IDL:DUV/LogonRefused:1.0");
  QTest::newRow("ten identical refusals") << tenSame << 10
                                          << QStringList{RefusalText("IDL:DUV/LogonRefused:1.0") +
                                                         QStringLiteral("\n\n(This happened 10 times.)")};

  QByteArray alternating;
  for (int i = 0; i < 3; ++i) alternating += Refusal("IDL:A:1.0") + Refusal("IDL:B:1.0");
  QTest::newRow("two kinds, alternating")
      << alternating << 6
      << QStringList{RefusalText("IDL:A:1.0") + QStringLiteral("\n\n(This happened 3 times.)"),
                     RefusalText("IDL:B:1.0") + QStringLiteral("\n\n(This happened 3 times.)")};

  QByteArray different;
  QStringList firstTen;
  for (int i = 1; i <= 13; ++i) {
    const QByteArray id = "IDL:E" + QByteArray::number(i) + ":1.0";
    different += Refusal(id);
    if (i <= 10) firstTen << RefusalText(id);
  }
  firstTen.last() += QStringLiteral("\n\n(3 further reports were dropped.)");
  QTest::newRow("more different ones than the queue holds") << different << 13 << firstTen;
}

void ReceptionTest::reportsOfOnePassShareBoxes() {
  QFETCH(QByteArray, read);
  QFETCH(int, replies);
  QFETCH(QStringList, boxes);
  QVERIFY(connectToDevice());
  QVERIFY(setup_.device->send(read));
  QTRY_COMPARE(window().dispatcher().MessagesHandled(), std::uint64_t(replies));
  QStringList shown;
  for (const RecordedError& error : f().errors) {
    QCOMPARE(error.title, QStringLiteral("Error"));
    shown << error.text;
  }
  QCOMPARE(shown, boxes);
}

void ReceptionTest::reportsRaisedUnderABoxWaitForIt() {
  // Socket errors while a box is open: one box at a time, identical ones
  // folded, in the order they came.
  holdBoxes(1, [&] {
    for (int i = 0; i < 3; ++i) emit window().ws().errorEvent(ECONNRESET, QStringLiteral("Connection reset by the device"));
    emit window().ws().errorEvent(ECONNREFUSED, QStringLiteral("Connection refused"));
    QCOMPARE(f().errors.size(), 1);
  });
  emit window().ws().errorEvent(ETIMEDOUT, QStringLiteral("Connection timed out"));
  const QString prefix = QStringLiteral("Record this error and give it to engineering:  Description= ");
  QCOMPARE(f().errors.size(), 3);
  QCOMPARE(f().errors[0].text, prefix + QStringLiteral("Connection timed out.  Error Number= 110"));
  QCOMPARE(f().errors[1].text, prefix + QStringLiteral("Connection reset by the device.  Error Number= 104") +
                                   QStringLiteral("\n\n(This happened 3 times.)"));
  QCOMPARE(f().errors[2].text, prefix + QStringLiteral("Connection refused.  Error Number= 111"));
  for (const RecordedError& error : f().errors) QCOMPARE(error.title, QStringLiteral("TCP ERROR"));
  QVERIFY(!window().boxOpen());
}

void ReceptionTest::resetUnderABox() {
  QVERIFY(connectToDevice());
  const QByteArray whole = Lookup(7);
  const QByteArray cut = Lookup(8).left(10);
  holdBoxes(1, [&] {
    QTcpSocket* peer = setup_.device->socket();
    QVERIFY(setup_.device->send(whole + cut));
    QVERIFY(QTest::qWaitFor([&] { return window().ws().bytesAvailable() >= whole.size() + cut.size(); }));
    const linger hard{1, 0};
    QCOMPARE(::setsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    // Heard after the window's own handler, which is connected first.
    QSignalSpy raised(&window().ws(), &vorlane::DeviceSocket::errorEvent);
    peer->abort();
    QVERIFY(QTest::qWaitFor([&] { return !raised.isEmpty(); }, WaitMs(kLongWaitMs)));
    QCOMPARE(f().errors.size(), 1);
    QCOMPARE(text("lblInTrans_10"), QString());
  });
  QVERIFY(setup_.device->send(Refusal("IDL:DUV/LogonRefused:1.0")));

  // The reset's box after the first; what came before the reset handled,
  // the unfinished reply shown and dropped.
  QTRY_COMPARE(f().errors.size(), 2);
  QCOMPARE(f().errors[1].title, QStringLiteral("TCP ERROR"));
  QVERIFY2(f().errors[1].text.endsWith(QStringLiteral("Error Number= %1").arg(ECONNRESET)), qPrintable(f().errors[1].text));
  QTRY_COMPARE(text("lblInTrans_10"), QStringLiteral("7"));
  QTRY_COMPARE(rxPane(), PaneText(cut));
  QCOMPARE(window().dispatcher().Buffered(), 0u);

  // The next connection starts clean.
  QVERIFY(connectToDevice());
  QVERIFY(setup_.device->send(Lookup(9)));
  QTRY_COMPARE(text("lblInTrans_10"), QStringLiteral("9"));
  QCOMPARE(f().errors.size(), 2);
}

void ReceptionTest::largeReplyIsShownAsABoundedDump() {
  QVERIFY(connectToDevice());
  // 64 KiB under an id no operation sends: "Else", no report.
  const QByteArray reply = Reply({0, 0, 0, 9}, Cdr().Raw(QByteArray(64 * 1024 - 24, 'x')));
  QCOMPARE(reply.size(), qsizetype{64 * 1024});
  QVERIFY(setup_.device->send(reply));
  QTRY_COMPARE(text("lblRXCommand"), QStringLiteral("Else"));
  const QString expected =
      PaneText(reply.left(vorlane::kPaneDumpLimit)) + QStringLiteral("(32769 more bytes not shown)\n");
  QTRY_COMPARE(rxPane(), expected);
  auto* pane = f().find<QPlainTextEdit>(QStringLiteral("txtRxHex"));
  QCOMPARE(pane->document()->blockCount(), 2048 + 2);  // dump lines (the last one short), count line, end
}

void ReceptionTest::eachBoxStandsOverItsOwnMessage() {
  QVERIFY(connectToDevice());
  f().RecordRxPane();
  QStringList captionsAtBoxes;
  QStringList panesAtBoxes;
  window().setErrorReporter([&](const QString& title, const QString& body) {
    f().errors.append({title, body});
    captionsAtBoxes << text("lblRXCommand");
    panesAtBoxes << rxPane();
  });
  // Two refusals of different operations in one read, a reply without a
  // box between them and after them: each box over its own message's
  // caption and bytes, the last reply left standing.
  const QByteArray logOnRefused = Refusal("IDL:DUV/LogonRefused:1.0");
  const QByteArray lookupRefused =
      Reply(vorlane::kInputFindTssId, Cdr().String("IDL:DUV/NoSuchInput:1.0"), scripted::UserException);
  QVERIFY(setup_.device->send(Lookup(3) + logOnRefused + lookupRefused + Lookup(4)));
  VORLANE_WAIT_COMPARE(text("lblInTrans_10"), QStringLiteral("4"), kLongWaitMs);
  QCOMPARE(captionsAtBoxes, (QStringList{QStringLiteral("LogOn"), QStringLiteral("Get Input Transport Index")}));
  QCOMPARE(panesAtBoxes, (QStringList{PaneText(logOnRefused), PaneText(lookupRefused)}));
  QCOMPARE(text("lblRXCommand"), QStringLiteral("Get Input Transport Index"));
  QCOMPARE(rxPane(), PaneText(Lookup(4)));
  // What no box stood over and the next message overtook in its pass was
  // never laid out.
  QCOMPARE(f().rxHistory, (QStringList{PaneText(logOnRefused), PaneText(lookupRefused), PaneText(Lookup(4))}));

  // A message that raises a box of its own arriving alone, after a reply
  // already on show: the same.
  QVERIFY(setup_.device->send(logOnRefused));
  VORLANE_WAIT_COMPARE(f().errors.size(), 3, kLongWaitMs);
  QCOMPARE(panesAtBoxes.last(), PaneText(logOnRefused));
  QCOMPARE(captionsAtBoxes.last(), QStringLiteral("LogOn"));
}

void ReceptionTest::dataBeforeAResetIsReportedBeforeTheReset() {
  QVERIFY(connectToDevice());
  // While the first refusal's box is open, a second refusal arrives and
  // then the device resets the connection: the second refusal's box comes
  // before the reset's, as the device sent them.
  holdBoxes(1, [&] {
    QVERIFY(setup_.device->send(Refusal("IDL:DUV/Second:1.0")));
    QVERIFY(QTest::qWaitFor([&] { return window().ws().bytesAvailable() > 0; }, WaitMs(kLongWaitMs)));
    QTcpSocket* peer = setup_.device->socket();
    const linger hard{1, 0};
    QCOMPARE(::setsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    // Heard after the window's own handler, which is connected first.
    QSignalSpy raised(&window().ws(), &vorlane::DeviceSocket::errorEvent);
    peer->abort();
    QVERIFY(QTest::qWaitFor([&] { return !raised.isEmpty(); }, WaitMs(kLongWaitMs)));
  });
  QVERIFY(setup_.device->send(Refusal("IDL:DUV/First:1.0")));
  VORLANE_WAIT_COMPARE(f().errors.size(), 3, kLongWaitMs);
  QCOMPARE(f().errors[0].text, RefusalText("IDL:DUV/First:1.0"));
  QCOMPARE(f().errors[1].text, RefusalText("IDL:DUV/Second:1.0"));
  QCOMPARE(f().errors[2].title, QStringLiteral("TCP ERROR"));
  QVERIFY2(f().errors[2].text.endsWith(QStringLiteral("Error Number= %1").arg(ECONNRESET)), qPrintable(f().errors[2].text));
}

void ReceptionTest::everythingBeforeAResetIsReportedBeforeIt_data() {
  // Replies without an effect, a lookup and a refusal, then the reset (or
  // an error the socket reports while still connected): the
  // bulk is cut so that the reception takes it in several bites from the
  // socket (it holds at most kMaxBuffered at a time), in passes that end
  // on a whole message or inside one.
  QTest::addColumn<int>("replySize");
  QTest::addColumn<int>("replies");
  QTest::addColumn<bool>("reset");  // else the socket reports an error while still connected
  constexpr int kHeld = static_cast<int>(vorlane::ReplyDispatcher::kMaxBuffered);
  constexpr int kLargest = static_cast<int>(vorlane::kMaxGiopMessageSize) + 12;
  QTest::newRow("one small reply") << 32 << 1 << true;
  QTest::newRow("small replies, all within one bite") << 32 << kHeld / 32 - 8 << true;
  QTest::newRow("small replies, one bite and a little") << 32 << kHeld / 32 + 8 << true;
  QTest::newRow("small replies, up to the socket's buffer")
      << 32 << static_cast<int>(vorlane::DeviceSocket::kReadBufferBytes) / 32 - 8 << true;
  QTest::newRow("128 KiB replies, over one bite") << 128 * 1024 << 5 << true;
  QTest::newRow("replies of the largest size, over one bite") << kLargest << 3 << true;
  QTest::newRow("one small reply, an error while connected") << 32 << 1 << false;
  QTest::newRow("128 KiB replies, an error while connected") << 128 * 1024 << 5 << false;
}

void ReceptionTest::everythingBeforeAResetIsReportedBeforeIt() {
  QFETCH(int, replySize);
  QFETCH(int, replies);
  QFETCH(bool, reset);
  QVERIFY(connectToDevice());
  QByteArray sent;
  sent.reserve(qsizetype{replySize} * replies + 128);
  const QByteArray bulk = Reply({0, 0, 0, 9}, Cdr().Raw(QByteArray(replySize - 24, 'b')));
  QCOMPARE(bulk.size(), qsizetype{replySize});
  for (int i = 0; i < replies; ++i) sent += bulk;
  sent += Lookup(7) + Refusal("IDL:DUV/Last:1.0");
  QVERIFY(sent.size() <= vorlane::DeviceSocket::kReadBufferBytes);

  QString inTransAtLast;
  window().setErrorReporter([&](const QString& title, const QString& body) {
    f().errors.append({title, body});
    if (f().errors.size() == 1) {
      QVERIFY(setup_.device->send(sent));
      if (reset) {
        resetOnceReceived(sent.size());
      } else {
        QVERIFY(QTest::qWaitFor([&] { return window().ws().bytesAvailable() >= sent.size(); }, WaitMs(kLongWaitMs)));
        emit window().ws().errorEvent(ETIMEDOUT, QStringLiteral("Connection timed out"));
      }
    } else if (f().errors.size() == 2) {
      inTransAtLast = text("lblInTrans_10");
    }
  });
  QVERIFY(setup_.device->send(Refusal("IDL:DUV/First:1.0")));
  VORLANE_WAIT_COMPARE(f().errors.size(), 3, kLongWaitMs);
  QCOMPARE(f().errors[0].text, RefusalText("IDL:DUV/First:1.0"));
  QCOMPARE(f().errors[1].text, RefusalText("IDL:DUV/Last:1.0"));
  QCOMPARE(inTransAtLast, QStringLiteral("7"));
  QCOMPARE(f().errors[2].title, QStringLiteral("TCP ERROR"));
  QVERIFY2(f().errors[2].text.endsWith(QStringLiteral("Error Number= %1").arg(reset ? ECONNRESET : ETIMEDOUT)),
           qPrintable(f().errors[2].text));
  QCOMPARE(window().dispatcher().MessagesHandled(), std::uint64_t(replies) + 3);
}

void ReceptionTest::socketErrorWaitingBehindDataOutlivesThePress_data() {
  // A socket error waits behind data the window has not handled yet (a box
  // is open) when the operator presses Close or Connect: the data goes
  // with the old connection, the error's box still comes.
  QTest::addColumn<QString>("press");
  QTest::addColumn<bool>("reset");  // the device resets; else the socket reports an error while connected
  QTest::addColumn<int>("number");
  QTest::newRow("Close, error while connected") << "cmdClose" << false << ETIMEDOUT;
  QTest::newRow("Connect after a reset") << "cmdConnect" << true << ECONNRESET;
}

void ReceptionTest::socketErrorWaitingBehindDataOutlivesThePress() {
  QFETCH(QString, press);
  QFETCH(bool, reset);
  QFETCH(int, number);
  QVERIFY(connectToDevice());
  holdBoxes(1, [&] {
    const QByteArray waiting = Lookup(5) + Refusal("IDL:DUV/Waiting:1.0");
    QVERIFY(setup_.device->send(waiting));
    if (reset) {
      resetOnceReceived(waiting.size());
    } else {
      QVERIFY(QTest::qWaitFor([&] { return window().ws().bytesAvailable() >= waiting.size(); }, WaitMs(kLongWaitMs)));
      emit window().ws().errorEvent(ETIMEDOUT, QStringLiteral("Connection timed out"));
    }
    QVERIFY(pressWhenEnabled(qPrintable(press)));
    QCOMPARE(f().errors.size(), 1);
  });
  QVERIFY(setup_.device->send(Refusal("IDL:DUV/First:1.0")));
  VORLANE_WAIT_COMPARE(f().errors.size(), 2, kLongWaitMs);
  QCOMPARE(f().errors[1].title, QStringLiteral("TCP ERROR"));
  QVERIFY2(f().errors[1].text.endsWith(QStringLiteral("Error Number= %1").arg(number)), qPrintable(f().errors[1].text));
  // What waited of the old connection is never handled.
  QCOMPARE(text("lblInTrans_10"), QString());
  QCOMPARE(window().dispatcher().Buffered(), 0u);
  if (!reset) {
    QCOMPARE(window().ws().state(), int{vorlane::DeviceSocket::Closed});
    return;
  }
  // The new connection starts clean.
  VORLANE_WAIT_COMPARE(setup_.device->accepted(), 2, kLongWaitMs);
  VORLANE_WAIT_COMPARE(window().ws().state(), int{vorlane::DeviceSocket::Connected}, kLongWaitMs);
  QVERIFY(setup_.device->send(Lookup(9)));
  VORLANE_WAIT_COMPARE(text("lblInTrans_10"), QStringLiteral("9"), kLongWaitMs);
  QCOMPARE(f().errors.size(), 2);
}

void ReceptionTest::noBoxOnceClosingHasBegun_data() {
  // What the device sends after the window began to close (the console
  // ends with it) opens no box: its messages are still taken in order, the
  // settings are saved, and closed() goes out once per close.
  QTest::addColumn<bool>("signal");       // closed by a signal; else by the operator
  QTest::addColumn<bool>("underABox");    // the close comes while a box is open
  QTest::addColumn<QString>("ending");    // what the device does: "close message", "reset"
  QTest::newRow("operator's close, then the device's close message") << false << false << "close message";
  QTest::newRow("signal, then the device's close message") << true << false << "close message";
  QTest::newRow("signal under a box, reports waiting behind it") << true << true << "close message";
  QTest::newRow("signal, then a reset") << true << false << "reset";
  QTest::newRow("signal under a box, then a reset") << true << true << "reset";
}

void ReceptionTest::noBoxOnceClosingHasBegun() {
  QFETCH(bool, signal);
  QFETCH(bool, underABox);
  QFETCH(QString, ending);
  QVERIFY(connectToDevice());
  window().show();
  QVERIFY(QTest::qWaitForWindowExposed(&window()));
  QSignalSpy closed(&window(), &vorlane::frmMain::closed);
  // GIOP 1.1 CloseConnection: the device ends the session.
  const QByteArray closeMessage = Hex("47 49 4F 50 01 01 01 05 00 00 00 00");
  const QByteArray waiting = Refusal("IDL:DUV/AfterTheClose:1.0") + closeMessage;
  const auto close = [&] {
    if (signal) {
      window().CloseForSignal();
    } else {
      QVERIFY(window().close());
    }
    QVERIFY(window().closing());
    QCOMPARE(closed.size(), 1);
  };
  std::uint64_t messages = 0;
  if (underABox) {
    holdBoxes(1, [&] {
      QVERIFY(setup_.device->send(waiting));
      if (ending == QLatin1String("reset")) {
        resetOnceReceived(waiting.size());
      } else {
        QVERIFY(QTest::qWaitFor([&] { return window().ws().bytesAvailable() >= waiting.size(); }, WaitMs(kLongWaitMs)));
      }
      close();
    });
    QVERIFY(setup_.device->send(Refusal("IDL:DUV/BeforeTheClose:1.0")));
    messages = 3;
  } else {
    close();
    QVERIFY(setup_.device->send(waiting));
    messages = 2;
    if (ending == QLatin1String("reset")) {
      VORLANE_WAIT_COMPARE(window().dispatcher().MessagesHandled(), messages, kLongWaitMs);
      resetOnceReceived(0);
    }
  }
  VORLANE_WAIT_COMPARE(window().dispatcher().MessagesHandled(), messages, kLongWaitMs);
  VORLANE_WAIT_COMPARE(window().ws().state() == vorlane::DeviceSocket::Connected, ending != QLatin1String("reset"), kLongWaitMs);
  QCoreApplication::processEvents();
  QCOMPARE(f().errors.size(), underABox ? 1 : 0);
  if (underABox) QCOMPARE(f().errors[0].text, RefusalText("IDL:DUV/BeforeTheClose:1.0"));
  QCOMPARE(text("lblRXCommand"), QStringLiteral("LogOn"));  // the messages were taken all the same
  QCOMPARE(closed.size(), 1);
  QVERIFY(QFile::exists(window().settingsPath()));
  // A signal while the close is under way ends the console at once.
  window().CloseForSignal();
  QCOMPARE(closed.size(), 2);
  QCOMPARE(f().errors.size(), underABox ? 1 : 0);
}

void ReceptionTest::everyByteOfAMessageUpToTheLargestIsShown_data() {
  QTest::addColumn<int>("size");
  QTest::addColumn<QString>("tail");
  QTest::newRow("20 024 bytes") << 20024 << QString();
  QTest::newRow("32 767 bytes, the largest shown whole") << 32767 << QString();
  QTest::newRow("32 768 bytes") << 32768 << QStringLiteral("(1 more byte not shown)\n");
}

void ReceptionTest::everyByteOfAMessageUpToTheLargestIsShown() {
  QFETCH(int, size);
  QFETCH(QString, tail);
  QVERIFY(connectToDevice());
  const QByteArray reply = Reply({0, 0, 0, 9}, Cdr().Raw(QByteArray(size - 24, 'x')));
  QCOMPARE(reply.size(), qsizetype{size});
  QVERIFY(setup_.device->send(reply));
  QTRY_COMPARE(text("lblRXCommand"), QStringLiteral("Else"));
  QTRY_COMPARE(rxPane(), PaneText(reply.left(32767)) + tail);
}

void ReceptionTest::socketErrorNumbersAreNeverZero() {
  struct Row {
    QAbstractSocket::SocketError error;
    int systemError;  // the number the failure came with; 0: none
    const char* qtText;
    bool reset;
    int number;
    const char* description;
  };
  const Row rows[] = {
      {QAbstractSocket::ConnectionRefusedError, 0, "Connection refused", false, ECONNREFUSED, "Connection refused"},
      {QAbstractSocket::RemoteHostClosedError, 0, "The remote host closed the connection", true, ECONNRESET,
       "Connection reset by the device"},
      {QAbstractSocket::HostNotFoundError, 0, "Host not found", false, vorlane::DeviceSocket::kHostNotFoundError,
       "Host not found"},
      {QAbstractSocket::NetworkError, ETIMEDOUT, "Connection timed out", false, ETIMEDOUT, "Connection timed out"},
      {QAbstractSocket::NetworkError, EHOSTUNREACH, "Host unreachable", false, EHOSTUNREACH, "Host unreachable"},
      {QAbstractSocket::NetworkError, ENETUNREACH, "Network unreachable", false, ENETUNREACH, "Network unreachable"},
      {QAbstractSocket::SocketTimeoutError, 0, "Socket operation timed out", false, ETIMEDOUT, "Connection timed out"},
      {QAbstractSocket::NetworkError, 0, "Broken pipe", false, vorlane::DeviceSocket::kSocketError, "Broken pipe"},
      // The number decides, whatever Qt's words (translated, or another's).
      {QAbstractSocket::NetworkError, EHOSTUNREACH, "Hôte injoignable", false, EHOSTUNREACH, "Host unreachable"},
      {QAbstractSocket::UnknownSocketError, ECONNREFUSED, "", false, ECONNREFUSED, "Connection refused"},
      {QAbstractSocket::NetworkError, EPIPE, "Host unreachable", false, EPIPE, "Broken pipe"},
  };
  for (const Row& row : rows) {
    const vorlane::SocketFailure failure =
        vorlane::DescribeSocketError(row.error, row.systemError, QString::fromUtf8(row.qtText), row.reset);
    QCOMPARE(failure.number, row.number);
    QCOMPARE(failure.description, QLatin1String(row.description));
  }
  // Whatever Qt reports, the number names a failure.
  for (int error = QAbstractSocket::UnknownSocketError; error <= QAbstractSocket::OperationError; ++error) {
    for (const bool reset : {false, true}) {
      const auto failure =
          vorlane::DescribeSocketError(static_cast<QAbstractSocket::SocketError>(error), 0, QString(), reset);
      QVERIFY2(failure.number > 0, qPrintable(QString::number(error)));
      QVERIFY(!failure.description.isEmpty());
    }
  }
}

void ReceptionTest::paneWritesEqualAFreshDump() {
  // Whatever the writes before, the pane ends up exactly as a fresh
  // setPlainText of the dump would leave it.
  QPlainTextEdit pane;
  QPlainTextEdit fresh;
  pane.resize(400, 200);
  pane.show();
  vorlane::DumpPane dump(pane);
  QByteArray bytes;
  QRandomGenerator random(2024);
  auto check = [&](const char* step) {
    dump.Show(View(bytes));
    fresh.setPlainText(QString::fromLatin1(vorlane::PaneDump(View(bytes))));
    QVERIFY2(pane.toPlainText() == fresh.toPlainText(), step);
    QVERIFY2(pane.document()->blockCount() == fresh.document()->blockCount(), step);
    QVERIFY2(!pane.document()->isUndoAvailable(), step);
    QVERIFY2(pane.textCursor().position() == 0, step);
    QVERIFY2(pane.verticalScrollBar()->value() == 0, step);
  };
  // A message growing over Ethernet-sized reads, past the bound.
  for (int read = 0; read < 30; ++read) {
    for (int i = 0; i < 1460; ++i) bytes += static_cast<char>(random.bounded(256));
    check("growing");
  }
  bytes.truncate(5000);
  check("shorter");
  bytes[4999] = 'z';
  check("last byte changed");
  bytes[3] = 'z';
  check("first line changed");
  bytes.truncate(32);
  check("exactly two lines");
  bytes += "a";
  check("one byte more");
  bytes.clear();
  check("empty");

  // The operator's edit is replaced as a whole by the next write.
  bytes = QByteArray(100, 'q');
  check("before the edit");
  pane.moveCursor(QTextCursor::End);
  pane.insertPlainText(QStringLiteral("note"));
  pane.verticalScrollBar()->setValue(pane.verticalScrollBar()->maximum());
  bytes += "r";
  check("after the edit");
  vorlane::ClearPane(pane);
  check("after Clear, the same bytes");
}

void ReceptionTest::sameDumpAgainLeavesThePaneAlone() {
  QPlainTextEdit pane;
  vorlane::DumpPane dump(pane);
  const QByteArray bytes(40000, 'k');
  dump.Show(View(bytes));
  QSignalSpy changes(pane.document(), &QTextDocument::contentsChange);
  dump.Show(View(bytes));
  QCOMPARE(changes.count(), 0);
  // Past the bound only the count line changes.
  dump.Show(View(bytes + "k"));
  QCOMPARE(changes.count(), 1);
  const QList<QVariant> change = changes.takeFirst();
  QVERIFY2(change[1].toInt() < 200 && change[2].toInt() < 200, "more than the last lines were rewritten");
}

QTEST_MAIN(ReceptionTest)
#include "test_reception.moc"
