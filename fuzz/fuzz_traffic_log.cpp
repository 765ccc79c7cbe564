// The session history under any sequence of what the socket can report:
// connects, requests sent, data received in any chunking (real replies to
// the requests sent, or any bytes), closes, resets and errors, with small
// caps so that records go all the time. After every step the log must hold
// within its caps, number its records without gaps, account for its bytes,
// keep requests and replies paired both ways, and tell its listeners about
// every row that comes and goes.
//
// Requests are sent and data arrives only while connected, as with the
// socket. Input: byte 0 and 1 choose the caps, byte 2 the length of a
// filter text that follows (every row is read through it); then steps,
// each an opcode byte (low 3 bits: the action) and its operands.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "inspector/traffic_rows.h"
#include "messaging/giop_request.h"
#include "operations/request_ids.h"
#include "operations/operation_table.h"
#include "traffic/traffic_log.h"

namespace {

using vorlane::ByteString;
using vorlane::ByteView;
using vorlane::ReplyWait;
using vorlane::TrafficKind;
using vorlane::TrafficLog;

[[noreturn]] void Fail(const char* what, std::uint64_t detail = 0) {
  std::fprintf(stderr, "traffic log: %s (%llu)\n", what, static_cast<unsigned long long>(detail));
  std::abort();
}

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  ByteView Take(std::size_t count) {
    count = std::min(count, size);
    const ByteView piece(data, count);
    data += count;
    size -= count;
    return piece;
  }
};

vorlane::RequestId IdOf(std::uint8_t choice) {
  const auto table = vorlane::Operations();
  // One past the table: an id no row has.
  if (choice % (table.size() + 1) == table.size()) return {0x7F, 0, 0, choice};
  return table[choice % (table.size() + 1)].requestId;
}

ByteString Request(const vorlane::RequestId& id, ByteView arguments) {
  static const ByteString key = vorlane::DeviceControlKey();
  static const ByteString operation = vorlane::BytesOf(std::string_view("op\0", 3));
  return vorlane::BuildGiopRequest(id, key, operation, arguments, {}, false);
}

