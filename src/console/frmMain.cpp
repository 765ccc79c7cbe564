#include "frmMain.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <variant>

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "messaging/text.h"
#include "operations/alternate_sources.h"
#include "operations/logon.h"
#include "operations/out_service.h"
#include "operations/port_mode.h"
#include "operations/switch_source.h"
#include "operations/transport_lookup.h"
#include "traffic_panes.h"
#include "ui_frmMain.h"

#ifndef VORLANE_VERSION_TEXT
#error "VORLANE_VERSION_TEXT must come from the build (the project version)"
#endif

// The icon lives in a static library's resources, which the linker would
// otherwise drop; this must be called outside any namespace.
static void InitConsoleResources() { Q_INIT_RESOURCE(console); }

namespace vorlane {

namespace {

// Designer stores whole points only, so the two fractional sizes are set here.
constexpr qreal kFontPoints = 8.25;
constexpr qreal kStepFontPoints = 13.5;
const QColor kWindowBackground(64, 64, 64);

// The operator's fourteen entries that survive from one run to the next.
struct SettingsRow {
  std::string_view section;
  std::string_view key;
  std::string_view defaultValue;
  QLineEdit* Ui_frmMain::*field;
};

constexpr std::array<SettingsRow, 14> kSettingsRows = {{
    {"IP", "IP_Address", "127.0.0.1", &Ui_frmMain::txtIP},
    {"IP", "TCP_Port", "5003", &Ui_frmMain::txtPort},
    {"Login", "User", "quern", &Ui_frmMain::txtUser},
    {"Login", "PW", "quern", &Ui_frmMain::txtPW},
    {"Input", "Board", "1", &Ui_frmMain::txtInBoard},
    {"Input", "Port", "1", &Ui_frmMain::txtInPort},
    {"Input", "IP", "127.0.0.1", &Ui_frmMain::txtInIP},
    {"Input", "UDP", "1000", &Ui_frmMain::txtInUDP},
    {"Input", "Program", "1", &Ui_frmMain::txtInPgm},
    {"Output", "Board", "1", &Ui_frmMain::txtOutBoard},
    {"Output", "Port", "1", &Ui_frmMain::txtOutPort},
    {"Output", "IP", "127.0.0.1", &Ui_frmMain::txtOutIP},
    {"Output", "UDP", "1000", &Ui_frmMain::txtOutUDP},
    {"Output", "Program", "1", &Ui_frmMain::txtOutPgm},
}};

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString TrimmedOfSpaces(const QString& text) {
  return QString::fromStdU16String(TrimSpaces(text.toStdU16String()));
}

// Where the chosen sans-serif font is wider than the font the fixed layout
// was drawn for, a caption is drawn a little smaller rather than cut off.
void FitCaption(QLabel& label) {
  if (label.text().isEmpty()) return;
  const int flags = static_cast<int>(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0);
  const QRect area = label.contentsRect();
  QFont font = label.font();
  bool changed = false;
  // At most 4 points smaller; a caption that still does not fit stays so.
  for (int step = 0; step < 16; ++step) {
    if (area.contains(QFontMetrics(font).boundingRect(area, flags, label.text()))) break;
    font.setPointSizeF(font.pointSizeF() - 0.25);
    changed = true;
  }
  if (changed) label.setFont(font);
}

// lblStat's text for each socket state code; other codes blank it.
constexpr std::array<std::string_view, 10> kSocketStateTexts = {
    "Closed",         "Open",      "Listening",  "Connection pending",
    "Resolving host", "Host resolved", "Connecting", "Connected",
    "Peer is closing the connection", "Error"};
constexpr int kConnectedState = 7;
constexpr int kStatusIntervalMs = 500;

const QColor kCaptionBlack(0, 0, 0);
const QColor kCaptionRed(255, 0, 0);

WindowText FieldText(const QLineEdit* field) { return field->text().toStdU16String(); }
WindowText CaptionText(const QLabel* label) { return label->text().toStdU16String(); }
double CaptionValue(const QLabel* label) { return NumericValue(CaptionText(label)); }
QString Decimal(std::uint32_t value) { return QString::number(value); }
QString Text(std::string_view text) { return Latin1(text); }

void SetTextColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

void ShowCriticalBox(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace

frmMain::frmMain(QString settingsPath, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::frmMain>()),
      settingsPath_(std::move(settingsPath)),
      dispatcher_(ReplySink{
          .setCaption = [this](std::string_view caption) { ui->lblRXCommand->setText(Text(caption)); },
          .runBranch = [this](ReplyBranch branch, const BodyReader& body) { RunReplyBranch(branch, body); },
          .showPane = [this](ByteView bytes) { setRxDump(bytes); },
          .report = [this](std::string_view title, std::string_view text) {
            reportError(Text(title), Text(text));
          },
      }) {
  InitConsoleResources();
  ui->setupUi(this);
  GatherControlArrays();
  ApplyLook();
  ConnectButtons();
  ConnectDevice();

  // Start-up, in this order: the grid's output row shows the output fields'
  // initial texts, not the loaded settings.
  setWindowTitle(windowTitle() + QStringLiteral(" Version: ") + QStringLiteral(VORLANE_VERSION_TEXT));
  session_.ResetMarkers();
  ResetResultLabels(true);
  ResetResultLabels(false);
  LoadSettings();

  ui->txtIP->setFocus();
  timeStat_.start(kStatusIntervalMs);
}

frmMain::~frmMain() = default;

void frmMain::GatherControlArrays() {
  cmdLogOnOff_.set(0, ui->cmdLogOnOff_0);
  cmdLogOnOff_.set(1, ui->cmdLogOnOff_1);
  cmdLogOnOff_.set(2, ui->cmdLogOnOff_2);

  const std::array<QPushButton*, 4> switches = {ui->cmdSwitch_1, ui->cmdSwitch_2, ui->cmdSwitch_3,
                                                ui->cmdSwitch_4};
  const std::array<QPushButton*, 4> outService = {
      ui->cmdIPS_OutServiceGetL_V_1, ui->cmdIPS_OutServiceGetL_V_2, ui->cmdIPS_OutServiceGetL_V_3,
      ui->cmdIPS_OutServiceGetL_V_4};
  const std::array<QLabel*, 4> names = {ui->lblName_1, ui->lblName_2, ui->lblName_3, ui->lblName_4};
  const std::array<QLabel*, 4> boards = {ui->lblInBoard_1, ui->lblInBoard_2, ui->lblInBoard_3,
                                         ui->lblInBoard_4};
  const std::array<QLabel*, 4> ports = {ui->lblInPort_1, ui->lblInPort_2, ui->lblInPort_3,
                                        ui->lblInPort_4};
  const std::array<QLabel*, 4> trans = {ui->lblInTrans_1, ui->lblInTrans_2, ui->lblInTrans_3,
                                        ui->lblInTrans_4};
  const std::array<QLabel*, 4> sids = {ui->lblInSid_1, ui->lblInSid_2, ui->lblInSid_3, ui->lblInSid_4};
  const std::array<QLabel*, 4> ids = {ui->lblInID_1, ui->lblInID_2, ui->lblInID_3, ui->lblInID_4};
  for (int i = 1; i <= 4; ++i) {
    const auto at = static_cast<std::size_t>(i - 1);
    cmdSwitch_.set(i, switches[at]);
    cmdIPS_OutServiceGetL_V_.set(i, outService[at]);
    lblName_.set(i, names[at]);
    lblInBoard_.set(i, boards[at]);
    lblInPort_.set(i, ports[at]);
    lblInTrans_.set(i, trans[at]);
    lblInSid_.set(i, sids[at]);
    lblInID_.set(i, ids[at]);
  }
}

void frmMain::ApplyLook() {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(size());
  setWindowIcon(QIcon(QStringLiteral(":/console/vorlane.png")));

  QFont base;
  base.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("Sans Serif")});
  base.setStyleHint(QFont::SansSerif);
  base.setPointSizeF(kFontPoints);
  setFont(base);
  for (QLabel* step : {ui->lblStep1, ui->lblStep2, ui->lblStep3, ui->lblStep4And6, ui->lblStep5,
                       ui->lblStep7}) {
    QFont font = step->font();
    font.setPointSizeF(kStepFontPoints);
    step->setFont(font);
  }
  for (QLabel* label : findChildren<QLabel*>()) FitCaption(*label);

