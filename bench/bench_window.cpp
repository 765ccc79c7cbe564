// Figures of the real window (offscreen) receiving and sending, each printed
// beside a reference measured in the same run:
//
//   click to label     cmdInFindTss clicked until lblInTrans_10 shows the
//                      index, against an omniORB stub calling IPS_FindTSs
//                      on the same simulator
//   large reply        a 256 KiB reply in 1460-byte reads through the
//                      dispatcher into a receive pane, against one read
//                      and against a bare QTcpSocket taking the same reads
//   flood              valid replies from a loopback server at 10 000/s and
//                      as fast as it can write, against the idle window:
//                      replies handled per second, worst lateness of a
//                      10 ms QTimer, GUI-thread CPU, RSS
//   click in a flood   time from a click to its request reaching the
//                      server while an unbounded flood is handled, against
//                      the same click into an idle window
//   HexDump            against a table-driven reference at 32 KiB
//
// Usage: bench_window [--smoke] [--only click|large|flood|paced|unbounded|bigflood|backlog|hexdump]
// (flood: the paced and unbounded floods and the clicks during one).
// --smoke runs every part briefly (the test command does, to keep it
// working); its figures mean little. --only runs one part (for a profiler).
// Nothing here asserts a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "process_memory.h"
#include "stall_meter.h"

#include <omniORB4/CORBA.h>

#include "device.hh"
#include "frmMain.h"
#include "messaging/bytes.h"
#include "operations/reply_dispatcher.h"
#include "operations/request_ids.h"
#include "sim_process.h"
#include "traffic_panes.h"

namespace {

using Clock = std::chrono::steady_clock;
using vorlane::ByteString;
using vorlane::ByteView;

bool smoke = false;
std::string only;  // one part, or every part when empty
bool Runs(const char* part) { return only.empty() || only == part; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void Heading(const char* text) { std::printf("\n== %s\n", text); }

void Figure(const char* name, double value, const char* unit, double reference, const char* target) {
  std::printf("  %-46s %12.3f %-8s reference %12.3f  ratio %7.2f   (%s)\n", name, value, unit, reference,
              reference > 0 ? value / reference : 0.0, target);
}

void Plain(const char* name, double value, const char* unit, const char* note = "") {
  std::printf("  %-46s %12.3f %-8s %s\n", name, value, unit, note);
}

// Runs the event loop until the predicate holds or the time is up; wakes on
// every event, so it notices the moment a reply is handled.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  QTimer guard;
  guard.start(5);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// A reply of `size` bytes under an id no operation sends ("Else").
ByteString UnknownReply(std::size_t size) {
  ByteString m = {'G', 'I', 'O', 'P', 1, 1, 1, 1};
  const auto body = static_cast<std::uint32_t>(size - 12);
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(body >> (8 * i)));
  m.resize(size, 0x78);
  for (int i = 12; i < 16; ++i) m[static_cast<std::size_t>(i)] = 0;   // no service contexts
  const std::uint8_t id[4] = {0x7F, 0, 0, 9};
  for (int i = 0; i < 4; ++i) m[static_cast<std::size_t>(16 + i)] = id[i];
  for (int i = 20; i < 24; ++i) m[static_cast<std::size_t>(i)] = 0;   // NO_EXCEPTION
  return m;
}

void RunEventLoopFor(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// A GIOP 1.1 reply to the input lookup as an ORB writes it (little-endian,
// no service context), carrying the transport index.
ByteString LookupReply(std::uint32_t index) {
  ByteString m = {'G', 'I', 'O', 'P', 1, 1, 1, 1, 20, 0, 0, 0, 0, 0, 0, 0};
  const vorlane::RequestId& id = vorlane::kInputFindTssId;
  const std::uint32_t idNumber = std::uint32_t{id[0]} << 24 | std::uint32_t{id[1]} << 16 | std::uint32_t{id[2]} << 8 | id[3];
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(idNumber >> (8 * i)));
  for (int i = 0; i < 8; ++i) m.push_back(0);  // status, first body word
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(index >> (8 * i)));
  return m;
}

