// Service response time: how long the device took to answer, per
// operation, read from the traffic log's records as they come (the live
// session one message at a time, or a capture read back). A request's reply
// is the one the log pairs with it (by request id, oldest waiting request
// first); a request whose connection ends first (the console's Close, the
// device's close or reset, a new connect) never got one, and a reply on a
// later connection does not answer it; nor does a request the log dropped
// while it waited (the log's caps), which the log no longer pairs.
//
// Kept per operation: counts, the sums, and a histogram for the percentile;
// per message nothing beyond the requests still waiting. Qt-free, so the
// Statistics window, the plot and `vorlanectl decode --stats` share it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "messaging/giop_request.h"
#include "traffic_log.h"

namespace vorlane {

// The times of one operation's replies, in microseconds, in buckets one
// 1024th of their value wide (below 2048 us one microsecond wide): the
// percentile read from it is at most 0.1 % above the exact one, and exact
// below 2.048 ms and at the largest time.
class ResponseHistogram {
 public:
  void Add(std::int64_t us);
  std::uint64_t count() const { return count_; }
  // The nearest-rank percentile: the ceil(percent/100 * n)-th smallest time
  // (the smallest for 0), as the upper end of its bucket, never above the
  // largest time; nullopt when empty. percent from 0 to 100.
  std::optional<std::int64_t> Percentile(int percent) const;
  // Buckets in use (memory grows with this, not with the count).
  std::size_t buckets() const { return buckets_.size(); }

 private:
  std::map<std::uint64_t, std::uint64_t> buckets_;  // bucket key (ordered as the times) -> count
  std::uint64_t count_ = 0;
  std::int64_t max_ = 0;
};

// One operation's row: the requests and replies of one request id.
struct OperationTimes {
  RequestId requestId{};
  std::string caption;   // the request-id table's ("Else" for an id in no row)
  std::string wireName;  // the operation's name on the wire ("" for an id in no row)
  std::uint64_t calls = 0;      // requests answered: one time each
  std::int64_t minUs = 0;       // with calls > 0
  std::int64_t maxUs = 0;
  std::int64_t sumUs = 0;
  std::uint64_t noReply = 0;    // requests whose connection ended before their reply
  std::uint64_t waiting = 0;    // requests still waiting (the live session)
  std::uint64_t unmatched = 0;  // replies that answered no request waiting
  ResponseHistogram histogram;

  // The mean, rounded to the nearest microsecond; nullopt without calls.
  std::optional<std::int64_t> MeanUs() const;
  std::optional<std::int64_t> PercentileUs() const;
};

// One request answered: what the plot draws.
struct ResponseSample {
  std::uint64_t request = 0;  // the records' numbers in the log
  std::uint64_t reply = 0;
  RequestId requestId{};
  std::int64_t requestSteadyUs = 0;  // when the request went
  std::int64_t responseUs = 0;       // how long its reply took (0 for a reply stamped before it)
};

class ResponseTimes {
 public:
  // The percentile the tables show.
  static constexpr int kPercentile = 95;

  // The log's records in the log's order (TrafficAppended's, or at(0),
  // at(1), ... of a log read back). Returns the sample when the record is a
  // reply that answers a request. `stream` tells apart connections whose
  // records come from logs of their own (a capture read as a stream, each
  // connection numbering its records from 1): a connection's end ends the
  // waits of its own stream only.
  std::optional<ResponseSample> Add(const TrafficRecord& record, std::uint32_t stream = 0);
  // Every record the log holds now, in order (what Add would have seen).
  void AddAll(const TrafficLog& log);
  // The log dropped its records before this number: it no longer waits
  // for their replies (a reply to one answers the next request of its id),
  // so neither do the times: they count as never answered. A listener calls
  // it from TrafficDropped (a log of stream 0).
  void Forget(std::uint64_t firstKept);

  // The operations seen, by request id (as a number), lowest first.
  std::vector<const OperationTimes*> Operations() const;
  std::uint64_t waiting() const { return outstanding_.size(); }
  // The first record read: replies to requests before it are not counted.
  std::uint64_t firstNumber() const { return firstNumber_; }

 private:
  OperationTimes& Row(const RequestId& id, std::string_view caption);
  void EndWaits(std::uint32_t stream);

  struct Outstanding {
    RequestId requestId{};
    std::int64_t steadyUs = 0;
  };
  std::map<std::uint32_t, OperationTimes> operations_;  // by RequestIdNumber
  // By stream and the request's record number.
  std::map<std::pair<std::uint32_t, std::uint64_t>, Outstanding> outstanding_;
  std::uint64_t firstNumber_ = 0;  // 0: nothing read yet
};

// The table as tshark prints its service response time tables (`-z
// rpc,srt`): one row per operation, times in seconds to the microsecond,
// with the percentile, the requests never answered and the replies that
// answered nothing beside them. The text table, the Statistics window and
// the JSON all take the columns from here.
enum class SrtColumn {
  Index,      // the request id, "0x04000001"
  Procedure,  // the caption
  Calls,
  MinSrt,
  MaxSrt,
  AvgSrt,
  SumSrt,
  PercentileSrt,
  NoReply,
  Unmatched,
};
inline constexpr std::size_t kSrtColumnCount = 10;

struct SrtColumnRow {
  SrtColumn column;
  std::string_view heading;  // "Min SRT"
  std::string_view help;     // for a tooltip or the docs
  bool number;               // right-aligned
};
const SrtColumnRow& SrtColumnOf(SrtColumn column);
std::string_view SrtHeading(SrtColumn column);

// "0.001234": seconds, six decimals, as tshark writes them.
std::string SrtSeconds(std::int64_t us);
// One cell ("" for a time of an operation without calls).
std::string SrtCell(const OperationTimes& row, SrtColumn column);

// The whole table as text: the rule lines, the title, the heading and a row
// per operation, each line ending in '\n'.
inline constexpr std::string_view kSrtTitle = "Vorlane SRT Statistics:";
std::string SrtTableText(const ResponseTimes& times);

}  // namespace vorlane