  // Dark window, but frames keep the platform's light face so that their
  // black captions stay readable.
  const QColor face = QApplication::palette().color(QPalette::Window);
  QPalette windowPalette = palette();
  windowPalette.setColor(QPalette::Window, kWindowBackground);
  setPalette(windowPalette);
  for (QGroupBox* frame : findChildren<QGroupBox*>()) {
    QPalette framePalette = frame->palette();
    framePalette.setColor(QPalette::Window, face);
    frame->setPalette(framePalette);
    frame->setAutoFillBackground(true);
  }
}

void frmMain::ConnectButtons() {
  connect(ui->cmdConnect, &QPushButton::clicked, this, &frmMain::onConnectClicked);
  connect(ui->cmdClose, &QPushButton::clicked, this, &frmMain::onCloseClicked);
  connect(ui->cmdTxClear, &QPushButton::clicked, this, [this] { ClearPane(*ui->txtTxHex); });
  connect(ui->cmdTxCopy, &QPushButton::clicked, this, [this] { CopyPane(*ui->txtTxHex); });
  connect(ui->cmdRxClear, &QPushButton::clicked, this, [this] { ClearPane(*ui->txtRxHex); });
  connect(ui->cmdRxCopy, &QPushButton::clicked, this, [this] { CopyPane(*ui->txtRxHex); });
  for (int i = ButtonArray0To2::kFirst; i <= ButtonArray0To2::kLast; ++i) {
    connect(cmdLogOnOff_[i], &QPushButton::clicked, this, [this, i] { onLogOnOffClicked(i); });
  }
  connect(ui->cmdInFindTss, &QPushButton::clicked, this, &frmMain::onInFindTssClicked);
  connect(ui->cmdOutFindTss, &QPushButton::clicked, this, &frmMain::onOutFindTssClicked);
  connect(ui->cmdGetPort, &QPushButton::clicked, this, &frmMain::onGetPortClicked);
  for (int i = ButtonArray1To4::kFirst; i <= ButtonArray1To4::kLast; ++i) {
    connect(cmdIPS_OutServiceGetL_V_[i], &QPushButton::clicked, this,
            [this, i] { onOutServiceGetClicked(i); });
    connect(cmdSwitch_[i], &QPushButton::clicked, this, [this, i] { onSwitchClicked(i); });
  }
  connect(ui->cmdAlternateGet, &QPushButton::clicked, this, &frmMain::onAlternateGetClicked);
  connect(ui->cmdAlternateAdd, &QPushButton::clicked, this, &frmMain::onAlternateAddClicked);
  connect(ui->cmdDelete, &QPushButton::clicked, this, &frmMain::onDeleteClicked);
}

void frmMain::setErrorReporter(ErrorReporter reporter) { errorReporter_ = std::move(reporter); }

void frmMain::reportError(const QString& title, const QString& text) {
  if (errorReporter_) {
    errorReporter_(title, text);
  } else {
    ShowCriticalBox(this, title, text);
  }
}

void frmMain::setTxDump(ByteView bytes) { ShowDump(*ui->txtTxHex, bytes); }

void frmMain::setRxDump(ByteView bytes) { ShowDump(*ui->txtRxHex, bytes); }

void frmMain::ClearSourceColumns() {
  for (int i = LabelArray1To4::kFirst; i <= LabelArray1To4::kLast; ++i) {
    lblInBoard_[i]->clear();
    lblInPort_[i]->clear();
    lblInTrans_[i]->clear();
    lblInSid_[i]->clear();
    lblInID_[i]->clear();
  }
}

void frmMain::ResetResultLabels(bool inputSide) {
  if (inputSide) {
    ClearSourceColumns();
    ui->lblInTrans_10->clear();
  } else {
    ui->lblOutBoard_0->setText(ui->txtOutBoard->text());
    ui->lblOutPort_0->setText(ui->txtOutPort->text());
    ui->lblOutTrans_0->clear();
    ui->lblOutSid_0->setText(ui->txtOutPgm->text());
    ui->lblOutTrans_10->clear();
  }
}

void frmMain::LoadSettings() {
  for (const SettingsRow& row : kSettingsRows) {
    const QString stored = ReadIni(settingsPath_, Latin1(row.section), Latin1(row.key),
                                   Latin1(row.defaultValue));
    ((*ui).*(row.field))->setText(TrimmedOfSpaces(stored));
  }
}

SaveError frmMain::SaveSettings() {
  // One read and one atomic write for all fourteen keys: a failure leaves
  // the previous file whole instead of half updated.
  IniText text = LoadIniText(settingsPath_);
  for (const SettingsRow& row : kSettingsRows) {
    text.SetValue(Latin1(row.section), Latin1(row.key),
                  TrimmedOfSpaces(((*ui).*(row.field))->text()));
  }
  return SaveIniText(settingsPath_, text);
}

void frmMain::closeEvent(QCloseEvent* event) {
  if (const SaveError error = SaveSettings()) {
    reportError(Text(kErrorTitle),
                QStringLiteral("The settings could not be saved to %1: %2").arg(settingsPath_, *error));
  }
  event->accept();
}

void frmMain::ConnectDevice() {
  connect(&timeStat_, &QTimer::timeout, this, &frmMain::timeStat_Timer);
  connect(&ws_, &DeviceSocket::dataArrival, this, [this] { dispatcher_.Feed(ws_.takeReceived()); });
  connect(&ws_, &DeviceSocket::errorEvent, this, &frmMain::ws_Error);
  // Whatever was pending of a reply can never be completed now.
  connect(&ws_, &DeviceSocket::peerClosed, this, [this] { dispatcher_.Reset(); });
}

void frmMain::timeStat_Timer() { ShowSocketState(ws_.state()); }

void frmMain::ShowSocketState(int code) {
  const auto state = static_cast<qint16>(code);  // the state as a 16-bit code
  QString text;
  if (state >= 0 && state < static_cast<int>(kSocketStateTexts.size())) {
    text = Text(kSocketStateTexts[static_cast<std::size_t>(state)]);
    bConnected_ = state == kConnectedState;
  }
  ui->lblStat->setText(text);
  ui->cmdConnect->setEnabled(!bConnected_);
  ui->cmdClose->setEnabled(bConnected_);
}

void frmMain::ws_Error(int number, const QString& description) {
  const QString digits = number >= 0 ? QStringLiteral(" ") + QString::number(number) : QString::number(number);
  reportError(QStringLiteral("TCP ERROR"),
              QStringLiteral("Record this error and give it to engineering:  Description= ") + description +
                  QStringLiteral(".  Error Number=") + digits);
}

void frmMain::onConnectClicked() {
  ws_.close();
  dispatcher_.Reset();
  ws_.setRemoteHost(QString::fromStdU16String(TrimSpaces(FieldText(ui->txtIP))));
  const double port = RoundHalfEven(NumericValue(FieldText(ui->txtPort)));
  // The socket refuses anything outside 1..65535; huge values only need to
  // stay huge on the way there.
  ws_.setRemotePort(static_cast<qint64>(std::clamp(port, -1e15, 1e15)));
  ws_.connectToDevice();
}

void frmMain::onCloseClicked() {
  ws_.close();
  dispatcher_.Reset();
}

void frmMain::SendRequest(ByteView wire, ByteView shown) {
  if (ws_.state() != kConnectedState) return;
  ws_.send(wire);
  setTxDump(shown);
}

bool frmMain::Submit(const Outcome& outcome) {
  if (const auto* refusal = std::get_if<Refusal>(&outcome)) {
    reportError(Text(refusal->title), Text(refusal->text));
    return false;
  }
  const auto& request = std::get<Request>(outcome);
  setTxDump(request.shown);
  SendRequest(request.wire, request.shown);
  return true;
}

void frmMain::onLogOnOffClicked(int index) {
  Submit(LogOnOffPress(static_cast<std::size_t>(index), FieldText(ui->txtUser), FieldText(ui->txtPW)));
}

void frmMain::onGetPortClicked() { Submit(GetGbePortModePress(FieldText(ui->txtOutBoard))); }

void frmMain::onInFindTssClicked() { FindTss(LookupSide::Input); }

void frmMain::onOutFindTssClicked() { FindTss(LookupSide::Output); }

void frmMain::FindTss(LookupSide side) {
  const bool input = side == LookupSide::Input;
  const LookupFields fields =
      input ? LookupFields{FieldText(ui->txtInBoard), FieldText(ui->txtInPort), FieldText(ui->txtInIP),
                           FieldText(ui->txtInUDP), FieldText(ui->txtInPgm)}
            : LookupFields{FieldText(ui->txtOutBoard), FieldText(ui->txtOutPort), FieldText(ui->txtOutIP),
                           FieldText(ui->txtOutUDP), FieldText(ui->txtOutPgm)};
  const Outcome outcome = FindTssPress(side, fields, session_);
  if (std::holds_alternative<Request>(outcome)) ResetResultLabels(input);
  Submit(outcome);
}

void frmMain::onAlternateGetClicked() {
  // The last list goes before the checks, whatever they decide.
  ClearSourceColumns();
  const OutputRowCaptions captions{CaptionText(ui->lblOutBoard_0), CaptionText(ui->lblOutPort_0),
                                   CaptionText(ui->lblOutSid_0)};
  Submit(AlternateSourcesGetPress(captions, session_));
}

void frmMain::onAlternateAddClicked() { Submit(AlternateSourcesAddPress(session_)); }

void frmMain::onDeleteClicked() { Submit(AlternateSourcesDeletePress(session_)); }

void frmMain::onSwitchClicked(int index) {
  Submit(SwitchToAlternateSourcePress(static_cast<std::size_t>(index), session_));
}

void frmMain::onOutServiceGetClicked(int index) {
  for (int i = LabelArray1To4::kFirst; i <= LabelArray1To4::kLast; ++i) SetTextColour(lblName_[i], kCaptionBlack);
  Submit(OutServiceGetPress(static_cast<std::size_t>(index), FieldText(ui->txtOutBoard), session_));
}

void frmMain::RunReplyBranch(ReplyBranch branch, const BodyReader& body) {
  switch (branch) {
    case ReplyBranch::GbePortMode:
      session_.GbePortModeFlag = DecodeGbePortModeFlag(body);
      break;
    case ReplyBranch::InputTransportIndex: {
      const std::uint32_t index = DecodeTransportIndex(body);
      session_.InTransportIndex = index;
      ui->lblInTrans_10->setText(Decimal(index));
      break;
    }
    case ReplyBranch::OutputTransportIndex: {
      const std::uint32_t index = DecodeTransportIndex(body);
      session_.OutTransportIndex = index;
      ui->lblOutTrans_10->setText(Decimal(index));
      ui->lblOutTrans_0->setText(Decimal(index));
      break;
    }
    case ReplyBranch::AlternateSourceGet:
      ShowSourceList(body);
      break;
    case ReplyBranch::OutServiceGet:
      CheckOutServiceReply(body);
      break;
    case ReplyBranch::LogOn:
    case ReplyBranch::LogOff:
    case ReplyBranch::AlternateSourceAdd:
    case ReplyBranch::SwitchToAlternateSource:
    case ReplyBranch::AlternateSourceDelete:
      break;  // the caption says it all
  }
}

void frmMain::ShowSourceList(const BodyReader& body) {
  const SourceList list = DecodeSourceList(body);
  session_.AltSourceIds = list.ids;
  int column = LabelArray1To4::kFirst;
  for (const SourceColumn& source : list.columns) {
    if (column > LabelArray1To4::kLast) break;
    lblInID_[column]->setText(Decimal(source.id));
    lblInBoard_[column]->setText(Decimal(source.board));
    lblInPort_[column]->setText(Decimal(source.port));
    lblInTrans_[column]->setText(Decimal(source.transportIndex));
    lblInSid_[column]->setText(Decimal(source.sid));
    ++column;
  }
}

void frmMain::CheckOutServiceReply(const BodyReader& body) {
  OutServiceGrid grid;
  grid.output = {CaptionValue(ui->lblOutBoard_0), CaptionValue(ui->lblOutPort_0),
                 CaptionValue(ui->lblOutTrans_0), CaptionValue(ui->lblOutSid_0)};
  for (int i = LabelArray1To4::kFirst; i <= LabelArray1To4::kLast; ++i) {
    grid.sources[static_cast<std::size_t>(i - 1)] = {CaptionValue(lblInBoard_[i]), CaptionValue(lblInPort_[i]),
                                                     CaptionValue(lblInTrans_[i]), CaptionValue(lblInSid_[i])};
  }
  const OutServiceCheck check = CheckOutService(DecodeOutService(body), grid);
  for (int i = LabelArray1To4::kFirst; i <= LabelArray1To4::kLast; ++i) {
    if (check.red[static_cast<std::size_t>(i - 1)]) SetTextColour(lblName_[i], kCaptionRed);
  }
  if (check.box) reportError(Text(check.box->title), Text(check.box->text));
}

}  // namespace vorlane