// A device on 127.0.0.1 in threads of its own: floods the connection with
// lookup replies (paced or as fast as the socket takes them) and notes when
// each request from the window arrives.
class LoopbackDevice {
 public:
  LoopbackDevice() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      connection_ = accept(listener_, nullptr, nullptr);
      const int one = 1;
      setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      accepted_ = true;
      Read();
    });
  }
  ~LoopbackDevice() {
    StopFlood();
    stop_ = true;
    if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (acceptor_.joinable()) acceptor_.join();
    if (connection_ >= 0) close(connection_);
  }

  unsigned port() const { return port_; }
  bool accepted() const { return accepted_; }

  // perSecond 0: as fast as the socket takes them; at most `limit` replies.
  // replyBytes: 0 for lookup replies, else replies of that size under an
  // id no operation sends.
  void StartFlood(double perSecond, std::uint64_t limit = UINT64_MAX, std::size_t replyBytes = 0) {
    StopFlood();
    replyBytes_ = replyBytes;
    flooding_ = true;
    writer_ = std::thread([this, perSecond, limit] { Flood(perSecond, limit); });
  }
  void StopFlood() {
    flooding_ = false;
    if (writer_.joinable()) writer_.join();
  }
  std::uint64_t sent() const { return sent_; }

  // Sends the bytes in pieces, each only once the window has taken all
  // before it (`taken` counts what it took), so every piece is one read.
  void SendInPieces(ByteString bytes, std::size_t piece, const std::atomic<std::size_t>& taken) {
    StopFlood();
    flooding_ = true;
    writer_ = std::thread([this, bytes = std::move(bytes), piece, &taken] {
      for (std::size_t at = 0; at < bytes.size() && flooding_; at += piece) {
        while (taken < at && flooding_) std::this_thread::sleep_for(std::chrono::microseconds(20));
        if (!WriteAll(ByteView(bytes).subspan(at, std::min(piece, bytes.size() - at)))) return;
      }
    });
  }

  // Arrival times of the requests received so far.
  std::vector<Clock::time_point> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Flood(double perSecond, std::uint64_t limit) {
    const auto start = Clock::now();
    ByteString batch;
    std::uint64_t index = sent_;
    const std::uint64_t last = limit == UINT64_MAX ? UINT64_MAX : sent_ + limit;
    while (flooding_ && sent_ < last) {
      if (perSecond > 0) {
        // Each reply in a write of its own, on a 1 ms grid.
        const auto due = static_cast<std::uint64_t>(Seconds(Clock::now() - start) * perSecond);
        while (flooding_ && sent_ < due) {
          const ByteString reply = LookupReply(static_cast<std::uint32_t>(++index));
          if (!WriteAll(reply)) return;
          ++sent_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        batch.clear();
        const std::uint64_t count = std::min<std::uint64_t>(replyBytes_ > 0 ? 4 : 2048, last - sent_);
        for (std::uint64_t i = 0; i < count; ++i) {
          const ByteString reply =
              replyBytes_ > 0 ? UnknownReply(replyBytes_) : LookupReply(static_cast<std::uint32_t>(++index));
          batch.insert(batch.end(), reply.begin(), reply.end());
        }
        if (!WriteAll(batch)) return;
        sent_ += count;
      }
    }
  }

  bool WriteAll(ByteView bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      pollfd p{connection_, POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) {
        if (!flooding_) return false;
        continue;
      }
      const ssize_t n = send(connection_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) return false;
      if (n > 0) at += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Cuts what the window sends into GIOP messages (big-endian size field).
  void Read() {
    std::vector<std::uint8_t> pending;
    std::uint8_t buffer[65536];
    while (!stop_) {
      const ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      const auto now = Clock::now();
      pending.insert(pending.end(), buffer, buffer + n);
      while (pending.size() >= 12) {
        const std::size_t size = std::size_t{pending[8]} << 24 | std::size_t{pending[9]} << 16 |
                                 std::size_t{pending[10]} << 8 | pending[11];
        if (pending.size() < 12 + size) break;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(12 + size));
        std::lock_guard lock(mutex_);
        requests_.push_back(now);
      }
    }
  }

  int listener_ = -1;
  int connection_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> flooding_{false};
  std::size_t replyBytes_ = 0;
  std::atomic<std::uint64_t> sent_{0};
  std::thread acceptor_;
  std::thread writer_;
  std::mutex mutex_;
  std::vector<Clock::time_point> requests_;
};

