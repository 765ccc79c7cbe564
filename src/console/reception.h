// What the device sends, handled in passes of the event loop and shown in
// the order it arrived, with the operator's boxes between.
//
// A pass takes from the socket what fits the dispatcher's bound, has the
// dispatcher hand a budget of whole messages to the session core, and then
// shows what they wrote: the caption, the result grid and the receive pane,
// once per pass. A report (a refusal, a failed check, a socket error) waits
// in a queue for the one box shown at a time; each queued report keeps what
// the reception had written when it was raised, so its box stands over its
// own message's caption, grid and bytes. Nothing is handled while a box is
// open.
//
// Connection events are handled in arrival order too: the device's close or
// a socket error waits until everything received before it is handled and
// reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QTimer>

#include "operations/reply_dispatcher.h"
#include "operations/session.h"
#include "report_queue.h"
#include "traffic_panes.h"

namespace vorlane {

class DeviceSocket;

class Reception : public QObject {
  Q_OBJECT

 public:
  // How the window shows what the reception wrote, and its box.
  struct View {
    std::function<void(const QString& caption)> showCaption;
    std::function<void(const ResultGrid& grid)> showGrid;
    std::function<void(const DumpWrite& write)> showPane;
    // Modal: may run a nested event loop until the operator closes it.
    std::function<void(const QString& title, const QString& text)> showBox;
  };

  Reception(DeviceSocket& socket, Session& session, View view, QObject* parent = nullptr);
  ~Reception() override;

  // A box for the operator: now, or after the box that is open.
  void Report(const QString& title, const QString& text);
  // A report about the connection (a socket error): after everything that
  // was received before it has been handled and reported.
  void ReportAfterReceived(const QString& title, const QString& text);

  // Connect or Close by the operator: what the old connection left is
  // dropped (a partial message shown as it goes), what waited for an
  // answer is forgotten, and its queued reports are shown.
  void ConnectionChanged();
  // A request went out: its answer is handled at once, not in a batch.
  void RequestSent() { requestSent_ = true; }
  // The receive pane was written directly: what the reception had not
  // shown yet of it is outdated.
  void DiscardPendingPane();

  bool boxOpen() const { return boxOpen_; }
  bool receiving() const { return receiving_; }
  const ReplyDispatcher& dispatcher() const { return dispatcher_; }

  // One pass of reception now, unless a box is open or a pass is running.
  void Pump();

 private:
  // What the reception wrote and has not shown yet.
  struct Writes {
    std::optional<QString> caption;
    std::optional<ResultGrid> grid;
    std::optional<DumpWrite> pane;
  };
  enum class EventKind { PeerClosed, Report };
  struct Event {
    EventKind kind;
    QString title;
    QString text;
  };

  void OnDataArrival();
  void OnPeerClosed();
  void Schedule();
  bool Pending() const;
  void RunEvents();
  void Queue(const QString& title, const QString& text);
  void QueueHeldReports();
  void ShowQueuedReports();
  void Show(Writes writes, bool throttlePane);
  void ShowPaneNow();
  Writes TakeWrites();

  DeviceSocket& socket_;
  Session& session_;
  View view_;
  ReplyDispatcher dispatcher_;
  ReportQueue reports_;
  std::deque<Event> events_;
  // Reports a message raised, until the dispatcher writes its pane.
  std::vector<Event> heldForPane_;
  Writes unshown_;
  bool gridDirty_ = false;                  // unshown_ lacks the grid's latest texts
  std::optional<DumpWrite> throttledPane_;  // waits for paneFrame_
  bool boxOpen_ = false;
  bool receiving_ = false;
  bool requestSent_ = false;
  bool lastPassHandled_ = false;
  std::chrono::steady_clock::time_point lastPass_;
  std::chrono::steady_clock::time_point lastPanePaint_;
  QTimer pump_;       // the next pass
  QTimer paneFrame_;  // the pane's next paint while a message arrives
};

}  // namespace vorlane
