/*
 * A separate window that charts a traffic log. One chart is a scatter of each request's response
 * time against when it was sent, with one series per operation. The other is a line of messages
 * per second. The plot listens to the log: each appended record goes to times_ and into a
 * per-second count, and the chart work waits for Refresh, which a single-shot timer runs once for
 * records arriving within kRefreshMs. operations_ keeps each operation's request numbers in the
 * same order as its series' points, so a clicked point maps back to its request, and dropped log
 * records take the matching leading points with them. Times are seconds since the inspector's time
 * origin.
 */
#include "response_plot.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>

#include <QChart>
#include <QChartView>
#include <QFileInfo>
#include <QLineSeries>
#include <QScatterSeries>
#include <QSplitter>
#include <QToolTip>
#include <QValueAxis>
#include <QVBoxLayout>

#include "messaging/request_id_text.h"
#include "operations/operation_table.h"
#include "traffic_inspector.h"

namespace vorlane {

namespace {

QValueAxis* Axis(const QString& title, QChart& chart, Qt::Alignment side) {
  auto* axis = new QValueAxis(&chart);
  axis->setTitleText(title);
  axis->setLabelFormat(QStringLiteral("%g"));
  axis->setMin(0);
  chart.addAxis(axis, side);
  return axis;
}

// Room above the largest value, and a range that is never empty.
double Top(double largest) { return largest > 0 ? largest * 1.08 : 1.0; }

// A colour per operation, in the operation table's order (the chart's own
// theme has five), grey for an id the console does not send.
QColor OperationColour(const RequestId& id) {
  // Twelve colours chosen by the operation's row index, so the thirteenth operation shares the
  // first one's colour.
  static const QColor kColours[] = {
      QColor(0x1F, 0x77, 0xB4), QColor(0xFF, 0x7F, 0x0E), QColor(0x2C, 0xA0, 0x2C), QColor(0xD6, 0x27, 0x28),
      QColor(0x94, 0x67, 0xBD), QColor(0x8C, 0x56, 0x4B), QColor(0xE3, 0x77, 0xC2), QColor(0xBC, 0xBD, 0x22),
      QColor(0x17, 0xBE, 0xCF), QColor(0x00, 0x00, 0x80), QColor(0x80, 0x80, 0x00), QColor(0x00, 0x80, 0x80)};
  const std::span<const OperationRow> rows = Operations();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].requestId == id) return kColours[i % std::size(kColours)];
  }
  return QColor(0x7F, 0x7F, 0x7F);
}

void SetRange(QValueAxis& axis, double top) {
  axis.setRange(0, top);
  // This may widen the range so that the ticks fall on round values.
  axis.applyNiceNumbers();
}

}  // namespace

ResponsePlot::ResponsePlot(TrafficInspector& inspector, TrafficLog& log)
    : QWidget(&inspector, Qt::Window),
      inspector_(inspector),
      log_(log),
      originUs_(inspector.model().timeOrigin()),
      responseChart_(new QChart),
      rateChart_(new QChart),
      rate_(new QLineSeries) {
  setObjectName(QStringLiteral("frmResponsePlot"));
  setAttribute(Qt::WA_DeleteOnClose);
  const QString path = inspector.windowFilePath();
  // The title carries the inspector's file name when it has one; otherwise it is the plain title.
  setWindowTitle(path.isEmpty() ? kTitle : kTitle + QStringLiteral(" - ") + QFileInfo(path).fileName());

  responseChart_->setTitle(QStringLiteral("Response time of each request (click a point to select its request)"));
  responseChart_->legend()->setAlignment(Qt::AlignRight);
  timeAxis_ = Axis(QStringLiteral("Time since the start (s)"), *responseChart_, Qt::AlignBottom);
  responseAxis_ = Axis(QStringLiteral("Response time (ms)"), *responseChart_, Qt::AlignLeft);
  responseView_ = new QChartView(responseChart_, this);
  responseView_->setObjectName(QStringLiteral("chtResponseTime"));
  responseView_->setRenderHint(QPainter::Antialiasing);

  rateChart_->setTitle(QStringLiteral("Messages per second"));
  rateChart_->legend()->hide();
  rateTimeAxis_ = Axis(QStringLiteral("Time since the start (s)"), *rateChart_, Qt::AlignBottom);
  rateAxis_ = Axis(QStringLiteral("Messages"), *rateChart_, Qt::AlignLeft);
  rate_->setName(QStringLiteral("Messages per second"));
  rateChart_->addSeries(rate_);
  rate_->attachAxis(rateTimeAxis_);
  rate_->attachAxis(rateAxis_);
  rateView_ = new QChartView(rateChart_, this);
  rateView_->setObjectName(QStringLiteral("chtMessageRate"));
  rateView_->setRenderHint(QPainter::Antialiasing);

  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(responseView_);
  split->addWidget(rateView_);
  // The response chart gets two thirds of the height and the rate chart one third.
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 1);
  rateView_->setMinimumHeight(200);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(split);
  resize(1000, 700);

  refresh_.setSingleShot(true);
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, &ResponsePlot::Refresh);
  // Replays the records already in the log, then starts listening for new ones, so the plot begins
  // with the log's history.
  for (std::size_t i = 0; i < log_.size(); ++i) TrafficAppended(log_.at(i));
  log_.AddListener(this);
  // Draws the replayed records at once instead of waiting for the timer.
  Refresh();
}