// The real window, shown offscreen, every report counted instead of shown.
struct Window {
  QTemporaryDir dir;
  std::unique_ptr<vorlane::frmMain> window;
  int reports = 0;

  Window() {
    window = std::make_unique<vorlane::frmMain>(dir.filePath(QStringLiteral("Vorlane.INI")));
    window->setErrorReporter([this](const QString&, const QString&) { ++reports; });
    window->show();
  }
  template <typename W>
  W* find(const char* name) const {
    return window->findChild<W*>(QLatin1String(name));
  }
  bool Connect(unsigned port) {
    find<QLineEdit>("txtIP")->setText(QStringLiteral("127.0.0.1"));
    find<QLineEdit>("txtPort")->setText(QString::number(port));
    window->timeStat_Timer();
    QTest::mouseClick(find<QPushButton>("cmdConnect"), Qt::LeftButton);
    return WaitUntil([&] { return window->ws().state() == vorlane::DeviceSocket::Connected; });
  }
};

// --- click to label ---------------------------------------------------------

void ClickToLabel() {
  Heading("click to label: cmdInFindTss until lblInTrans_10 shows the index, against an omniORB stub");
  vorlane::sim::test::SimProcess sim;
  if (!sim.port()) {
    std::printf("  the simulator did not start: %s\n", sim.log().c_str());
    return;
  }
  int argc = 0;
  const char* options[][2] = {{"scanGranularity", "0"}, {nullptr, nullptr}};
  CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
  {
    CORBA::Object_var object = orb->string_to_object(sim.corbaloc("DUV/DeviceControl:1.0").c_str());
    DUV::DeviceControl_var device = DUV::DeviceControl::_unchecked_narrow(object);
    DUV::StreamAddressList streams;
    streams.length(1);
    streams[0].direction = 1;
    streams[0].reserved = 0;
    streams[0].board = 1;
    streams[0].portIndex = 0;
    streams[0].ip = CORBA::string_dup("127.000.000.001");
    streams[0].udpPort = 1000;

    Window w;
    if (!w.Connect(*sim.port())) {
      std::printf("  the window did not connect\n");
      return;
    }
    // The simulator answers only connections that have logged on.
    device->LogOn(0, "quern", "quern", 256);
    QTest::mouseClick(w.find<QPushButton>("cmdLogOnOff_0"), Qt::LeftButton);
    if (!WaitUntil([&] { return w.find<QLabel>("lblRXCommand")->text() == QLatin1String("LogOn"); }) || w.reports) {
      std::printf("  the window's logon failed\n");
      return;
    }
    QLabel* label = w.find<QLabel>("lblInTrans_10");
    QPushButton* button = w.find<QPushButton>("cmdInFindTss");
    const QString expected = QString::number(device->IPS_FindTSs(1, streams));

    const int rounds = smoke ? 5 : 300;
    std::vector<double> window;
    std::vector<double> stub;
    for (int i = 0; i < rounds + 10; ++i) {
      const auto t0 = Clock::now();
      QTest::mouseClick(button, Qt::LeftButton);
      if (!WaitUntil([&] { return label->text() == expected; })) {
        std::printf("  no answer in the window\n");
        return;
      }
      const auto t1 = Clock::now();
      device->IPS_FindTSs(1, streams);
      const auto t2 = Clock::now();
      if (i >= 10) {  // the first rounds warm caches and lay the panes out
        window.push_back(Seconds(t1 - t0) * 1e6);
        stub.push_back(Seconds(t2 - t1) * 1e6);
      }
      QCoreApplication::processEvents();  // let the window settle as an operator's pause would
    }
    Figure("median, window vs stub", Median(window), "us", Median(stub), "target ratio <= 10");
    Figure("90th percentile, window vs stub", Percentile(window, 0.9), "us", Percentile(stub, 0.9), "");
    std::printf("  reports during the run: %d\n", w.reports);
  }
  orb->destroy();
}

