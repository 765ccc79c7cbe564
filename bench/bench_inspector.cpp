// The traffic inspector under a flood: 100 000 messages (requests and the
// device's replies, alternating, in reads of 10 replies) through the
// traffic log and the inspector's list, against the reply dispatcher alone
// on the same replies. Compare the per-message times within one run:
//   bench_inspector --benchmark_min_time=2
// First it prints figures measured side by side: the process's peak memory
// under a flood of the largest replies against the idle process, what one
// logged message costs against its own bytes, and the longest stall of the
// window while a 190 000-row session is exported against the time the
// export takes written at once (what froze the window before). Only the
// figures: --figures-only; none: --no-figures.
// Offscreen unless QT_QPA_PLATFORM says otherwise. Each iteration builds a
// new log, so between iterations glibc may hand the freed memory back and
// the next one pays the page faults of fresh memory again (expensive in a
// VM); with the heap kept, the figures are those of a log that grows:
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=4000000000:glibc.malloc.mmap_threshold=4000000000 bench_inspector
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include "process_memory.h"
#include "stall_meter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "operations/reply_dispatcher.h"
#include "traffic/traffic_log.h"
#include "operations/port_mode.h"
#include "operations/session.h"
#include "test_reply_messages.h"
#include "traffic_export.h"
#include "traffic_inspector.h"
#include "traffic_model.h"
#include "traffic_report.h"

