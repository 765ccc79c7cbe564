/*
 * Add folds a report into any earlier one with the same title and text, or queues it while fewer
 * than kMaxEntries wait, or else counts it on the newest entry; Take pops the oldest entry and
 * appends those counts to its text.
 */
#include "report_queue.h"

#include <algorithm>

namespace vorlane {

bool ReportQueue::Add(const QString& title, const QString& text, std::any context) {
  const auto same = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.title == title && e.text == text; });
  if (same != entries_.end()) {
    ++same->count;
    return false;
  }
  if (entries_.size() < kMaxEntries) {
    entries_.push_back(Entry{title, text, std::move(context)});
    return true;
  }
  // The queue is full here, so back() exists; the last queued box announces the drop.
  ++entries_.back().droppedAfter;
  return false;
}

std::optional<ReportQueue::Report> ReportQueue::Take() {
  if (entries_.empty()) return std::nullopt;
  Entry entry = std::move(entries_.front());
  entries_.pop_front();
  QString text = std::move(entry.text);
  // Three identical Adds give count 3 and "(This happened 3 times.)".
  if (entry.count > 1) text += QStringLiteral("\n\n(This happened %1 times.)").arg(entry.count);
  if (entry.droppedAfter == 1) {
    text += QStringLiteral("\n\n(1 further report was dropped.)");
  } else if (entry.droppedAfter > 1) {
    text += QStringLiteral("\n\n(%1 further reports were dropped.)").arg(entry.droppedAfter);
  }
  return Report{std::move(entry.title), std::move(text), std::move(entry.context)};
}

}  // namespace vorlane
