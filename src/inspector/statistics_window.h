// The inspector's Statistics menu and its "Service Response Time" window:
// per operation, how long the device took to answer (calls, min, max, mean,
// the 95th percentile, the sum) and the requests it never answered, in the
// columns tshark prints for `-z rpc,srt`. Over the live session it follows
// the log as messages come; over a capture window, the file. The same table
// as `vorlanectl decode --stats`: both take it from ResponseTimes.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include "traffic/response_times.h"
#include "traffic/traffic_log.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace vorlane {

class TrafficInspector;

class StatisticsWindow : public QWidget, public TrafficListener {
  Q_OBJECT

 public:
  inline static const QString kTitle = QStringLiteral("Service Response Time");
  // New figures are shown at most this often.
  static constexpr int kRefreshMs = 200;

  // A window of the inspector's (it goes with it), over the records the
  // log holds now and every one after.
  StatisticsWindow(TrafficInspector& inspector, TrafficLog& log);
  ~StatisticsWindow() override;

  QTreeWidget& table() { return *table_; }
  QLabel& note() { return *note_; }
  const ResponseTimes& times() const { return times_; }
  // Shows the figures now.
  void Refresh();

  void TrafficAppended(const TrafficRecord& record) override;
  void TrafficDropped(std::size_t count) override;

 private:
  TrafficLog& log_;
  ResponseTimes times_;
  QTreeWidget* table_;
  QLabel* note_;
  QTimer refresh_;
};

// The inspector's "Statistics" button and its menu (the response time
// table, the plot); each opens its window or brings it forward.
QPushButton* CreateStatisticsButton(TrafficInspector& inspector, TrafficLog& log);
StatisticsWindow* ShowStatisticsWindow(TrafficInspector& inspector, TrafficLog& log);
class ResponsePlot* ShowResponsePlot(TrafficInspector& inspector, TrafficLog& log);

}  // namespace vorlane
