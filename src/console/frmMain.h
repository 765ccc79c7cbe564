// The console's one window. The layout lives in frmMain.ui; this class turns
// widgets into inputs for the session core (src/operations/session.h) and
// the core's answers into widgets: the result grid, the traffic panes and
// the operator's message boxes. It keeps no rule of its own.
//
// API for tests and tools (all on the window's one thread):
//   session()            the session core: state and result grid
//   reportError()        tell the operator something (title, text)
//   setErrorReporter()   replace the modal box with a recorder
//   setTxDump/setRxDump  replace a traffic pane's text with a hex dump
//   dispatcher()         the reply dispatcher, for its buffered bytes
//   ResetResultLabels()  the session's grid reset, shown
//   ws(), bConnected()   the device connection and the last status tick's view
//   timeStat_Timer()     one status tick now (the 500 ms timer calls it too)
//   ShowSocketState()    one tick's display logic for a given state code
//   SendRequest()        write a request to the device while connected
//   inspector()          the traffic log and the traffic inspector window
//   cmdLogOnOff(), cmdSwitch(), lblName(), lblInBoard(), ...
//                        the control arrays, indexed as the window numbers
//                        them; other controls are found by objectName.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QTimer>
#include <QWidget>

#include "control_array.h"
#include "device_socket.h"
#include "inspector_hooks.h"
#include "messaging/bytes.h"
#include "operations/reply_dispatcher.h"
#include "operations/session.h"
#include "reception.h"
#include "settings/settings_file.h"
#include "traffic_panes.h"
#include "window_settings.h"

class QLabel;
class QPushButton;

namespace Ui {
class frmMain;
}

namespace vorlane {

class frmMain : public QWidget {
  Q_OBJECT

 public:
  using ErrorReporter = std::function<void(const QString& title, const QString& text)>;
  using ButtonArray0To2 = ControlArray<QPushButton, 0, 2>;
  using ButtonArray1To4 = ControlArray<QPushButton, 1, 4>;
  using LabelArray1To4 = ControlArray<QLabel, 1, 4>;

  // settingsPath: the settings file, read now and written when the window
  // closes.
  explicit frmMain(QString settingsPath, QWidget* parent = nullptr);
  ~frmMain() override;

  Session& session() { return session_; }
  const Session& session() const { return session_; }
  const QString& settingsPath() const { return settings_->path(); }
  // The settings fields and their file: what failed to load or save.
  const WindowSettings& settings() const { return *settings_; }

  // Every operator-facing report goes through here. The default shows a
  // modal box with the title, the critical icon and OK; an empty reporter
  // restores that default. One box at a time (see Reception): a report made
  // while a box is open, or while received messages are being handled,
  // waits and is shown when the box closes or the pass ends. While a box is
  // open (the reporter is running) nothing received is handled.
  void setErrorReporter(ErrorReporter reporter);
  void reportError(const QString& title, const QString& text);
  bool boxOpen() const { return reception_->boxOpen(); }

  // Replace the transmit or receive pane's text with the bytes' hex dump
  // (at most kPaneDumpLimit bytes of it), now.
  void setTxDump(ByteView bytes);
  void setRxDump(ByteView bytes);

  const ReplyDispatcher& dispatcher() const { return reception_->dispatcher(); }

  // true: empties the 20 value labels of the four source columns and
  // lblInTrans_10. false: the output column takes the output board, port and
  // program fields' texts as typed; lblOutTrans_0 and lblOutTrans_10 empty.
  void ResetResultLabels(bool inputSide);

  // The 14 settings fields from and to the settings file. LoadSettings runs
  // at start-up, SaveSettings when the window closes.
  void LoadSettings();
  SaveError SaveSettings();
  // Closes as the close button does, for a signal: a failed save is not
  // shown in a box, since nobody may be there to close it; the process
  // reports settings().saveReport() instead. While a close is already under
  // way (its box open), announces closed() again, so the console ends now.
  void CloseForSignal();
  // True once the window has begun to close: from then on no report opens a
  // box (the failed save of an operator's close excepted).
  bool closing() const { return closing_; }

