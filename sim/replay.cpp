/*
 * Plays the device back over TCP on the loopback address. Run binds a listener, starts an acceptor
 * thread and blocks in sigwait; each accepted connection gets a detached thread that cuts incoming
 * bytes into GIOP messages and answers each from the recording. Requests are looked up by
 * QuestionKey in groups built at construction, and repeats of a question step through their
 * recorded answers. One mutex guards the groups, counters, open-socket set and stop flag. One
 * condition variable serves both paced waits and Run's wait for workers to end.
 */
#include "replay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "servants.h"

namespace vorlane::sim {
namespace {

// The GIOP header length; the size field at bytes 8..11 counts only the bytes after it.
constexpr std::size_t kHeaderSize = 12;
// A client announcing a message over 16 MiB is disconnected rather than buffered.
constexpr std::uint32_t kMaxRequestSize = 16U << 20;
// Further connections are accepted and closed at once.
constexpr std::size_t kMaxConnections = 64;
// A recorded delay longer than this is cut to it.
constexpr std::chrono::minutes kMaxDelay{10};
// At most this many recorded requests never asked are named one by one.
constexpr std::size_t kMaxUnaskedLines = 20;

// Escapes non-printable bytes, the quote and the backslash as \xHH, so that raw object keys print
// on one log line.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      out += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

std::string Describe(const RequestHeader& header) {
  return header.operation + " on \"" + Printable(header.objectKey) + "\"";
}

// Pads to the next multiple of 4 from the message start, as CDR aligns a ULong, then writes the
// value big-endian to match the flags byte of NotRecordedReply.
void PutULong(std::vector<std::uint8_t>& out, std::uint32_t value) {
  while (out.size() % 4 != 0) out.push_back(0);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The system exception for a question the capture does not hold, in the
// request's GIOP version, big-endian.
std::vector<std::uint8_t> NotRecordedReply(const RequestHeader& request) {
  // Minors above 2 are answered in the 1.2 layout.
  const std::uint8_t minor = std::min<std::uint8_t>(request.minor, 2);
  // Flags 0 means big-endian and type 1 is Reply; the four size bytes are filled in at the end.
  std::vector<std::uint8_t> out = {'G', 'I', 'O', 'P', 1, minor, 0, 1, 0, 0, 0, 0};
  if (minor <= 1) {
    PutULong(out, 0);  // no service contexts
    PutULong(out, request.requestId);
    PutULong(out, 2);  // SYSTEM_EXCEPTION
  } else {
    // The 1.2 order: request id, reply status 2, an empty service context list, then padding so
    // the body starts on an 8-byte boundary.
    PutULong(out, request.requestId);
    PutULong(out, 2);
    PutULong(out, 0);
    while (out.size() % 8 != 0) out.push_back(0);
  }
  // The exception body is the repository id as a CDR string whose length counts its NUL, then the
  // minor code and the completion status.
  const std::string id = kNotRecordedRepositoryId;
  PutULong(out, static_cast<std::uint32_t>(id.size() + 1));
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0);
  PutULong(out, 0);  // minor code
  PutULong(out, 1);  // COMPLETED_NO
  // The size excludes the 12-byte header and is written big-endian.
  const auto size = static_cast<std::uint32_t>(out.size() - kHeaderSize);
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  return out;
}

// Loops over partial sends. MSG_NOSIGNAL makes a closed peer a failed send instead of SIGPIPE, and
// a zero-byte send also counts as failure, so the loop cannot spin.
bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

class Replayer {
 public:
  // Keys are built unmasked. A recorded LogOn whose capture holds '*' for the password is
  // therefore found by the masked lookup in Answer.
  Replayer(const Recording& recording, const ReplayOptions& options)
      : recording_(recording), options_(options), asked_(recording.exchanges.size(), false) {
    // Recorded requests that ask the same thing form one group, in recorded order.
    for (std::size_t i = 0; i < recording.exchanges.size(); ++i) {
      const RecordedExchange& e = recording.exchanges[i];
      groups_[QuestionKey(e.header, e.request, false)].members.push_back(i);
    }
  }

  // Returns 1 when the listener cannot be set up, otherwise 0 after a stop. sigwait only receives
  // the signals if they are blocked in every thread.
  int Run(const sigset_t& stopSignals) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    // Bound to loopback only. With port 0 the system picks one, and getsockname reads back the
    // port actually used for the printed line.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
      std::fprintf(stderr, "vorlane-sim: cannot serve on 127.0.0.1:%u: %s\n", options_.port, std::strerror(errno));
      if (listener >= 0) ::close(listener);
      return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Writing one byte to this pipe wakes the acceptor out of poll.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return 1;

