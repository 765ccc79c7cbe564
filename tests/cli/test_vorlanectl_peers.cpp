// vorlanectl against peers that are not a well-behaved device, scripted in
// this test on 127.0.0.1: a stream of random bytes, a web server, a device
// that trickles its reply past the deadline, and devices whose replies of
// other requests arrive during a step.
#include <signal.h>

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <chrono>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "flood_peer.h"
#include "vorlanectl_run.h"

using cli_test::CliRun;
using cli_test::RunCli;

namespace {

// Request ids as the device echoes them (a little-endian ulong of the
// id's four bytes read big-endian).
constexpr quint32 kLogOn = 0x00000001;
constexpr quint32 kGbePortMode = 0x01000001;
constexpr quint32 kUnknownId = 0x7f000001;

enum ReplyStatus : quint32 { kNoException = 0, kUserException = 1 };

// A GIOP 1.1 little-endian Reply with an empty service context list.
QByteArray Reply(quint32 requestId, quint32 status, const QByteArray& body = {}) {
  QByteArray payload(12, '\0');
  qToLittleEndian<quint32>(0, payload.data());
  qToLittleEndian<quint32>(requestId, payload.data() + 4);
  qToLittleEndian<quint32>(status, payload.data() + 8);
  payload += body;
  QByteArray message("GIOP\x01\x01\x01\x01", 8);
  QByteArray size(4, '\0');
  qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), size.data());
  return message + size + payload;
}

// A CDR string: its length with the zero, the characters, the zero.
QByteArray CdrString(const QByteArray& text) {
  QByteArray length(4, '\0');
  qToLittleEndian<quint32>(static_cast<quint32>(text.size() + 1), length.data());
  return length + text + '\0';
}

QByteArray UserException(quint32 requestId, const QByteArray& repositoryId) {
  return Reply(requestId, kUserException, CdrString(repositoryId));
}

// Padding to the next multiple of 4 counted from the message start (the
// body starts at 24).
QByteArray Aligned(const QByteArray& body) {
  return body + QByteArray((4 - (24 + body.size()) % 4) % 4, '\0');
}

QByteArray UserExceptionWithReason(quint32 requestId, const QByteArray& repositoryId, const QByteArray& reason) {
  return Reply(requestId, kUserException, Aligned(CdrString(repositoryId)) + CdrString(reason));
}

QByteArray SystemException(quint32 requestId, const QByteArray& repositoryId, quint32 minor, quint32 completion) {
  QByteArray numbers(8, '\0');
  qToLittleEndian<quint32>(minor, numbers.data());
  qToLittleEndian<quint32>(completion, numbers.data() + 4);
  return Reply(requestId, 2, Aligned(CdrString(repositoryId)) + numbers);
}

// The GbePortMode reply body: a ulong mode.
QByteArray PortModeReply(quint32 mode) {
  QByteArray body(4, '\0');
  qToLittleEndian<quint32>(mode, body.data());
  return Reply(kGbePortMode, kNoException, body);
}

const QByteArray kLogOnReply = Reply(kLogOn, kNoException);

// A peer that runs `script` on each connection it accepts.
class ScriptedPeer : public QObject {
 public:
  using Script = std::function<void(QTcpSocket*)>;
  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    listening_ = server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // The client hanging up is what some tests wait for.
        connect(socket, &QTcpSocket::disconnected, this, [this] { ++hangUps; });
        script_(socket);
      }
    });
  }
  bool listening() const { return listening_; }
  QString port() const { return QString::number(server_.serverPort()); }
  int hangUps = 0;

 private:
  QTcpServer server_;
  Script script_;
  bool listening_ = false;
};

// Writes `bytes` once the request arrives, then hangs up.
ScriptedPeer::Script SayAndHangUp(QByteArray bytes) {
  return [bytes](QTcpSocket* socket) {
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, bytes] {
      socket->readAll();
      socket->write(bytes);
      socket->disconnectFromHost();
    });
  };
}

QString Describe(const CliRun& run) {
  return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(run.exitCode).arg(run.out, run.err);
}

}  // namespace

class VorlanectlPeersTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void notTheDevice_data();
  void notTheDevice();
  void resetInTheMiddleOfAReply();
  void floods_data();
  void floods();
  void endsAtTheDeadlineWhileDataArrives_data();
  void endsAtTheDeadlineWhileDataArrives();
  void strayReplies_data();
  void strayReplies();
  void exceptionsAsKeys_data();
  void exceptionsAsKeys();
  void planJobsRunAtOnce_data();
  void planJobsRunAtOnce();
  void deadlineWhileTheSocketStaysFull();

 private:
  CliRun run(const ScriptedPeer& peer, const QStringList& arguments);
  QTemporaryDir dir_;
  QString emptySettings_;
};

