// The device connection as the operator meets it: Connect and Close, the
// status box, the "TCP ERROR" box, requests on the wire only while
// connected, and replies in whatever pieces the socket delivers them.
// Everything runs against a real TCP server on 127.0.0.1.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "console_test_support.h"
#include "device_socket.h"
#include "operations/request_ids.h"
#include "device_window.h"
#include "scripted_device.h"

using scripted::Cdr;
using scripted::Hex;
using scripted::PaneText;
using scripted::Reply;
using scripted::ScriptedDevice;
using scripted::View;

namespace {

const QString kErrorPrefix = QStringLiteral("Record this error and give it to engineering:  Description= ");

// "Logoff" with an empty user: the whole 73-byte request.
QByteArray LogoffWithEmptyUser() {
  return Hex("47 49 4F 50 01 01 00 00 00 00 00 3D  00 00 00 00  00 00 00 02  01 00 00 00"
             "00 00 00 15") +
         "DUV/DeviceControl:1.0" + Hex("00 00 00  00 00 00 07") + "LogOff" +
         Hex("00 00  00 00 00 00  00 00 00 01 00");
}

// An output service reply whose output cannot match the grid: every time
// its branch runs it raises exactly one "Error!!" report, which counts runs.
QByteArray MismatchedOutServiceReply(std::uint16_t board) {
  return Reply(vorlane::kOutServiceGetId, Cdr().ULong(0).UShort(board).UShort(0).ULong(5).ULong(1));
}

}  // namespace

class ConnectionTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void connectThenClose();
  void requestsReachTheDeviceOnlyWhileConnected();
  void refusedConnectionIsReportedOnce();
  void peerResetIsReportedOnce();
  void failedConnectTellsTheSystemsNumber_data();
  void failedConnectTellsTheSystemsNumber();
  void tcpErrorNumberWrittenBySign_data();
  void tcpErrorNumberWrittenBySign();
  void connectPressedTwiceGivesOneConnection();
  void statusTextForEachCode_data();
  void statusTextForEachCode();
  void unlistedCodeBlanksTextAndKeepsButtons();
  void badPortOrAddressIsReported_data();
  void badPortOrAddressIsReported();
  void addressTrimmedAndPortReadAsLeadingNumber_data();
  void addressTrimmedAndPortReadAsLeadingNumber();
  void portTextReadAsRoundedNumber_data();
  void portTextReadAsRoundedNumber();
  void partialReplyDroppedWhenConnectionEnds_data();
  void partialReplyDroppedWhenConnectionEnds();
  void replyArrivingByteByByteIsHandledOnce();
  void windowClosedWithReplyPending();
  void mergedRepliesAreEachHandledInOrder();
  void littleEndianReplyNamesItsOperation_data();
  void littleEndianReplyNamesItsOperation();

 private:
  WindowFixture& f() { return *setup_.fixture; }
  vorlane::frmMain& window() { return *setup_.fixture->window; }
  QPushButton* button(const char* name) { return f().find<QPushButton>(QLatin1String(name)); }
  QString status() { return f().text(QStringLiteral("lblStat")); }
  QString rxPane() { return f().find<QPlainTextEdit>(QStringLiteral("txtRxHex"))->toPlainText(); }
  QString txPane() { return f().find<QPlainTextEdit>(QStringLiteral("txtTxHex"))->toPlainText(); }
  void setConnectionFields(const QString& ip, const QString& port) {
    f().find<QLineEdit>(QStringLiteral("txtIP"))->setText(ip);
    f().find<QLineEdit>(QStringLiteral("txtPort"))->setText(port);
  }
  // Connect to the device and wait until both ends agree; the status tick is
  // run once so that the buttons reflect the connection.
  bool connectToDevice() {
    setConnectionFields(QStringLiteral("127.0.0.1"), QString::number(setup_.device->port()));
    const int before = setup_.device->accepted();
    window().timeStat_Timer();  // Connect is enabled once the last tick saw no connection
    QTest::mouseClick(button("cmdConnect"), Qt::LeftButton);
    const bool up = QTest::qWaitFor([&] {
      return window().ws().state() == vorlane::DeviceSocket::Connected && setup_.device->accepted() > before;
    });
    window().timeStat_Timer();
    return up;
  }

  DeviceWindow setup_;
};