// --- a large reply in many reads --------------------------------------------

ByteString ReplyAtTheCap() {
  ByteString m = {'G', 'I', 'O', 'P', 1, 1, 0, 1};
  const std::uint32_t size = vorlane::kMaxGiopMessageSize;
  for (int i = 3; i >= 0; --i) m.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  const ByteString head = {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0};  // no contexts, id 9 ("Else"), status 0
  m.insert(m.end(), head.begin(), head.end());
  for (std::size_t i = m.size(); i < vorlane::kGiopHeaderSize + size; ++i) m.push_back(static_cast<std::uint8_t>(i * 13));
  return m;
}

// What the window does per read, without the socket: the dispatcher, the
// pane taking the pass's last write, and a pass of the event loop to paint.
double ReceiveInReads(const ByteString& reply, std::size_t readSize, QPlainTextEdit& pane) {
  vorlane::DumpPane dump(pane);
  vorlane::DumpWrite write;
  bool written = false;
  vorlane::ReplyDispatcher dispatcher(vorlane::ReplySink{
      .setCaption = {},
      .runBranch = {},
      .noAnswer = {},
      .showPane =
          [&](ByteView bytes) {
            write.Assign(bytes);
            written = true;
          },
      .report = {},
      .setRequestId = {},
  });
  pane.clear();
  QCoreApplication::processEvents();
  const auto start = Clock::now();
  for (std::size_t at = 0; at < reply.size(); at += readSize) {
    dispatcher.Append(ByteView(reply).subspan(at, std::min(readSize, reply.size() - at)));
    dispatcher.Handle();
    if (std::exchange(written, false)) dump.Show(write);
    QCoreApplication::processEvents();
  }
  return Seconds(Clock::now() - start) * 1e3;
}

// The real window takes the reply from a loopback device that sends the
// next piece only when the window has taken the one before. GUI-thread CPU
// time, so the waits between pieces do not count.
double WindowReceives(Window& w, LoopbackDevice& device, const ByteString& reply, std::size_t piece, int& reads) {
  std::atomic<std::size_t> taken{0};
  const std::uint64_t before = w.window->dispatcher().MessagesHandled();
  reads = 0;
  QMetaObject::Connection counting =
      QObject::connect(&w.window->ws(), &vorlane::DeviceSocket::dataArrival, [&reads] { ++reads; });
  const double cpu = ThreadCpuSeconds();
  device.SendInPieces(reply, piece, taken);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (w.window->dispatcher().MessagesHandled() == before && Clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    taken = w.window->dispatcher().MessagesHandled() > before ? reply.size() : w.window->dispatcher().Buffered();
  }
  QCoreApplication::processEvents();  // the pass's paint
  const double spent = (ThreadCpuSeconds() - cpu) * 1e3;
  QObject::disconnect(counting);
  device.StopFlood();
  return spent;
}

