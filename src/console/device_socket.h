// The one TCP client connection to the device, in the terms the console
// works with: a remote host and port, connect that returns at once, close,
// a state code 0..9, send, the bytes received, and data-arrival and error
// events on the window's thread.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include "messaging/bytes.h"

namespace vorlane {

class DeviceSocket : public QObject {
  Q_OBJECT

 public:
  // State codes the status box knows.
  enum StateCode : int {
    Closed = 0,
    Open = 1,
    Listening = 2,
    ConnectionPending = 3,
    ResolvingHost = 4,
    HostResolved = 5,
    Connecting = 6,
    Connected = 7,
    PeerClosing = 8,
    Error = 9,
  };

  // Our own error numbers for requests refused before any socket call.
  static constexpr int kBadPortError = 10001;
  static constexpr int kNoAddressError = 10002;

  explicit DeviceSocket(QObject* parent = nullptr);
  ~DeviceSocket() override;

  void setRemoteHost(const QString& host) { host_ = host; }
  void setRemotePort(qint64 port) { port_ = port; }
  QString remoteHost() const { return host_; }
  qint64 remotePort() const { return port_; }

  // Starts the attempt and returns at once. A port outside 1..65535 or an
  // empty host is refused through errorEvent (state 9) without a socket call.
  void connectToDevice();
  // Drops any connection or attempt; state 0 afterwards. Harmless when closed.
  void close();
  int state() const;
  // Queues all bytes for sending, in order.
  void send(ByteView bytes);
  // Moves every byte received and not yet taken into the result.
  ByteString takeReceived();

  // The connection's two ends, while connected.
  QHostAddress localAddress() const { return socket_.localAddress(); }
  quint16 localPort() const { return socket_.localPort(); }
  QHostAddress peerAddress() const { return socket_.peerAddress(); }
  quint16 peerPort() const { return socket_.peerPort(); }
  // Whether the last end of a connection by the device was a reset rather
  // than an orderly close; known when peerClosed() is emitted.
  bool peerReset() const { return peerReset_; }

 signals:
  void dataArrival();
  void errorEvent(int number, const QString& description);
  // The connection ended without our close (the device closed or reset it).
  void peerClosed();
  // For the traffic log: the connection came up; bytes were taken (every
  // byte received passes here once); close() ended a connection or attempt.
  void connected();
  void received(const vorlane::ByteString& bytes);
  void closedByConsole();

 private:
  void onSocketError(QAbstractSocket::SocketError error);
  void onStateChanged(QAbstractSocket::SocketState state);
  bool peerResetConnection() const;
  void releaseWatch();
  void fail(int number, const QString& description);

  QTcpSocket socket_;
  QString host_;
  qint64 port_ = 0;
  bool failed_ = false;
  bool closing_ = false;
  bool peerReset_ = false;
  // A second descriptor of the connected socket: it outlives Qt's own when
  // the peer goes away, so an orderly close can be told from a reset.
  int watchFd_ = -1;
};

}  // namespace vorlane