void ConnectionTest::init() { QVERIFY(setup_.Open()); }

void ConnectionTest::cleanup() { setup_.Close(); }

void ConnectionTest::connectThenClose() {
  QCOMPARE(status(), QString());
  setConnectionFields(QStringLiteral("127.0.0.1"), QString::number(setup_.device->port()));
  QTest::mouseClick(button("cmdConnect"), Qt::LeftButton);

  // The window's own 500 ms tick notices the connection.
  QTRY_COMPARE(status(), QStringLiteral("Connected"));
  QVERIFY(window().bConnected());
  QVERIFY(!button("cmdConnect")->isEnabled());
  QVERIFY(button("cmdClose")->isEnabled());
  QCOMPARE(window().ws().remoteHost(), QStringLiteral("127.0.0.1"));
  QCOMPARE(window().ws().remotePort(), qint64{setup_.device->port()});
  QTRY_COMPARE(setup_.device->openConnections(), 1);

  QTest::mouseClick(button("cmdClose"), Qt::LeftButton);
  QCOMPARE(window().ws().state(), int{vorlane::DeviceSocket::Closed});
  QTRY_COMPARE(status(), QStringLiteral("Closed"));
  QVERIFY(!window().bConnected());
  QVERIFY(button("cmdConnect")->isEnabled());
  QVERIFY(!button("cmdClose")->isEnabled());
  QTRY_COMPARE(setup_.device->openConnections(), 0);
  QVERIFY(f().errors.isEmpty());
}

void ConnectionTest::requestsReachTheDeviceOnlyWhileConnected() {
  f().find<QLineEdit>(QStringLiteral("txtUser"))->setText(QString());
  const QByteArray logoff = LogoffWithEmptyUser();
  QCOMPARE(logoff.size(), 73);

  // Never connected: shown, not sent anywhere.
  QTest::mouseClick(button("cmdLogOnOff_1"), Qt::LeftButton);
  QCOMPARE(txPane(), PaneText(logoff));

  QVERIFY(connectToDevice());
  QTest::mouseClick(button("cmdLogOnOff_1"), Qt::LeftButton);
  QCOMPARE(txPane(), PaneText(logoff));
  const auto sent = setup_.device->nextRequest();
  QVERIFY(sent);
  QCOMPARE(sent->toHex(' '), logoff.toHex(' '));

  // SendRequest writes the wire bytes and leaves the pane as the press set it.
  const QByteArray wire = Hex("47 49 4F 50 01 01 00 00 00 00 00 04 0A 0B 0C 0D");
  window().SendRequest(View(wire));
  QCOMPARE(txPane(), PaneText(logoff));
  const auto raw = setup_.device->nextRequest();
  QVERIFY(raw);
  QCOMPARE(raw->toHex(' '), wire.toHex(' '));

  // Closed again: the press is shown and dropped, not queued for later.
  QTest::mouseClick(button("cmdClose"), Qt::LeftButton);
  QTest::mouseClick(button("cmdLogOnOff_1"), Qt::LeftButton);
  QCOMPARE(txPane(), PaneText(logoff));
  QVERIFY(connectToDevice());
  QCOMPARE(setup_.device->accepted(), 2);
  window().SendRequest(View(wire));
  const auto first = setup_.device->nextRequest();
  QVERIFY(first);
  QCOMPARE(first->toHex(' '), wire.toHex(' '));
  QCOMPARE(setup_.device->received(1), wire);
  QCOMPARE(setup_.device->received(0), logoff + wire);
  QVERIFY(f().errors.isEmpty());
}