// The floor under the window: a bare QTcpSocket on the GUI thread taking
// the same pieces from the same kind of device, each read emptied with
// readAll() and nothing else done with it.
double BareSocketReceives(QTcpSocket& socket, LoopbackDevice& device, const ByteString& reply, std::size_t piece,
                          int& reads) {
  std::atomic<std::size_t> taken{0};
  std::size_t received = 0;
  reads = 0;
  QMetaObject::Connection reading = QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
    ++reads;
    received += static_cast<std::size_t>(socket.readAll().size());
  });
  const double cpu = ThreadCpuSeconds();
  device.SendInPieces(reply, piece, taken);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (received < reply.size() && Clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    taken = received;
  }
  const double spent = (ThreadCpuSeconds() - cpu) * 1e3;
  QObject::disconnect(reading);
  device.StopFlood();
  return spent;
}

void LargeReply() {
  Heading("a 256 KiB reply: 1460-byte reads against one read");
  const ByteString reply = ReplyAtTheCap();
  const int rounds = smoke ? 1 : 7;
  {
    LoopbackDevice device;
    Window w;
    if (!w.Connect(device.port()) || !WaitUntil([&] { return device.accepted(); })) {
      std::printf("  the window did not connect to the loopback device\n");
      return;
    }
    LoopbackDevice floorDevice;
    QTcpSocket bare;
    bare.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(floorDevice.port()));
    if (!WaitUntil([&] { return bare.state() == QAbstractSocket::ConnectedState && floorDevice.accepted(); })) {
      std::printf("  a bare QTcpSocket did not connect to the loopback device\n");
      return;
    }
    std::vector<double> pieces;
    std::vector<double> whole;
    std::vector<double> floor;
    int piecesReads = 0;
    int wholeReads = 0;
    int floorReads = 0;
    for (int i = 0; i < rounds + 1; ++i) {
      const double p = WindowReceives(w, device, reply, 1460, piecesReads);
      const double o = WindowReceives(w, device, reply, reply.size(), wholeReads);
      const double f = BareSocketReceives(bare, floorDevice, reply, 1460, floorReads);
      if (i == 0) continue;  // warm-up
      pieces.push_back(p);
      whole.push_back(o);
      floor.push_back(f);
    }
    Figure("real window, GUI-thread CPU, median", Median(pieces), "ms", Median(whole), "target ratio <= 2");
    std::printf("  reads: %d of 1460 bytes; the reference came in %d read(s)\n", piecesReads, wholeReads);
    Figure("real window against a bare QTcpSocket, median", Median(pieces), "ms", Median(floor),
           "target ratio <= 1.2");
    std::printf("  the bare socket's reads: %d\n", floorReads);
  }
  // The same without the socket and the window's pass logic: dispatcher,
  // a receive pane taking each read's last write, a paint per read.
  QPlainTextEdit pane;
  pane.resize(230, 100);
  pane.show();
  std::vector<double> pieces;
  std::vector<double> whole;
  for (int i = 0; i < rounds * 2; ++i) {
    pieces.push_back(ReceiveInReads(reply, 1460, pane));
    whole.push_back(ReceiveInReads(reply, reply.size(), pane));
  }
  Figure("dispatcher and pane alone, wall time, median", Median(pieces), "ms", Median(whole), "");
}

// --- floods -----------------------------------------------------------------

struct FloodFigures {
  double handledPerSecond = 0;
  double worstStallMs = 0;
  double cpuShare = 0;  // of one core, GUI thread
  double cpuPerReplyUs = 0;
  long rssStartKiB = 0;
  long rssEndKiB = 0;
};

FloodFigures Measure(Window& w, double seconds) {
  FloodFigures f;
  const std::uint64_t handled0 = w.window->dispatcher().MessagesHandled();
  const double cpu0 = ThreadCpuSeconds();
  f.rssStartKiB = StatusKiB("VmRSS:");
  StallMeter stalls;
  const auto start = Clock::now();
  RunEventLoopFor(seconds);
  const double elapsed = Seconds(Clock::now() - start);
  const std::uint64_t handled = w.window->dispatcher().MessagesHandled() - handled0;
  const double cpu = ThreadCpuSeconds() - cpu0;
  f.handledPerSecond = static_cast<double>(handled) / elapsed;
  f.worstStallMs = stalls.WorstMs();
  f.cpuShare = cpu / elapsed;
  f.cpuPerReplyUs = handled ? cpu / static_cast<double>(handled) * 1e6 : 0;
  f.rssEndKiB = StatusKiB("VmRSS:");
  return f;
}

