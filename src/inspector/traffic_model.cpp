/*
 * Presents the traffic log to Qt views as a table model, plus a proxy that filters and sorts it.
 * The table model listens to the log. Appended records reach the views in batches, at most one
 * batch per flush interval. A changed record repaints its row. Dropped records leave from the top
 * in two steps around the log's own removal. shown_ counts the rows the views know, which can
 * trail the log's size, and every index the model reads or emits stays below it. The proxy sorts
 * by kSortRole and caches each key by record number for one column at a time.
 */
#include "traffic_model.h"

#include <algorithm>
#include <limits>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QTimer>

#include "traffic_rows.h"

namespace vorlane {

namespace {

// These columns hold numbers and are aligned right; all others are aligned left.
bool NumericColumn(TrafficColumn column) {
  return column == TrafficColumn::Number || column == TrafficColumn::Time || column == TrafficColumn::Connection ||
         column == TrafficColumn::Size || column == TrafficColumn::ReplyTime;
}

}  // namespace

// shown_ starts at the log's current size, so records already logged appear without an insert.
TrafficTableModel::TrafficTableModel(TrafficLog& log, QObject* parent)
    : QAbstractTableModel(parent), log_(log), originSteadyUs_(log.startSteadyUs()) {
  shown_ = static_cast<int>(log_.size());
  log_.AddListener(this);
}

TrafficTableModel::~TrafficTableModel() { log_.RemoveListener(this); }

int TrafficTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int TrafficTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kTrafficColumnCount);
}

// A row number is the record's log index, since rows are only added at the end and removed from
// the front, as the log is.
QVariant TrafficTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_) return {};
  const TrafficRecord& record = log_.at(static_cast<std::size_t>(index.row()));
  const auto column = static_cast<TrafficColumn>(index.column());
  switch (role) {
    case Qt::DisplayRole:
      if (column == TrafficColumn::Time) {
        return QString::fromStdString(
            TrafficTimeOf(log_, static_cast<std::size_t>(index.row()), record, timeMode_, originSteadyUs_).text);
      }
      // Only a waiting request's time needs the clock.
      return QString::fromStdString(
          TrafficCellText(record, column, column == TrafficColumn::ReplyTime ? log_.Now().steadyUs : 0));
    case Qt::ToolTipRole:
      if (column == TrafficColumn::Status || column == TrafficColumn::Operation) {
        return QString::fromStdString(TrafficCellText(record, column, 0));
      }
      return {};
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter | (NumericColumn(column) ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::ForegroundRole:
      // Red marks errors, peer resets, replies with a nonzero status, requests marked NoReply and
      // received data that is not a message.
      if (record.kind == TrafficKind::Error || record.kind == TrafficKind::PeerReset ||
          (record.replyStatus && *record.replyStatus != 0) || record.wait == ReplyWait::NoReply ||
          (record.kind == TrafficKind::Received && record.content != ReceivedContent::Message)) {
        return QBrush(QColor(176, 0, 0));
      }
      return {};
    case Qt::FontRole:
      // Records of any kind but sent or received are set in italics.
      if (record.kind != TrafficKind::Sent && record.kind != TrafficKind::Received) {
        QFont font;
        font.setItalic(true);
        return font;
      }
      return {};
    case kNumberRole:
      return QVariant::fromValue<qulonglong>(record.number);
    // Numeric columns sort as numbers, so 10 comes after 9; the remaining columns fall back to
    // their cell text.
    case kSortRole:
      switch (column) {
        case TrafficColumn::Number: return QVariant::fromValue<qulonglong>(record.number);
        case TrafficColumn::Time:
          return QVariant::fromValue<qlonglong>(
              TrafficTimeOf(log_, static_cast<std::size_t>(index.row()), record, timeMode_, originSteadyUs_).us);
        case TrafficColumn::Connection: return QVariant::fromValue<qulonglong>(record.connection);
        case TrafficColumn::Size: return QVariant::fromValue<qulonglong>(record.bytes.size());
        case TrafficColumn::ReplyTime:
          // Replies by their time; requests, waiting or not, after them.
          return QVariant::fromValue<qlonglong>(record.replyAfterUs >= 0 ? record.replyAfterUs
                                                                          : std::numeric_limits<qlonglong>::max());
        default: return QString::fromStdString(TrafficCellText(record, column, 0));
      }
    default:
      return {};
  }
}