void ConnectionTest::refusedConnectionIsReportedOnce() {
  const quint16 port = setup_.device->port();
  setup_.device->stopListening();

  // The system's number for the refusal, never 0 (which reads as "no error").
  const QString expected = kErrorPrefix + QStringLiteral("Connection refused.  Error Number= %1").arg(ECONNREFUSED);

  setConnectionFields(QStringLiteral("127.0.0.1"), QString::number(port));
  QTest::mouseClick(button("cmdConnect"), Qt::LeftButton);
  QTRY_COMPARE(f().errors.size(), 1);
  QCOMPARE(f().errors[0].title, QStringLiteral("TCP ERROR"));
  QCOMPARE(f().errors[0].text, expected);

  QTRY_COMPARE(status(), QStringLiteral("Error"));
  QCOMPARE(f().errors.size(), 1);
  QVERIFY(button("cmdConnect")->isEnabled());
  QVERIFY(!button("cmdClose")->isEnabled());

  // The error state lasts until the operator closes.
  QTest::mouseClick(button("cmdClose"), Qt::LeftButton);  // disabled: nothing happens
  QCOMPARE(window().ws().state(), int{vorlane::DeviceSocket::Error});
  window().ws().close();
  window().timeStat_Timer();
  QCOMPARE(status(), QStringLiteral("Closed"));
}

void ConnectionTest::failedConnectTellsTheSystemsNumber_data() {
  QTest::addColumn<QString>("address");
  QTest::newRow("IPv4 address") << "127.0.0.1";
  QTest::newRow("IPv6 address") << "::1";
  QTest::newRow("name looked up") << "localhost";
}

// The box gives the number the system gave the connect (here a refusal on
// a port nobody listens on), for an address as for a name; and the next
// Connect, to a device that listens, starts afresh.
void ConnectionTest::failedConnectTellsTheSystemsNumber() {
  QFETCH(QString, address);
  QTcpServer closed;  // a port that was free a moment ago and is again
  QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();

  setConnectionFields(address, QString::number(port));
  window().timeStat_Timer();
  QTest::mouseClick(button("cmdConnect"), Qt::LeftButton);
  QTRY_COMPARE(f().errors.size(), 1);
  QCOMPARE(f().errors[0].title, QStringLiteral("TCP ERROR"));
  const QString refused = kErrorPrefix + QStringLiteral("Connection refused.  Error Number= %1").arg(ECONNREFUSED);
  const QString noIpv6 = kErrorPrefix + QStringLiteral("%1.  Error Number= %2")
                                            .arg(QString::fromLocal8Bit(strerror(EADDRNOTAVAIL)))
                                            .arg(EADDRNOTAVAIL);
  if (address == QLatin1String("::1") && f().errors[0].text == noIpv6) QSKIP("no IPv6 loopback here");
  QCOMPARE(f().errors[0].text, refused);
  QTRY_COMPARE(window().ws().state(), int{vorlane::DeviceSocket::Error});

  window().ws().close();
  f().errors.clear();
  QVERIFY(connectToDevice());
  QCOMPARE(status(), QStringLiteral("Connected"));
  QVERIFY(f().errors.isEmpty());
}