// Replies per second the dispatcher alone handles, no window.
double BareDispatcherRate() {
  std::uint64_t work = 0;
  vorlane::ReplyDispatcher dispatcher(vorlane::ReplySink{
      .setCaption = [&](std::string_view c) { work += c.size(); },
      .runBranch = [&](vorlane::OperationId, const vorlane::BodyReader& body) { work += body.LastULong(); },
      .noAnswer = {},
      .showPane = [&](ByteView bytes) { work += bytes.size(); },
      .report = {},
      .setRequestId = {},
  });
  ByteString batch;
  for (std::uint32_t i = 0; i < 2048; ++i) {
    const ByteString reply = LookupReply(i);
    batch.insert(batch.end(), reply.begin(), reply.end());
  }
  const auto start = Clock::now();
  std::uint64_t replies = 0;
  while (Clock::now() - start < std::chrono::milliseconds(smoke ? 50 : 500)) {
    dispatcher.Feed(batch);
    replies += 2048;
  }
  if (work == 0) std::printf(" ");
  return static_cast<double>(replies) / Seconds(Clock::now() - start);
}

void Floods() {
  const double seconds = smoke ? 0.3 : 5.0;
  LoopbackDevice device;
  Window w;
  if (!w.Connect(device.port()) || !WaitUntil([&] { return device.accepted(); })) {
    std::printf("  the window did not connect to the loopback device\n");
    return;
  }
  const FloodFigures idle = Measure(w, seconds);

  if (Runs("flood") || Runs("paced")) {
  Heading("flood of 10 000 replies/s into the real window, against the idle window");
  device.StartFlood(10000);
  const FloodFigures paced = Measure(w, seconds);
  device.StopFlood();
  WaitUntil([&] { return w.window->dispatcher().MessagesHandled() >= device.sent(); }, 5000);
  Plain("replies handled per second", paced.handledPerSecond, "/s");
  Figure("GUI thread, share of one core", paced.cpuShare, "core", idle.cpuShare, "target <= 0.2 core");
  Plain("GUI thread CPU per reply", paced.cpuPerReplyUs, "us");
  Figure("worst lateness of a 10 ms timer", paced.worstStallMs, "ms", idle.worstStallMs, "target < 30 ms");
  Figure("RSS at the end", static_cast<double>(paced.rssEndKiB) / 1024, "MiB",
         static_cast<double>(paced.rssStartKiB) / 1024, "reference: RSS at the start; target flat");
  }
  if (Runs("bigflood")) {
    Heading("20 s of 256 KiB replies into the real window (its history capped in bytes), against the idle window");
    device.StartFlood(0, UINT64_MAX, 256 * 1024);
    const FloodFigures big = Measure(w, smoke ? 0.3 : 20.0);
    device.StopFlood();
    Plain("replies handled per second", big.handledPerSecond, "/s");
    Figure("RSS at the end", static_cast<double>(big.rssEndKiB) / 1024, "MiB",
           static_cast<double>(idle.rssEndKiB) / 1024, "reference: the idle window; target a few hundred MiB at most");
    Plain("RSS peak of the process", static_cast<double>(StatusKiB("VmHWM:")) / 1024, "MiB");
    Plain("history kept", static_cast<double>(w.window->inspector().log().bytes()) / (1024 * 1024), "MiB");
  }
  if (!Runs("flood") && !Runs("unbounded")) return;

  Heading("unbounded flood into the real window, against the dispatcher alone and the idle window");
  device.StartFlood(0);
  const FloodFigures flood = Measure(w, seconds);
  Figure("replies handled per second, window vs dispatcher", flood.handledPerSecond, "/s", BareDispatcherRate(),
         "target >= 100 000/s");
  Figure("GUI thread, share of one core", flood.cpuShare, "core", idle.cpuShare, "");
  Plain("GUI thread CPU per reply", flood.cpuPerReplyUs, "us");
  Figure("worst lateness of a 10 ms timer", flood.worstStallMs, "ms", idle.worstStallMs, "target < 100 ms");
  Figure("RSS at the end", static_cast<double>(flood.rssEndKiB) / 1024, "MiB",
         static_cast<double>(flood.rssStartKiB) / 1024, "reference: RSS at the start");
  Plain("RSS peak of the process", static_cast<double>(StatusKiB("VmHWM:")) / 1024, "MiB");

  // A click while the flood goes on: from the moment the event loop has it
  // to the moment its request reaches the device.
  Heading("a click during the unbounded flood until its request reaches the device, against an idle window");
  auto clicks = [&](int count) {
    std::vector<double> latencies;
    QPushButton* button = w.find<QPushButton>("cmdInFindTss");
    for (int i = 0; i < count; ++i) {
      const std::size_t before = device.requests().size();
      const auto posted = Clock::now();
      QMetaObject::invokeMethod(button, [button] { QTest::mouseClick(button, Qt::LeftButton); }, Qt::QueuedConnection);
      if (!WaitUntil([&] { return device.requests().size() > before; }, 5000)) break;
      latencies.push_back(Seconds(device.requests()[before] - posted) * 1e3);
      RunEventLoopFor(0.02);
    }
    return latencies;
  };
  const int count = smoke ? 3 : 40;
  const std::vector<double> during = clicks(count);
  device.StopFlood();
  WaitUntil([&] { return w.window->dispatcher().MessagesHandled() >= device.sent(); }, 10000);
  RunEventLoopFor(0.1);
  const std::vector<double> quiet = clicks(count);
  Figure("median", Median(during), "ms", Median(quiet), "");
  Figure("worst", during.empty() ? 0 : *std::max_element(during.begin(), during.end()), "ms",
         quiet.empty() ? 0 : *std::max_element(quiet.begin(), quiet.end()), "target <= 100 ms");
  std::printf("  reports during the floods: %d\n", w.reports);
}

