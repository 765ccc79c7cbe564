// A stand-in for the device on 127.0.0.1: it accepts the window's
// connections, records every byte each one sends, cuts the bytes into GIOP
// messages, and writes back whatever the test scripts, usually GIOP 1.1
// replies in little-endian order, as the real ORB sends them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "messaging/bytes.h"
#include "messaging/giop_request.h"

namespace scripted {

// Hex pairs separated by blanks ("47 49 4F 50"); anything else is skipped.
inline QByteArray Hex(const char* pairs) { return QByteArray::fromHex(pairs); }

inline vorlane::ByteView View(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// What a pane shows after a dump of the bytes was written into it.
inline QString PaneText(const QByteArray& bytes) {
  return QString::fromLatin1(vorlane::HexDump(View(bytes))).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// CDR encoder for reply bodies. Alignment counts from the start of the body,
// which sits at message offset 24, so it matches the message's alignment.
class Cdr {
 public:
  explicit Cdr(bool littleEndian = true) : littleEndian_(littleEndian) {}

  Cdr& UShort(std::uint16_t value) { return Number(value, 2); }
  Cdr& ULong(std::uint32_t value) { return Number(value, 4); }
  Cdr& String(const QByteArray& text) {
    ULong(static_cast<std::uint32_t>(text.size() + 1));
    bytes_ += text;
    bytes_ += '\0';
    return *this;
  }
  Cdr& Raw(const QByteArray& raw) {
    bytes_ += raw;
    return *this;
  }
  // A source record: board, port index, transport index, SID, identifier.
  Cdr& Source(std::uint16_t board, std::uint16_t port, std::uint32_t transport, std::uint32_t sid,
              std::uint32_t id) {
    return UShort(board).UShort(port).ULong(transport).ULong(sid).ULong(id);
  }
  const QByteArray& bytes() const { return bytes_; }
  bool littleEndian() const { return littleEndian_; }

 private:
  Cdr& Number(std::uint32_t value, int width) {
    while (bytes_.size() % width != 0) bytes_ += '\0';
    for (int i = 0; i < width; ++i) {
      const int shift = littleEndian_ ? 8 * i : 8 * (width - 1 - i);
      bytes_ += static_cast<char>((value >> shift) & 0xFF);
    }
    return *this;
  }

  bool littleEndian_;
  QByteArray bytes_;
};

enum ReplyStatus : std::uint32_t { NoException = 0, UserException = 1, SystemException = 2 };

// A GIOP 1.1 Reply with an empty service context list: header, request id
// (the number the console sent, in the reply's byte order), status, body.
inline QByteArray Reply(const vorlane::RequestId& id, const Cdr& body = Cdr(), std::uint32_t status = NoException) {
  const std::uint32_t idNumber = std::uint32_t{id[0]} << 24 | std::uint32_t{id[1]} << 16 |
                                 std::uint32_t{id[2]} << 8 | std::uint32_t{id[3]};
  Cdr rest(body.littleEndian());
  rest.ULong(0).ULong(idNumber).ULong(status);
  Cdr header(body.littleEndian());
  header.Raw("GIOP").Raw(Hex(body.littleEndian() ? "01 01 01 01" : "01 01 00 01"))
      .ULong(static_cast<std::uint32_t>(rest.bytes().size() + body.bytes().size()));
  return header.bytes() + rest.bytes() + body.bytes();
}

class ScriptedDevice : public QObject {
 public:
  ScriptedDevice() {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto peer = std::make_unique<Peer>();
        Peer* raw = peer.get();
        raw->socket = socket;
        connect(socket, &QTcpSocket::readyRead, this, [raw] { raw->received += raw->socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, this, [raw] { raw->open = false; });
        peers_.push_back(std::move(peer));
      }
    });
  }

  bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
  quint16 port() const { return server_.serverPort(); }
  void stopListening() { server_.close(); }

  int accepted() const { return static_cast<int>(peers_.size()); }
  int openConnections() const {
    int open = 0;
    for (const auto& peer : peers_) open += peer->open ? 1 : 0;
    return open;
  }
  // Every byte a connection sent so far; -1 is the latest connection.
  QByteArray received(int connection = -1) const {
    const Peer* peer = at(connection);
    return peer ? peer->received : QByteArray();
  }
  QTcpSocket* socket(int connection = -1) const {
    const Peer* peer = at(connection);
    return peer ? peer->socket.data() : nullptr;
  }

  // The next whole GIOP message the latest connection sent, waiting for it
  // up to the timeout; nullopt if none completed in time.
  std::optional<QByteArray> nextRequest(int timeoutMs = 5000) {
    if (!QTest::qWaitFor([this] { return PendingMessageSize() > 0; }, timeoutMs)) return std::nullopt;
    Peer* peer = at(-1);
    const qsizetype size = PendingMessageSize();
    QByteArray message = peer->received.mid(peer->taken, size);
    peer->taken += size;
    return message;
  }
  // Bytes of the latest connection not yet taken by nextRequest().
  qsizetype untaken() const {
    const Peer* peer = at(-1);
    return peer ? peer->received.size() - peer->taken : 0;
  }

  // Writes to the latest connection and pushes the bytes out at once.
  bool send(const QByteArray& bytes) {
    QTcpSocket* target = socket(-1);
    if (!target || target->write(bytes) != bytes.size()) return false;
    return target->flush() || target->bytesToWrite() == 0;
  }

 private:
  struct Peer {
    QPointer<QTcpSocket> socket;
    QByteArray received;
    qsizetype taken = 0;
    bool open = true;
  };

  Peer* at(int connection) const {
    if (peers_.empty()) return nullptr;
    const auto index = connection < 0 ? peers_.size() - 1 : static_cast<std::size_t>(connection);
    return index < peers_.size() ? peers_[index].get() : nullptr;
  }

  // Size of the whole message at the start of the untaken bytes, 0 while it
  // is incomplete. The console's requests are big-endian; the size field's
  // order follows flags bit 0 all the same.
  qsizetype PendingMessageSize() const {
    const Peer* peer = at(-1);
    if (!peer) return 0;
    const QByteArray rest = peer->received.mid(peer->taken);
    if (rest.size() < 12) return 0;
    const auto byte = [&rest](int i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(rest[i])); };
    const bool little = (byte(6) & 1) != 0;
    const std::uint32_t size = little ? byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24
                                      : byte(8) << 24 | byte(9) << 16 | byte(10) << 8 | byte(11);
    const qsizetype whole = 12 + static_cast<qsizetype>(size);
    return rest.size() >= whole ? whole : 0;
  }

  // Declared first so that it outlives the server: the server's sockets
  // may still signal into their peers while being destroyed.
  std::vector<std::unique_ptr<Peer>> peers_;
  QTcpServer server_;
};

}  // namespace scripted