void ConnectionTest::peerResetIsReportedOnce() {
  QVERIFY(connectToDevice());
  QTcpSocket* peer = setup_.device->socket();
  QVERIFY(peer);
  // Linger 0: the close sends a reset instead of an orderly end.
  const linger hard{1, 0};
  QCOMPARE(::setsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  peer->abort();

  QTRY_COMPARE(f().errors.size(), 1);
  QCOMPARE(f().errors[0].title, QStringLiteral("TCP ERROR"));
  // Told apart from an orderly close by name and by the system's number.
  QCOMPARE(f().errors[0].text,
           kErrorPrefix + QStringLiteral("Connection reset by the device.  Error Number= %1").arg(ECONNRESET));
  QTRY_VERIFY(status() != QStringLiteral("Connected") && !status().isEmpty());
  QVERIFY(button("cmdConnect")->isEnabled());
  QCOMPARE(f().errors.size(), 1);
}

void ConnectionTest::tcpErrorNumberWrittenBySign_data() {
  QTest::addColumn<int>("number");
  QTest::addColumn<QString>("ending");
  QTest::newRow("0") << 0 << ".  Error Number= 0";
  QTest::newRow("positive") << 10061 << ".  Error Number= 10061";
  QTest::newRow("negative") << -1 << ".  Error Number=-1";
}

void ConnectionTest::tcpErrorNumberWrittenBySign() {
  QFETCH(int, number);
  QFETCH(QString, ending);
  emit window().ws().errorEvent(number, QStringLiteral("Unknown error"));
  QCOMPARE(f().errors.size(), 1);
  QCOMPARE(f().errors[0].title, QStringLiteral("TCP ERROR"));
  QCOMPARE(f().errors[0].text, kErrorPrefix + QStringLiteral("Unknown error") + ending);
}

void ConnectionTest::connectPressedTwiceGivesOneConnection() {
  setConnectionFields(QStringLiteral("127.0.0.1"), QString::number(setup_.device->port()));
  QTest::mouseClick(button("cmdConnect"), Qt::LeftButton);
  QTest::mouseClick(button("cmdConnect"), Qt::LeftButton);
  QTRY_COMPARE(window().ws().state(), int{vorlane::DeviceSocket::Connected});

  // The first attempt may have reached the server before it was dropped;
  // only one connection stays, and it carries the traffic.
  QTRY_COMPARE(setup_.device->openConnections(), 1);
  QVERIFY(setup_.device->accepted() <= 2);
  const QByteArray marker = Hex("47 49 4F 50 01 01 00 00 00 00 00 00");
  window().SendRequest(View(marker));
  QTRY_COMPARE(setup_.device->received(), marker);
  for (int i = 0; i + 1 < setup_.device->accepted(); ++i) QVERIFY(setup_.device->received(i).isEmpty());
  QVERIFY(f().errors.isEmpty());
}

void ConnectionTest::statusTextForEachCode_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("text");
  QTest::newRow("0") << 0 << "Closed";
  QTest::newRow("1") << 1 << "Open";
  QTest::newRow("2") << 2 << "Listening";
  QTest::newRow("3") << 3 << "Connection pending";
  QTest::newRow("4") << 4 << "Resolving host";
  QTest::newRow("5") << 5 << "Host resolved";
  QTest::newRow("6") << 6 << "Connecting";
  QTest::newRow("7") << 7 << "Connected";
  QTest::newRow("8") << 8 << "Peer is closing the connection";
  QTest::newRow("9") << 9 << "Error";
}

void ConnectionTest::statusTextForEachCode() {
  QFETCH(int, code);
  QFETCH(QString, text);
  // From either side of the connected state, the code alone decides.
  for (const int before : {7, 0}) {
    window().ShowSocketState(before);
    window().ShowSocketState(code);
    QCOMPARE(status(), text);
    QCOMPARE(window().bConnected(), code == 7);
    QCOMPARE(button("cmdConnect")->isEnabled(), code != 7);
    QCOMPARE(button("cmdClose")->isEnabled(), code == 7);
  }
}

void ConnectionTest::unlistedCodeBlanksTextAndKeepsButtons() {
  for (const int code : {10, -1, 255}) {
    for (const bool connected : {true, false}) {
      window().ShowSocketState(connected ? 7 : 0);
      window().ShowSocketState(code);
      QCOMPARE(status(), QString());
      QCOMPARE(window().bConnected(), connected);
      QCOMPARE(button("cmdConnect")->isEnabled(), !connected);
      QCOMPARE(button("cmdClose")->isEnabled(), connected);
    }
  }
}

void ConnectionTest::badPortOrAddressIsReported_data() {
  QTest::addColumn<QString>("ip");
  QTest::addColumn<QString>("port");
  QTest::addColumn<int>("number");
  const int badPort = vorlane::DeviceSocket::kBadPortError;
  const int noAddress = vorlane::DeviceSocket::kNoAddressError;
  QTest::newRow("port above 65535") << "127.0.0.1" << "70000" << badPort;
  QTest::newRow("port 0") << "127.0.0.1" << "0" << badPort;
  QTest::newRow("port letters only") << "127.0.0.1" << "abc" << badPort;
  QTest::newRow("negative port") << "127.0.0.1" << "-5" << badPort;
  QTest::newRow("port beyond 32 bits") << "127.0.0.1" << "99999999999" << badPort;
  QTest::newRow("empty address") << "" << "5003" << noAddress;
  QTest::newRow("blank address") << "   " << "5003" << noAddress;
}

