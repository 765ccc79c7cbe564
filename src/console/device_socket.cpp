#include "device_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <QTimer>

namespace vorlane {

namespace {

// Failures Qt names without the system's number, told apart by Qt's own
// (untranslated) text.
struct NetworkErrorRow {
  const char* qtText;
  int number;
  const char* description;
};
constexpr NetworkErrorRow kNetworkErrors[] = {
    {"Connection timed out", ETIMEDOUT, "Connection timed out"},
    {"Host unreachable", EHOSTUNREACH, "Host unreachable"},
    {"Network unreachable", ENETUNREACH, "Network unreachable"},
};

}  // namespace

SocketFailure DescribeSocketError(QAbstractSocket::SocketError error, const QString& qtText, bool reset) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return {ECONNREFUSED, QStringLiteral("Connection refused")};
    case QAbstractSocket::RemoteHostClosedError:
      if (reset) return {ECONNRESET, QStringLiteral("Connection reset by the device")};
      return {DeviceSocket::kSocketError, QStringLiteral("The device closed the connection")};
    case QAbstractSocket::HostNotFoundError:
      return {DeviceSocket::kHostNotFoundError, QStringLiteral("Host not found")};
    case QAbstractSocket::SocketTimeoutError:
      return {ETIMEDOUT, QStringLiteral("Connection timed out")};
    case QAbstractSocket::SocketAccessError:
      return {EACCES, QStringLiteral("Permission denied")};
    case QAbstractSocket::NetworkError:
      for (const NetworkErrorRow& row : kNetworkErrors) {
        if (qtText == QLatin1String(row.qtText)) return {row.number, QLatin1String(row.description)};
      }
      break;
    default:
      break;
  }
  return {DeviceSocket::kSocketError, qtText.isEmpty() ? QStringLiteral("Unknown socket error") : qtText};
}

DeviceSocket::DeviceSocket(QObject* parent) : QObject(parent) {
  socket_.setReadBufferSize(kReadBufferBytes);
  connect(&socket_, &QTcpSocket::readyRead, this, &DeviceSocket::dataArrival);
  connect(&socket_, &QAbstractSocket::errorOccurred, this, &DeviceSocket::onSocketError);
  connect(&socket_, &QAbstractSocket::stateChanged, this, &DeviceSocket::onStateChanged);
  connect(&socket_, &QAbstractSocket::disconnected, this, [this] {
    if (closing_) return;
    KeepWhatArrived();
    emit peerClosed();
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
  left_.clear();
  leftHead_ = 0;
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
  socket_.flush();
}

qint64 DeviceSocket::bytesAvailable() const {
  return static_cast<qint64>(left_.size() - leftHead_) + socket_.bytesAvailable();
}

ByteView DeviceSocket::takeReceived(std::size_t maxBytes) {
  taken_.clear();
  // What was kept when the connection ended comes first; it has been
  // announced through received() already.
  const std::size_t kept = std::min(maxBytes, left_.size() - leftHead_);
  if (kept > 0) {
    taken_.assign(left_.begin() + static_cast<std::ptrdiff_t>(leftHead_),
                  left_.begin() + static_cast<std::ptrdiff_t>(leftHead_ + kept));
    leftHead_ += kept;
    if (leftHead_ == left_.size()) {
      left_.clear();
      leftHead_ = 0;
    }
  }
  const auto wanted = static_cast<std::size_t>(
      std::clamp<qint64>(socket_.bytesAvailable(), 0, static_cast<qint64>(maxBytes - kept)));
  if (wanted == 0) return taken_;
  taken_.resize(kept + wanted);
  const qint64 got = socket_.read(reinterpret_cast<char*>(taken_.data() + kept), static_cast<qint64>(wanted));
  taken_.resize(kept + static_cast<std::size_t>(std::max<qint64>(got, 0)));
  if (taken_.size() > kept) emit received(ByteString(taken_.begin() + static_cast<std::ptrdiff_t>(kept), taken_.end()));
  return taken_;
}

void DeviceSocket::KeepWhatArrived() {
  // The window takes received bytes a pass at a time, so some may still
  // wait in the socket when the connection ends: they are taken now, so
  // that everything the device sent is announced before its end is.
  const QByteArray rest = socket_.readAll();
  if (rest.isEmpty()) return;
  const ByteString bytes(rest.begin(), rest.end());
  left_.insert(left_.end(), bytes.begin(), bytes.end());
  emit received(bytes);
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
  releaseWatch();
  // The device closed the connection in good order: a state change only.
  if (error == QAbstractSocket::RemoteHostClosedError && !peerReset_) return;
  const SocketFailure failure = DescribeSocketError(error, socket_.errorString(), peerReset_);
  fail(failure.number, failure.description);
}

void DeviceSocket::releaseWatch() {
  if (watchFd_ >= 0) {
    ::close(watchFd_);
    watchFd_ = -1;
  }
}

}  // namespace vorlane
