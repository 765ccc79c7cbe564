/*
 * Keeps a bounded, ordered log of a connection's traffic and rebuilds full rows from compact slots
 * when they are read. The tap calls (Connected, Sent, Received, closes, Error) each Append a Slot,
 * copy any bytes into shared blocks with secrets masked, then Publish, which tells listeners and
 * drops the oldest records past the record or byte cap. Sent requests are queued by request id in
 * waiting_; a received reply takes the oldest queued number with its id, and both slots get the
 * gap between their numbers. at() works out status, caption and event texts from the stored bytes
 * each time it is called.
 */
#include "traffic_log.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <new>

#include "messaging/body_reader.h"
#include "messaging/giop_header.h"
#include "messaging/giop_reply.h"
#include "messaging/giop_request_header.h"
#include "messaging/text.h"
#include "operations/describe.h"
#include "operations/message_reading.h"

namespace vorlane {

namespace {

// duration_cast truncates toward zero, so sub-microsecond remainders are lost.
std::int64_t Microseconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

// The assembler takes data in pieces no larger than the largest message,
// so that bytes that are not GIOP become records of a bounded size however
// large the read.
constexpr std::size_t kFeedPiece = kGiopHeaderSize + kMaxGiopMessageSize;

// What the list shows of a message, from its reading.
void Summarize(TrafficRecord& record, const MessageReading& reading) {
  // Only GIOP 1.x messages are summarized; anything else keeps the record's empty defaults.
  if (!reading.giop || reading.giop->major != 1) return;
  record.messageType = reading.giop->messageType;
  record.requestId = reading.requestId;
  // The caption is only set when the request id could be read from the header.
  if (reading.requestId) record.caption = reading.caption;
  if (!reading.reply) return;
  const ReplyHeader& reply = *reading.reply;
  record.replyStatus = reply.status;
  if (reply.status == static_cast<std::uint32_t>(ReplyStatus::NoException)) {
    record.status = "NO_EXCEPTION";
    return;
  }
  // Every status other than NoException has its body read as an exception, flagged as a system
  // exception for SystemException.
  const ExceptionBody exception =
      ReadExceptionBody(reading.body, reply.status == static_cast<std::uint32_t>(ReplyStatus::SystemException));
  // The device's words, escaped as every surface shows device text: the
  // list's column and decode's lines hold no line break or stray byte of it.
  record.status = exception.repositoryId ? EscapedText(*exception.repositoryId)
                  : reply.status == static_cast<std::uint32_t>(ReplyStatus::LocationForward)
                      ? "LOCATION_FORWARD"
                      : "status " + std::to_string(reply.status);
  if (reply.status == static_cast<std::uint32_t>(ReplyStatus::LocationForward)) {
    record.status = "LOCATION_FORWARD " + record.status;
  }
}

// Works from the stored, already masked bytes, so every at() call parses the message again.
void Summarize(TrafficRecord& record) { Summarize(record, ReadMessage(record.bytes)); }

// Dropped or cut-off received chunks and connection events are never parsed as messages.
bool Summarized(TrafficKind kind, ReceivedContent content) {
  return kind == TrafficKind::Sent || (kind == TrafficKind::Received && content == ReceivedContent::Message);
}

}  // namespace

// ---- the slot ring

void TrafficLog::SlotRing::push_back(const Slot& slot) {
  const std::size_t at = first_ + size_;
  // at counts from the start of the front block: with first_ 1020 and size_ 4 in one block, at is
  // 1024, so a second block is added and the slot goes to [1][0].
  if (at == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Slot[]>(kBlock));
  blocks_[at / kBlock][at % kBlock] = slot;
  ++size_;
}

void TrafficLog::SlotRing::pop_front(std::size_t count) {
  count = std::min(count, size_);
  first_ += count;
  size_ -= count;
  // Front blocks that every kept slot has passed go back at once.
  while (first_ >= kBlock) {
    blocks_.pop_front();
    first_ -= kBlock;
  }
  if (size_ == 0 && !blocks_.empty()) {
    // Keep one block for what comes next.
    blocks_.resize(1);
    first_ = 0;
  }
}

// ---- the log

TrafficLog::Clock TrafficLog::SystemClock() {
  return [] {
    return TrafficTime{Microseconds(std::chrono::steady_clock::now().time_since_epoch()),
                       Microseconds(std::chrono::system_clock::now().time_since_epoch())};
  };
}

// clock_ is declared before startSteadyUs_, so it is moved in before being called here.
TrafficLog::TrafficLog(std::size_t cap, Clock clock, std::size_t byteCap)
    : cap_(std::max(cap, kMinimumCap)),
      byteCap_(std::max(byteCap, kMinimumByteCap)),
      clock_(std::move(clock)),
      startSteadyUs_(clock_().steadyUs) {}

TrafficLog::~TrafficLog() = default;

void TrafficLog::AddListener(TrafficListener* listener) { listeners_.push_back(listener); }

void TrafficLog::RemoveListener(TrafficListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

const TrafficConnection* TrafficLog::connection(std::uint32_t number) const {
  if (number == 0 || number > connections_.size()) return nullptr;
  return &connections_[number - 1];
}

std::optional<std::size_t> TrafficLog::IndexOf(std::uint64_t number) const {
  // Numbers already dropped, or newer than the newest record, give nullopt; the subtraction comes
  // after the lower check, so it cannot wrap.
  if (slots_.empty() || number < firstNumber_ || number - firstNumber_ >= slots_.size()) return std::nullopt;
  return static_cast<std::size_t>(number - firstNumber_);
}

std::vector<std::uint64_t> TrafficLog::Waiting() const {
  std::vector<std::uint64_t> numbers;
  for (const auto& [id, queue] : waiting_) numbers.insert(numbers.end(), queue.begin(), queue.end());
  // Numbers grow with time, so sorting across the per-id queues gives oldest first.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::size_t TrafficLog::MemoryUsed() const {
  // Counts capacities, not bytes used, so the open block's empty tail is included.
  std::size_t total = slots_.capacity() * sizeof(Slot);
  for (const Block& block : blocks_) total += block.capacity;
  return total;
}

ByteView TrafficLog::BytesAt(std::size_t index) const {
  const Slot& slot = slots_[index];
  if (slot.size == 0) return {};
  // slot.block counts from the session's first block; subtracting firstBlock_ gives the index into
  // the blocks still kept.
  const Block& block = blocks_[static_cast<std::uint32_t>(slot.block - firstBlock_)];
  return ByteView(block.data.get() + slot.offset, slot.size);
}

TrafficRecord TrafficLog::at(std::size_t index) const {
  if (index >= slots_.size()) throw std::out_of_range("TrafficLog::at");
  const Slot& slot = slots_[index];
  TrafficRecord r;
  r.number = Number(index);
  r.kind = slot.kind;
  r.steadyUs = slot.steadyUs;
  r.wallUs = slot.wallUs;
  r.connection = slot.connection;
  // Connection 0 means before any connect, so the log's start is the reference.
  r.sinceConnectUs = slot.steadyUs - (slot.connection == 0 ? startSteadyUs_ : connectSteadyUs_[slot.connection - 1]);
  r.bytes = BytesAt(index);
  r.content = slot.content;
  r.wait = slot.wait;
  if (Summarized(slot.kind, slot.content)) Summarize(r);
  // A request's reply comes later and a reply's request earlier, hence the opposite signs; a gap
  // of 0 means no partner.
  if (slot.partnerGap != 0) r.partner = slot.kind == TrafficKind::Sent ? r.number + slot.partnerGap : r.number - slot.partnerGap;
  if (slot.kind == TrafficKind::Received && slot.content == ReceivedContent::Message) r.replyAfterUs = slot.extra;

  switch (slot.kind) {
    case TrafficKind::Connected:
      if (const TrafficConnection* c = connection(slot.connection)) {
        r.text = "Connected to " + c->peer.address + ":" + std::to_string(c->peer.port) + " from " +
                 c->local.address + ":" + std::to_string(c->local.port);
      }
      break;
    case TrafficKind::ClosedByConsole: r.text = "Closed by the console"; break;
    case TrafficKind::PeerClosed: r.text = "Closed by the device"; break;
    case TrafficKind::PeerReset: r.text = "Connection reset by the device"; break;
    case TrafficKind::Error:
      if (auto found = errorTexts_.find(r.number); found != errorTexts_.end()) r.text = found->second;
      break;
    case TrafficKind::Received:
      switch (slot.content) {
        case ReceivedContent::NotGiop: r.text = "not GIOP: dropped by the console"; break;
        case ReceivedContent::Oversized:
          // For Oversized records extra holds the size the header announced.
          r.text = "announces " + std::to_string(slot.extra) + " bytes: dropped by the console";
          break;
        case ReceivedContent::Incomplete: r.text = "the connection ended inside this message"; break;
        case ReceivedContent::Message: break;
      }
      break;
    case TrafficKind::Sent: break;
  }
  return r;
}

void TrafficLog::Store(Slot& slot, ByteView bytes, const MessageReading* reading) {
  slot.size = static_cast<std::uint32_t>(bytes.size());
  slot.offset = 0;
  if (bytes.empty()) {
    // Where the next bytes would go, so that slots name blocks in order.
    slot.block = firstBlock_ + static_cast<std::uint32_t>(blocks_.empty() ? 0 : blocks_.size() - 1);
    return;
  }
  // A message larger than kBlockBytes gets a block of exactly its own size.
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < bytes.size()) {
    if (!blocks_.empty()) {
      // Give back the tail that will stay empty. Slots hold offsets, not
      // pointers, so the block may move.
      Block& full = blocks_.back();
      if (full.used < full.capacity) {
        // If realloc fails the block simply keeps its old capacity.
        if (void* smaller = std::realloc(full.data.get(), full.used)) {
          (void)full.data.release();
          full.data.reset(static_cast<std::uint8_t*>(smaller));
          full.capacity = full.used;
        }
      }
    }
    Block block;
    block.capacity = static_cast<std::uint32_t>(std::max(kBlockBytes, bytes.size()));
    block.data.reset(static_cast<std::uint8_t*>(std::malloc(block.capacity)));
    if (!block.data) throw std::bad_alloc();
    blocks_.push_back(std::move(block));
  }
  Block& block = blocks_.back();
  std::copy(bytes.begin(), bytes.end(), block.data.get() + block.used);
  // The log keeps no secret, whatever its source: every view and export reads these bytes.
  const std::span<std::uint8_t> stored(block.data.get() + block.used, bytes.size());
  // Dropped and cut-off chunks arrive without a reading and are masked from their bytes alone.
  if (reading != nullptr) {
    MaskSecrets(stored, *reading);
  } else {
    MaskSecrets(stored);
  }
  slot.block = firstBlock_ + static_cast<std::uint32_t>(blocks_.size() - 1);
  slot.offset = block.used;
  block.used += slot.size;
  bytes_ += bytes.size();
}

void TrafficLog::Append(TrafficKind kind, ByteView bytes, const MessageReading* reading) {
  const TrafficTime now = clock_();
  Slot slot{};
  slot.steadyUs = now.steadyUs;
  slot.wallUs = now.wallUs;
  // -1 marks no reply time until a reply is matched.
  slot.extra = -1;
  // The newest connection's number, kept after it closes; 0 before the first connect.
  slot.connection = static_cast<std::uint32_t>(connections_.size());
  slot.kind = kind;
  slot.content = ReceivedContent::Message;
  slot.wait = ReplyWait::None;
  Store(slot, bytes, reading);
  slots_.push_back(slot);
}

void TrafficLog::Publish() {
  if (!listeners_.empty()) {
    const TrafficRecord record = at(slots_.size() - 1);
    for (TrafficListener* listener : listeners_) listener->TrafficAppended(record);
  }

  // Rows: a tenth at a time, so a flood at the cap does not shift every row
  // for every message. Bytes: down to nine tenths of the cap, for the same
  // reason; the newest record stays whatever its size.
  std::size_t count = slots_.size() > cap_ ? slots_.size() - cap_ + cap_ / 10 : 0;
  std::size_t freed = 0;
  for (std::size_t i = 0; i < count; ++i) freed += slots_[i].size;
  // Example at the minimum byte cap of 1024: the target is 1024 - 102 = 922 bytes, and count + 1 <
  // size keeps the newest record even if it alone is larger.
  if (bytes_ - freed > byteCap_) {
    const std::size_t target = byteCap_ - byteCap_ / 10;
    while (count + 1 < slots_.size() && bytes_ - freed > target) freed += slots_[count++].size;
    droppedForBytes_ = true;
  }
  if (count == 0) return;

  // Listeners are told before the slots go, so they can still read the records about to be
  // dropped.
  for (TrafficListener* listener : listeners_) listener->TrafficDropping(count);
  slots_.pop_front(count);
  bytes_ -= freed;
  firstNumber_ += count;
  dropped_ += count;
  // Blocks no kept record reaches any more.
  const std::uint32_t oldestBlock = slots_[0].block;
  while (!blocks_.empty() && firstBlock_ != oldestBlock) {
    blocks_.pop_front();
    ++firstBlock_;
  }
  // Error texts are keyed by number, so every entry older than the oldest kept record is removed.
  errorTexts_.erase(errorTexts_.begin(), errorTexts_.lower_bound(firstNumber_));
  // Requests gone from the log need not be remembered for ever.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    while (!it->second.empty() && it->second.front() < firstNumber_) it->second.pop_front();
    it = it->second.empty() ? waiting_.erase(it) : std::next(it);
  }
  for (TrafficListener* listener : listeners_) listener->TrafficDropped(count);
}