// --- a backlog after a box --------------------------------------------------

// While a box is open nothing is handled; the device sends a backlog of
// replies meanwhile (the console reads up to its bounds, then TCP makes the
// device wait). Once the box closes the backlog is handled in passes: the
// figure is the longest stall of a 10 ms timer until the last reply is in.
void BacklogAfterBox() {
  const std::uint64_t backlog = smoke ? 4096 : 100000;
  Heading("a backlog of replies handled after a box closes, against the idle window");
  LoopbackDevice device;
  Window w;
  if (!w.Connect(device.port()) || !WaitUntil([&] { return device.accepted(); })) {
    std::printf("  the window did not connect to the loopback device\n");
    return;
  }
  const FloodFigures idle = Measure(w, smoke ? 0.2 : 1.0);
  const std::uint64_t handled0 = w.window->dispatcher().MessagesHandled();

  qint64 bufferedUnderBox = 0;
  w.window->setErrorReporter([&](const QString&, const QString&) {
    if (++w.reports > 1) return;
    // The box's own event loop turns while the device sends.
    device.StartFlood(0, backlog);
    auto lastChange = Clock::now();
    std::uint64_t lastSent = 0;
    while (device.sent() < backlog && Clock::now() - lastChange < std::chrono::milliseconds(300)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (device.sent() != lastSent) {
        lastSent = device.sent();
        lastChange = Clock::now();
      }
    }
    bufferedUnderBox = w.window->ws().bytesAvailable();
  });
  emit w.window->ws().errorEvent(1, QStringLiteral("Holds the box"));

  StallMeter stalls;
  const auto closed = Clock::now();
  const bool done =
      WaitUntil([&] { return w.window->dispatcher().MessagesHandled() - handled0 >= backlog; }, 60000);
  const double seconds = Seconds(Clock::now() - closed);
  const double worst = stalls.WorstMs();
  device.StopFlood();
  Plain("replies in the backlog", static_cast<double>(backlog), "", done ? "" : "(not all handled within 60 s)");
  Plain("bytes the socket held when the box closed", static_cast<double>(bufferedUnderBox), "B");
  Plain("time to handle the backlog", seconds * 1e3, "ms");
  Figure("worst lateness of a 10 ms timer", worst, "ms", idle.worstStallMs, "target < 100 ms");
}