void VorlanectlPeersTest::initTestCase() {
  QVERIFY(dir_.isValid());
  emptySettings_ = dir_.filePath(QStringLiteral("empty.ini"));
  QFile file(emptySettings_);
  QVERIFY(file.open(QIODevice::WriteOnly));
}

CliRun VorlanectlPeersTest::run(const ScriptedPeer& peer, const QStringList& arguments) {
  return RunCli(QStringList{"--settings", emptySettings_, "--port", peer.port(), "--json"} + arguments);
}

// What a peer that is not a GIOP device says first, and how it is shown:
// printable ASCII as it is, the rest escaped, at most 64 bytes.
void VorlanectlPeersTest::notTheDevice_data() {
  QTest::addColumn<QByteArray>("said");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("outcome");
  QTest::addColumn<QString>("shown");  // after "its first bytes: "; empty: not shown

  QTest::newRow("a web server") << QByteArray(
                                       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\n"
                                       "Content-Length: 0\r\n\r\n")
                                << 8 << "not-giop"
                                << R"("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Lengt"...)";
  QTest::newRow("one byte") << QByteArray("H") << 8 << "not-giop"
                            << R"("H")";
  QTest::newRow("64 bytes, all shown") << QByteArray(64, 'x') << 8 << "not-giop"
                                       << QStringLiteral("\"%1\"").arg(QString(64, 'x'));
  QTest::newRow("65 bytes, 64 shown") << QByteArray(65, 'x') << 8 << "not-giop"
                                      << QStringLiteral("\"%1\"...").arg(QString(64, 'x'));
  QTest::newRow("bytes that are not text") << QByteArray("\x00\xff\x1b\"\\\t", 6) << 8 << "not-giop"
                                           << R"("\x00\xFF\x1B\"\\\t")";
  QTest::newRow("the magic's fourth byte wrong") << QByteArray("GIOX") << 8 << "not-giop"
                                                 << R"("GIOX")";
  // A beginning that may still become GIOP is not judged.
  QTest::newRow("three bytes of the magic, then nothing") << QByteArray("GIO") << 3 << "connection-lost"
                                                          << "";
  QTest::newRow("nothing at all") << QByteArray() << 3 << "connection-lost"
                                  << "";
}

// The device resets the connection in the middle of a reply: the run ends
// (even with --keep-going: there is no connection to go on with), and the
// next run starts clean on a new connection.
void VorlanectlPeersTest::resetInTheMiddleOfAReply() {
  int connections = 0;
  ScriptedPeer peer([&](QTcpSocket* socket) {
    const bool first = ++connections == 1;
    connect(socket, &QTcpSocket::readyRead, socket, [socket, first] {
      socket->readAll();
      if (!first) {
        socket->write(kLogOnReply);
        return;
      }
      socket->write(kLogOnReply.first(10));
      socket->flush();
      socket->waitForBytesWritten(1000);
      socket->abort();  // a reset, not an orderly close
    });
  });
  QVERIFY(peer.listening());
  const CliRun reset = run(peer, {"--keep-going", "logon", "logoff"});
  QVERIFY2(reset.finished && reset.exitCode == 3, qPrintable(Describe(reset)));
  QCOMPARE(reset.objects().size(), 1);
  QCOMPARE(reset.objects()[0]["outcome"].toString(), QStringLiteral("connection-lost"));
  QCOMPARE(reset.objects()[0]["reply"].toString(), QString::fromLatin1(kLogOnReply.first(10).toHex()));

  const CliRun after = run(peer, {"logon"});
  QVERIFY2(after.exitCode == 0, qPrintable(Describe(after)));
  QCOMPARE(after.objects()[0]["reply"].toString(), QString::fromLatin1(kLogOnReply.toHex()));
}