QVariant TrafficTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(kTrafficColumnCount)) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  const std::string_view title = section == static_cast<int>(TrafficColumn::Time)
                                     ? TimeModeRow(timeMode_).title
                                     : kTrafficColumnTitles[static_cast<std::size_t>(section)];
  return QString::fromLatin1(title);
}

// The header title and every time cell depend on the mode; timeChanged lets the proxy drop its
// cached time keys before the repaint.
void TrafficTableModel::setTimeMode(TrafficTimeMode mode) {
  if (mode == timeMode_) return;
  timeMode_ = mode;
  const int column = static_cast<int>(TrafficColumn::Time);
  emit headerDataChanged(Qt::Horizontal, column, column);
  emit timeChanged();
  if (shown_ > 0) emit dataChanged(index(0, column), index(shown_ - 1, column), {Qt::DisplayRole, kSortRole});
}

// The origin does not change the header title, so only the cells and the proxy are told.
void TrafficTableModel::setTimeOrigin(std::int64_t steadyUs) {
  if (steadyUs == originSteadyUs_) return;
  originSteadyUs_ = steadyUs;
  const int column = static_cast<int>(TrafficColumn::Time);
  emit timeChanged();
  if (shown_ > 0) emit dataChanged(index(0, column), index(shown_ - 1, column), {Qt::DisplayRole, kSortRole});
}

// Coalesces appends: only the first append after a flush schedules one, due no sooner than
// kFlushIntervalMs after the previous flush. With a 100 ms interval and the last flush 30 ms ago,
// it fires after 70 ms; before any flush, since equals the interval and it fires at once.
void TrafficTableModel::TrafficAppended(const TrafficRecord&) {
  if (flushQueued_) return;
  flushQueued_ = true;
  const qint64 since = lastFlush_.isValid() ? lastFlush_.elapsed() : kFlushIntervalMs;
  QTimer::singleShot(static_cast<int>(std::max<qint64>(0, kFlushIntervalMs - since)), this, [this] {
    // TrafficDropping may have flushed meanwhile and cleared the flag; this timer then does
    // nothing.
    if (flushQueued_) FlushPending();
  });
}

void TrafficTableModel::FlushPending() {
  flushQueued_ = false;
  lastFlush_.start();
  const int total = static_cast<int>(log_.size());
  // Nothing new to show; the flag and clock are still reset, so the next append waits a full
  // interval.
  if (total <= shown_) return;
  beginInsertRows(QModelIndex(), shown_, total - 1);
  shown_ = total;
  endInsertRows();
  // Tells listeners that rows have come into view.
  emit rowsShown();
}

// Only a waiting request's reply time moves with the clock, so only those cells are repainted;
// records not yet shown are skipped.
void TrafficTableModel::RefreshWaiting() {
  const int column = static_cast<int>(TrafficColumn::ReplyTime);
  for (const std::uint64_t number : log_.Waiting()) {
    const std::optional<std::size_t> row = log_.IndexOf(number);
    if (!row || static_cast<int>(*row) >= shown_) continue;
    const QModelIndex cell = index(static_cast<int>(*row), column);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
  }
}

void TrafficTableModel::TrafficChanged(std::size_t row) {
  // A record beyond shown_ shows its current data when the next flush inserts it.
  if (static_cast<int>(row) >= shown_) return;
  emit dataChanged(index(static_cast<int>(row), 0),
                   index(static_cast<int>(row), static_cast<int>(kTrafficColumnCount) - 1));
}

