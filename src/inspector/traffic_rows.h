// The columns of the traffic inspector's message list, as text: one
// formatter for the list on screen and the text report. Qt-free.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/display_filter.h"
#include "traffic/traffic_log.h"

namespace vorlane {

enum class TrafficColumn { Number, Time, Connection, Direction, Type, RequestId, Operation, Status, Size, ReplyTime };
inline constexpr std::size_t kTrafficColumnCount = 10;

inline constexpr std::array<std::string_view, kTrafficColumnCount> kTrafficColumnTitles = {
    "#", "Time (ms)", "Conn", "Dir", "Type", "Request id", "Operation", "Status", "Size", "Reply (ms)"};

// The text report's list keeps the nine columns it has always had, whatever
// the list on screen adds; its time is since connect.
inline constexpr std::array<TrafficColumn, 9> kTrafficReportColumns = {
    TrafficColumn::Number,    TrafficColumn::Time,      TrafficColumn::Direction,
    TrafficColumn::Type,      TrafficColumn::RequestId, TrafficColumn::Operation,
    TrafficColumn::Status,    TrafficColumn::Size,      TrafficColumn::ReplyTime};

// The text of one cell (the time: since connect). nowSteadyUs: the log's
// clock now, for the time a request has been waiting.
std::string TrafficCellText(const TrafficRecord& record, TrafficColumn column, std::int64_t nowSteadyUs);

// A byte count as the notes give it: "64 MiB", "512 KiB", "1000 bytes".
std::string ByteSizeText(std::size_t bytes);

// Milliseconds with three decimals: "12.345".
std::string MillisecondsText(std::int64_t microseconds);

// The operation's name as sent ("AlternateSourcesGet"): a request's own,
// a reply's from its request while that is in the log; empty otherwise.
std::string OperationName(const TrafficLog& log, const TrafficRecord& record);

// The list's filter: a Wireshark display filter over the dissector's field
// names ("giop.type == Reply && vorlane.record.board == 2"; see
// filter/display_filter.h), which only messages can match; or the
// shorthand of earlier versions, when every blank-separated word is one of
// its terms, all of which a row must match:
//   op:NAME      the operation's name as sent, or its caption without blanks
//   id:ID        the request id: "id:0x04000001", the decimal "id:67108865"
//                or the old "id:04000001" (RequestIdsOfText)
//   status:exception / status:ok, or status:TEXT within the status
//   dir:rx / dir:tx
//   conn:N       the connection's number
//   bytes:HEX    the message holds these bytes ("bytes:47494f50")
//   text:WORD    the operation, caption, status or text holds WORD, any case
// A filter that reads as neither says why in `invalid` (and, for a display
// filter, where in `error`) and matches no row.
class TrafficFilter {
 public:
  explicit TrafficFilter(std::string_view text = {});
  bool empty() const { return terms_.empty() && display_.empty() && invalid_.empty(); }
  // Read as a display filter (not the shorthand).
  bool display() const { return !shorthand_; }
  // Why the filter cannot be read; empty when it can.
  const std::string& invalid() const { return invalid_; }
  // A display filter's error with its position.
  const std::optional<FilterError>& error() const { return error_; }
  bool Matches(const TrafficLog& log, std::size_t index) const;

 private:
  enum class Kind { Text, Operation, Id, StatusException, StatusOk, Status, Direction, Connection, Bytes, Invalid };
  struct Term {
    Kind kind = Kind::Text;
    std::string text;  // lower case
    ByteString bytes;  // Bytes
    std::vector<RequestId> ids;  // Id: what the text may mean
    std::uint64_t number = 0;
    bool received = false;
  };
  bool ReadShorthand(std::string_view text);
  std::vector<Term> terms_;
  bool shorthand_ = false;
  DisplayFilter display_;
  std::string invalid_;
  std::optional<FilterError> error_;
};

}  // namespace vorlane
