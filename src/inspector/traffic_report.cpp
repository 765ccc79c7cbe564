#include "traffic_report.h"

#include <algorithm>
#include <vector>

#include "operations/describe.h"
#include "traffic_rows.h"

namespace vorlane {

namespace {

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::string FieldTreeText(const FieldNode& node, int depth) {
  std::string line = std::string(static_cast<std::size_t>(depth) * 2, ' ') + node.name;
  if (!node.value.empty()) line += ": " + node.value;
  line += "  [" + std::to_string(node.offset) + "+" + std::to_string(node.length) + "]";
  if (node.flags != 0) line += " (" + FlagsText(node.flags) + ")";
  line += "\n";
  for (const FieldNode& child : node.children) line += FieldTreeText(child, depth + 1);
  return line;
}

std::string TrafficReport(const TrafficLog& log, std::span<const std::size_t> indexes) {
  std::vector<std::size_t> rows(indexes.begin(), indexes.end());
  if (rows.empty()) {
    rows.resize(log.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  }
  const std::int64_t now = log.Now().steadyUs;

  // Column widths from the contents, so the list reads as a table.
  std::array<std::size_t, kTrafficColumnCount> widths{};
  for (std::size_t c = 0; c < kTrafficColumnCount; ++c) widths[c] = kTrafficColumnTitles[c].size();
  for (const std::size_t i : rows) {
    for (std::size_t c = 0; c < kTrafficColumnCount; ++c) {
      widths[c] = std::max(widths[c], TrafficCellText(log.at(i), static_cast<TrafficColumn>(c), now).size());
    }
  }
  auto line = [&](auto cell) {
    std::string text;
    for (std::size_t c = 0; c < kTrafficColumnCount; ++c) text += Padded(cell(c), widths[c] + 2);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
  };

  std::string report = "Vorlane traffic report\n";
  for (std::uint32_t n = 1; log.connection(n) != nullptr; ++n) {
    const TrafficConnection& c = *log.connection(n);
    report += "Connection " + std::to_string(n) + ": console " + c.local.address + ":" + std::to_string(c.local.port) +
              ", device " + c.peer.address + ":" + std::to_string(c.peer.port) + "\n";
  }
  if (log.dropped() > 0) {
    report += std::to_string(log.dropped()) + " older records were dropped to keep the log within " +
              std::to_string(log.cap()) + " records and " + ByteSizeText(log.byteCap()) + " of messages.\n";
  }
  report += "\n";
  report += line([](std::size_t c) { return std::string(kTrafficColumnTitles[c]); });
  for (const std::size_t i : rows) {
    report += line([&](std::size_t c) { return TrafficCellText(log.at(i), static_cast<TrafficColumn>(c), now); });
  }

  for (const std::size_t i : rows) {
    const TrafficRecord& r = log.at(i);
    if (r.kind != TrafficKind::Sent && r.kind != TrafficKind::Received) continue;
    report += "\n#" + std::to_string(r.number) + "  " + (r.kind == TrafficKind::Sent ? "TX" : "RX") + "  " +
              MillisecondsText(r.sinceConnectUs) + " ms  " + std::to_string(r.bytes.size()) + " bytes\n";
    if (!r.text.empty()) report += r.text + "\n";
    report += FieldTreeText(DescribeMessage(r.bytes));
    std::string dump = HexDump(r.bytes);
    dump.erase(std::remove(dump.begin(), dump.end(), '\r'), dump.end());
    report += dump;
  }
  return report;
}

}  // namespace vorlane