void TrafficLog::Changed(std::uint64_t number) {
  const std::optional<std::size_t> index = IndexOf(number);
  if (!index) return;
  for (TrafficListener* listener : listeners_) listener->TrafficChanged(*index);
}

void TrafficLog::Connected(TrafficEndpoint local, TrafficEndpoint peer) {
  // The previous connection's leftover bytes and waiting requests are settled, but no close record
  // is appended here.
  if (connected_) EndConnection();
  connections_.push_back({std::move(local), std::move(peer)});
  // Indexed by connection number minus one, as at() reads it.
  connectSteadyUs_.push_back(clock_().steadyUs);
  connected_ = true;
  Append(TrafficKind::Connected, {});
  Publish();
}

void TrafficLog::Sent(ByteView shown) {
  const MessageReading reading = ReadMessage(shown);
  Append(TrafficKind::Sent, shown, &reading);
  TrafficRecord summary;
  summary.bytes = shown;
  Summarize(summary, reading);
  // Only Requests whose id could be read wait for a reply.
  if (summary.requestId && summary.messageType == static_cast<std::uint8_t>(GiopMessageType::Request)) {
    slots_.back().wait = ReplyWait::Waiting;
    waiting_[*summary.requestId].push_back(Number(slots_.size() - 1));
  }
  Publish();
}