namespace {

using vorlane::ByteString;
using vorlane::ByteView;

constexpr std::size_t kMessages = 100000;
constexpr std::size_t kRepliesPerRead = 10;

struct Flood {
  std::vector<ByteString> requests;  // one per reply, sent before the read that answers it
  std::vector<ByteString> reads;     // kRepliesPerRead replies each
};

const Flood& TheFlood() {
  static const Flood flood = [] {
    Flood f;
    const ByteString request = std::get<vorlane::Request>(vorlane::GbePortModePress(u"1")).shown;
    reply_test::Cdr body(true);
    body.ULong(2);
    reply_test::Reply r;
    r.id = vorlane::kGbePortModeId;
    r.body = body.bytes();
    r.header.littleEndian = true;
    const ByteString reply = reply_test::MakeReply(r);
    for (std::size_t i = 0; i < kMessages / 2; i += kRepliesPerRead) {
      ByteString read;
      for (std::size_t k = 0; k < kRepliesPerRead; ++k) read.insert(read.end(), reply.begin(), reply.end());
      f.reads.push_back(std::move(read));
    }
    f.requests.assign(kMessages / 2, request);
    return f;
  }();
  return flood;
}

// The time per message, beside the time per iteration.
void PerMessage(benchmark::State& state, std::size_t messages) {
  state.counters["per_message"] = benchmark::Counter(
      static_cast<double>(messages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Reference: the window's reply path without its widgets, on the replies
// alone (half the flood's messages).
void BM_DispatcherAlone(benchmark::State& state) {
  const Flood& flood = TheFlood();
  for (auto _ : state) {
    vorlane::Session session;
    std::size_t work = 0;
    vorlane::ReplyDispatcher dispatcher(vorlane::ReplySink{
        .setCaption = [&work](std::string_view c) { work += c.size(); },
        .runBranch = [&](vorlane::OperationId b, const vorlane::BodyReader& body) { session.ApplyReply(b, body); },
        .noAnswer = {},
        .showPane = [&work](ByteView bytes) { work += bytes.size(); },
        .report = {},
        .setRequestId = {},
    });
    for (const ByteString& read : flood.reads) dispatcher.Feed(read);
    benchmark::DoNotOptimize(work);
  }
  PerMessage(state, kMessages / 2);
}

// The log alone: records, pairing, summaries (header, request id, status).
void BM_TrafficLog(benchmark::State& state) {
  const Flood& flood = TheFlood();
  for (auto _ : state) {
    auto log = std::make_unique<vorlane::TrafficLog>();
    log->Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
    std::size_t sent = 0;
    for (const ByteString& read : flood.reads) {
      for (std::size_t k = 0; k < kRepliesPerRead; ++k) log->Sent(flood.requests[sent++]);
      log->Received(read);
    }
    benchmark::DoNotOptimize(log->size());
    state.PauseTiming();
    log.reset();
    state.ResumeTiming();
  }
  PerMessage(state, kMessages);
}

// The log and the inspector's list on screen, following the newest row:
// the event loop turns after every read, as it does between socket reads.
void BM_TrafficLogAndList(benchmark::State& state) {
  const Flood& flood = TheFlood();
  for (auto _ : state) {
    state.PauseTiming();
    auto log = std::make_unique<vorlane::TrafficLog>();
    auto inspector = std::make_unique<vorlane::TrafficInspector>(*log);
    inspector->show();
    QCoreApplication::processEvents();
    state.ResumeTiming();

    log->Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
    std::size_t sent = 0;
    for (const ByteString& read : flood.reads) {
      for (std::size_t k = 0; k < kRepliesPerRead; ++k) log->Sent(flood.requests[sent++]);
      log->Received(read);
      QCoreApplication::processEvents();
    }
    benchmark::DoNotOptimize(inspector->model().rowCount());

    state.PauseTiming();
    inspector.reset();
    log.reset();
    state.ResumeTiming();
  }
  PerMessage(state, kMessages);
}


// ---- figures side by side

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The peak (VmHWM) starts again from the current size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void Figure(const char* name, double value, const char* unit, double reference, const char* referenceName) {
  std::printf("  %-44s %12.1f %-5s  %-34s %12.1f  ratio %8.3f\n", name, value, unit, referenceName, reference,
              reference > 0 ? value / reference : 0.0);
}

ByteString LargestReply() {
  reply_test::Reply r;
  r.id = vorlane::RequestId{0x7F, 0, 0, 1};  // no operation has it
  r.body = ByteString(vorlane::kMaxGiopMessageSize - 12, 0x5A);
  return reply_test::MakeReply(r);
}

void MemoryFigures() {
  // The small messages first, while the heap has nothing freed to reuse.
  {
    const ByteString small = reply_test::SimpleReply(vorlane::kLogOffId);
    constexpr std::size_t kSmall = 150000;
    const long before = StatusKiB("VmRSS:");
    auto log = std::make_unique<vorlane::TrafficLog>();
    log->Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
    for (std::size_t i = 0; i < kSmall; ++i) log->Received(small);
    const long after = StatusKiB("VmRSS:");
    std::printf("One logged message of %zu bytes (%zu of them):\n", small.size(), kSmall);
    Figure("bytes per message, the log's accounting",
           static_cast<double>(log->MemoryUsed()) / static_cast<double>(log->size()), "B",
           static_cast<double>(small.size() + 48), "its bytes + 48");
    Figure("bytes per message, resident memory", static_cast<double>(after - before) * 1024.0 / kSmall, "B",
           static_cast<double>(small.size() + 48), "its bytes + 48");
  }
  std::printf("Memory (KiB of resident memory; the log's default caps: %zu records, %zu MiB):\n",
              vorlane::TrafficLog::kDefaultCap, vorlane::TrafficLog::kDefaultByteCap >> 20);
  {
    auto log = std::make_unique<vorlane::TrafficLog>();
    auto inspector = std::make_unique<vorlane::TrafficInspector>(*log);
    inspector->show();
    QCoreApplication::processEvents();
    const long idle = StatusKiB("VmRSS:");
    ResetPeak();
    const ByteString reply = LargestReply();
    constexpr int kReplies = 2000;  // 500 MiB, what 20 s of a fast flood brings
    log->Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
    for (int i = 0; i < kReplies; ++i) {
      log->Received(reply);
      if (i % 8 == 0) QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const long peak = StatusKiB("VmHWM:");
    Figure("peak under 2000 replies of 256 KiB", static_cast<double>(peak), "KiB", static_cast<double>(idle),
           "the idle process");
    Figure("  growth over idle", static_cast<double>(peak - idle), "KiB",
           static_cast<double>(kReplies) * static_cast<double>(reply.size()) / 1024.0, "the bytes received");
    Figure("  the log's own memory", static_cast<double>(log->MemoryUsed()) / 1024.0, "KiB",
           static_cast<double>(log->byteCap()) / 1024.0, "its byte cap");
  }
}

// The longest stall while the export runs on the event loop, against the
// time the same export takes written at once on the GUI thread.
void ExportFigures() {
  constexpr int kPairs = 95000;
  QTemporaryDir dir;
  vorlane::TrafficLog log;
  const Flood& flood = TheFlood();
  log.Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
  const ByteString reply(flood.reads[0].begin(), flood.reads[0].begin() + flood.reads[0].size() / kRepliesPerRead);
  for (int i = 0; i < kPairs; ++i) {
    log.Sent(flood.requests[0]);
    log.Received(reply);
  }
  vorlane::TrafficInspector inspector(log);
  inspector.show();
  QCoreApplication::processEvents();
  std::printf("Export of %zu rows (ms):\n", log.size());
  for (const bool capture : {false, true}) {
    const auto kind = capture ? vorlane::TrafficExport::Kind::Capture : vorlane::TrafficExport::Kind::Report;
    const QString path = dir.filePath(capture ? QStringLiteral("a.pcap") : QStringLiteral("a.txt"));
    // Reference: the whole export at once, as the buttons did it.
    const long rssBefore = StatusKiB("VmRSS:");
    ResetPeak();
    auto start = Clock::now();
    if (capture) {
      (void)inspector.ExportCapture(path, false);
    } else {
      // The text built whole, then written: the old way.
      std::ofstream(path.toStdString(), std::ios::binary) << vorlane::TrafficReport(log, {});
    }
    const double atOnceMs = Ms(Clock::now() - start);
    const long atOncePeak = StatusKiB("VmHWM:") - rssBefore;
    // The same streamed export, without giving the event loop a turn.
    start = Clock::now();
    (void)(capture ? inspector.ExportCapture(path, false) : inspector.ExportReport(path, false));
    const double streamedMs = Ms(Clock::now() - start);

    ResetPeak();
    StallMeter stalls;
    start = Clock::now();
    vorlane::TrafficExport* job = inspector.StartExport(kind, path, false);
    QEventLoop loop;
    QObject::connect(job, &vorlane::TrafficExport::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // a bound, not a measure
    loop.exec();
    const double backgroundMs = Ms(Clock::now() - start);
    const long backgroundPeak = StatusKiB("VmHWM:") - rssBefore;
    const char* what = capture ? "capture" : "report";
    std::printf(" %s:\n", what);
    Figure("longest stall, on the event loop", stalls.WorstMs(), "ms", atOnceMs, "the export at once (a stall)");
    Figure("whole export, on the event loop", backgroundMs, "ms", streamedMs, "streamed at once");
    Figure("peak memory growth, on the event loop", static_cast<double>(backgroundPeak), "KiB",
           static_cast<double>(atOncePeak), "at once");
  }
}

}  // namespace

BENCHMARK(BM_DispatcherAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrafficLog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrafficLogAndList)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bool figures = true;
  bool figuresOnly = false;
  for (int i = 1; i < argc; ++i) {
    const bool no = std::strcmp(argv[i], "--no-figures") == 0;
    const bool onlyThem = std::strcmp(argv[i], "--figures-only") == 0;
    if (!no && !onlyThem) continue;
    figures = !no;
    figuresOnly = onlyThem;
    std::copy(argv + i + 1, argv + argc, argv + i);
    --argc;
    --i;
  }
  if (figures) {
    MemoryFigures();
    ExportFigures();
    if (figuresOnly) return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("Each iteration: %zu messages (the dispatcher: the %zu replies among them).\n", kMessages,
              kMessages / 2);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
