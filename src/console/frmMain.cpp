/*
 * Turns the operator's line edits into the session core's inputs and the core's results back into
 * labels, dump panes and boxes. The constructor wires everything in a fixed order: form, settings,
 * the two dump panes, control arrays, buttons, then the inspector's socket hooks before Reception,
 * then the window's own socket and timer connections. A table button runs Press, then
 * session_.Press, then Submit, which repaints the grid and either reports a refusal or shows the
 * request and writes it while connected. A 500 ms tick copies the socket state into lblStat and
 * the Connect and Close buttons, and closeEvent saves the settings and emits closed().
 */
#include "frmMain.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "messaging/text.h"
#include "traffic_panes.h"
#include "ui_frmMain.h"
#include "window_look.h"

#ifndef VORLANE_VERSION_TEXT
#error "VORLANE_VERSION_TEXT must come from the build (the project version)"
#endif

// The icon lives in a static library's resources, which the linker would
// otherwise drop; this must be called outside any namespace.
static void InitConsoleResources() { Q_INIT_RESOURCE(console); }

namespace vorlane {

namespace {

// The line edit of each of the operator's fourteen fields (the fields
// themselves, their settings and defaults are the core's kFieldSettings).
struct LineEditRow {
  // The FieldTexts member and the form's line edit it comes from; Fields() reads through both
  // pointers, so this table alone decides which widget feeds which field.
  WindowText FieldTexts::*value;
  QLineEdit* Ui_frmMain::*field;
};

// Adding a field takes a FieldTexts member, a line edit on the form and a row here; the array's
// length counts the rows.
constexpr std::array<LineEditRow, 14> kLineEdits = {{
    {&FieldTexts::ip, &Ui_frmMain::txtIP},
    {&FieldTexts::tcpPort, &Ui_frmMain::txtPort},
    {&FieldTexts::user, &Ui_frmMain::txtUser},
    {&FieldTexts::password, &Ui_frmMain::txtPW},
    {&FieldTexts::inBoard, &Ui_frmMain::txtInBoard},
    {&FieldTexts::inPort, &Ui_frmMain::txtInPort},
    {&FieldTexts::inIP, &Ui_frmMain::txtInIP},
    {&FieldTexts::inUDP, &Ui_frmMain::txtInUDP},
    {&FieldTexts::inPgm, &Ui_frmMain::txtInPgm},
    {&FieldTexts::outBoard, &Ui_frmMain::txtOutBoard},
    {&FieldTexts::outPort, &Ui_frmMain::txtOutPort},
    {&FieldTexts::outIP, &Ui_frmMain::txtOutIP},
    {&FieldTexts::outUDP, &Ui_frmMain::txtOutUDP},
    {&FieldTexts::outPgm, &Ui_frmMain::txtOutPgm},
}};

// The result labels outside the source columns.
struct GridLabelRow {
  // ShowOutputSide copies each of these ResultGrid texts into its label.
  WindowText ResultGrid::*text;
  QLabel* Ui_frmMain::*label;
};

// Output side only; the input side's labels come from the control arrays in ShowInputSide, and
// lblInTrans_10 is named there directly.
constexpr std::array<GridLabelRow, 5> kOutputLabelRows = {{
    {&ResultGrid::outBoard, &Ui_frmMain::lblOutBoard_0},
    {&ResultGrid::outPort, &Ui_frmMain::lblOutPort_0},
    {&ResultGrid::outTrans, &Ui_frmMain::lblOutTrans_0},
    {&ResultGrid::outSid, &Ui_frmMain::lblOutSid_0},
    {&ResultGrid::outTrans10, &Ui_frmMain::lblOutTrans_10},
}};

// lblStat's text for each socket state code; other codes blank it.
constexpr std::array<std::string_view, 10> kSocketStateTexts = {
    "Closed",         "Open",          "Listening",  "Connection pending",
    "Resolving host", "Host resolved", "Connecting", "Connected",
    "Peer is closing the connection", "Error"};
// Period of the status tick, which the constructor starts as its last step.
constexpr int kStatusIntervalMs = 500;

// The text exactly as typed, in UTF-16 code units; any trimming is left to the caller.
WindowText FieldText(const QLineEdit* field) { return field->text().toStdU16String(); }

// Skips setText when the label already shows the text, so repainting an unchanged grid sets
// nothing.
void ShowText(QLabel& label, const WindowText& text) {
  const QString shown = QString::fromStdU16String(text);
  if (label.text() != shown) label.setText(shown);
}

// exec() runs a nested event loop until OK is pressed, so the caller waits inside this call.
void ShowCriticalBox(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace

frmMain::frmMain(QString settingsPath, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::frmMain>()) {
  // Registers the resources before the form is built from them.
  InitConsoleResources();
  ui->setupUi(this);
  // Built after setupUi, so the form's widgets exist when the window is handed over.
  settings_ = std::make_unique<WindowSettings>(std::move(settingsPath), *this);
  txPane_ = std::make_unique<DumpPane>(*ui->txtTxHex);
  rxPane_ = std::make_unique<DumpPane>(*ui->txtRxHex);
  // Finds widgets by object name, so it has to follow setupUi.
  GatherControlArrays();
  ApplyConsoleLook(*this, {ui->lblStep1, ui->lblStep2, ui->lblStep3, ui->lblStep4And6, ui->lblStep5, ui->lblStep7});
  // Throws std::logic_error when a table button is missing from the form; the exception leaves the
  // constructor and no window is made.
  ConnectButtons();
  // The traffic log hears the socket before the window's own handlers do,
  // so an error is on record before its box waits for the operator.
  inspector_ = std::make_unique<InspectorHooks>(*this, ws_, *ui->txtTxHex, *ui->txtRxHex);
  // The inspector's reports go through reportError, so they wait their turn in Reception's
  // one-box-at-a-time queue like every other report.
  inspector_->setErrorReporter([this](const QString& title, const QString& text) { reportError(title, text); });
  reception_ = std::make_unique<Reception>(
      ws_, session_,
      Reception::View{
          .showCaption = [this](const QString& caption) { ui->lblRXCommand->setText(caption); },
          .showGrid = [this](const ResultGrid& grid) { ShowGrid(grid); },
          .showPane = [this](const DumpWrite& write) { rxPane_->Show(write); },
          .showBox =
              [this](const QString& title, const QString& text) {
                // The window is going, and the console with it: nobody is
                // left to read a report, nor to close its box.
                if (!closing_) ShowBox(title, text);
              },
      });
  // Qt calls a signal's slots in the order they were connected; the inspector connected to
  // errorEvent above, so the log records an error before ws_Error turns it into a box.
  ConnectDevice();

  // Start-up, in this order: the grid's output row shows the output fields'
  // initial texts, not the loaded settings.
  setWindowTitle(windowTitle() + QStringLiteral(" Version: ") + QStringLiteral(VORLANE_VERSION_TEXT));
  // Input side first, then output; the output column takes the output fields' texts before
  // LoadSettings has replaced them.
  ResetResultLabels(true);
  ResetResultLabels(false);
  LoadSettings();
  // Told once the window shows, so that the box stands over it.
  if (const std::optional<QString> report = settings_->LoadReport()) {
    // A zero-delay timer fires once the event loop runs; if the window is not visible by then, the
    // load report is dropped.
    QTimer::singleShot(0, this, [this, text = *report] {
      if (isVisible()) reportError(QString::fromLatin1(kErrorTitle), text);
    });
  }

  ui->txtIP->setFocus();
  timeStat_.start(kStatusIntervalMs);
}

frmMain::~frmMain() = default;

void frmMain::GatherControlArrays() {
  // Each array collects the widgets whose names start with the given prefix, indexed as the form
  // numbers them.
  cmdLogOnOff_.Gather(*this, QStringLiteral("cmdLogOnOff"));
  cmdSwitch_.Gather(*this, QStringLiteral("cmdSwitch"));
  cmdIPS_OutServiceGetL_V_.Gather(*this, QStringLiteral("cmdIPS_OutServiceGetL_V"));
  lblName_.Gather(*this, QStringLiteral("lblName"));
  lblInBoard_.Gather(*this, QStringLiteral("lblInBoard"));
  lblInPort_.Gather(*this, QStringLiteral("lblInPort"));
  lblInTrans_.Gather(*this, QStringLiteral("lblInTrans"));
  lblInSid_.Gather(*this, QStringLiteral("lblInSid"));
  lblInID_.Gather(*this, QStringLiteral("lblInID"));
}

void frmMain::ConnectButtons() {
  connect(ui->cmdConnect, &QPushButton::clicked, this, &frmMain::onConnectClicked);
  connect(ui->cmdClose, &QPushButton::clicked, this, &frmMain::onCloseClicked);
  connect(ui->cmdTxClear, &QPushButton::clicked, this, [this] { ClearPane(*ui->txtTxHex); });
  connect(ui->cmdTxCopy, &QPushButton::clicked, this, [this] { CopyPane(*ui->txtTxHex); });
  connect(ui->cmdRxClear, &QPushButton::clicked, this, [this] { ClearPane(*ui->txtRxHex); });
  connect(ui->cmdRxCopy, &QPushButton::clicked, this, [this] { CopyPane(*ui->txtRxHex); });
  for (const ButtonRow& button : Buttons()) {
    // Rows with an empty object name have no button on this form.
    if (button.objectName.empty()) continue;  // a step of vorlanectl only
    const QString name = QString::fromLatin1(button.objectName.data(), static_cast<qsizetype>(button.objectName.size()));
    // first..last is inclusive: an array row named cmdSwitch with first 1 and last 4 looks up
    // cmdSwitch_1 to cmdSwitch_4, while a non-array row uses the bare name.
    for (std::size_t i = button.first; i <= button.last; ++i) {
      const QString objectName = button.array ? name + QLatin1Char('_') + QString::number(i) : name;
      auto* widget = findChild<QPushButton*>(objectName);
      if (widget == nullptr) throw std::logic_error("button of the operation table missing from the form");
      // The lambda keeps a reference to the table row, so the rows Buttons() returns must live as
      // long as the window.
      connect(widget, &QPushButton::clicked, this, [this, &button, i] { Press(button, i); });
    }
  }
}

// The fields are read at the moment of the press, not when they were edited.
void frmMain::Press(const ButtonRow& button, std::size_t index) { Submit(session_.Press(button, index, Fields())); }

void frmMain::setErrorReporter(ErrorReporter reporter) { errorReporter_ = std::move(reporter); }

// Through Reception, so the report is queued behind an open box or a pass over received messages.
void frmMain::reportError(const QString& title, const QString& text) { reception_->Report(title, text); }

void frmMain::setTxDump(ByteView bytes) { txPane_->Show(bytes); }

// Reception's pending write for the receive pane is discarded first, so the dump left showing is
// this one.
void frmMain::setRxDump(ByteView bytes) {
  reception_->DiscardPendingPane();
  rxPane_->Show(bytes);
}

FieldTexts frmMain::Fields() const {
  FieldTexts fields;
  // Fills each member through its pointer from the line edit named in the same row.
  for (const LineEditRow& row : kLineEdits) fields.*row.value = FieldText((*ui).*row.field);
  return fields;
}

void frmMain::ResetResultLabels(bool inputSide) {
  session_.ResetResultLabels(inputSide, Fields());
  inputSide ? ShowInputSide(session_.grid()) : ShowOutputSide(session_.grid());
}

void frmMain::ShowGrid(const ResultGrid& grid) {
  ShowOutputSide(grid);
  ShowInputSide(grid);
}

void frmMain::ShowOutputSide(const ResultGrid& grid) {
  for (const GridLabelRow& row : kOutputLabelRows) ShowText(*((*ui).*row.label), grid.*row.text);
}

void frmMain::ShowInputSide(const ResultGrid& grid) {
  ShowText(*ui->lblInTrans_10, grid.inTrans10);
  // i runs over the control arrays' indices 1..4; at = i - 1 is the grid's column 0..3.
  for (int i = LabelArray1To4::kFirst; i <= LabelArray1To4::kLast; ++i) {
    const auto at = static_cast<std::size_t>(i - LabelArray1To4::kFirst);
    const SourceColumnTexts& column = grid.columns[at];
    ShowText(*lblInID_[i], column.id);
    ShowText(*lblInBoard_[i], column.board);
    ShowText(*lblInPort_[i], column.port);
    ShowText(*lblInTrans_[i], column.trans);
    ShowText(*lblInSid_[i], column.sid);
    SetCaptionRed(*lblName_[i], grid.nameRed[at]);
  }
}

void frmMain::LoadSettings() { settings_->Load(); }

SaveError frmMain::SaveSettings() { return settings_->Save(); }

void frmMain::CloseForSignal() {
  // Set before close(), so closeEvent keeps a failed save out of a box.
  closingForSignal_ = true;
  if (closing_) {
    emit closed();
    return;
  }
  close();
}

void frmMain::closeEvent(QCloseEvent* event) {
  // Set first, so any report made during the save opens no box through Reception's view.
  closing_ = true;
  if (const std::optional<QString>& report = settings_->SaveAndReport(); report && !closingForSignal_) {
    ShowBox(QString::fromLatin1(kErrorTitle), *report);
  }
  event->accept();
  emit closed();
}

void frmMain::ShowBox(const QString& title, const QString& text) {
  if (errorReporter_) {
    errorReporter_(title, text);
  } else {
    ShowCriticalBox(this, title, text);
  }
}

void frmMain::ConnectDevice() {
  connect(&timeStat_, &QTimer::timeout, this, &frmMain::timeStat_Timer);
  connect(&ws_, &DeviceSocket::errorEvent, this, &frmMain::ws_Error);
}

void frmMain::timeStat_Timer() { ShowSocketState(ws_.state()); }

void frmMain::ShowSocketState(int code) {
  // Narrowed to 16 bits: 65543 becomes 7 and shows Connected. Codes below 0 or above 9 blank the
  // label and leave bConnected_ at its last value.
  const auto state = static_cast<qint16>(code);  // the state as a 16-bit code
  QString text;
  if (state >= 0 && state < static_cast<int>(kSocketStateTexts.size())) {
    text = QString::fromLatin1(kSocketStateTexts[static_cast<std::size_t>(state)]);
    bConnected_ = state == DeviceSocket::Connected;
  }
  ui->lblStat->setText(text);
  // The two buttons always take opposite states from bConnected_.
  ui->cmdConnect->setEnabled(!bConnected_);
  ui->cmdClose->setEnabled(bConnected_);
}

void frmMain::ws_Error(int number, const QString& description) {
  // A space goes before non-negative numbers only, so 10003 shows as "Error Number= 10003" and -1
  // as "Error Number=-1".
  const QString digits = number >= 0 ? QStringLiteral(" ") + QString::number(number) : QString::number(number);
  // After whatever the device sent before the failure.
  reception_->ReportAfterReceived(QStringLiteral("TCP ERROR"), QStringLiteral("Record this error and give it to engineering:  Description= ") +
                                               description + QStringLiteral(".  Error Number=") + digits);
}

void frmMain::onConnectClicked() {
  // Any earlier connection or attempt is dropped first, and Reception is told of the change before
  // the new attempt starts.
  ws_.close();
  reception_->ConnectionChanged();
  ws_.setRemoteHost(QString::fromStdU16String(TrimSpaces(FieldText(ui->txtIP))));
  const double port = RoundHalfEven(NumericValue(FieldText(ui->txtPort)));
  // The socket refuses anything outside 1..65535; huge values only need to
  // stay huge on the way there.
  ws_.setRemotePort(static_cast<qint64>(std::clamp(port, -1e15, 1e15)));
  ws_.connectToDevice();
}

void frmMain::onCloseClicked() {
  ws_.close();
  reception_->ConnectionChanged();
}

bool frmMain::SendRequest(ByteView wire, ByteView shown) {
  // When not connected nothing is written, the log is not told, and Submit leaves the session as
  // it was.
  if (ws_.state() != DeviceSocket::Connected) return false;
  ws_.send(wire);
  reception_->RequestSent();
  // The log records the shown bytes when there are any, otherwise the wire bytes.
  inspector_->Sent(shown.empty() ? wire : shown);
  return true;
}

void frmMain::Submit(const Outcome& outcome) {
  // Repaints first, so the grid is current before the refusal's box or the send.
  ShowGrid();
  if (const auto* refusal = std::get_if<OperatorMessage>(&outcome)) {
    reportError(QString::fromLatin1(refusal->title), QString::fromLatin1(refusal->text));
    return;
  }
  const auto& request = std::get<Request>(outcome);
  setTxDump(request.shown);
  // Only a request that really went out can be answered.
  if (SendRequest(request.wire, request.shown)) session_.RequestSent(request);
}

}  // namespace vorlane