void ConnectionTest::badPortOrAddressIsReported() {
  QFETCH(QString, ip);
  QFETCH(QString, port);
  QFETCH(int, number);
  setConnectionFields(ip, port);
  QTest::mouseClick(button("cmdConnect"), Qt::LeftButton);

  QTRY_COMPARE(f().errors.size(), 1);
  const RecordedError& error = f().errors[0];
  QCOMPARE(error.title, QStringLiteral("TCP ERROR"));
  const QString tail = QStringLiteral(".  Error Number= %1").arg(number);
  QVERIFY2(error.text.startsWith(kErrorPrefix) && error.text.endsWith(tail), qPrintable(error.text));
  QVERIFY2(error.text.size() > kErrorPrefix.size() + tail.size(), "the description is missing");

  QTRY_COMPARE(status(), QStringLiteral("Error"));
  QVERIFY(button("cmdConnect")->isEnabled());
  QVERIFY(!button("cmdClose")->isEnabled());
  QCOMPARE(f().errors.size(), 1);
  QCOMPARE(setup_.device->accepted(), 0);
}

void ConnectionTest::addressTrimmedAndPortReadAsLeadingNumber_data() {
  // {port} stands for the device's port.
  QTest::addColumn<QString>("ip");
  QTest::addColumn<QString>("portText");
  QTest::newRow("blanks around the address") << " 127.0.0.1 " << "{port}";
  QTest::newRow("letters after the port") << "127.0.0.1" << "{port}abc";
  QTest::newRow("blank before the port") << "127.0.0.1" << " {port}";
}

void ConnectionTest::addressTrimmedAndPortReadAsLeadingNumber() {
  QFETCH(QString, ip);
  QFETCH(QString, portText);
  const quint16 port = setup_.device->port();
  portText.replace(QStringLiteral("{port}"), QString::number(port));
  setConnectionFields(ip, portText);
  QTest::mouseClick(button("cmdConnect"), Qt::LeftButton);
  QCOMPARE(window().ws().remoteHost(), QStringLiteral("127.0.0.1"));
  QCOMPARE(window().ws().remotePort(), qint64{port});
  QTRY_COMPARE(window().ws().state(), int{vorlane::DeviceSocket::Connected});
  QTRY_COMPARE(setup_.device->openConnections(), 1);
  QVERIFY(f().errors.isEmpty());
}

void ConnectionTest::portTextReadAsRoundedNumber_data() {
  QTest::addColumn<QString>("portText");
  QTest::addColumn<int>("port");
  QTest::newRow("letters after the number") << "5003abc" << 5003;
  QTest::newRow("half up to even") << "5003.5" << 5004;
  QTest::newRow("half down to even") << "5002.5" << 5002;
  QTest::newRow("below half") << "5002.4" << 5002;
}

void ConnectionTest::portTextReadAsRoundedNumber() {
  QFETCH(QString, portText);
  QFETCH(int, port);
  // Only the port taken is looked at: the attempt is dropped at once, before
  // the event loop could see it end.
  setConnectionFields(QStringLiteral("127.0.0.1"), portText);
  QTest::mouseClick(button("cmdConnect"), Qt::LeftButton);
  QCOMPARE(window().ws().remotePort(), qint64{port});
  window().ws().close();
}

void ConnectionTest::partialReplyDroppedWhenConnectionEnds_data() {
  QTest::addColumn<bool>("deviceCloses");
  QTest::newRow("device closes") << true;
  QTest::newRow("Close pressed") << false;
}

