/*
 * Builds per-operation service response times from traffic records and prints them as a
 * tshark-style SRT table. ResponseTimes::Add takes records in log order. A request goes into
 * outstanding_, keyed by stream and record number. A reply looks up its partner there and feeds
 * the row's min, max, sum and ResponseHistogram. A connection's end, or Forget, turns what is
 * still waiting into no-reply counts. SrtCell and SrtTableText then read the rows through
 * kSrtColumns.
 */
#include "response_times.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>

#include "messaging/request_id_text.h"
#include "operations/operation_table.h"

namespace vorlane {

namespace {

// Times below 2^(kSubBits + 1) us have buckets of their own; above, a
// bucket is 1 / 2^kSubBits of its lower end wide.
constexpr int kSubBits = 10;

// (shift, top): the time is top << shift plus less than 1 << shift; keys
// sort as the times do.
std::uint64_t BucketKey(std::uint64_t us) {
  // Example: 5000 us has bit width 13, so shift is 2 and top is 1250, and the bucket holds 5000 to
  // 5003. Below 2048 us the shift is 0 and the key is the time itself. Above that, top always has
  // 11 bits, so a larger shift in the high word always means a larger time.
  const int width = std::bit_width(us);
  const int shift = std::max(0, width - (kSubBits + 1));
  return (static_cast<std::uint64_t>(shift) << 32) | (us >> shift);
}

std::int64_t BucketTop(std::uint64_t key) {
  const auto shift = static_cast<int>(key >> 32);
  const std::uint64_t top = key & 0xFFFF'FFFFu;
  // The last time the bucket holds: key (2, 1250) gives (1251 << 2) - 1 = 5003.
  return static_cast<std::int64_t>(((top + 1) << shift) - 1);
}

bool IsRequest(const TrafficRecord& record) {
  // Only a sent message that waits for a reply and carries a request id can be answered.
  return record.kind == TrafficKind::Sent && record.wait != ReplyWait::None && record.requestId.has_value();
}

// What the log pairs with requests: a Reply whose header reads.
bool IsReply(const TrafficRecord& record) {
  return record.kind == TrafficKind::Received && record.content == ReceivedContent::Message &&
         record.replyStatus.has_value() && record.requestId.has_value();
}

bool EndsConnection(TrafficKind kind) {
  // Connected counts too: a new connect ends the waits of the connection before it.
  return kind == TrafficKind::Connected || kind == TrafficKind::ClosedByConsole || kind == TrafficKind::PeerClosed ||
         kind == TrafficKind::PeerReset;
}

// SrtColumnOf and SrtTableText index this by SrtColumn's value, so the rows must stay in the
// enum's order.
constexpr std::array<SrtColumnRow, kSrtColumnCount> kSrtColumns = {{
    {SrtColumn::Index, "Index", "The request id the operation sends and the device echoes", false},
    {SrtColumn::Procedure, "Procedure", "The operation, as the reply-command label names it", false},
    {SrtColumn::Calls, "Calls", "Requests answered", true},
    {SrtColumn::MinSrt, "Min SRT", "The shortest time from a request to its reply, in seconds", true},
    {SrtColumn::MaxSrt, "Max SRT", "The longest time from a request to its reply, in seconds", true},
    {SrtColumn::AvgSrt, "Avg SRT", "The mean time from a request to its reply, in seconds", true},
    {SrtColumn::SumSrt, "Sum SRT", "The times from request to reply added up, in seconds", true},
    {SrtColumn::PercentileSrt, "95% SRT",
     "95 % of the requests answered were answered within this time (nearest rank, within 0.1 %), in seconds", true},
    {SrtColumn::NoReply, "No reply", "Requests whose connection ended before their reply came", true},
    {SrtColumn::Unmatched, "Unmatched", "Replies that answered no request waiting (a duplicate, an unknown id)", true},
}};
static_assert(ResponseTimes::kPercentile == 95, "the heading names the percentile");

// Widths tshark gives its columns, and ours beside them.
std::size_t MinimumWidth(SrtColumn column) {
  switch (column) {
    case SrtColumn::Index: return 10;
    case SrtColumn::Procedure: return 22;
    case SrtColumn::Calls: return 6;
    case SrtColumn::NoReply:
    // A minimum of 0 leaves the width to the heading and the cells.
    case SrtColumn::Unmatched: return 0;
    default: return 10;
  }
}

}  // namespace

// ---- the histogram

void ResponseHistogram::Add(std::int64_t us) {
  // A reply stamped before its request counts as 0 us. max_ takes the first time as it is and
  // afterwards only grows.
  us = std::max<std::int64_t>(us, 0);
  ++buckets_[BucketKey(static_cast<std::uint64_t>(us))];
  max_ = count_ == 0 ? us : std::max(max_, us);
  ++count_;
}

std::optional<std::int64_t> ResponseHistogram::Percentile(int percent) const {
  if (count_ == 0) return std::nullopt;
  percent = std::clamp(percent, 0, 100);
  // ceil(percent * n / 100), at least the first.
  const std::uint64_t rank = std::max<std::uint64_t>(1, (static_cast<std::uint64_t>(percent) * count_ + 99) / 100);
  // Example: 20 times at 95 % give rank (1900 + 99) / 100 = 19. Buckets are walked smallest first
  // until 19 times are counted.
  std::uint64_t seen = 0;
  for (const auto& [key, count] : buckets_) {
    seen += count;
    // A bucket's top can lie above the largest time when that time sits inside the bucket. Capping
    // at max_ keeps the result within the data and makes the 100th percentile exact.
    if (seen >= rank) return std::min(BucketTop(key), max_);
  }
  return max_;
}

// ---- an operation's row

std::optional<std::int64_t> OperationTimes::MeanUs() const {
  if (calls == 0) return std::nullopt;
  const auto n = static_cast<std::int64_t>(calls);
  // Rounds half up: a sum of 7 us over 2 calls gives (7 + 1) / 2 = 4.
  return (sumUs + n / 2) / n;
}

std::optional<std::int64_t> OperationTimes::PercentileUs() const {
  return histogram.Percentile(ResponseTimes::kPercentile);
}

// ---- the times

OperationTimes& ResponseTimes::Row(const RequestId& id, std::string_view caption) {
  // Caption and wire name come from the first record of an id; later records of that id do not
  // change them.
  auto [it, added] = operations_.try_emplace(RequestIdNumber(id));
  if (added) {
    it->second.requestId = id;
    it->second.caption = std::string(caption);
    if (const OperationRow* row = FindOperation(id)) it->second.wireName = std::string(row->wireName);
  }
  return it->second;
}

void ResponseTimes::EndWaits(std::uint32_t stream) {
  // Keys sort by stream first, so a stream's requests lie together from {stream, 0} on. Each
  // becomes a no-reply and leaves the waiting count.
  auto it = outstanding_.lower_bound({stream, 0});
  while (it != outstanding_.end() && it->first.first == stream) {
    OperationTimes& row = operations_.at(RequestIdNumber(it->second.requestId));
    --row.waiting;
    ++row.noReply;
    it = outstanding_.erase(it);
  }
}

std::optional<ResponseSample> ResponseTimes::Add(const TrafficRecord& record, std::uint32_t stream) {
  // Set from the first record of any kind, on whatever stream it comes.
  if (firstNumber_ == 0) firstNumber_ = record.number;
  if (EndsConnection(record.kind)) {
    EndWaits(stream);
    return std::nullopt;
  }
  if (IsRequest(record)) {
    ++Row(*record.requestId, record.caption).waiting;
    // Keyed by the request's record number, which is what a reply's partner names.
    outstanding_[{stream, record.number}] = Outstanding{*record.requestId, record.steadyUs};
    return std::nullopt;
  }
  if (!IsReply(record)) return std::nullopt;
  // A reply to a request from before the first record read: not ours to count.
  if (stream == 0 && record.partner != 0 && record.partner < firstNumber_) return std::nullopt;
  OperationTimes& row = Row(*record.requestId, record.caption);
  // A partner of 0 means the log paired the reply with no request, so it counts as unmatched.
  const auto found = record.partner == 0 ? outstanding_.end() : outstanding_.find({stream, record.partner});
  if (found == outstanding_.end()) {
    ++row.unmatched;
    return std::nullopt;
  }
  ResponseSample sample;
  sample.request = found->first.second;
  sample.reply = record.number;
  sample.requestId = found->second.requestId;
  sample.requestSteadyUs = found->second.steadyUs;
  sample.responseUs = std::max<std::int64_t>(0, record.steadyUs - found->second.steadyUs);
  outstanding_.erase(found);
  // The log pairs by request id: the request's row is the reply's.
  --row.waiting;
  // The first call sets min and max outright, because both start at 0.
  row.minUs = row.calls == 0 ? sample.responseUs : std::min(row.minUs, sample.responseUs);
  row.maxUs = row.calls == 0 ? sample.responseUs : std::max(row.maxUs, sample.responseUs);
  row.sumUs += sample.responseUs;
  ++row.calls;
  row.histogram.Add(sample.responseUs);
  return sample;
}

void ResponseTimes::Forget(std::uint64_t firstKept) {
  // Only stream 0's entries are walked; they come first in key order. Those at or after firstKept
  // stay in place.
  for (auto it = outstanding_.begin(); it != outstanding_.end() && it->first.first == 0;) {
    if (it->first.second >= firstKept) {
      ++it;
      continue;
    }
    OperationTimes& row = operations_.at(RequestIdNumber(it->second.requestId));
    --row.waiting;
    ++row.noReply;
    it = outstanding_.erase(it);
  }
}

void ResponseTimes::AddAll(const TrafficLog& log) {
  // Every record goes to stream 0.
  for (std::size_t i = 0; i < log.size(); ++i) Add(log.at(i));
}

std::vector<const OperationTimes*> ResponseTimes::Operations() const {
  std::vector<const OperationTimes*> rows;
  rows.reserve(operations_.size());
  for (const auto& [number, row] : operations_) rows.push_back(&row);
  return rows;
}

// ---- the table

const SrtColumnRow& SrtColumnOf(SrtColumn column) { return kSrtColumns[static_cast<std::size_t>(column)]; }

std::string_view SrtHeading(SrtColumn column) { return SrtColumnOf(column).heading; }

std::string SrtSeconds(std::int64_t us) {
  const bool negative = us < 0;
  // Negating as unsigned gives the magnitude even of the most negative value. Example: -1500000 us
  // prints as "-1.500000" and 1234 us as "0.001234".
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(us) : static_cast<std::uint64_t>(us);
  char text[40];
  std::snprintf(text, sizeof text, "%s%llu.%06llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 1'000'000),
                static_cast<unsigned long long>(magnitude % 1'000'000));
  return text;
}

std::string SrtCell(const OperationTimes& row, SrtColumn column) {
  const auto time = [&](std::optional<std::int64_t> us) { return us ? SrtSeconds(*us) : std::string(); };
  switch (column) {
    case SrtColumn::Index: return RequestIdText(row.requestId);
    case SrtColumn::Procedure: return row.caption;
    case SrtColumn::Calls: return std::to_string(row.calls);
    // Time cells are empty for an operation without calls, since min, max and sum hold no time
    // then.
    case SrtColumn::MinSrt: return time(row.calls ? std::optional(row.minUs) : std::nullopt);
    case SrtColumn::MaxSrt: return time(row.calls ? std::optional(row.maxUs) : std::nullopt);
    case SrtColumn::AvgSrt: return time(row.MeanUs());
    case SrtColumn::SumSrt: return time(row.calls ? std::optional(row.sumUs) : std::nullopt);
    case SrtColumn::PercentileSrt: return time(row.PercentileUs());
    case SrtColumn::NoReply: return std::to_string(row.noReply);
    case SrtColumn::Unmatched: return std::to_string(row.unmatched);
  }
  return {};
}

std::string SrtTableText(const ResponseTimes& times) {
  const std::vector<const OperationTimes*> rows = times.Operations();
  std::array<std::vector<std::string>, kSrtColumnCount> cells;
  std::array<std::size_t, kSrtColumnCount> widths{};
  for (std::size_t c = 0; c < kSrtColumnCount; ++c) {
    const SrtColumnRow& column = kSrtColumns[c];
    // Each column is as wide as the largest of its minimum, its heading and every cell in it.
    widths[c] = std::max(MinimumWidth(column.column), column.heading.size());
    for (const OperationTimes* row : rows) {
      cells[c].push_back(SrtCell(*row, column.column));
      widths[c] = std::max(widths[c], cells[c].back().size());
    }
  }
  const auto line = [&](auto&& cell) {
    std::string text;
    for (std::size_t c = 0; c < kSrtColumnCount; ++c) {
      const std::string value = cell(c);
      const std::string pad(widths[c] - std::min(widths[c], value.size()), ' ');
      // Two spaces follow the first column, one space each of the others.
      if (c > 0) text += c == 1 ? "  " : " ";
      // Number columns pad on the left and text columns on the right, except the last column.
      // Trailing spaces are then trimmed, so no line ends in blanks.
      text += kSrtColumns[c].number ? pad + value : value + (c + 1 < kSrtColumnCount ? pad : std::string());
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
  };
  // The top rule is 67 signs long and the bottom rule 66.
  std::string text = std::string(67, '=') + "\n" + std::string(kSrtTitle) + "\n";
  text += line([](std::size_t c) { return std::string(kSrtColumns[c].heading); });
  for (std::size_t r = 0; r < rows.size(); ++r) text += line([&](std::size_t c) { return cells[c][r]; });
  text += std::string(66, '=') + "\n";
  return text;
}

}  // namespace vorlane
