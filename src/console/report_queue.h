// Operator reports waiting for the one message box the window shows at a
// time: identical ones are folded into one that says how often it
// happened, and at most kMaxEntries different ones wait; what comes beyond
// that is counted and announced in the last box.
#pragma once

#include <any>
#include <cstddef>
#include <deque>
#include <optional>

#include <QString>

namespace vorlane {

class ReportQueue {
 public:
  static constexpr std::size_t kMaxEntries = 10;

  struct Report {
    QString title;
    QString text;
    std::any context;  // what the caller gave with it (the first, when folded)
  };

  // False when the report was folded into an earlier one or dropped: its
  // context then goes unused.
  bool Add(const QString& title, const QString& text, std::any context = {});
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // The oldest entry as its box shows it: its text, then "(This happened N
  // times.)" when it was folded, and "(N further reports were dropped.)"
  // when the queue was full after it.
  std::optional<Report> Take();

 private:
  struct Entry {
    QString title;
    QString text;
    std::any context;
    std::size_t count = 1;
    std::size_t droppedAfter = 0;
  };
  std::deque<Entry> entries_;
};

}  // namespace vorlane
