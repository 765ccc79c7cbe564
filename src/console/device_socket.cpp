#include "device_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>

namespace vorlane {

namespace {

// The box's words for the system's error numbers a connection meets most;
// others take the system's own text.
struct SystemErrorRow {
  int number;
  const char* description;
};
constexpr SystemErrorRow kSystemErrors[] = {
    {ECONNREFUSED, "Connection refused"},   {ECONNRESET, "Connection reset by the device"},
    {ETIMEDOUT, "Connection timed out"},    {EHOSTUNREACH, "Host unreachable"},
    {ENETUNREACH, "Network unreachable"},   {EACCES, "Permission denied"},
    {EPERM, "Permission denied"},
};

}  // namespace

SocketFailure DescribeSocketError(QAbstractSocket::SocketError error, int systemError, const QString& qtText,
                                  bool reset) {
  if (systemError > 0) {
    for (const SystemErrorRow& row : kSystemErrors) {
      if (row.number == systemError) return {row.number, QLatin1String(row.description)};
    }
    return {systemError, QString::fromLocal8Bit(std::strerror(systemError))};
  }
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
  abandonConnect();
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
  addresses_.clear();
  lastConnectError_ = 0;
  if (QHostAddress literal; literal.setAddress(host_)) {
    addresses_ << literal;
    phase_ = Phase::Connecting;
    // From the event loop, as Qt's own connect reports: never inside the
    // caller's click handler.
    QTimer::singleShot(0, this, [this] {
      if (phase_ == Phase::Connecting && connectFd_ < 0) connectToNext();
    });
    return;
  }
  phase_ = Phase::Resolving;
  lookupId_ = QHostInfo::lookupHost(host_, this, &DeviceSocket::onHostLookedUp);
}

void DeviceSocket::onHostLookedUp(const QHostInfo& info) {
  if (phase_ != Phase::Resolving || info.lookupId() != lookupId_) return;
  lookupId_ = -1;
  if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
    phase_ = Phase::Idle;
    fail(kHostNotFoundError, QStringLiteral("Host not found"));
    return;
  }
  addresses_ = info.addresses();
  phase_ = Phase::Connecting;
  connectToNext();
}

void DeviceSocket::connectToNext() {
  while (!addresses_.isEmpty()) {
    const QHostAddress address = addresses_.takeFirst();
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
      v4.sin_family = AF_INET;
      v4.sin_port = htons(static_cast<quint16>(port_));
      v4.sin_addr.s_addr = htonl(address.toIPv4Address());
      length = sizeof v4;
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(static_cast<quint16>(port_));
      const Q_IPV6ADDR bytes = address.toIPv6Address();
      std::memcpy(&v6.sin6_addr, &bytes, sizeof bytes);
      v6.sin6_scope_id = address.scopeId().toUInt();
      length = sizeof v6;
    } else {
      continue;
    }
    connectFd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connectFd_ < 0) {
      lastConnectError_ = errno;
      continue;
    }
    if (::connect(connectFd_, reinterpret_cast<const sockaddr*>(&storage), length) == 0 || errno == EINPROGRESS) {
      connectNotifier_ = std::make_unique<QSocketNotifier>(connectFd_, QSocketNotifier::Write);
      connect(connectNotifier_.get(), &QSocketNotifier::activated, this, &DeviceSocket::onConnectDone);
      return;
    }
    lastConnectError_ = errno;
    ::close(connectFd_);
    connectFd_ = -1;
  }
  phase_ = Phase::Idle;
  const SocketFailure failure =
      DescribeSocketError(QAbstractSocket::UnknownSocketError, lastConnectError_ > 0 ? lastConnectError_ : EINVAL, {}, false);
  fail(failure.number, failure.description);
}

void DeviceSocket::onConnectDone() {
  connectNotifier_.reset();
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(connectFd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) {
    lastConnectError_ = error;
    ::close(connectFd_);
    connectFd_ = -1;
    connectToNext();
    return;
  }
  const int fd = std::exchange(connectFd_, -1);
  phase_ = Phase::Idle;
  // Qt announces the state before it knows the ends' addresses: the
  // connection is announced once Qt has the socket whole.
  handingOver_ = true;
  const bool taken = socket_.setSocketDescriptor(fd, QAbstractSocket::ConnectedState);
  handingOver_ = false;
  if (!taken) {
    ::close(fd);
    fail(kSocketError, socket_.errorString());
    return;
  }
  onStateChanged(QAbstractSocket::ConnectedState);
}

void DeviceSocket::abandonConnect() {
  if (lookupId_ >= 0) QHostInfo::abortHostLookup(lookupId_);
  lookupId_ = -1;
  connectNotifier_.reset();
  if (connectFd_ >= 0) ::close(connectFd_);
  connectFd_ = -1;
  addresses_.clear();
  phase_ = Phase::Idle;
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
  const bool hadConnection = socket_.state() != QAbstractSocket::UnconnectedState || phase_ != Phase::Idle;
  abandonConnect();
  closing_ = true;
  socket_.abort();
  closing_ = false;
  if (hadConnection) emit closedByConsole();
}

int DeviceSocket::state() const {
  if (phase_ == Phase::Resolving) return ResolvingHost;
  if (phase_ == Phase::Connecting) return Connecting;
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
  if (handingOver_) return;
  if (state == QAbstractSocket::ConnectedState) {
    if (watchFd_ >= 0) return;  // announced already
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
  // A reset is the one failure of a connected socket whose number is known
  // (from the socket's state); Qt keeps the others' to itself.
  const SocketFailure failure = DescribeSocketError(error, peerReset_ ? ECONNRESET : 0, socket_.errorString(), peerReset_);
  fail(failure.number, failure.description);
}

void DeviceSocket::releaseWatch() {
  if (watchFd_ >= 0) {
    ::close(watchFd_);
    watchFd_ = -1;
  }
}

}  // namespace vorlane