void VorlanectlPeersTest::notTheDevice() {
  QFETCH(QByteArray, said);
  QFETCH(int, exitCode);
  QFETCH(QString, outcome);
  QFETCH(QString, shown);
  ScriptedPeer peer(SayAndHangUp(said));
  QVERIFY(peer.listening());

  const CliRun result = run(peer, {"logon", "port-mode"});
  QVERIFY2(result.finished && result.exitCode == exitCode, qPrintable(Describe(result)));
  const QList<QJsonObject> objects = result.objects();
  QCOMPARE(objects.size(), 1);
  QCOMPARE(objects[0]["outcome"].toString(), outcome);
  const QString message = objects[0]["message"].toString();
  if (shown.isEmpty()) {
    QVERIFY2(!message.contains(QLatin1String("GIOP")), qPrintable(message));
  } else {
    QCOMPARE(
        message,
        QStringLiteral("the peer at 127.0.0.1:%1 does not speak GIOP; its first bytes: %2").arg(peer.port(), shown));
  }
}

// Peers that write as fast as the client can read: the step ends (at once
// for bytes that are not GIOP, at the deadline for messages that are not
// its reply) and the client hangs up while the peer is still writing.
void VorlanectlPeersTest::floods_data() {
  QTest::addColumn<QByteArray>("chunk");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("outcome");

  QByteArray random(64 * 1024, Qt::Uninitialized);
  QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
  random[0] = 'r';  // whatever the seed, not "GIOP"
  QTest::newRow("random bytes") << random << 8 << "not-giop";
  // Whole GIOP messages that are not replies, which the reply path passes
  // over: no reply ever comes.
  QByteArray request = Reply(kLogOn, kNoException, QByteArray(64 * 1024, '\0'));
  request[7] = 0;  // a Request, not a Reply
  QTest::newRow("messages that are not replies") << request << 7 << "time-out";
}

void VorlanectlPeersTest::floods() {
  QFETCH(QByteArray, chunk);
  QFETCH(int, exitCode);
  QFETCH(QString, outcome);
  // 16 GiB: far more than the client may read before its deadline.
  cli_test::FloodPeer peer(chunk.toStdString(), std::uint64_t{16} << 30);
  QVERIFY(peer.port() != 0);

  const CliRun result = RunCli(
      {"--settings", emptySettings_, "--port", QString::number(peer.port()), "--json", "--timeout", "0.5", "logon"});
  QVERIFY2(result.finished && result.exitCode == exitCode, qPrintable(Describe(result)));
  QCOMPARE(result.objects().value(0)["outcome"].toString(), outcome);
  QVERIFY2(peer.ClientHungUp(), "the client read until the peer stopped");
}

// A device that starts a reply and never finishes it, sending all the
// while: every read brings data, and the deadline still ends the step
// while the device is still sending.
void VorlanectlPeersTest::endsAtTheDeadlineWhileDataArrives_data() {
  QTest::addColumn<quint32>("declaredSize");  // the reply header's body size; 0: no header
  QTest::addColumn<int>("intervalMs");        // between writes
  QTest::addColumn<QByteArray>("chunk");
  QTest::addColumn<int>("maxWrites");  // bounds the test (the pump stops there)
  QTest::addColumn<bool>("partialReplyShown");
  QTest::newRow("a slow device: one byte every 5 ms of a 100 000-byte reply")
      << 100000u << 5 << QByteArray(1, '\0') << 4000 << true;
  QTest::newRow("a slow device: 100 bytes every 5 ms of a 250 000-byte reply")
      << 250000u << 5 << QByteArray(100, '\0') << 4000 << true;
}

void VorlanectlPeersTest::endsAtTheDeadlineWhileDataArrives() {
  QFETCH(quint32, declaredSize);
  QFETCH(int, intervalMs);
  QFETCH(QByteArray, chunk);
  QFETCH(int, maxWrites);
  QFETCH(bool, partialReplyShown);
  int writes = 0;
  bool stillSendingAtHangUp = false;
  QTimer pump;
  ScriptedPeer peer([&](QTcpSocket* socket) {
    connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
      socket->readAll();
      if (declaredSize != 0) {
        QByteArray header = Reply(kLogOn, kNoException).first(12);
        qToLittleEndian<quint32>(declaredSize, header.data() + 8);
        socket->write(header);
      }
      pump.start(intervalMs);
    });
    connect(&pump, &QTimer::timeout, socket, [&, socket] {
      if (writes >= maxWrites) return pump.stop();
      if (socket->bytesToWrite() > (1 << 20)) return;
      socket->write(chunk);
      ++writes;
    });
    connect(socket, &QTcpSocket::disconnected, socket, [&] { stillSendingAtHangUp = pump.isActive(); });
  });
  QVERIFY(peer.listening());

  const CliRun result = run(peer, {"--timeout", "0.5", "logon"});
  QVERIFY2(result.finished && result.exitCode == 7, qPrintable(Describe(result)));
  const QJsonObject step = result.objects().value(0);
  QCOMPARE(step["outcome"].toString(), QStringLiteral("time-out"));
  QCOMPARE(step["message"].toString(), QStringLiteral("no whole reply within 0.5 s"));
  // What arrived of the reply is reported, bounded as the reply path is.
  const QString reply = step["reply"].toString();
  QCOMPARE(reply.startsWith(QLatin1String("47494f5001010101")), partialReplyShown);
  QVERIFY(reply.size() <= 2 * 2 * (12 + 256 * 1024));
  QTRY_COMPARE(peer.hangUps, 1);
  QVERIFY2(stillSendingAtHangUp, "the client waited for the device to stop sending");
  pump.stop();
}

