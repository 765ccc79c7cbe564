// The "Response Time Plot": the session drawn with Qt Charts. Above, each
// answered request a point (when it went, how long its reply took), one
// colour per operation; below, the messages per second. A click on a point
// selects its request's row in the inspector. Over the live session it
// follows the log; over a capture window, the file.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "traffic/response_times.h"
#include "traffic/traffic_log.h"

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace vorlane {

class TrafficInspector;

class ResponsePlot : public QWidget, public TrafficListener {
  Q_OBJECT

 public:
  inline static const QString kTitle = QStringLiteral("Response Time Plot");
  static constexpr int kRefreshMs = 200;

  ResponsePlot(TrafficInspector& inspector, TrafficLog& log);
  ~ResponsePlot() override;

  QChartView& responseView() { return *responseView_; }
  QChartView& rateView() { return *rateView_; }
  // The operation's points; nullptr before its first answered request.
  QScatterSeries* SeriesOf(const RequestId& id) const;
  // The log number of the request behind a series' point; 0 for none.
  std::uint64_t RequestAt(const QScatterSeries* series, int point) const;
  QLineSeries& rate() { return *rate_; }
  // Draws what came since the last time now.
  void Refresh();
  // What a click on the point does: its request's row selected.
  void SelectRequestAt(QScatterSeries* series, const QPointF& point);

  void TrafficAppended(const TrafficRecord& record) override;
  void TrafficDropped(std::size_t count) override;

 signals:
  // A click selected this request's row.
  void requestSelected(std::uint64_t number);

 private:
  struct Operation {
    QScatterSeries* series = nullptr;
    std::deque<std::uint64_t> requests;  // by point, as the series holds them
  };
  QScatterSeries* Series(const RequestId& id);
  double Seconds(std::int64_t steadyUs) const;

  TrafficInspector& inspector_;
  TrafficLog& log_;
  ResponseTimes times_;
  std::int64_t originUs_;
  QChart* responseChart_;
  QChartView* responseView_;
  QValueAxis* timeAxis_;
  QValueAxis* responseAxis_;
  QChart* rateChart_;
  QChartView* rateView_;
  QValueAxis* rateTimeAxis_;
  QValueAxis* rateAxis_;
  QLineSeries* rate_;
  std::map<std::uint32_t, Operation> operations_;  // by request id number
  std::vector<ResponseSample> pending_;            // answered, not drawn yet
  std::map<std::int64_t, std::uint64_t> perSecond_;  // messages by whole second since the start
  bool rateChanged_ = false;
  double lastSecond_ = 0;
  double longestMs_ = 0;
  QTimer refresh_;
};

}  // namespace vorlane