void ConnectionTest::partialReplyDroppedWhenConnectionEnds() {
  QFETCH(bool, deviceCloses);
  QVERIFY(connectToDevice());
  QSignalSpy arrivals(&window().ws(), &vorlane::DeviceSocket::dataArrival);

  // The start of a reply that will never be finished: still shown.
  const QByteArray abandoned = Reply(vorlane::kOutputFindTssId, Cdr().ULong(0).ULong(9)).left(20);
  QVERIFY(setup_.device->send(abandoned));
  QVERIFY(arrivals.wait());
  QTRY_COMPARE(rxPane(), PaneText(abandoned));
  QCOMPARE(f().text(QStringLiteral("lblRXCommand")), QString());

  if (deviceCloses) {
    setup_.device->socket()->disconnectFromHost();
    QTRY_VERIFY(window().ws().state() != vorlane::DeviceSocket::Connected);
    QTRY_VERIFY(status() != QStringLiteral("Connected") && !status().isEmpty());
    QVERIFY(button("cmdConnect")->isEnabled());
    QVERIFY(!button("cmdClose")->isEnabled());
    QVERIFY(f().errors.isEmpty());  // an orderly end is no error
  } else {
    QTest::mouseClick(button("cmdClose"), Qt::LeftButton);
  }

  // A new connection starts from a clean stream.
  QVERIFY(connectToDevice());
  const QByteArray reply = Reply(vorlane::kInputFindTssId, Cdr().ULong(0).ULong(5));
  QVERIFY(setup_.device->send(reply));
  QTRY_COMPARE(rxPane(), PaneText(reply));
  QCOMPARE(f().text(QStringLiteral("lblRXCommand")), QStringLiteral("Get Input Transport Index"));
  QCOMPARE(f().text(QStringLiteral("lblInTrans_10")), QStringLiteral("5"));
  QCOMPARE(f().text(QStringLiteral("lblOutTrans_10")), QString());
  QVERIFY(f().errors.isEmpty());
}

void ConnectionTest::windowClosedWithReplyPending() {
  // The window goes while connected and part of a reply is buffered: the
  // connection ends with it, and nothing may reach the parts already gone.
  QVERIFY(connectToDevice());
  QSignalSpy arrivals(&window().ws(), &vorlane::DeviceSocket::dataArrival);
  QVERIFY(setup_.device->send(Reply(vorlane::kInputFindTssId, Cdr().ULong(0).ULong(5)).left(30)));
  QVERIFY(arrivals.wait());
  setup_.fixture.reset();
  QTRY_COMPARE(setup_.device->openConnections(), 0);
}

void ConnectionTest::replyArrivingByteByByteIsHandledOnce() {
  QVERIFY(connectToDevice());
  f().RecordRxPane();
  QSignalSpy arrivals(&window().ws(), &vorlane::DeviceSocket::dataArrival);
  const QByteArray reply = MismatchedOutServiceReply(9);

  for (qsizetype i = 0; i < reply.size(); ++i) {
    const int before = arrivals.count();
    QVERIFY(setup_.device->send(reply.mid(i, 1)));
    QVERIFY(arrivals.count() > before || arrivals.wait());
    if (i + 1 < reply.size()) {
      // Nothing is dispatched from a part, but the part is on show (within
      // a pass or two: passes are spaced a few milliseconds apart).
      QTRY_COMPARE(rxPane(), PaneText(reply.left(i + 1)));
      QCOMPARE(f().text(QStringLiteral("lblRXCommand")), QString());
    }
  }
  QTRY_COMPARE(f().text(QStringLiteral("lblRXCommand")), QStringLiteral("IPS_OutServiceGet"));
  QTRY_COMPARE(rxPane(), PaneText(reply));
  QCOMPARE(f().rxHistory.count(PaneText(reply)), 1);
  QCOMPARE(f().errors.size(), 1);
  QCOMPARE(f().errors[0].title, QStringLiteral("Error!!"));
  QCOMPARE(f().errors[0].text, QStringLiteral("The return output parameters are not correct."));
}