// Replies that are not the step's answer arrive around it: each is shown
// as a stray line (not lost), none is taken as the answer, and the step
// ends with its own reply.
void VorlanectlPeersTest::strayReplies_data() {
  QTest::addColumn<QList<QByteArray>>("writes");  // each written once the request has arrived
  QTest::addColumn<QString>("strayCaption");
  QTest::addColumn<QString>("strayMessage");  // contained in the stray's message; empty: none
  QTest::addColumn<int>("strays");            // lines shown, the last one a note when more came

  const QByteArray strayException = UserException(kGbePortMode, "IDL:DUV/Stray:1.0");
  QTest::newRow("another request's exception, then the answer")
      << QList<QByteArray>{strayException, kLogOnReply} << "GetGePortMode"
      << "IDL:DUV/Stray:1.0" << 1;
  QTest::newRow("another request's exception and the answer in one read")
      << QList<QByteArray>{strayException + kLogOnReply} << "GetGePortMode"
      << "IDL:DUV/Stray:1.0" << 1;
  QTest::newRow("the answer, then another request's exception in the same read")
      << QList<QByteArray>{kLogOnReply + strayException} << "GetGePortMode"
      << "IDL:DUV/Stray:1.0" << 1;
  QTest::newRow("another request's normal reply, then the answer")
      << QList<QByteArray>{PortModeReply(2), kLogOnReply} << "GetGePortMode"
      << "" << 1;
  QTest::newRow("a reply of an id no request has, then the answer")
      << QList<QByteArray>{Reply(kUnknownId, kNoException), kLogOnReply} << "Else"
      << "" << 1;
  QTest::newRow("an exception of an id no request has, then the answer")
      << QList<QByteArray>{UserException(kUnknownId, "IDL:DUV/Stray:1.0"), kLogOnReply} << "Else"
      << "" << 1;
  // Both ends of the lines shown: 16 strays each on a line, 17 as 16 and a note.
  QTest::newRow("16 strays") << QList<QByteArray>{PortModeReply(2).repeated(16) + kLogOnReply} << "GetGePortMode"
                             << "" << 16;
  QTest::newRow("17 strays") << QList<QByteArray>{PortModeReply(2).repeated(17) + kLogOnReply} << "GetGePortMode"
                             << "" << 17;
}

void VorlanectlPeersTest::strayReplies() {
  QFETCH(QList<QByteArray>, writes);
  QFETCH(QString, strayCaption);
  QFETCH(QString, strayMessage);
  QFETCH(int, strays);
  ScriptedPeer peer([&](QTcpSocket* socket) {
    connect(socket, &QTcpSocket::readyRead, socket, [socket, writes] {
      socket->readAll();
      for (const QByteArray& bytes : writes) {
        socket->write(bytes);
        socket->flush();
        socket->waitForBytesWritten(1000);
      }
    });
  });
  QVERIFY(peer.listening());

  const CliRun result = run(peer, {"logon"});
  QVERIFY2(result.finished && result.exitCode == 0, qPrintable(Describe(result)));
  QList<QJsonObject> strayLines;
  QList<QJsonObject> steps;
  for (const QJsonObject& object : result.objects()) (object["stray"].toBool() ? strayLines : steps).append(object);
  QCOMPARE(steps.size(), 1);
  QCOMPARE(steps[0]["outcome"].toString(), QStringLiteral("ok"));
  QCOMPARE(steps[0]["reply"].toString(), QString::fromLatin1(kLogOnReply.toHex()));
  QCOMPARE(strayLines.size(), std::min(strays, 17));
  if (strays > 16) {
    QCOMPARE(strayLines.takeLast()["message"].toString(),
             QStringLiteral("further stray replies during this step are not shown"));
  }
  const QJsonObject stray = strayLines.first();
  QCOMPARE(stray["step"].toString(), QStringLiteral("logon"));
  QCOMPARE(stray["caption"].toString(), strayCaption);
  QVERIFY(!stray.contains("outcome"));
  if (strayMessage.isEmpty()) {
    QVERIFY(!stray.contains("message"));
  } else {
    QVERIFY2(stray["message"].toString().contains(strayMessage), qPrintable(stray["message"].toString()));
  }

  // As text, the stray is named as such.
  const CliRun text = RunCli({"--settings", emptySettings_, "--port", peer.port(), "logon"});
  QVERIFY2(text.exitCode == 0, qPrintable(Describe(text)));
  QCOMPARE(text.lines().size(), 1 + std::min(strays, 17));
  QVERIFY2(text.lines().filter(QStringLiteral("(not this step's answer)")).size() == std::min(strays, 16),
           qPrintable(text.out));
  QVERIFY(text.lines().contains(QStringLiteral("logon: ok")));
}