void TrafficLog::Received(ByteView data) {
  while (!data.empty()) {
    // Each piece is at most kFeedPiece bytes, so a non-GIOP run is cut into records of bounded
    // size.
    const ByteView piece = data.first(std::min(data.size(), kFeedPiece));
    data = data.subspan(piece.size());
    assembler_.Append(piece);
    // The assembler is drained after every piece, so items come out in arrival order.
    while (std::optional<AssembledItem> item = assembler_.Next()) {
      switch (item->kind) {
        case AssembledItem::Kind::Message: AddReceived(ReceivedContent::Message, item->bytes); break;
        case AssembledItem::Kind::NotGiop: AddReceived(ReceivedContent::NotGiop, item->bytes); break;
        case AssembledItem::Kind::Oversized:
          AddReceived(ReceivedContent::Oversized, item->bytes, item->announcedSize);
          break;
      }
    }
  }
}

void TrafficLog::AddReceived(ReceivedContent content, ByteView bytes, std::uint32_t announced) {
  std::optional<MessageReading> reading;
  if (content == ReceivedContent::Message) reading = ReadMessage(bytes);
  Append(TrafficKind::Received, bytes, reading ? &*reading : nullptr);
  const std::uint64_t number = Number(slots_.size() - 1);
  slots_.back().content = content;
  if (content == ReceivedContent::Oversized) slots_.back().extra = announced;
  std::uint64_t request = 0;
  if (reading) {
    TrafficRecord summary;
    summary.bytes = bytes;
    Summarize(summary, *reading);
    // Replies match the oldest request still waiting with the same id, so repeated ids pair up in
    // order.
    if (summary.replyStatus && summary.requestId) {
      auto found = waiting_.find(*summary.requestId);
      if (found != waiting_.end() && !found->second.empty()) {
        request = found->second.front();
        found->second.pop_front();
        if (found->second.empty()) waiting_.erase(found);
        const std::uint64_t gap = number - request;
        const auto partnerGap =
            gap <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(gap) : 0;
        slots_.back().partnerGap = partnerGap;
        // If the request has already been dropped, only the reply keeps the gap and extra stays
        // -1.
        if (const std::optional<std::size_t> index = IndexOf(request)) {
          Slot& sent = slots_[*index];
          sent.wait = ReplyWait::Answered;
          sent.partnerGap = partnerGap;
          slots_.back().extra = slots_.back().steadyUs - sent.steadyUs;
        }
      }
    }
  }
  // Publish runs first because it may drop records; Changed then looks the request up again, so a
  // request that was just dropped is skipped and a kept one gets its new index.
  Publish();
  if (request != 0) Changed(request);
}