void ConnectionTest::mergedRepliesAreEachHandledInOrder() {
  QVERIFY(connectToDevice());
  f().RecordRxPane();
  // What the window shows when the box opens.
  QString captionAtBox;
  QString paneAtBox;
  QString inTransAtBox;
  window().setErrorReporter([&](const QString& title, const QString& text) {
    f().errors.append({title, text});
    captionAtBox = f().text(QStringLiteral("lblRXCommand"));
    paneAtBox = rxPane();
    inTransAtBox = f().text(QStringLiteral("lblInTrans_10"));
  });
  // Step 1 goes out first: only a reply to a request sent is read.
  f().find<QLineEdit>(QStringLiteral("txtOutBoard"))->setText(QStringLiteral("3"));
  f().find<QPushButton>(QStringLiteral("cmdGetPort"))->click();
  QVERIFY(setup_.device->nextRequest().has_value());
  // Port mode 2 sets the flag; the lookup's index 1 ends the read. Read as
  // one reply, the port mode branch would take that 1 and clear the flag.
  const QByteArray portMode = Reply(vorlane::kGbePortModeId, Cdr().ULong(2));
  const QByteArray outService = MismatchedOutServiceReply(9);
  const QByteArray lookup = Reply(vorlane::kInputFindTssId, Cdr().ULong(0).ULong(1));
  QVERIFY(setup_.device->send(portMode + outService + lookup));

  QTRY_COMPARE(rxPane(), PaneText(lookup));
  // The box stands over what its own reply left: its caption, its bytes,
  // the lookup not yet applied.
  QCOMPARE(captionAtBox, QStringLiteral("IPS_OutServiceGet"));
  QCOMPARE(paneAtBox, PaneText(outService));
  QCOMPARE(inTransAtBox, QString());
  // The pane takes one text per pass and one per box: the port mode reply's
  // pane, overtaken by the output service reply's before anyone could see
  // it, is never laid out.
  QCOMPARE(f().rxHistory, (QStringList{PaneText(outService), PaneText(lookup)}));
  QCOMPARE(f().text(QStringLiteral("lblRXCommand")), QStringLiteral("Get Input Transport Index"));
  QVERIFY(window().session().state().GbePortModeFlag);
  QCOMPARE(f().text(QStringLiteral("lblInTrans_10")), QStringLiteral("1"));
  QCOMPARE(window().session().state().InTransportIndex.value_or(0), 1u);
  QCOMPARE(f().errors.size(), 1);
  QCOMPARE(f().errors[0].title, QStringLiteral("Error!!"));
}

void ConnectionTest::littleEndianReplyNamesItsOperation_data() {
  QTest::addColumn<QByteArray>("id");  // as the console sends it
  QTest::addColumn<QString>("caption");
  QTest::newRow("LogOn") << Hex("00 00 00 01") << "LogOn";
  QTest::newRow("LogOff") << Hex("00 00 00 02") << "LogOff";
  QTest::newRow("port mode") << Hex("01 00 00 01") << "GetGePortMode";
  QTest::newRow("input lookup") << Hex("02 00 00 01") << "Get Input Transport Index";
  QTest::newRow("output lookup") << Hex("03 00 00 01") << "Get Output Transport Index";
  QTest::newRow("list") << Hex("04 00 00 01") << "Alternate Source Get";
  QTest::newRow("add") << Hex("05 00 00 01") << "Alternate Source Add";
  QTest::newRow("switch") << Hex("06 00 00 01") << "Switch To Alternate Source";
  QTest::newRow("delete") << Hex("07 00 00 01") << "Alternate Source Delete";
  QTest::newRow("output service") << Hex("10 00 00 01") << "IPS_OutServiceGet";
  QTest::newRow("unknown") << Hex("00 00 00 09") << "Else";
  QTest::newRow("unknown, the reverse of a known one") << Hex("01 00 00 02") << "Else";
}

void ConnectionTest::littleEndianReplyNamesItsOperation() {
  QFETCH(QByteArray, id);
  QFETCH(QString, caption);
  QVERIFY(connectToDevice());
  // Byte for byte as the ORB writes it: the request id reversed on the wire.
  QByteArray reversedId = id;
  std::reverse(reversedId.begin(), reversedId.end());
  const QByteArray reply =
      Hex("47 49 4F 50 01 01 01 01 0C 00 00 00  00 00 00 00") + reversedId + Hex("00 00 00 00");
  QVERIFY(setup_.device->send(reply));
  QTRY_COMPARE(rxPane(), PaneText(reply));
  QCOMPARE(f().text(QStringLiteral("lblRXCommand")), caption);
  // The output service branch judges the empty body against the grid.
  QCOMPARE(f().errors.size(), caption == QLatin1String("IPS_OutServiceGet") ? 1 : 0);
}

QTEST_MAIN(ConnectionTest)
#include "test_connection.moc"
