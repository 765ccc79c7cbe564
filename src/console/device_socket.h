// The one TCP client connection to the device, in the terms the console
// works with: a remote host and port, connect that returns at once, close,
// a state code 0..9, send, the bytes received, and data-arrival and error
// events on the window's thread.
#pragma once

#include <cstddef>
#include <memory>

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>

class QHostInfo;
class QSocketNotifier;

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

  // Error numbers: the operating system's where the failure has one
  // (ECONNREFUSED, ECONNRESET, ETIMEDOUT, EHOSTUNREACH, ...), our own from
  // 10001 otherwise. Never 0.
  static constexpr int kBadPortError = 10001;       // port outside 1..65535, no socket call made
  static constexpr int kNoAddressError = 10002;     // empty address, no socket call made
  static constexpr int kHostNotFoundError = 10003;  // the name does not resolve
  static constexpr int kSocketError = 10004;        // anything else without a system number; the description is Qt's

  // Received bytes the socket holds for the window at most. When it is
  // full the console stops reading and TCP makes the device wait.
  static constexpr qint64 kReadBufferBytes = 1024 * 1024;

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
  // Queues all bytes for sending, in order, and hands them to the system
  // at once rather than on the next pass of the event loop.
  void send(ByteView bytes);
  // Received bytes not yet taken.
  qint64 bytesAvailable() const;
  // Moves up to maxBytes of them out; the view lasts until the next call.
  // What is still unread when the device ends the connection is kept (and
  // announced through received()) before peerClosed(), and taken first.
  ByteView takeReceived(std::size_t maxBytes);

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
  // The connection is made here rather than by Qt, whose failed connect
  // keeps the system's error number to itself; Qt gets the socket once it
  // is connected.
  void onHostLookedUp(const QHostInfo& info);
  void connectToNext();
  void onConnectDone();
  void abandonConnect();
  void onSocketError(QAbstractSocket::SocketError error);
  void onStateChanged(QAbstractSocket::SocketState state);
  bool peerResetConnection() const;
  void releaseWatch();
  void fail(int number, const QString& description);
  void KeepWhatArrived();

  enum class Phase { Idle, Resolving, Connecting };
  Phase phase_ = Phase::Idle;
  int lookupId_ = -1;
  QList<QHostAddress> addresses_;  // still to try
  int connectFd_ = -1;
  std::unique_ptr<QSocketNotifier> connectNotifier_;
  int lastConnectError_ = 0;
  bool handingOver_ = false;  // Qt is taking the connected socket
  QTcpSocket socket_;
  ByteString taken_;
  ByteString left_;  // kept when the device ended the connection
  std::size_t leftHead_ = 0;
  QString host_;
  qint64 port_ = 0;
  bool failed_ = false;
  bool closing_ = false;
  bool peerReset_ = false;
  // A second descriptor of the connected socket: it outlives Qt's own when
  // the peer goes away, so an orderly close can be told from a reset.
  int watchFd_ = -1;
};

// What the "TCP ERROR" box says about a failure: the number and the
// description. systemError: the system's error number the failure came
// with (errno, SO_ERROR), 0 when there is none; it decides where there is
// one. Otherwise Qt's error code decides, and `reset` tells a reset from a
// close; Qt's text is shown only for what neither names.
struct SocketFailure {
  int number = 0;
  QString description;
};
SocketFailure DescribeSocketError(QAbstractSocket::SocketError error, int systemError, const QString& qtText,
                                  bool reset);

}  // namespace vorlane