void TrafficLog::EndConnection() {
  connected_ = false;
  // Bytes the assembler still holds are the start of a message the connection ended inside.
  const ByteString rest = assembler_.TakeAll();
  if (!rest.empty()) AddReceived(ReceivedContent::Incomplete, rest);
  // Waiting() copies the numbers before waiting_ is cleared; each request still in the log becomes
  // NoReply and its listeners hear of it.
  std::vector<std::uint64_t> unanswered = Waiting();
  waiting_.clear();
  for (const std::uint64_t number : unanswered) {
    if (const std::optional<std::size_t> index = IndexOf(number)) {
      slots_[*index].wait = ReplyWait::NoReply;
      Changed(number);
    }
  }
}

void TrafficLog::ClosedByConsole() {
  // Without a connection nothing is logged, so each connection gets at most one closing record.
  if (!connected_) return;
  EndConnection();
  Append(TrafficKind::ClosedByConsole, {});
  Publish();
}

void TrafficLog::PeerClosed(bool reset) {
  if (!connected_) return;
  EndConnection();
  Append(reset ? TrafficKind::PeerReset : TrafficKind::PeerClosed, {});
  Publish();
}

void TrafficLog::Error(int number, std::string_view description) {
  Append(TrafficKind::Error, {});
  // The newest record always survives Publish, so this number is still in the log when the text is
  // stored.
  errorTexts_[Number(slots_.size() - 1)] = "TCP error " + std::to_string(number) + ": " + std::string(description);
  Publish();
}

}  // namespace vorlane
