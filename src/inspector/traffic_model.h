// The traffic inspector's message list: a table model over the traffic
// log. New rows are shown at most every kFlushIntervalMs (at once after a
// quiet spell; FlushPending forces it), so a flood costs one insertion and
// one repaint per interval, not per message; cells are formatted only when
// the view asks for them.
#pragma once

#include <cstdint>
#include <unordered_map>

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>

#include "traffic/traffic_log.h"
#include "traffic_rows.h"
#include "traffic_time.h"

namespace vorlane {

class TrafficTableModel : public QAbstractTableModel, public TrafficListener {
  Q_OBJECT

 public:
  // The record's number, for any cell.
  static constexpr int kNumberRole = Qt::UserRole + 1;
  // What a column sorts by: numbers for the numeric columns, text else.
  static constexpr int kSortRole = Qt::UserRole + 2;
  static constexpr int kFlushIntervalMs = 50;

  explicit TrafficTableModel(TrafficLog& log, QObject* parent = nullptr);
  ~TrafficTableModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  const TrafficLog& log() const { return log_; }
  // What the time column counts from; the start of the session is the
  // log's start unless set (a capture's: its first packet).
  TrafficTimeMode timeMode() const { return timeMode_; }
  void setTimeMode(TrafficTimeMode mode);
  std::int64_t timeOrigin() const { return originSteadyUs_; }
  void setTimeOrigin(std::int64_t steadyUs);
  // Shows every record the log holds that the list does not show yet.
  void FlushPending();
  // The reply column of requests still waiting: their time goes on.
  void RefreshWaiting();

  void TrafficAppended(const TrafficRecord& record) override;
  void TrafficChanged(std::size_t index) override;
  void TrafficDropping(std::size_t count) override;
  void TrafficDropped(std::size_t count) override;

 signals:
  // Rows were added or dropped (after the model's own signals).
  void rowsShown();
  // The time column counts from elsewhere: its texts and order changed.
  void timeChanged();

 private:
  TrafficLog& log_;
  int shown_ = 0;          // rows the view knows of: log records 0..shown_-1
  bool flushQueued_ = false;
  QElapsedTimer lastFlush_;
  int removing_ = 0;       // rows inside beginRemoveRows/endRemoveRows
  TrafficTimeMode timeMode_ = TrafficTimeMode::SinceStart;
  std::int64_t originSteadyUs_;
};

// The list as the view shows it: filtered (TrafficFilter) and sorted by any
// column. Source rows are log indexes.
class TrafficFilterModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit TrafficFilterModel(TrafficTableModel& source, QObject* parent = nullptr);

  void setFilter(TrafficFilter filter);
  const TrafficFilter& filter() const { return filter_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  void ForgetKeys();

  // Sort keys by record number, worked out once per column sorted.
  const QVariant& Key(const QModelIndex& index) const;

  TrafficTableModel& source_;
  TrafficFilter filter_;
  mutable int keyColumn_ = -1;
  mutable std::unordered_map<std::uint64_t, QVariant> keys_;
};

}  // namespace vorlane
