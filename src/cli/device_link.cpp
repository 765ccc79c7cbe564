/*
 * Gives a blocking TCP client with deadlines on top of nonblocking sockets. Connect resolves the
 * host, tries each address in turn and keeps the first connected descriptor in fd_. Send and Read
 * then work on fd_ until the deadline: they retry after EINTR, and when the socket would block
 * they wait in poll through WaitFor. Failures come back as strerror or resolver text rather than
 * as codes, and Close, called by Connect and by the destructor, releases the descriptor.
 */
#include "device_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vorlane::cli {

namespace {

// Milliseconds left until the deadline, for poll(); 0 once it has passed.
int MillisecondsLeft(Deadline deadline) {
  // Rounding up keeps a remaining 0.4 ms as 1 ms instead of 0, which poll would take as no wait at
  // all.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // Clamped so that a far deadline still fits poll's int timeout.
  return left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
}

// poll() for one event until the deadline, resumed after signals: 1 ready,
// 0 timed out, -1 failed (errno set).
int WaitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout while the clock still shows time left loops again, so 0 is returned only once the
    // deadline has truly passed.
    if (ready == 0 && MillisecondsLeft(deadline) > 0) continue;
    return ready;
  }
}

std::string ErrnoText(int error) { return std::strerror(error); }

// Numeric host and port only, so no name lookup happens; any failure yields an empty Endpoint with
// port 0.
DeviceLink::Endpoint EndpointOf(const sockaddr_storage& address) {
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  return {host, static_cast<std::uint16_t>(std::atoi(service))};
}

}  // namespace

DeviceLink::~DeviceLink() { Close(); }

DeviceLink::Endpoint DeviceLink::Local() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // Without an open descriptor, or when the call fails, the endpoint is empty.
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return EndpointOf(address);
}

DeviceLink::Endpoint DeviceLink::Peer() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return EndpointOf(address);
}

void DeviceLink::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string DeviceLink::Connect(const std::string& host, std::uint16_t port, Deadline deadline) {
  // Any earlier connection is dropped first, so fd_ only ever holds the newest one.
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0) {
    return "cannot resolve " + host + ": " + ::gai_strerror(failed);
  }
  // The address list is freed on every return path from here on.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

  std::string why = "no address for " + host;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    // Nonblocking, so connect returns at once with EINPROGRESS and the wait can be bounded by the
    // deadline.
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address->ai_protocol);
    if (fd < 0) {
      why = ErrnoText(errno);
      continue;
    }
    int error = 0;
    if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        const int ready = WaitFor(fd, POLLOUT, deadline);
        if (ready == 0) {
          error = ETIMEDOUT;
        } else if (ready < 0) {
          error = errno;
        } else {
          // Writability only says the attempt ended; SO_ERROR tells whether it succeeded (0) or
          // why it failed.
          socklen_t length = sizeof error;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
      }
    }
    if (error == 0) {
      fd_ = fd;
      return {};
    }
    why = ErrnoText(error);
    ::close(fd);
    if (error == ETIMEDOUT) break;  // the deadline is spent for every address
  }
  // Holds the failure of the last address tried, or the "no address" text when the list was empty.
  return why;
}

std::string DeviceLink::Send(ByteView bytes, Deadline deadline) {
  std::size_t sent = 0;
  // send may write only part of the bytes, so the loop continues from the offset sent until all
  // are out.
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a closed connection is an error to report, not SIGPIPE.
    const ssize_t wrote = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote >= 0) {
      sent += static_cast<std::size_t>(wrote);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ErrnoText(errno);
    // The socket buffer is full: wait until it can take more, or until the deadline.
    const int ready = WaitFor(fd_, POLLOUT, deadline);
    if (ready == 0) return "the device took no data before the time-out";
    if (ready < 0) return ErrnoText(errno);
  }
  return {};
}

DeviceLink::ReadResult DeviceLink::Read(Deadline deadline, ByteString& into, std::size_t most, std::string& error) {
  const std::size_t start = into.size();
  // At least one byte is asked for: with most 0, recv would return 0, which Read takes as the peer
  // closing.
  into.resize(start + std::max<std::size_t>(most, 1));
  for (;;) {
    const ssize_t got = ::recv(fd_, into.data() + start, into.size() - start, 0);
    if (got > 0) {
      into.resize(start + static_cast<std::size_t>(got));
      return ReadResult::Data;
    }
    if (got < 0 && errno == EINTR) continue;
    // errno is saved and restored around the resize, so the checks below see recv's error.
    const int failed = got < 0 ? errno : 0;
    into.resize(start);
    errno = failed;
    if (got == 0) return ReadResult::Closed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = ErrnoText(errno);
      return ReadResult::Failed;
    }
    const int ready = WaitFor(fd_, POLLIN, deadline);
    if (ready == 0) return ReadResult::TimedOut;
    if (ready < 0) {
      error = ErrnoText(errno);
      return ReadResult::Failed;
    }
    // The buffer was shrunk back to start above, so it is grown again before the next recv.
    into.resize(start + std::max<std::size_t>(most, 1));
  }
}

}  // namespace vorlane::cli
