// Time spent on the reply side per read: framing, header parsing, dispatch,
// and the hex dump the receive pane shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "messaging/bytes.h"
#include "operations/reply_dispatcher.h"
#include "test_reply_messages.h"

namespace {

using vorlane::ByteString;
using vorlane::ByteView;
using namespace reply_test;

// A sink that does what a cheap window would do apart from painting: read
// the body, look at the pane bytes.
vorlane::ReplySink CountingSink(std::size_t& work) {
  vorlane::ReplySink sink;
  sink.setCaption = [&work](std::string_view caption) { work += caption.size(); };
  sink.runBranch = [&work](vorlane::OperationId, const vorlane::BodyReader& body) {
    work += body.LastULong();
  };
  sink.showPane = [&work](ByteView bytes) { work += bytes.size(); };
  sink.report = [&work](const vorlane::OperatorMessage& message) { work += message.text.size(); };
  return sink;
}

// The replies a commissioning session typically sees, as a device on a real
// ORB sends them: little-endian, a code sets context on the first.
std::vector<ByteString> TypicalReplies() {
  auto reply = [](vorlane::RequestId id, ByteString body, bool codeSets) {
    Reply r;
    r.id = id;
    r.body = std::move(body);
    r.header.littleEndian = true;
    if (codeSets) r.contexts = {{1, {1, 0, 0, 0, 1, 0, 1, 0, 9, 1, 1, 0}}};
    return MakeReply(r);
  };
  Cdr sources(true);
  sources.ULong(4);
  for (std::uint32_t i = 0; i < 4; ++i) sources.ULong(0x00030000).ULong(5 + i).ULong(1).ULong(100 + i);
  return {
      reply(vorlane::kLogOnId, {}, true),
      reply(vorlane::kGbePortModeId, {1, 0, 0, 0}, false),
      reply(vorlane::kInputFindTssId, {1, 0, 0, 0, 7, 0, 0, 0}, false),
      reply(vorlane::kOutputFindTssId, {1, 0, 0, 0, 5, 0, 0, 0}, false),
      reply(vorlane::kAlternateSourcesGetId, sources.bytes(), false),
      reply(vorlane::kOutServiceGetId, ByteString(160, 0x11), false),
      reply(vorlane::kSwitchToAlternateSourceId, {}, false),
  };
}

std::size_t TotalSize(const std::vector<ByteString>& messages) {
  std::size_t total = 0;
  for (const ByteString& m : messages) total += m.size();
  return total;
}

// Each typical reply in a read of its own.
void BM_TypicalRepliesOnePerRead(benchmark::State& state) {
  const auto replies = TypicalReplies();
  std::size_t work = 0;
  vorlane::ReplyDispatcher dispatcher(CountingSink(work));
  for (auto _ : state) {
    for (const ByteString& reply : replies) dispatcher.Feed(reply);
  }
  benchmark::DoNotOptimize(work);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(replies.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(TotalSize(replies)));
}
BENCHMARK(BM_TypicalRepliesOnePerRead);

// All of them merged into one read, as pipelined replies arrive.
void BM_TypicalRepliesMergedInOneRead(benchmark::State& state) {
  const auto replies = TypicalReplies();
  ByteString merged;
  for (const ByteString& reply : replies) merged.insert(merged.end(), reply.begin(), reply.end());
  std::size_t work = 0;
  vorlane::ReplyDispatcher dispatcher(CountingSink(work));
  for (auto _ : state) dispatcher.Feed(merged);
  benchmark::DoNotOptimize(work);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(replies.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(merged.size()));
}
BENCHMARK(BM_TypicalRepliesMergedInOneRead);

ByteString ReplyAtTheCap() {
  // Body sized so the message size field is exactly the cap.
  Reply r;
  r.id = vorlane::kOutServiceGetId;
  r.body = ByteString(vorlane::kMaxGiopMessageSize - 12, 0x5A);
  return MakeReply(r);
}

// The largest accepted reply, delivered in reads of range(0) bytes (a whole
// read, or Ethernet-sized segments, each showing the pending part).
void BM_ReplyAtTheCap(benchmark::State& state) {
  const ByteString reply = ReplyAtTheCap();
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::size_t work = 0;
  vorlane::ReplyDispatcher dispatcher(CountingSink(work));
  for (auto _ : state) {
    for (std::size_t at = 0; at < reply.size(); at += chunk) {
      dispatcher.Feed(ByteView(reply).subspan(at, std::min(chunk, reply.size() - at)));
    }
  }
  benchmark::DoNotOptimize(work);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.size()));
}
BENCHMARK(BM_ReplyAtTheCap)->Arg(static_cast<std::int64_t>(vorlane::kGiopHeaderSize + vorlane::kMaxGiopMessageSize))->Arg(1460)->Unit(benchmark::kMicrosecond);

void BM_HexDump(benchmark::State& state) {
  ByteString bytes(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
  for (auto _ : state) {
    std::string dump = vorlane::HexDump(bytes);
    benchmark::DoNotOptimize(dump.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HexDump)->Arg(16)->Arg(1024)->Arg(static_cast<std::int64_t>(vorlane::kMaxGiopMessageSize))->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