// Stops the log from calling back into a destroyed plot.
ResponsePlot::~ResponsePlot() { log_.RemoveListener(this); }

double ResponsePlot::Seconds(std::int64_t steadyUs) const {
  // With an origin of 1,000,000 µs, a record at 3,500,000 µs is at 2.5 s.
  return static_cast<double>(steadyUs - originUs_) / 1e6;
}

void ResponsePlot::TrafficAppended(const TrafficRecord& record) {
  // Only records for which times_.Add returns a sample give a point; it waits in pending_ until
  // the next Refresh.
  if (std::optional<ResponseSample> sample = times_.Add(record)) pending_.push_back(*sample);
  if (record.kind == TrafficKind::Sent || record.kind == TrafficKind::Received) {
    const double at = Seconds(record.steadyUs);
    // Only sent and received messages count, each in the bucket of its whole second: 2.5 s goes to
    // second 2.
    ++perSecond_[static_cast<std::int64_t>(std::floor(at))];
    lastSecond_ = std::max(lastSecond_, at);
    rateChanged_ = true;
  }
  // Starts the timer only when it is idle, so a burst of records gives one refresh kRefreshMs
  // after the first of them.
  if (!refresh_.isActive() && (rateChanged_ || !pending_.empty())) refresh_.start();
}

void ResponsePlot::TrafficDropped(std::size_t count) {
  (void)count;
  // The first record still in the log gives the cut-off number; an empty log gives none.
  if (log_.size() == 0) return;
  const std::uint64_t first = log_.NumberAt(0);
  times_.Forget(first);
  // The points of requests the list no longer has go with their rows.
  for (auto& [id, operation] : operations_) {
    int gone = 0;
    // Requests are kept oldest first, so those numbered below the cut-off are at the front, and
    // their points are the series' first points, removed in one call.
    while (!operation.requests.empty() && operation.requests.front() < first) {
      operation.requests.pop_front();
      ++gone;
    }
    if (gone > 0) operation.series->removePoints(0, gone);
  }
}

QScatterSeries* ResponsePlot::Series(const RequestId& id) {
  // operator[] creates the entry the first time an operation is seen; the series is made once and
  // then reused.
  Operation& operation = operations_[RequestIdNumber(id)];
  if (operation.series != nullptr) return operation.series;
  auto* series = new QScatterSeries;
  series->setMarkerSize(8);
  series->setColor(OperationColour(id));
  series->setBorderColor(Qt::transparent);
  std::string caption = RequestIdText(id);
  // Uses the request id's text unless times_ has a row for this id, in which case that row's
  // caption names the series.
  for (const OperationTimes* row : times_.Operations()) {
    if (row->requestId == id) caption = row->caption;
  }
  series->setName(QString::fromStdString(caption));
  responseChart_->addSeries(series);
  series->attachAxis(timeAxis_);
  series->attachAxis(responseAxis_);
  connect(series, &QScatterSeries::clicked, this, [this, series](const QPointF& point) { SelectRequestAt(series, point); });
  connect(series, &QScatterSeries::hovered, this, [series](const QPointF& point, bool state) {
    if (!state) return;
    QToolTip::showText(QCursor::pos(), QStringLiteral("%1\nat %2 s: %3 ms")
                                           .arg(series->name())
                                           .arg(point.x(), 0, 'f', 3)
                                           .arg(point.y(), 0, 'f', 3));
  });
  operation.series = series;
  return series;
}