    // Captures listener and wake by reference; both outlive the thread because Run joins it before
    // closing them.
    std::thread acceptor([&] { Accept(listener, wake[0]); });
    // Flushed at once, since stdout may be buffered when it is a pipe.
    std::printf("vorlane-sim listening on 127.0.0.1:%u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    // Any signal other than SIGINT is logged as SIGTERM.
    WriteLogLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    {
      // Held while shutting down, so Accept, which checks stopping_ under the same lock, cannot
      // add a socket this loop misses.
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      // Unblocks every read and a write to a client that reads nothing.
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // Wakes any worker sleeping in Wait, so it returns false and ends its connection.
    wakeUp_.notify_all();
    const char byte = 0;
    static_cast<void>(::write(wake[1], &byte, 1));
    acceptor.join();
    bool ended = false;
    {
      // The workers end once their sockets are shut down; a bounded wait.
      std::unique_lock lock(mutex_);
      // Serve removes its fd and notifies, so this returns when the last worker leaves, or after
      // two seconds.
      ended = wakeUp_.wait_for(lock, std::chrono::seconds(2), [&] { return open_.empty(); });
    }
    ::close(listener);
    ::close(wake[0]);
    ::close(wake[1]);
    WriteSummary();
    // A worker still running would outlive what it uses: end at once.
    if (!ended) _exit(0);
    return 0;
  }

 private:
  // Recorded requests asking the same question; next counts how many have been handed out.
  struct Group {
    std::vector<std::size_t> members;  // exchange indexes, in recorded order
    std::size_t next = 0;
  };

  // Returns when the wake pipe turns readable, or when poll fails with anything other than EINTR.
  void Accept(int listener, int wake) {
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      // Checked before the listener, so a pending connection cannot delay the stop.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const std::lock_guard lock(mutex_);
      // A connection accepted while stopping is closed here, since the shutdown loop in Run has
      // already run.
      if (stopping_ || open_.size() >= kMaxConnections) {
        WriteLogLine("a connection was refused: " + std::to_string(kMaxConnections) + " are open already");
        ::close(fd);
        continue;
      }
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      open_.insert(fd);
      // Detached; Run tracks the worker through open_ instead of joining it.
      std::thread([this, fd] { Serve(fd); }).detach();
    }
  }

  // Reads requests and answers each until the client closes.
  void Serve(int fd) {
    // Holds bytes received but not yet a whole message, since a message can arrive over several
    // recv calls and one recv can hold several messages.
    std::vector<std::uint8_t> buffer;
    std::uint8_t chunk[65536];
    bool open = true;
    while (open) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      buffer.insert(buffer.end(), chunk, chunk + got);
      // Takes as many whole messages as the buffer holds before reading again.
      while (open && buffer.size() >= kHeaderSize) {
        if (std::memcmp(buffer.data(), "GIOP", 4) != 0) {
          WriteLogLine("the client sent bytes that are no GIOP message; closing its connection");
          open = false;
          break;
        }
        const bool little = (buffer[6] & 0x01) != 0;
        std::uint32_t size = 0;
        // The size is read in the order given by bit 0 of byte 6, as in the recording's reader.
        for (int i = 0; i < 4; ++i) size = (size << 8) | buffer[8 + (little ? 3 - i : i)];
        if (size > kMaxRequestSize) {
          WriteLogLine("the client announced a message of " + std::to_string(size) + " bytes; closing its connection");
          open = false;
          break;
        }
        // An incomplete message waits for more bytes.
        if (buffer.size() < kHeaderSize + size) break;
        std::vector<std::uint8_t> message(buffer.begin(), buffer.begin() + kHeaderSize + size);
        buffer.erase(buffer.begin(), buffer.begin() + kHeaderSize + size);
        // Messages on one connection are answered in order, each sent in full before the next is
        // parsed.
        open = Answer(fd, message);
      }
    }
    // The fd is erased and closed under the lock, so Run's shutdown loop never sees a closed or
    // reused descriptor, and the notify lets its wait see open_ empty.
    const std::lock_guard lock(mutex_);
    open_.erase(fd);
    ::close(fd);
    wakeUp_.notify_all();
  }

