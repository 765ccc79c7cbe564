// The console's one window. The layout lives in frmMain.ui; this class holds
// the behaviour: start-up and exit, the source grid reset, the traffic panes,
// the settings file and the one seam through which the operator is told of
// errors. The operation buttons are wired to empty slots that the connection
// and operation code fills.
//
// API for the wiring code (all on the window's one thread):
//   session()            the values operations leave for each other
//   reportError()        tell the operator something (title, text); tests
//   setErrorReporter()   replace the modal box with a recorder
//   setTxDump/setRxDump  replace a traffic pane's text with a hex dump
//   ResetResultLabels()  empty the grid's source columns (true) or refresh
//                        its output column from the output fields (false)
//   ws(), bConnected()   the device connection and the last status tick's view
//   timeStat_Timer()     one status tick now (the 500 ms timer calls it too)
//   ShowSocketState()    one tick's display logic for a given state code
//   SendRequest()        write a request while connected; show it either way
//   cmdLogOnOff(), cmdSwitch(), cmdIPS_OutServiceGetL_V(), lblInBoard(), ...
//                        the control arrays, indexed as the window numbers
//                        them; other controls are ui->name inside the class
//                        and found by objectName from outside.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>

#include <QString>
#include <QWidget>

#include <QTimer>

#include "device_socket.h"
#include "messaging/body_reader.h"
#include "messaging/bytes.h"
#include "messaging/reply_dispatcher.h"
#include "messaging/session_state.h"
#include "operations/operation.h"
#include "operations/transport_lookup.h"
#include "settings_file.h"

class QLabel;
class QPushButton;

namespace Ui {
class frmMain;
}

namespace vorlane {

// A control array: the element numbered `index` (First..Last) is at [index],
// as the window numbers it; other numbers are a programming error.
template <typename Widget, int First, int Last>
class ControlArray {
 public:
  static constexpr int kFirst = First;
  static constexpr int kLast = Last;

  Widget* operator[](int index) const {
    if (index < First || index > Last) throw std::out_of_range("control array index");
    return items_[static_cast<std::size_t>(index - First)];
  }
  void set(int index, Widget* widget) {
    if (index < First || index > Last) throw std::out_of_range("control array index");
    items_[static_cast<std::size_t>(index - First)] = widget;
  }

 private:
  std::array<Widget*, static_cast<std::size_t>(Last - First + 1)> items_{};
};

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

  SessionState& session() { return session_; }
  const SessionState& session() const { return session_; }
  const QString& settingsPath() const { return settingsPath_; }

  // Every operator-facing report goes through here. The default shows a
  // modal box with the title, the critical icon and OK; an empty reporter
  // restores that default.
  void setErrorReporter(ErrorReporter reporter);
  void reportError(const QString& title, const QString& text);

  // Replace the transmit or receive pane's text with the bytes' hex dump.
  void setTxDump(ByteView bytes);
  void setRxDump(ByteView bytes);

  // true: empties the 20 value labels of the four source columns and
  // lblInTrans_10. false: the output column takes the output board, port and
  // program fields' texts as typed; lblOutTrans_0 and lblOutTrans_10 empty.
  void ResetResultLabels(bool inputSide);

  // The 14 settings fields from and to the settings file. LoadSettings runs
  // at start-up, SaveSettings when the window closes.
  void LoadSettings();
  SaveError SaveSettings();

  // The device connection, owned by the window for its whole life.
  DeviceSocket& ws() { return ws_; }
  bool bConnected() const { return bConnected_; }
  // The status tick: the socket's state into lblStat and the buttons.
  void timeStat_Timer();
  void ShowSocketState(int code);
  // Writes `wire` in one go while connected, nothing otherwise; the transmit
  // pane shows `shown` (the request with any password masked) either way.
  void SendRequest(ByteView wire, ByteView shown);

  const ButtonArray0To2& cmdLogOnOff() const { return cmdLogOnOff_; }
  const ButtonArray1To4& cmdSwitch() const { return cmdSwitch_; }
  const ButtonArray1To4& cmdIPS_OutServiceGetL_V() const { return cmdIPS_OutServiceGetL_V_; }
  const LabelArray1To4& lblName() const { return lblName_; }
  const LabelArray1To4& lblInBoard() const { return lblInBoard_; }
  const LabelArray1To4& lblInPort() const { return lblInPort_; }
  const LabelArray1To4& lblInTrans() const { return lblInTrans_; }  // lblInTrans_10: ui
  const LabelArray1To4& lblInSid() const { return lblInSid_; }
  const LabelArray1To4& lblInID() const { return lblInID_; }

 protected:
  // Saves the settings; the close always goes ahead.
  void closeEvent(QCloseEvent* event) override;

 private slots:
  // Filled by the connection and operation wiring.
  void onConnectClicked();
  void onCloseClicked();
  void onLogOnOffClicked(int index);
  void onInFindTssClicked();
  void onOutFindTssClicked();
  void onGetPortClicked();
  void onOutServiceGetClicked(int index);
  void onAlternateGetClicked();
  void onAlternateAddClicked();
  void onDeleteClicked();
  void onSwitchClicked(int index);

 private:
  void GatherControlArrays();
  void ApplyLook();
  void ConnectButtons();
  void ConnectDevice();
  void ClearSourceColumns();
  void FindTss(LookupSide side);
  // Shows a refusal, or shows and sends the request. True when sent.
  bool Submit(const Outcome& outcome);
  void ws_Error(int number, const QString& description);
  void RunReplyBranch(ReplyBranch branch, const BodyReader& body);
  void ShowSourceList(const BodyReader& body);
  void CheckOutServiceReply(const BodyReader& body);

  std::unique_ptr<Ui::frmMain> ui;
  QString settingsPath_;
  SessionState session_;
  ErrorReporter errorReporter_;
  // The dispatcher outlives the socket that feeds it (members go in reverse).
  ReplyDispatcher dispatcher_;
  DeviceSocket ws_;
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
