// The session's traffic as a plain text report for engineering: the message
// list, then every message's decoded tree and hex dump. Passwords stay
// masked, as the log holds them. Qt-free.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "messaging/field_tree.h"
#include "traffic/traffic_log.h"
#include "traffic_rows.h"

namespace vorlane {

// The report a piece at a time (a row of the list, one message's tree and
// dump), so that a long session is written as it is read and the caller
// can stop between pieces. Records are named by number: one that leaves the
// log before its turn is left out and counted.
class TrafficReportWriter {
 public:
  // numbers: the records to report, in order; every record the log holds
  // now when empty.
  TrafficReportWriter(const TrafficLog& log, std::vector<std::uint64_t> numbers);

  // Appends the next piece to `out`; false once the report is complete.
  bool Next(std::string& out);
  // Pieces done and to do, for a progress bar.
  std::size_t done() const { return done_; }
  std::size_t total() const { return 3 * numbers_.size() + 2; }
  // Records that left the log before they were written.
  std::size_t missing() const { return missing_; }

 private:
  enum class Phase { Widths, Header, List, Messages, End, Done };
  std::string Line(const std::array<std::string, kTrafficReportColumns.size()>& cells) const;
  std::array<std::string, kTrafficReportColumns.size()> Cells(const TrafficRecord& record) const;
  // The next record of the phase, empty when it has left the log; false at
  // the phase's end.
  bool NextRecord(std::optional<TrafficRecord>& record);
  // The title, the connections, the dropped-records line and the list's
  // column titles.
  std::string HeaderText() const;

  const TrafficLog& log_;
  std::vector<std::uint64_t> numbers_;
  std::int64_t now_;
  std::array<std::size_t, kTrafficReportColumns.size()> widths_{};
  Phase phase_ = Phase::Widths;
  std::size_t next_ = 0;  // into numbers_, within the phase
  std::size_t done_ = 0;
  std::size_t missing_ = 0;
};

// The records at these indexes (every record when empty), whole.
std::string TrafficReport(const TrafficLog& log, std::span<const std::size_t> indexes);

// One tree, one field a line, indented by depth:
//   "  Request id: 0x02000001  [16+4]"   (flags in parentheses at the end)
std::string FieldTreeText(const FieldNode& node, int depth = 0);

}  // namespace vorlane
