/*
 * Builds the plain-text traffic report a piece at a time through TrafficReportWriter, which walks
 * its list of record numbers three times: once to widen each column to its longest cell, once to
 * write the list rows under the header, and once to write each message's heading, decoded field
 * tree and hex dump. Each pass looks records up by number again, so a record dropped from the log
 * between passes is skipped, and the Messages pass counts it for the closing note. TrafficReport
 * drives a writer to the end in one call.
 */
#include "traffic_report.h"

#include <algorithm>
#include <optional>

#include "operations/describe.h"

namespace vorlane {

namespace {

// Text longer than the width is kept whole rather than cut, so an oversized cell pushes the rest
// of its line to the right.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::string FieldTreeText(const FieldNode& node, int depth) {
  // Two blanks per level of depth: a field at depth 2 starts after four blanks.
  std::string line = std::string(static_cast<std::size_t>(depth) * 2, ' ') + node.name;
  if (!node.value.empty()) line += ": " + node.value;
  // Offset and length into the message: offset 16, length 4 gives "[16+4]".
  line += "  [" + std::to_string(node.offset) + "+" + std::to_string(node.length) + "]";
  if (node.flags != 0) line += " (" + FlagsText(node.flags) + ")";
  line += "\n";
  for (const FieldNode& child : node.children) line += FieldTreeText(child, depth + 1);
  return line;
}

namespace {

// One message: its heading, caption, decoded tree and hex dump.
std::string MessageText(const TrafficRecord& r) {
  // The heading's time is since connect, whatever mode the list's time column shows.
  std::string out = "\n#" + std::to_string(r.number) + "  " + (r.kind == TrafficKind::Sent ? "TX" : "RX") + "  " +
                    MillisecondsText(r.sinceConnectUs) + " ms  " + std::to_string(r.bytes.size()) + " bytes\n";
  if (!r.text.empty()) out += r.text + "\n";
  out += FieldTreeText(DescribeMessage(r.bytes));
  std::string dump = HexDump(r.bytes);
  // Carriage returns are dropped so every line of the report ends with '\n' alone.
  dump.erase(std::remove(dump.begin(), dump.end(), '\r'), dump.end());
  return out + dump;
}

}  // namespace

TrafficReportWriter::TrafficReportWriter(const TrafficLog& log, std::vector<std::uint64_t> numbers)
    : log_(log), numbers_(std::move(numbers)), now_(log.Now().steadyUs) {
  // An empty list takes the records held at this moment; records appended later are not reported.
  if (numbers_.empty()) {
    numbers_.resize(log.size());
    for (std::size_t i = 0; i < numbers_.size(); ++i) numbers_[i] = log.NumberAt(i);
  }
  // Each width starts at its title's length, so no column is narrower than its heading.
  for (std::size_t c = 0; c < widths_.size(); ++c) {
    widths_[c] = kTrafficColumnTitles[static_cast<std::size_t>(kTrafficReportColumns[c])].size();
  }
}

std::string TrafficReportWriter::Line(const std::array<std::string, kTrafficReportColumns.size()>& cells) const {
  std::string text;
  // Each cell gets two blanks beyond its column's width as a gap; the blanks after the last cell
  // are trimmed below.
  for (std::size_t c = 0; c < cells.size(); ++c) text += Padded(cells[c], widths_[c] + 2);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text + "\n";
}

std::array<std::string, kTrafficReportColumns.size()> TrafficReportWriter::Cells(const TrafficRecord& record) const {
  std::array<std::string, kTrafficReportColumns.size()> texts;
  for (std::size_t c = 0; c < texts.size(); ++c) texts[c] = TrafficCellText(record, kTrafficReportColumns[c], now_);
  return texts;
}

// next_ and done_ advance even for a record that has left the log, so each pass counts every
// number once toward total().
bool TrafficReportWriter::NextRecord(std::optional<TrafficRecord>& record) {
  record.reset();
  if (next_ >= numbers_.size()) return false;
  if (const std::optional<std::size_t> index = log_.IndexOf(numbers_[next_])) record = log_.at(*index);
  ++next_;
  ++done_;
  return true;
}

std::string TrafficReportWriter::HeaderText() const {
  std::string out = "Vorlane traffic report\n";
  // Connections are read from number 1 upward; the listing stops at the first number the log has
  // no connection for.
  for (std::uint32_t n = 1; log_.connection(n) != nullptr; ++n) {
    const TrafficConnection& c = *log_.connection(n);
    out += "Connection " + std::to_string(n) + ": console " + c.local.address + ":" + std::to_string(c.local.port) +
           ", device " + c.peer.address + ":" + std::to_string(c.peer.port) + "\n";
  }
  if (log_.dropped() > 0) {
    out += std::to_string(log_.dropped()) + " older records were dropped to keep the log within " +
           std::to_string(log_.cap()) + " records and " + ByteSizeText(log_.byteCap()) + " of messages.\n";
  }
  out += "\n";
  std::array<std::string, kTrafficReportColumns.size()> titles;
  for (std::size_t c = 0; c < titles.size(); ++c) {
    titles[c] = std::string(kTrafficColumnTitles[static_cast<std::size_t>(kTrafficReportColumns[c])]);
  }
  return out + Line(titles);
}

// done_ grows once per number in each of the three passes plus once for the header and once for
// the end, matching total(): two numbers give 8 pieces. A widths step appends nothing but still
// returns true.
bool TrafficReportWriter::Next(std::string& out) {
  std::optional<TrafficRecord> record;
  switch (phase_) {
    case Phase::Widths:
      // Column widths from the contents, so the list reads as a table.
      if (NextRecord(record)) {
        if (record) {
          const auto texts = Cells(*record);
          for (std::size_t c = 0; c < texts.size(); ++c) widths_[c] = std::max(widths_[c], texts[c].size());
        }
        return true;
      }
      // Falling through lets the call that ends the widths pass write the header instead of
      // returning with nothing done.
      phase_ = Phase::Header;
      next_ = 0;
      [[fallthrough]];
    case Phase::Header:
      out += HeaderText();
      ++done_;
      phase_ = Phase::List;
      return true;
    case Phase::List:
      if (NextRecord(record)) {
        if (record) out += Line(Cells(*record));
        return true;
      }
      phase_ = Phase::Messages;
      next_ = 0;
      [[fallthrough]];
    case Phase::Messages:
      // Gone records and connection events are skipped within one call, so each true return here
      // has appended exactly one message.
      while (NextRecord(record)) {
        // Records go oldest first and never come back: those gone by now
        // include every one the list missed.
        if (!record) ++missing_;
        if (!record || (record->kind != TrafficKind::Sent && record->kind != TrafficKind::Received)) continue;
        out += MessageText(*record);
        return true;
      }
      phase_ = Phase::End;
      [[fallthrough]];
    case Phase::End:
      if (missing_ > 0) {
        out += "\n" + std::to_string(missing_) +
               " records left the log while this report was written (its caps): they are missing from it, in part "
               "or whole.\n";
      }
      ++done_;
      phase_ = Phase::Done;
      return true;
    case Phase::Done: break;
  }
  return false;
}

// Indexes become record numbers at once, so records dropped while the report is written cannot
// shift which records it names; an empty span leaves numbers empty, which the writer reads as
// every record.
std::string TrafficReport(const TrafficLog& log, std::span<const std::size_t> indexes) {
  std::vector<std::uint64_t> numbers;
  numbers.reserve(indexes.size());
  for (const std::size_t i : indexes) numbers.push_back(log.NumberAt(i));
  TrafficReportWriter writer(log, std::move(numbers));
  std::string report;
  while (writer.Next(report)) {
  }
  return report;
}

}  // namespace vorlane
