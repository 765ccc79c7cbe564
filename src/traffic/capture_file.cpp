/*
 * Turns traffic log records into a libpcap capture file that packet analysers read as TCP over
 * Ethernet. Each connection becomes a made-up stream with a handshake, data segments and a closing
 * exchange, built byte by byte with real IP and TCP checksums. CaptureWriter opens the file, keeps
 * one Stream of addresses, ports and sequence numbers per connection, and writes through a libpcap
 * dumper whose stdio buffer is checked at each Flush. ExportCapture writes chosen records once.
 * LiveCapture writes the log's existing records and then each appended one as a listener, dropping
 * its writer at the first failed flush.
 */
#include "capture_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorlane {

namespace {

// Recorded in the file header. Frames here are at most 14 + 40 + 20 + 65000 bytes, well within it.
constexpr int kSnapLength = 262144;
// Payload per TCP segment: a 256 KiB message goes out in several, each
// within the 65535 bytes an IP packet can hold.
constexpr std::size_t kSegmentSize = 65000;
// Starting sequence of each direction. The SYN consumes one, so the first data byte sent carries
// the start plus one.
constexpr std::uint32_t kConsoleFirstSequence = 0x10000000;
constexpr std::uint32_t kDeviceFirstSequence = 0x20000000;
// The largest value the 16-bit window field holds; no flow control is modelled.
constexpr std::uint16_t kWindow = 65535;
constexpr std::size_t kStreamBuffer = 1024 * 1024;

// TCP flag bits as they sit in the header's flags byte.
constexpr std::uint8_t kFin = 0x01;
constexpr std::uint8_t kSyn = 0x02;
constexpr std::uint8_t kRst = 0x04;
constexpr std::uint8_t kPsh = 0x08;
constexpr std::uint8_t kAck = 0x10;

// Locally administered MAC addresses: one for each end.
constexpr std::array<std::uint8_t, 6> kConsoleMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr std::array<std::uint8_t, 6> kDeviceMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// Network byte order. An IPv4 address uses only the first four bytes.
struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

// Numeric addresses only, as the socket reports them; anything else stands
// in as a documentation address so the stream still decodes.
Address ParseAddress(const std::string& text, bool console) {
  Address address;
  // inet_pton fills 4 bytes for IPv4 or 16 for IPv6, and the family follows from which parse
  // succeeds.
  if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) return address;
  if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
    address.v6 = true;
    return address;
  }
  address.bytes = {192, 0, 2, static_cast<std::uint8_t>(console ? 1 : 2)};
  return address;
}

