#include "traffic_log.h"

#include <algorithm>
#include <iterator>

#include "messaging/body_reader.h"
#include "messaging/giop_reply.h"
#include "operations/message_reading.h"

namespace vorlane {

namespace {

std::int64_t Microseconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

}  // namespace

TrafficLog::Clock TrafficLog::SystemClock() {
  return [] {
    return TrafficTime{Microseconds(std::chrono::steady_clock::now().time_since_epoch()),
                       Microseconds(std::chrono::system_clock::now().time_since_epoch())};
  };
}

TrafficLog::TrafficLog(std::size_t cap, Clock clock)
    : cap_(std::max<std::size_t>(cap, 10)), clock_(std::move(clock)), connectSteadyUs_(clock_().steadyUs) {}

void TrafficLog::AddListener(TrafficListener* listener) { listeners_.push_back(listener); }

void TrafficLog::RemoveListener(TrafficListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

const TrafficConnection* TrafficLog::connection(std::uint32_t number) const {
  if (number == 0 || number > connections_.size()) return nullptr;
  return &connections_[number - 1];
}

std::optional<std::size_t> TrafficLog::IndexOf(std::uint64_t number) const {
  if (records_.empty() || number < records_.front().number || number > records_.back().number) return std::nullopt;
  return static_cast<std::size_t>(number - records_.front().number);
}

std::vector<std::uint64_t> TrafficLog::Waiting() const {
  std::vector<std::uint64_t> numbers;
  for (const auto& [id, queue] : waiting_) numbers.insert(numbers.end(), queue.begin(), queue.end());
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

TrafficRecord& TrafficLog::Append(TrafficKind kind) {
  const TrafficTime now = clock_();
  TrafficRecord record;
  record.number = nextNumber_++;
  record.kind = kind;
  record.steadyUs = now.steadyUs;
  record.wallUs = now.wallUs;
  record.sinceConnectUs = now.steadyUs - connectSteadyUs_;
  record.connection = static_cast<std::uint32_t>(connections_.size());
  records_.push_back(std::move(record));
  return records_.back();
}

void TrafficLog::Publish(TrafficRecord& record) {
  for (TrafficListener* listener : listeners_) listener->TrafficAppended(record);
  if (records_.size() <= cap_) return;
  // A tenth at a time, so a flood at the cap does not shift every row for
  // every message.
  const std::size_t count = records_.size() - cap_ + cap_ / 10;
  for (TrafficListener* listener : listeners_) listener->TrafficDropping(count);
  records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(count));
  dropped_ += count;
  // Requests gone from the log stay matchable (their reply still names its
  // request's number) but need not be remembered for ever.
  const std::uint64_t oldest = records_.front().number;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    while (!it->second.empty() && it->second.front() < oldest) it->second.pop_front();
    it = it->second.empty() ? waiting_.erase(it) : std::next(it);
  }
  for (TrafficListener* listener : listeners_) listener->TrafficDropped(count);
}

void TrafficLog::Changed(std::uint64_t number) {
  const std::optional<std::size_t> index = IndexOf(number);
  if (!index) return;
  for (TrafficListener* listener : listeners_) listener->TrafficChanged(*index);
}

void TrafficLog::Summarize(TrafficRecord& record) const {
  const MessageReading reading = ReadMessage(record.bytes);
  if (!reading.giop || reading.giop->major != 1) return;
  record.messageType = reading.giop->messageType;
  record.requestId = reading.requestId;
  if (reading.requestId) record.caption = reading.caption;
  if (!reading.reply) return;
  const ReplyHeader& reply = *reading.reply;
  record.replyStatus = reply.status;
  if (reply.status == static_cast<std::uint32_t>(ReplyStatus::NoException)) {
    record.status = "NO_EXCEPTION";
  } else {
    const ExceptionBody exception =
        ReadExceptionBody(reading.body, reply.status == static_cast<std::uint32_t>(ReplyStatus::SystemException));
    record.status = exception.repositoryId ? *exception.repositoryId
                    : reply.status == static_cast<std::uint32_t>(ReplyStatus::LocationForward)
                        ? "LOCATION_FORWARD"
                        : "status " + std::to_string(reply.status);
    if (reply.status == static_cast<std::uint32_t>(ReplyStatus::LocationForward)) {
      record.status = "LOCATION_FORWARD " + record.status;
    }
  }
}

void TrafficLog::Connected(TrafficEndpoint local, TrafficEndpoint peer) {
  if (connected_) EndConnection();
  connections_.push_back({std::move(local), std::move(peer)});
  connectSteadyUs_ = clock_().steadyUs;
  connected_ = true;
  TrafficRecord& record = Append(TrafficKind::Connected);
  const TrafficConnection& c = connections_.back();
  record.text = "Connected to " + c.peer.address + ":" + std::to_string(c.peer.port) + " from " + c.local.address +
                ":" + std::to_string(c.local.port);
  Publish(record);
}

void TrafficLog::Sent(ByteView shown) {
  TrafficRecord& record = Append(TrafficKind::Sent);
  record.bytes.assign(shown.begin(), shown.end());
  Summarize(record);
  if (record.requestId && record.messageType == static_cast<std::uint8_t>(GiopMessageType::Request)) {
    record.wait = ReplyWait::Waiting;
    waiting_[*record.requestId].push_back(record.number);
  }
  Publish(record);
}

void TrafficLog::Received(ByteView data) {
  if (data.empty()) return;
  assembler_.Append(data);
  while (std::optional<AssembledItem> item = assembler_.Next()) {
    switch (item->kind) {
      case AssembledItem::Kind::Message:
        AddReceived(ReceivedContent::Message, std::move(item->bytes), {});
        break;
      case AssembledItem::Kind::NotGiop:
        AddReceived(ReceivedContent::NotGiop, std::move(item->bytes), "not GIOP: dropped by the console");
        break;
      case AssembledItem::Kind::Oversized:
        AddReceived(ReceivedContent::Oversized, std::move(item->bytes),
                    "announces " + std::to_string(item->announcedSize) + " bytes: dropped by the console");
        break;
    }
  }
}

void TrafficLog::AddReceived(ReceivedContent content, ByteString bytes, std::string text) {
  TrafficRecord& record = Append(TrafficKind::Received);
  record.content = content;
  record.bytes = std::move(bytes);
  record.text = std::move(text);
  if (content == ReceivedContent::Message) Summarize(record);
  if (record.replyStatus && record.requestId) {
    auto found = waiting_.find(*record.requestId);
    if (found != waiting_.end() && !found->second.empty()) {
      const std::uint64_t request = found->second.front();
      found->second.pop_front();
      if (found->second.empty()) waiting_.erase(found);
      record.partner = request;
      if (const std::optional<std::size_t> index = IndexOf(request)) {
        TrafficRecord& sent = records_[*index];
        sent.wait = ReplyWait::Answered;
        sent.partner = record.number;
        record.replyAfterUs = record.steadyUs - sent.steadyUs;
      }
    }
  }
  const std::uint64_t request = record.partner;
  Publish(record);
  if (request != 0) Changed(request);
}

void TrafficLog::EndConnection() {
  connected_ = false;
  ByteString rest = assembler_.TakeAll();
  if (!rest.empty()) {
    AddReceived(ReceivedContent::Incomplete, std::move(rest), "the connection ended inside this message");
  }
  std::vector<std::uint64_t> unanswered = Waiting();
  waiting_.clear();
  for (const std::uint64_t number : unanswered) {
    if (const std::optional<std::size_t> index = IndexOf(number)) {
      records_[*index].wait = ReplyWait::NoReply;
      Changed(number);
    }
  }
}

void TrafficLog::ClosedByConsole() {
  if (!connected_) return;
  EndConnection();
  TrafficRecord& record = Append(TrafficKind::ClosedByConsole);
  record.text = "Closed by the console";
  Publish(record);
}

void TrafficLog::PeerClosed(bool reset) {
  if (!connected_) return;
  EndConnection();
  TrafficRecord& record = Append(reset ? TrafficKind::PeerReset : TrafficKind::PeerClosed);
  record.text = reset ? "Connection reset by the device" : "Closed by the device";
  Publish(record);
}

void TrafficLog::Error(int number, std::string_view description) {
  TrafficRecord& record = Append(TrafficKind::Error);
  record.text = "TCP error " + std::to_string(number) + ": " + std::string(description);
  Publish(record);
}

}  // namespace vorlane
