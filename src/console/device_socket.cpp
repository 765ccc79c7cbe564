#include "device_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>

namespace vorlane {

DeviceSocket::DeviceSocket(QObject* parent) : QObject(parent) {
  connect(&socket_, &QTcpSocket::readyRead, this, &DeviceSocket::dataArrival);
  connect(&socket_, &QAbstractSocket::errorOccurred, this, &DeviceSocket::onSocketError);
  connect(&socket_, &QAbstractSocket::stateChanged, this, &DeviceSocket::onStateChanged);
  connect(&socket_, &QAbstractSocket::disconnected, this, [this] {
    if (!closing_) emit peerClosed();
  });
}

DeviceSocket::~DeviceSocket() {
  // Tearing down a connected socket emits disconnected(); nobody listening
  // to this adapter may hear of it any more.
  socket_.disconnect(this);
  releaseWatch();
}

void DeviceSocket::connectToDevice() {
  failed_ = false;
  if (host_.isEmpty()) {
    fail(kNoAddressError, QStringLiteral("No device address given"));
    return;
  }
  if (port_ < 1 || port_ > 65535) {
    fail(kBadPortError, QStringLiteral("TCP port %1 is outside 1 to 65535").arg(port_));
    return;
  }
  socket_.connectToHost(host_, static_cast<quint16>(port_));
}

void DeviceSocket::fail(int number, const QString& description) {
  failed_ = true;
  // Reported from the event loop, never from inside the socket's own signal
  // or the caller's click handler: the box that follows runs a nested loop.
  QTimer::singleShot(0, this, [this, number, description] { emit errorEvent(number, description); });
}

void DeviceSocket::close() {
  failed_ = false;
  releaseWatch();
  const bool hadConnection = socket_.state() != QAbstractSocket::UnconnectedState;
  closing_ = true;
  socket_.abort();
  closing_ = false;
  if (hadConnection) emit closedByConsole();
}

int DeviceSocket::state() const {
  switch (socket_.state()) {
    case QAbstractSocket::UnconnectedState:
      return failed_ ? Error : Closed;
    case QAbstractSocket::HostLookupState:
      return ResolvingHost;
    case QAbstractSocket::ConnectingState:
      return Connecting;
    case QAbstractSocket::ConnectedState:
      return Connected;
    case QAbstractSocket::BoundState:
      return Open;
    case QAbstractSocket::ListeningState:
      return Listening;
    case QAbstractSocket::ClosingState:
      return PeerClosing;
  }
  return -1;
}

void DeviceSocket::send(ByteView bytes) {
  socket_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

ByteString DeviceSocket::takeReceived() {
  const QByteArray data = socket_.readAll();
  ByteString bytes(data.begin(), data.end());
  if (!bytes.empty()) emit received(bytes);
  return bytes;
}

void DeviceSocket::onStateChanged(QAbstractSocket::SocketState state) {
  if (state == QAbstractSocket::ConnectedState) {
    releaseWatch();
    watchFd_ = ::dup(static_cast<int>(socket_.socketDescriptor()));
    peerReset_ = false;
    emit connected();
  } else if (state == QAbstractSocket::UnconnectedState) {
    releaseWatch();
  }
}

bool DeviceSocket::peerResetConnection() const {
  if (watchFd_ < 0) return false;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(watchFd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  // A FIN leaves the socket in CLOSE_WAIT; a reset drops it to CLOSE.
  return info.tcpi_state == TCP_CLOSE;
}

void DeviceSocket::onSocketError(QAbstractSocket::SocketError error) {
  // Qt reports the error before the disconnection that follows it, so
  // peerReset() is known by the time peerClosed() goes out.
  peerReset_ = error == QAbstractSocket::RemoteHostClosedError && peerResetConnection();
  if (error == QAbstractSocket::RemoteHostClosedError && !peerReset_) {
    // The device closed the connection in good order: a state change only.
    releaseWatch();
    return;
  }
  releaseWatch();
  fail(static_cast<int>(error), socket_.errorString());
}

void DeviceSocket::releaseWatch() {
  if (watchFd_ >= 0) {
    ::close(watchFd_);
    watchFd_ = -1;
  }
}

}  // namespace vorlane