  // False when the connection is to end (it broke, or a stop).
  bool Answer(int fd, const std::vector<std::uint8_t>& message) {
    // Other GIOP messages, and requests whose header cannot be read, are logged and skipped while
    // the connection stays open.
    const auto header = ParseRequestHeader(message);
    if (!header) {
      WriteLogLine("a GIOP message of type " + std::to_string(message[7]) + " that is no readable request: not answered");
      return true;
    }
    const RecordedExchange* recorded = nullptr;
    std::size_t index = 0;
    {
      const std::lock_guard lock(mutex_);
      // The exact key is tried first. Only a LogOn falls back to the masked key, which matches a
      // recorded LogOn whose password bytes are stars.
      auto group = groups_.find(QuestionKey(*header, message, false));
      if (group == groups_.end() && header->operation == "LogOn") group = groups_.find(QuestionKey(*header, message, true));
      if (group != groups_.end()) {
        Group& g = group->second;
        // Repeats of a question get the recorded answers in turn, and once all are used the last
        // keeps answering: members {4, 9} give 4, 9, 9.
        index = g.members[std::min(g.next, g.members.size() - 1)];
        if (g.next < g.members.size()) ++g.next;
        recorded = &recording_.exchanges[index];
        // asked_ feeds the summary of recorded requests that were never asked.
        asked_[index] = true;
      }
      if (recorded) {
        ++answered_;
      } else {
        ++unrecorded_;
      }
    }
    if (!recorded) {
      WriteLogLine(Describe(*header) + " -> not in the recording: answered with a system exception");
      // A one-way request gets no reply, even when it is not recorded.
      if (!header->responseExpected) return true;
      const auto reply = NotRecordedReply(*header);
      return SendAll(fd, reply.data(), reply.size());
    }
    const std::string line = Describe(*header) + " -> recorded request " + std::to_string(index + 1) + " of " +
                             std::to_string(recording_.exchanges.size());
    if (!header->responseExpected) {
      WriteLogLine(line + " (no reply expected)");
      return true;
    }
    if (recorded->answer.empty()) {
      WriteLogLine(line + ": the capture holds no reply to it, so none is sent");
      return true;
    }
    WriteLogLine(line);
    // Pacing starts from the recorded request's time, so the first piece waits as long as the
    // device took to answer.
    std::int64_t lastUs = recorded->requestUs;
    for (std::size_t m = 0; m < recorded->answer.size(); ++m) {
      const StreamMessage& answer = recorded->answer[m];
      // Only the request id of the reply itself is put right, in its byte order.
      std::vector<std::uint8_t> fixed;
      // Only the first message, and only when it read as a Reply, gets the live request id in the
      // recorded byte order. Answers matched by the fallback go out unchanged.
      if (m == 0 && recorded->reply) {
        fixed.resize(4);
        for (int i = 0; i < 4; ++i) {
          // Id 0x01020304 becomes 01 02 03 04 big-endian and 04 03 02 01 little-endian.
          const int shift = recorded->reply->littleEndian ? 8 * i : 24 - 8 * i;
          fixed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(header->requestId >> shift);
        }
      }
      std::size_t offset = 0;
      for (const StreamChunk& piece : answer.pieces) {
        // Negative gaps become zero. Wait caps each delay and ends the connection on a stop.
        if (options_.recordedPace && !Wait(std::chrono::microseconds(std::max<std::int64_t>(0, piece.timeUs - lastUs)))) {
          return false;
        }
        lastUs = piece.timeUs;
        std::vector<std::uint8_t> bytes = piece.bytes;
        if (!fixed.empty()) {
          // offset is where this piece starts in the message, so an id spanning two pieces is
          // patched partly in each. With pieces of 14 and 20 bytes and the id at 12, bytes 12..13
          // of the first and 0..1 of the second change.
          const std::size_t at = recorded->reply->requestIdOffset;
          for (std::size_t i = 0; i < 4; ++i) {
            if (at + i >= offset && at + i < offset + bytes.size()) bytes[at + i - offset] = fixed[i];
          }
        }
        offset += bytes.size();
        if (!SendAll(fd, bytes.data(), bytes.size())) return false;
      }
    }
    return true;
  }

  // Sleeps for `delay` unless a stop comes first; false on a stop.
  bool Wait(std::chrono::microseconds delay) {
    // Serve also notifies wakeUp_. The predicate keeps such wakeups from ending the wait early, so
    // it returns only on timeout (true) or stop (false).
    std::unique_lock lock(mutex_);
    const auto limit = std::min<std::chrono::microseconds>(delay, kMaxDelay);
    return !wakeUp_.wait_for(lock, limit, [&] { return stopping_; });
  }

  // Groups never-asked requests by description, so each question prints once with its count;
  // std::map prints them sorted.
  void WriteSummary() {
    std::size_t unasked = 0;
    std::map<std::string, std::size_t> byQuestion;
    for (std::size_t i = 0; i < asked_.size(); ++i) {
      if (asked_[i]) continue;
      ++unasked;
      ++byQuestion[Describe(recording_.exchanges[i].header)];
    }
    WriteLogLine("replay summary: " + std::to_string(answered_) + " requests answered from the recording, " +
                 std::to_string(unrecorded_) + " with none, " + std::to_string(unasked) +
                 " recorded requests never asked");
    std::size_t lines = 0;
    for (const auto& [question, count] : byQuestion) {
      // With 23 questions, 20 are named and one line reports 3 more.
      if (++lines > kMaxUnaskedLines) {
        WriteLogLine("  never asked: " + std::to_string(byQuestion.size() - kMaxUnaskedLines) + " more questions");
        break;
      }
      WriteLogLine("  never asked: " + question + (count > 1 ? " (" + std::to_string(count) + " times)" : ""));
    }
  }

  // Held by reference; the recording must outlive the Replayer.
  const Recording& recording_;
  const ReplayOptions options_;
  std::mutex mutex_;
  std::condition_variable wakeUp_;
  bool stopping_ = false;
  std::unordered_map<std::string, Group> groups_;  // by question
  std::vector<bool> asked_;
  std::size_t answered_ = 0;
  std::size_t unrecorded_ = 0;
  // Sockets of live workers; Run shuts them down on a stop and waits for the set to empty.
  std::set<int> open_;
};

}  // namespace

// The Replayer lives in this frame, which is why Run ends the process rather than return while a
// worker is still running.
int Replay(const Recording& recording, const ReplayOptions& options, const sigset_t& stopSignals) {
  Replayer replayer(recording, options);
  return replayer.Run(stopSignals);
}

}  // namespace vorlane::sim