// A device's exception as keys a script branches on, beside the message.
void VorlanectlPeersTest::exceptionsAsKeys_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QJsonObject>("keys");  // every exception key the line has
  QTest::newRow("a system exception") << SystemException(kLogOn, "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", 0x4F4D0001, 1)
                                      << QJsonObject{{"exception", "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0"},
                                                     {"minorCode", 0x4F4D0001}, {"completionStatus", 1}};
  QTest::newRow("a system exception, the ends of its numbers")
      << SystemException(kLogOn, "IDL:omg.org/CORBA/NO_PERMISSION:1.0", 0xFFFFFFFF, 0)
      << QJsonObject{{"exception", "IDL:omg.org/CORBA/NO_PERMISSION:1.0"}, {"minorCode", 4294967295.0}, {"completionStatus", 0}};
  QTest::newRow("a user exception with a reason")
      << UserExceptionWithReason(kLogOn, "IDL:DUV/LogonRefused:1.0", "wrong password")
      << QJsonObject{{"exception", "IDL:DUV/LogonRefused:1.0"}, {"reason", "wrong password"}};
  QTest::newRow("a user exception without one") << UserException(kLogOn, "IDL:DUV/NotLoggedOn:1.0")
                                                << QJsonObject{{"exception", "IDL:DUV/NotLoggedOn:1.0"}};
}

void VorlanectlPeersTest::exceptionsAsKeys() {
  QFETCH(QByteArray, reply);
  QFETCH(QJsonObject, keys);
  ScriptedPeer peer(SayAndHangUp(reply));
  QVERIFY(peer.listening());
  const CliRun result = run(peer, {"logon"});
  QVERIFY2(result.finished && result.exitCode == 5, qPrintable(Describe(result)));
  const QJsonObject line = result.objects().value(0);
  QCOMPARE(line["outcome"].toString(), QStringLiteral("device-report"));
  QVERIFY(line["message"].toString().contains(keys["exception"].toString()));
  for (const char* key : {"exception", "minorCode", "completionStatus", "reason"}) {
    QCOMPARE(line.value(QLatin1String(key)), keys.value(QLatin1String(key)));
  }
}

// --jobs N runs N devices at once: a peer holds every logon reply until N
// connections have sent theirs, so a plan that ran its devices one at a
// time would have the peer give up waiting (a bound, not a pass).
void VorlanectlPeersTest::planJobsRunAtOnce_data() {
  QTest::addColumn<int>("jobs");
  QTest::addColumn<int>("devices");
  QTest::newRow("--jobs 1") << 1 << 3;
  QTest::newRow("--jobs 4 of 10 devices") << 4 << 10;
  QTest::newRow("--jobs 10") << 10 << 10;
  QTest::newRow("--jobs 64") << 64 << 64;
}