// Big-endian appends. Set16 overwrites two bytes already in place, used for checksums filled in
// after their header is built.
void Put16(ByteString& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void Put32(ByteString& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}
void Set16(ByteString& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}

// The Internet checksum over the pieces, as one byte sequence.
std::uint16_t Checksum(std::initializer_list<ByteView> pieces) {
  // Bytes pair across piece boundaries: an odd-length piece leaves its last byte in held as the
  // high byte of the next word, just as if the pieces were joined.
  std::uint64_t sum = 0;
  bool odd = false;
  std::uint8_t held = 0;
  for (const ByteView piece : pieces) {
    for (const std::uint8_t b : piece) {
      if (odd) {
        sum += static_cast<std::uint32_t>(held) << 8 | b;
      } else {
        held = b;
      }
      odd = !odd;
    }
  }
  // A trailing odd byte is padded with a zero low byte.
  if (odd) sum += static_cast<std::uint32_t>(held) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

namespace {

std::string SystemError(int error) { return std::strerror(error); }

// Opens the capture file for writing without following a symbolic link and
// without waiting (a FIFO without a reader would block for ever), and only
// if it is a regular file; then empties it. -1 and the reason otherwise.
int OpenRegularForWriting(const std::string& path, bool followLink, std::string& error) {
  // O_NONBLOCK keeps a FIFO without a reader from blocking the open. There is no O_TRUNC, so
  // emptying waits until fstat shows a regular file.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW), 0644);
  if (fd < 0) {
    // The open's errno is kept because lstat and stat overwrite it. They only pick a clearer
    // message.
    const int openError = errno;
    struct stat info {};
    if (!followLink && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      error = "it is a symbolic link, which the capture does not follow";
    } else if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      error = "it is not a regular file";
    } else {
      error = SystemError(openError);
    }
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "it is not a regular file";
    ::close(fd);
    return -1;
  }
  // Non-blocking mode was needed only for the open, so it is cleared before the stream writes.
  if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = SystemError(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The dumper is closed before the dead handle it was made from.
struct CaptureWriter::PcapHandles {
  pcap_t* dead = nullptr;
  pcap_dumper_t* dumper = nullptr;
  ~PcapHandles() {
    if (dumper) pcap_dump_close(dumper);
    if (dead) pcap_close(dead);
  }
};

// Each sequence is the next byte that side sends, and it is also what the other side acknowledges.
struct CaptureWriter::Stream {
  Address console;
  Address device;
  std::uint16_t consolePort = 0;
  std::uint16_t devicePort = 0;
  std::uint32_t consoleSequence = kConsoleFirstSequence;  // next byte the console sends
  std::uint32_t deviceSequence = kDeviceFirstSequence;
  // IPv4 identification, counted up for packets in both directions of the connection.
  std::uint16_t ipId = 1;
  bool closed = false;
};

std::unique_ptr<CaptureWriter> CaptureWriter::Open(const std::string& path, std::string& error, bool followLink) {
  std::unique_ptr<CaptureWriter> writer(new CaptureWriter);
  writer->pcap_ = std::make_unique<PcapHandles>();
  // A dead handle writes files without any capture device. Its link type is Ethernet because
  // Packet builds Ethernet frames.
  writer->pcap_->dead = pcap_open_dead(DLT_EN10MB, kSnapLength);
  if (writer->pcap_->dead == nullptr) {
    error = "libpcap cannot make a capture handle";
    return nullptr;
  }
  const int fd = OpenRegularForWriting(path, followLink, error);
  if (fd < 0) return nullptr;
  // The duplicate descriptor outlives the stream libpcap closes, so Flush can still cut the file
  // and the destructor closes it.
  writer->fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FILE* file = writer->fd_ >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    error = SystemError(errno);
    ::close(fd);
    return nullptr;
  }
  // Room for a whole record's packets, so that the stream writes them at the
  // Flush() that checks the write, not in the middle of one.
  std::setvbuf(file, nullptr, _IOFBF, kStreamBuffer);
  // libpcap owns the stream from here and closes it.
  writer->pcap_->dumper = pcap_dump_fopen(writer->pcap_->dead, file);
  if (writer->pcap_->dumper == nullptr) {
    error = pcap_geterr(writer->pcap_->dead);
    std::fclose(file);
    return nullptr;
  }
  // This flush writes the file header at once, so an unwritable file fails in Open rather than at
  // the first record.
  writer->Flush();
  if (!writer->ok()) {
    error = writer->failure();
    return nullptr;
  }
  return writer;
}

CaptureWriter::~CaptureWriter() {
  pcap_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void CaptureWriter::Flush() {
  // After a failure the dumper is gone, so every later flush does nothing and the first reason
  // stays.
  if (!ok_) return;
  FILE* file = pcap_dump_file(pcap_->dumper);
  // errno is cleared so that a failure setting none gets the generic message.
  errno = 0;
  if (pcap_dump_flush(pcap_->dumper) == 0 && !std::ferror(file) && writeError_ == 0) {
    // wholeSize_ is the length after the last fully written flush, and a later failure cuts the
    // file back to it.
    wholeSize_ = pcap_dump_ftell(pcap_->dumper);
    return;
  }
  ok_ = false;
  // An error caught in Packet comes first, since errno may have changed since then.
  const int error = writeError_ != 0 ? writeError_ : errno;
  failure_ = error != 0 ? SystemError(error) : std::string("a write to the file failed");
  // What is still buffered must never reach the file, not even at close;
  // what did reach it of the failed packets goes.
  __fpurge(file);
  pcap_->dumper = (pcap_dump_close(pcap_->dumper), nullptr);
  // Best effort: a file the cut fails on still ends in the error said.
  if (::ftruncate(fd_, wholeSize_) != 0) {
  }
}

// The IP family is the console's; StreamOf makes it match the device's.
void CaptureWriter::Packet(Stream& s, bool fromConsole, std::uint8_t flags, ByteView payload, std::int64_t wallUs) {
  const Address& source = fromConsole ? s.console : s.device;
  const Address& target = fromConsole ? s.device : s.console;
  const bool v6 = s.console.v6;
  std::uint32_t& sequence = fromConsole ? s.consoleSequence : s.deviceSequence;
  // The ACK field carries the other side's next sequence, acknowledging every byte it has sent so
  // far.
  const std::uint32_t acknowledged = fromConsole ? s.deviceSequence : s.consoleSequence;

  ByteString tcp;
  Put16(tcp, fromConsole ? s.consolePort : s.devicePort);
  Put16(tcp, fromConsole ? s.devicePort : s.consolePort);
  Put32(tcp, sequence);
  Put32(tcp, (flags & kAck) ? acknowledged : 0);
  tcp.push_back(5 << 4);  // 20-byte header, no options
  tcp.push_back(flags);
  Put16(tcp, kWindow);
  Put16(tcp, 0);  // checksum, below
  Put16(tcp, 0);
  // Header plus payload. It feeds both the pseudo-header and the IP length field.
  const auto tcpLength = static_cast<std::uint32_t>(tcp.size() + payload.size());

  const std::size_t addressSize = v6 ? 16 : 4;
  const ByteView from(source.bytes.data(), addressSize);
  const ByteView to(target.bytes.data(), addressSize);
  ByteString pseudo;
  // Pseudo-header after the two addresses. IPv6 uses a 32-bit length and next header 6; IPv4 uses
  // a zero byte, protocol 6 and a 16-bit length.
  if (v6) {
    Put32(pseudo, tcpLength);
    Put32(pseudo, 6);
  } else {
    pseudo.push_back(0);
    pseudo.push_back(6);
    Put16(pseudo, static_cast<std::uint16_t>(tcpLength));
  }
  // The checksum sits at offset 16 of the TCP header and was zero while being summed.
  Set16(tcp, 16, Checksum({from, to, pseudo, tcp, payload}));

  ByteString frame;
  frame.reserve(14 + 40 + tcpLength);
  // Destination MAC first, then source.
  frame.insert(frame.end(), (fromConsole ? kDeviceMac : kConsoleMac).begin(),
               (fromConsole ? kDeviceMac : kConsoleMac).end());
  frame.insert(frame.end(), (fromConsole ? kConsoleMac : kDeviceMac).begin(),
               (fromConsole ? kConsoleMac : kDeviceMac).end());
  Put16(frame, v6 ? 0x86DD : 0x0800);
  const std::size_t ipStart = frame.size();
  if (v6) {
    // Version 6 with traffic class and flow label zero. The payload length excludes the 40-byte
    // header.
    Put32(frame, 0x60000000);
    Put16(frame, static_cast<std::uint16_t>(tcpLength));
    frame.push_back(6);   // TCP
    frame.push_back(64);  // hop limit
  } else {
    // Version 4 with a five-word, 20-byte header.
    frame.push_back(0x45);
    frame.push_back(0);
    Put16(frame, static_cast<std::uint16_t>(20 + tcpLength));
    Put16(frame, s.ipId++);
    Put16(frame, 0x4000);  // don't fragment
    frame.push_back(64);   // TTL
    frame.push_back(6);    // TCP
    Put16(frame, 0);       // checksum, below
  }
  frame.insert(frame.end(), from.begin(), from.end());
  frame.insert(frame.end(), to.begin(), to.end());
  // Covers only the 20 header bytes, with the checksum field still zero. IPv6 has no header
  // checksum.
  if (!v6) Set16(frame, ipStart + 10, Checksum({ByteView(frame).subspan(ipStart, 20)}));
  frame.insert(frame.end(), tcp.begin(), tcp.end());
  frame.insert(frame.end(), payload.begin(), payload.end());

  // SYN and FIN each take one sequence number. A SYN from 0x10000000 leaves 0x10000001, and 100
  // data bytes then move it to 0x10000065.
  sequence += static_cast<std::uint32_t>(payload.size()) + ((flags & (kSyn | kFin)) ? 1 : 0);

  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<time_t>(wallUs / 1000000);
  header.ts.tv_usec = static_cast<suseconds_t>(wallUs % 1000000);
  header.caplen = static_cast<bpf_u_int32>(frame.size());
  header.len = header.caplen;
  // After a failure the packet is still built, so sequences keep moving, but nothing is written.
  if (!pcap_->dumper) return;
  errno = 0;
  pcap_dump(reinterpret_cast<u_char*>(pcap_->dumper), &header, frame.data());
  // The stream may write (and fail) here already; Flush() tells it.
  if (writeError_ == 0 && std::ferror(pcap_dump_file(pcap_->dumper))) writeError_ = errno;
}

void CaptureWriter::Data(Stream& s, bool fromConsole, ByteView bytes, std::int64_t wallUs) {
  // 150000 bytes go out as 65000, 65000 and 20000, with PSH only on the last. Empty bytes make no
  // packet.
  for (std::size_t at = 0; at < bytes.size(); at += kSegmentSize) {
    const ByteView segment = bytes.subspan(at, std::min(kSegmentSize, bytes.size() - at));
    const bool last = at + segment.size() == bytes.size();
    Packet(s, fromConsole, static_cast<std::uint8_t>(kAck | (last ? kPsh : 0)), segment, wallUs);
  }
}

// A connection's first record creates its stream and writes the handshake at that record's time,
// so a capture that starts mid-connection still shows one.
CaptureWriter::Stream& CaptureWriter::StreamOf(const TrafficRecord& record, const TrafficConnection& connection) {
  std::unique_ptr<Stream>& slot = streams_[record.connection];
  if (!slot) {
    slot = std::make_unique<Stream>();
    slot->console = ParseAddress(connection.local.address, true);
    slot->device = ParseAddress(connection.peer.address, false);
    if (slot->console.v6 != slot->device.v6) {  // mixed families: both stand-ins
      slot->console = ParseAddress("", true);
      slot->device = ParseAddress("", false);
    }
    slot->consolePort = connection.local.port;
    slot->devicePort = connection.peer.port;
    Packet(*slot, true, kSyn, {}, record.wallUs);
    Packet(*slot, false, kSyn | kAck, {}, record.wallUs);
    Packet(*slot, true, kAck, {}, record.wallUs);
  }
  return *slot;
}

void CaptureWriter::Write(const TrafficRecord& record, const TrafficConnection* connection) {
  if (connection == nullptr) return;  // errors before any connection: no packets
  Stream& s = StreamOf(record, *connection);
  // Records after a close or reset add nothing to that stream.
  if (s.closed) return;
  switch (record.kind) {
    // The handshake was already written in StreamOf, and these records carry no bytes.
    case TrafficKind::Connected:
    case TrafficKind::Error:
      break;
    case TrafficKind::Sent:
      Data(s, true, record.bytes, record.wallUs);
      break;
    case TrafficKind::Received:
      Data(s, false, record.bytes, record.wallUs);
      break;
    // Each FIN is acknowledged by the other side, and the final ACK counts the FIN's sequence
    // number.
    case TrafficKind::ClosedByConsole:
      Packet(s, true, kFin | kAck, {}, record.wallUs);
      Packet(s, false, kFin | kAck, {}, record.wallUs);
      Packet(s, true, kAck, {}, record.wallUs);
      s.closed = true;
      break;
    case TrafficKind::PeerClosed:
      Packet(s, false, kFin | kAck, {}, record.wallUs);
      Packet(s, true, kFin | kAck, {}, record.wallUs);
      Packet(s, false, kAck, {}, record.wallUs);
      s.closed = true;
      break;
    case TrafficKind::PeerReset:
      Packet(s, false, kRst | kAck, {}, record.wallUs);
      s.closed = true;
      break;
  }
}

std::optional<std::string> ExportCapture(const TrafficLog& log, std::span<const std::size_t> indexes,
                                         const std::string& path) {
  std::string error;
  // The symbolic link is followed for an export.
  std::unique_ptr<CaptureWriter> writer = CaptureWriter::Open(path, error, true);
  if (!writer) return error;
  auto write = [&](std::size_t index) {
    const TrafficRecord& record = log.at(index);
    writer->Write(record, log.connection(record.connection));
  };
  // An empty selection means the whole log, in order; otherwise the indexes are written in the
  // order given.
  if (indexes.empty()) {
    for (std::size_t i = 0; i < log.size(); ++i) write(i);
  } else {
    for (const std::size_t i : indexes) write(i);
  }
  // This is the only flush after the header, so a failure here cuts the file back to the header
  // alone.
  writer->Flush();
  if (!writer->ok()) return "the capture file could not be written completely: " + writer->failure();
  return std::nullopt;
}

std::unique_ptr<LiveCapture> LiveCapture::Start(TrafficLog& log, const std::string& path, std::string& error,
                                                FailureHandler onFailure) {
  std::unique_ptr<CaptureWriter> writer = CaptureWriter::Open(path, error);
  if (!writer) return nullptr;
  return std::unique_ptr<LiveCapture>(new LiveCapture(log, std::move(writer), std::move(onFailure)));
}

LiveCapture::LiveCapture(TrafficLog& log, std::unique_ptr<CaptureWriter> writer, FailureHandler onFailure)
    : log_(log), writer_(std::move(writer)), onFailure_(std::move(onFailure)) {
  // What the log holds already goes first.
  for (std::size_t i = 0; i < log_.size(); ++i) Append(log_.at(i));
  // Registered only after the existing records are written, so they come first.
  log_.AddListener(this);
}

// The log is a reference and is touched again here, so it must outlive the capture.
LiveCapture::~LiveCapture() { log_.RemoveListener(this); }

void LiveCapture::TrafficAppended(const TrafficRecord& record) { Append(record); }

// One record, flushed on its own, so that a failure loses this record only.
void LiveCapture::Append(const TrafficRecord& record) {
  // A null writer means an earlier record failed, and later records are silently dropped.
  if (!writer_) return;
  writer_->Write(record, log_.connection(record.connection));
  writer_->Flush();
  if (writer_->ok()) return;
  const std::string reason = writer_->failure();
  // The writer is dropped before the handler runs. By then the file is closed and cut back to the
  // last record flushed whole.
  writer_.reset();
  if (onFailure_) onFailure_(record.number, reason);
}

}  // namespace vorlane
