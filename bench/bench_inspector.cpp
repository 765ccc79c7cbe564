// The traffic inspector under a flood: 100 000 messages (requests and the
// device's replies, alternating, in reads of 10 replies) through the
// traffic log and the inspector's list, against the reply dispatcher alone
// on the same replies. Compare the per-message times within one run:
//   bench_inspector --benchmark_min_time=2
// Offscreen unless QT_QPA_PLATFORM says otherwise. Each iteration builds a
// new log, so between iterations glibc may hand the freed memory back and
// the next one pays the page faults of fresh memory again (expensive in a
// VM); with the heap kept, the figures are those of a log that grows:
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=4000000000:glibc.malloc.mmap_threshold=4000000000 bench_inspector
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTableView>

#include <cstdio>
#include <memory>
#include <vector>

#include "messaging/reply_dispatcher.h"
#include "traffic/traffic_log.h"
#include "operations/port_mode.h"
#include "operations/session.h"
#include "test_reply_messages.h"
#include "traffic_inspector.h"
#include "traffic_model.h"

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
        .showPane = [&work](ByteView bytes) { work += bytes.size(); },
        .report = {},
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

}  // namespace

BENCHMARK(BM_DispatcherAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrafficLog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrafficLogAndList)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("Each iteration: %zu messages (the dispatcher: the %zu replies among them).\n", kMessages,
              kMessages / 2);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