QScatterSeries* ResponsePlot::SeriesOf(const RequestId& id) const {
  const auto found = operations_.find(RequestIdNumber(id));
  return found == operations_.end() ? nullptr : found->second.series;
}

std::uint64_t ResponsePlot::RequestAt(const QScatterSeries* series, int point) const {
  for (const auto& [id, operation] : operations_) {
    if (operation.series != series) continue;
    // An unknown series or an index out of range gives 0, which SelectRequestAt takes as no
    // request.
    if (point < 0 || static_cast<std::size_t>(point) >= operation.requests.size()) return 0;
    return operation.requests[static_cast<std::size_t>(point)];
  }
  return 0;
}

void ResponsePlot::SelectRequestAt(QScatterSeries* series, const QPointF& point) {
  // The series' point nearest the one clicked, in screen terms.
  const QList<QPointF> points = series->points();
  const QPointF at = responseChart_->mapToPosition(point, series);
  int nearest = -1;
  double best = 0;
  for (int i = 0; i < points.size(); ++i) {
    const QPointF d = responseChart_->mapToPosition(points[i], series) - at;
    const double distance = d.x() * d.x() + d.y() * d.y();
    if (nearest < 0 || distance < best) {
      nearest = i;
      best = distance;
    }
  }
  const std::uint64_t number = RequestAt(series, nearest);
  // A request no longer in the log leaves the selection unchanged.
  const std::optional<std::size_t> index = number == 0 ? std::nullopt : log_.IndexOf(number);
  if (!index) return;
  inspector_.SelectRow(*index);
  emit requestSelected(number);
}

void ResponsePlot::Refresh() {
  refresh_.stop();
  std::map<QScatterSeries*, QList<QPointF>> added;
  for (const ResponseSample& sample : pending_) {
    QScatterSeries* series = Series(sample.requestId);
    // The request number is appended in the same order as its point, so a point's index finds its
    // request.
    operations_[RequestIdNumber(sample.requestId)].requests.push_back(sample.request);
    const double ms = static_cast<double>(sample.responseUs) / 1000.0;
    added[series].append(QPointF(Seconds(sample.requestSteadyUs), ms));
    longestMs_ = std::max(longestMs_, ms);
  }
  pending_.clear();
  // One append per series for the whole batch.
  for (auto& [series, points] : added) series->append(points);

  if (rateChanged_) {
    rateChanged_ = false;
    // A line through each second's count, down to 0 across quiet seconds.
    QList<QPointF> points;
    std::uint64_t most = 0;
    std::optional<std::int64_t> previous;
    for (const auto& [second, count] : perSecond_) {
      // Counts at seconds 3 and 7 give points (3,c), (4,0), (6,0), (7,c). A one-second gap (3 and
      // 5) adds only (4,0).
      if (previous && second - *previous > 1) {
        points.append(QPointF(static_cast<double>(*previous + 1), 0));
        if (second - *previous > 2) points.append(QPointF(static_cast<double>(second - 1), 0));
      }
      points.append(QPointF(static_cast<double>(second), static_cast<double>(count)));
      most = std::max(most, count);
      previous = second;
    }
    // The whole line is rebuilt whenever any count changed.
    rate_->replace(points);
    SetRange(*rateAxis_, Top(static_cast<double>(most)));
  }
  // Both time axes get the same end, so the two charts line up. The end is at least 1 s, which
  // gives 1.08.
  const double end = Top(std::max(lastSecond_, 1.0));
  SetRange(*timeAxis_, end);
  SetRange(*rateTimeAxis_, end);
  // longestMs_ only ever grows, so this axis does not shrink when old points are dropped.
  responseAxis_->setRange(0, Top(longestMs_));
  responseAxis_->applyNiceNumbers();
}

}  // namespace vorlane