void TrafficTableModel::TrafficDropping(std::size_t count) {
  // The rows not shown yet go into view first, so that the removal below
  // names rows the view knows.
  FlushPending();
  // After the flush shown_ equals the log's size; removing_ carries the count to TrafficDropped,
  // which must close this begin.
  removing_ = static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(shown_)));
  if (removing_ > 0) beginRemoveRows(QModelIndex(), 0, removing_ - 1);
}

// Closes the removal begun in TrafficDropping, once the log has dropped the records, so rows and
// log indexes agree again.
void TrafficTableModel::TrafficDropped(std::size_t) {
  if (removing_ > 0) {
    shown_ -= removing_;
    removing_ = 0;
    endRemoveRows();
    // The new first row lost its previous row, so its since-previous time changes.
    if (timeMode_ == TrafficTimeMode::SincePrevious && shown_ > 0) {
      const QModelIndex first = index(0, static_cast<int>(TrafficColumn::Time));
      emit dataChanged(first, first, {Qt::DisplayRole, kSortRole});
    }
  }
  emit rowsShown();
}

TrafficFilterModel::TrafficFilterModel(TrafficTableModel& source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source) {
  setSourceModel(&source);
  setSortRole(TrafficTableModel::kSortRole);
  // Rows are refiltered and resorted as the source inserts, removes or changes them.
  setDynamicSortFilter(true);
  // The time column's sort keys are stale then; sorted by it, sort again.
  connect(&source, &TrafficTableModel::timeChanged, this, [this] {
    const int time = static_cast<int>(TrafficColumn::Time);
    if (keyColumn_ == time) ForgetKeys();
    if (sortColumn() == time) invalidate();
  });
  // The oldest row left has no previous row any more: its time changes.
  connect(&source, &QAbstractItemModel::rowsRemoved, this, [this] {
    if (keyColumn_ == static_cast<int>(TrafficColumn::Time) && source_.timeMode() == TrafficTimeMode::SincePrevious) {
      ForgetKeys();
    }
  });
}

void TrafficFilterModel::ForgetKeys() {
  keys_.clear();
  keyColumn_ = -1;
}

void TrafficFilterModel::setFilter(TrafficFilter filter) {
  filter_ = std::move(filter);
  // Every source row is run through filterAcceptsRow again.
  invalidateFilter();
}

bool TrafficFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  // An empty filter shows every row.
  return filter_.empty() || filter_.Matches(source_.log(), static_cast<std::size_t>(sourceRow));
}

const QVariant& TrafficFilterModel::Key(const QModelIndex& index) const {
  // Keys are held for one column only; asking for another column, or the cache outgrowing twice
  // the log plus 1024 entries (3024 for a 1000-record log), starts it afresh. The growth limit
  // bounds entries left behind by dropped records.
  if (index.column() != keyColumn_ || keys_.size() > 2 * source_.log().size() + 1024) {
    keys_.clear();
    keyColumn_ = index.column();
  }
  // Keys are stored by record number rather than row, so they stay right after front rows are
  // removed and the rows below shift up.
  const std::uint64_t number = source_.log().NumberAt(static_cast<std::size_t>(index.row()));
  auto found = keys_.find(number);
  if (found == keys_.end()) found = keys_.emplace(number, index.data(TrafficTableModel::kSortRole)).first;
  return found->second;
}

bool TrafficFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // The list's own order breaks ties, so equal keys keep their sequence.
  if (left.column() == static_cast<int>(TrafficColumn::Number)) return left.row() < right.row();
  // An Unordered result, for example from values of different types, falls through to the row
  // order.
  const QPartialOrdering order = QVariant::compare(Key(left), Key(right));
  if (order == QPartialOrdering::Less) return true;
  if (order == QPartialOrdering::Greater) return false;
  return left.row() < right.row();
}

}  // namespace vorlane