  // The device connection, owned by the window for its whole life.
  DeviceSocket& ws() { return ws_; }
  bool bConnected() const { return bConnected_; }
  // The status tick: the socket's state into lblStat and the buttons.
  void timeStat_Timer();
  void ShowSocketState(int code);
  // Writes the request in one go while connected and drops it otherwise
  // (false); the caller has already shown it in the transmit pane. What is
  // written goes into the traffic log as `shown` (the wire bytes when it is
  // empty).
  bool SendRequest(ByteView wire, ByteView shown = {});

  // The traffic log, the inspector window and the live capture file.
  InspectorHooks& inspector() { return *inspector_; }

  const ButtonArray0To2& cmdLogOnOff() const { return cmdLogOnOff_; }
  const ButtonArray1To4& cmdSwitch() const { return cmdSwitch_; }
  const ButtonArray1To4& cmdIPS_OutServiceGetL_V() const { return cmdIPS_OutServiceGetL_V_; }
  const LabelArray1To4& lblName() const { return lblName_; }
  const LabelArray1To4& lblInBoard() const { return lblInBoard_; }
  const LabelArray1To4& lblInPort() const { return lblInPort_; }
  const LabelArray1To4& lblInTrans() const { return lblInTrans_; }  // lblInTrans_10: by name
  const LabelArray1To4& lblInSid() const { return lblInSid_; }
  const LabelArray1To4& lblInID() const { return lblInID_; }

 signals:
  // The window has closed and saved its settings: the console ends with
  // it, whatever other windows are open.
  void closed();

 protected:
  // Saves the settings and reports a failure (in a box only when the
  // operator closed); the close always goes ahead.
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void onConnectClicked();
  void onCloseClicked();

 private:
  void GatherControlArrays();
  // The connection and pane buttons, then every button of the operations'
  // button table (operations/operation_table.h), found by its object name.
  void ConnectButtons();
  // One button of the table: the session's press, then Submit.
  void Press(const ButtonRow& button, std::size_t index);
  void ConnectDevice();
  FieldTexts Fields() const;
  // Shows the outcome of a press: the refusal, or the request in the
  // transmit pane and on its way to the device. Repaints the grid either way.
  void Submit(const Outcome& outcome);
  // The result labels from a grid (the session's unless given): all, or
  // one side's.
  void ShowGrid() { ShowGrid(session_.grid()); }
  void ShowGrid(const ResultGrid& grid);
  void ShowOutputSide(const ResultGrid& grid);
  void ShowInputSide(const ResultGrid& grid);
  void ws_Error(int number, const QString& description);
  // The operator's box, or the recorder that stands in for it.
  void ShowBox(const QString& title, const QString& text);

  std::unique_ptr<Ui::frmMain> ui;
  std::unique_ptr<WindowSettings> settings_;
  bool closingForSignal_ = false;
  bool closing_ = false;
  Session session_;
  ErrorReporter errorReporter_;
  std::unique_ptr<DumpPane> txPane_;
  std::unique_ptr<DumpPane> rxPane_;
  DeviceSocket ws_;
  // Goes before the socket it listens to.
  std::unique_ptr<InspectorHooks> inspector_;
  // Made after the inspector, so the traffic log hears the socket first;
  // goes before the socket and the inspector.
  std::unique_ptr<Reception> reception_;
  QTimer timeStat_;
  bool bConnected_ = false;

  ButtonArray0To2 cmdLogOnOff_;
  ButtonArray1To4 cmdSwitch_;
  ButtonArray1To4 cmdIPS_OutServiceGetL_V_;
  LabelArray1To4 lblName_;
  LabelArray1To4 lblInBoard_;
  LabelArray1To4 lblInPort_;
  LabelArray1To4 lblInTrans_;
  LabelArray1To4 lblInSid_;
  LabelArray1To4 lblInID_;
};

}  // namespace vorlane