void VorlanectlPeersTest::planJobsRunAtOnce() {
  QFETCH(int, jobs);
  QFETCH(int, devices);
  const int together = std::min(jobs, devices);
  QList<QTcpSocket*> waiting;
  int mostWaiting = 0;
  bool released = false;
  bool gaveUp = false;
  QTimer bound;  // only a plan that does not run its devices at once meets it
  bound.setSingleShot(true);
  auto release = [&] {
    released = true;
    for (QTcpSocket* socket : std::as_const(waiting)) socket->write(kLogOnReply);
    waiting.clear();
  };
  connect(&bound, &QTimer::timeout, this, [&] {
    gaveUp = true;
    release();
  });
  ScriptedPeer peer([&](QTcpSocket* socket) {
    connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
      socket->readAll();
      if (released) {
        socket->write(kLogOnReply);
        return;
      }
      waiting.append(socket);
      mostWaiting = std::max(mostWaiting, int(waiting.size()));
      if (waiting.size() == together) release();
    });
  });
  QVERIFY(peer.listening());
  QJsonArray list;
  for (int i = 0; i < devices; ++i) list.append(QJsonObject{{"name", QStringLiteral("d%1").arg(i)}, {"port", peer.port().toInt()}});
  QTemporaryDir dir;
  QFile plan(dir.filePath(QStringLiteral("plan.json")));
  QVERIFY(plan.open(QIODevice::WriteOnly));
  plan.write(QJsonDocument(QJsonObject{{"steps", QJsonArray{"logon"}}, {"devices", list}}).toJson());
  plan.close();
  bound.start(20000);
  const CliRun result = RunCli({"--settings", emptySettings_, "--timeout", "60", "--json", "--jobs",
                                QString::number(jobs), "--plan", plan.fileName()});
  bound.stop();
  QVERIFY2(result.finished && result.exitCode == 0, qPrintable(Describe(result)));
  QVERIFY2(!gaveUp, qPrintable(QStringLiteral("at most %1 devices were waiting at once, not %2").arg(mostWaiting).arg(together)));
  QCOMPARE(mostWaiting, together);
}

// The time-out holds while the socket never runs dry: the client is
// stopped until its deadline has passed while the peer fills every buffer
// between them and keeps them full; once it runs on it may read what one
// read gives, no more, before it ends the step.
void VorlanectlPeersTest::deadlineWhileTheSocketStaysFull() {
  // Whole messages that are not replies, which the reply path passes over:
  // the step's reply never comes.
  QByteArray chunk = Reply(kLogOn, kNoException, QByteArray(64 * 1024, '\0'));
  chunk[7] = 0;  // a Request
  cli_test::FloodPeer peer(chunk.toStdString(), std::uint64_t{1} << 30, /*gated=*/true);
  QVERIFY(peer.port() != 0);
  QProcess process;
  QSignalSpy finished(&process, &QProcess::finished);
  const double timeoutSeconds = 0.5;
  process.start(QStringLiteral(VORLANECTL_BINARY),
                {"--settings", emptySettings_, "--port", QString::number(peer.port()), "--json", "--verbose",
                 "--timeout", QString::number(timeoutSeconds), "logon"});
  QVERIFY(process.waitForStarted(cli_test::kRunTimeoutMs));
  // The request has reached the peer: the client's deadline was set before.
  QTRY_VERIFY_WITH_TIMEOUT(peer.requestSeen(), cli_test::kRunTimeoutMs);
  const auto requested = std::chrono::steady_clock::now();
  // Stopped before a byte of the answer was sent: everything it reads
  // comes after.
  ::kill(static_cast<pid_t>(process.processId()), SIGSTOP);
  peer.Go();
  // Past the deadline for certain (not a guess: the client's clock started
  // before the peer saw its request), with the buffers full meanwhile.
  QTRY_VERIFY_WITH_TIMEOUT(std::chrono::steady_clock::now() - requested > std::chrono::duration<double>(timeoutSeconds) &&
                               peer.sent() > 2 * 64 * 1024,
                           cli_test::kRunTimeoutMs);
  ::kill(static_cast<pid_t>(process.processId()), SIGCONT);
  QVERIFY(finished.wait(cli_test::kRunTimeoutMs));
  const QString err = QString::fromUtf8(process.readAllStandardError());
  const QJsonObject step = QJsonDocument::fromJson(process.readAllStandardOutput().split('\n').value(0)).object();
  QCOMPARE(process.exitCode(), 7);
  QCOMPARE(step["outcome"].toString(), QStringLiteral("time-out"));
  qint64 received = 0;
  static const QRegularExpression line(QStringLiteral("^received (\\d+) bytes: "), QRegularExpression::MultilineOption);
  for (auto it = line.globalMatch(err); it.hasNext();) received += it.next().captured(1).toLongLong();
  QVERIFY2(received <= 64 * 1024,
           qPrintable(QStringLiteral("%1 bytes read after the deadline, of %2 sent").arg(received).arg(peer.sent())));
  QVERIFY2(peer.ClientHungUp(), "the client read until the peer stopped");
}

QTEST_GUILESS_MAIN(VorlanectlPeersTest)
#include "test_vorlanectl_peers.moc"