// A GIOP 1.1 Reply, big-endian, no service contexts.
ByteString Reply(const vorlane::RequestId& id, std::uint32_t status, ByteView body) {
  ByteString m = vorlane::BytesOf("GIOP");
  m.insert(m.end(), {1, 1, 0, 1});
  vorlane::AppendULong(m, static_cast<std::uint32_t>(12 + body.size()));
  vorlane::AppendULong(m, 0);
  m.insert(m.end(), id.begin(), id.end());
  vorlane::AppendULong(m, status);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// The rows a list would show, kept by the listener's calls alone.
struct Counter : vorlane::TrafficListener {
  const TrafficLog* log = nullptr;
  std::size_t rows = 0;
  std::size_t dropping = 0;
  void TrafficAppended(const vorlane::TrafficRecord& record) override {
    ++rows;
    if (record.number != log->at(log->size() - 1).number) Fail("appended record is not the newest", record.number);
  }
  void TrafficChanged(std::size_t index) override {
    if (index >= log->size()) Fail("changed index outside the log", index);
  }
  void TrafficDropping(std::size_t count) override {
    if (count == 0 || count >= rows) Fail("dropping all rows or none", count);
    dropping = count;
  }
  void TrafficDropped(std::size_t count) override {
    if (count != dropping) Fail("dropped count differs from dropping", count);
    rows -= count;
    dropping = 0;
  }
};

// After every step: the caps and the listener's count.
void CheckCaps(const TrafficLog& log, const Counter& counter) {
  const std::size_t size = log.size();
  if (size > log.cap()) Fail("more records than the cap", size);
  if (log.bytes() > log.byteCap() && size > 1) Fail("more bytes than the cap", log.bytes());
  if (counter.rows != size) Fail("listener rows differ from the log", counter.rows);
}

// Every few steps and at the end: every record read back, and through the
// list's filter.
void CheckRecords(const TrafficLog& log, bool connected, const vorlane::TrafficFilter& filter) {
  const std::size_t size = log.size();
  std::size_t bytes = 0;
  const std::uint64_t first = size == 0 ? 0 : log.at(0).number;
  if (size > 0 && first != log.dropped() + 1) Fail("first number is not dropped + 1", first);
  std::set<std::uint64_t> waitingRows;
  for (std::size_t i = 0; i < size; ++i) {
    const vorlane::TrafficRecord r = log.at(i);
    if (r.number != first + i) Fail("numbers with a gap", r.number);
    if (log.IndexOf(r.number) != i) Fail("IndexOf disagrees", r.number);
    if (r.bytes.size() != log.BytesAt(i).size()) Fail("BytesAt disagrees", r.number);
    bytes += r.bytes.size();
    if (filter.empty() && !filter.Matches(log, i)) Fail("an empty filter hides a row", r.number);
    if (!filter.invalid().empty() && filter.Matches(log, i)) Fail("a filter with a bad term shows a row", r.number);
    for (std::size_t c = 0; c < vorlane::kTrafficColumnCount; ++c) {
      (void)vorlane::TrafficCellText(r, static_cast<vorlane::TrafficColumn>(c), r.steadyUs);
    }
    if (r.kind == TrafficKind::Sent) {
      if (r.wait == ReplyWait::Waiting) waitingRows.insert(r.number);
      if (r.wait == ReplyWait::Answered && r.partner != 0) {
        if (r.partner <= r.number) Fail("a reply before its request", r.number);
        if (const auto at = log.IndexOf(r.partner)) {
          const vorlane::TrafficRecord reply = log.at(*at);
          if (reply.kind != TrafficKind::Received || reply.partner != r.number) Fail("request's reply does not name it", r.number);
          if (reply.requestId != r.requestId) Fail("paired across request ids", r.number);
        }
      }
    } else if (r.partner != 0) {
      if (r.kind != TrafficKind::Received || r.partner >= r.number) Fail("a partner that is no request", r.number);
      if (!r.replyStatus) Fail("a partner for what is no reply", r.number);
      if (const auto at = log.IndexOf(r.partner)) {
        const vorlane::TrafficRecord request = log.at(*at);
        if (request.kind != TrafficKind::Sent || request.wait != ReplyWait::Answered || request.partner != r.number) {
          Fail("reply's request does not name it", r.number);
        }
        if (r.replyAfterUs != r.steadyUs - request.steadyUs) Fail("reply time", r.number);
      }
    }
  }
  if (bytes != log.bytes()) Fail("byte count differs from the records'", bytes);
  const std::vector<std::uint64_t> waiting = log.Waiting();
  if (std::set<std::uint64_t>(waiting.begin(), waiting.end()) != waitingRows) Fail("waiting list differs from the rows");
  if (!connected && !waiting.empty()) Fail("requests waiting without a connection", waiting.size());
  // Memory: the bytes, one slot each, the block being filled and the oldest
  // block (part of it may be gone), a block of slots.
  if (log.MemoryUsed() > log.bytes() + 48 * size + 2 * 1024 * 1024 + 48 * 1024 + 64 * 1024) {
    Fail("memory beyond bytes and slots", log.MemoryUsed());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  std::int64_t now = 1'000'000;
  const std::size_t cap = 10 + in.Byte() % 64;
  const std::size_t byteCap = 1024 + std::size_t{in.Byte()} * 64;
  const ByteView filterText = in.Take(in.Byte() % 24);
  const vorlane::TrafficFilter filter(std::string_view(reinterpret_cast<const char*>(filterText.data()), filterText.size()));
  TrafficLog log(cap, [&now] { return vorlane::TrafficTime{now, 1'700'000'000'000'000 + now}; }, byteCap);
  Counter counter;
  counter.log = &log;
  log.AddListener(&counter);
  bool connected = false;

  for (int steps = 0; in.size > 0 && steps < 1024; ++steps) {
    const std::uint8_t op = in.Byte();
    switch (op & 7) {
      case 0:
        log.Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
        connected = true;
        break;
      case 1: {  // a request of a known id, or any bytes
        const std::size_t length = in.Byte();
        const ByteView bytes = in.Take(length);
        if (!connected) break;  // the console sends only on a connection
        if (op & 0x80) {
          log.Sent(Request(IdOf(op >> 3), bytes));
        } else {
          log.Sent(bytes);
        }
        break;
      }
      case 2: {  // a reply to a known id in any chunking, or any bytes
        const std::size_t length = std::size_t{in.Byte()} | std::size_t{in.Byte()} << 8;
        const ByteView bytes = in.Take(length);
        const ByteString reply = Reply(IdOf(op >> 3), (op & 0x80) ? in.Byte() % 4 : 0, bytes);
        const ByteView stream = (op & 0x40) ? bytes : ByteView(reply);
        const std::size_t chunk = 1 + in.Byte();
        if (!connected) break;  // data arrives only on a connection
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
          log.Received(stream.subspan(at, std::min(chunk, stream.size() - at)));
        }
        break;
      }
      case 3:
        log.ClosedByConsole();
        connected = false;
        break;
      case 4:
      case 5:
        log.PeerClosed((op & 7) == 5);
        connected = false;
        break;
      case 6: {
        const ByteView text = in.Take(in.Byte() % 32);
        log.Error(op >> 3, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        break;
      }
      case 7:
        now += (op >> 3) * 1000;
        break;
    }
    CheckCaps(log, counter);
    if (steps % 16 == 0) CheckRecords(log, connected, filter);
  }
  CheckRecords(log, connected, filter);
  log.RemoveListener(&counter);
  return 0;
}