// --- HexDump ----------------------------------------------------------------

// The reference: one table of "XY " cells and one of printable characters,
// a line assembled in a local buffer and appended whole.
std::string ReferenceDump(ByteView bytes) {
  static const auto tables = [] {
    struct Tables {
      char hex[256][3];
      char shown[256];
    } t{};
    const char* digits = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      t.hex[b][0] = ' ';
      t.hex[b][1] = digits[b >> 4];
      t.hex[b][2] = digits[b & 15];
      t.shown[b] = b >= 32 && b <= 126 ? static_cast<char>(b) : '.';
    }
    return t;
  }();
  std::string out;
  out.reserve((bytes.size() / 16 + 1) * 82);
  std::size_t at = 0;
  do {
    char line[82];
    std::memset(line, ' ', 80);
    line[80] = '\r';
    line[81] = '\n';
    const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(line + 3 * i, tables.hex[bytes[at + i]], 3);
      line[59 + i] = tables.shown[bytes[at + i]];
    }
    out.append(line, 82);
    at += 16;
  } while (at <= bytes.size());
  return out;
}

void HexDumps() {
  Heading("HexDump against a table-driven reference");
  for (const std::size_t size : {std::size_t{64}, std::size_t{1024}, std::size_t{32 * 1024}}) {
    ByteString bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    if (vorlane::HexDump(bytes) != ReferenceDump(bytes)) std::printf("  the two dumps differ at %zu bytes!\n", size);
    const int calls = static_cast<int>((smoke ? 2'000'000 : 40'000'000) / (size + 64));
    std::vector<double> ours;
    std::vector<double> reference;
    std::size_t sink = 0;
    for (int round = 0; round < (smoke ? 1 : 7); ++round) {
      auto start = Clock::now();
      for (int i = 0; i < calls; ++i) sink += vorlane::HexDump(bytes).size();
      ours.push_back(Seconds(Clock::now() - start) / calls * 1e6);
      start = Clock::now();
      for (int i = 0; i < calls; ++i) sink += ReferenceDump(bytes).size();
      reference.push_back(Seconds(Clock::now() - start) / calls * 1e6);
    }
    const std::string name = "median per call, " + std::to_string(size) + " bytes";
    Figure(name.c_str(), Median(ours), "us", Median(reference), size == 32 * 1024 ? "target ratio <= 1.5" : "");
    if (sink == 0) std::printf(" ");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_window [--smoke] [--only click|large|flood|paced|unbounded|bigflood|backlog|hexdump]\n");
      return 2;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::printf("bench_window%s: figures, each with its reference from the same run\n", smoke ? " --smoke" : "");
  if (Runs("click")) {
    try {
      ClickToLabel();
    } catch (const CORBA::Exception& e) {
      std::printf("  the stub call failed: %s\n", e._name());
    }
  }
  if (Runs("large")) LargeReply();
  if (Runs("flood") || Runs("paced") || Runs("unbounded") || Runs("bigflood")) Floods();
  if (Runs("backlog")) BacklogAfterBox();
  if (Runs("hexdump")) HexDumps();
  return 0;
}
