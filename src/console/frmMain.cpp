#include "frmMain.h"

#include <string_view>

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

void ShowCriticalBox(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace

frmMain::frmMain(QString settingsPath, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::frmMain>()), settingsPath_(std::move(settingsPath)) {
  InitConsoleResources();
  ui->setupUi(this);
  GatherControlArrays();
  ApplyLook();
  ConnectButtons();

  // Start-up, in this order: the grid's output row shows the output fields'
  // initial texts, not the loaded settings.
  setWindowTitle(windowTitle() + QStringLiteral(" Version: ") + QStringLiteral(VORLANE_VERSION_TEXT));
  session_.ResetMarkers();
  ResetResultLabels(true);
  ResetResultLabels(false);
  LoadSettings();

  ui->txtIP->setFocus();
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

void frmMain::ResetResultLabels(bool inputSide) {
  if (inputSide) {
    for (int i = LabelArray1To4::kFirst; i <= LabelArray1To4::kLast; ++i) {
      lblInBoard_[i]->clear();
      lblInPort_[i]->clear();
      lblInTrans_[i]->clear();
      lblInSid_[i]->clear();
      lblInID_[i]->clear();
    }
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
    reportError(QStringLiteral("Error"),
                QStringLiteral("The settings could not be saved to %1: %2").arg(settingsPath_, *error));
  }
  event->accept();
}

void frmMain::onConnectClicked() {}
void frmMain::onCloseClicked() {}
void frmMain::onLogOnOffClicked(int) {}
void frmMain::onInFindTssClicked() {}
void frmMain::onOutFindTssClicked() {}
void frmMain::onGetPortClicked() {}
void frmMain::onOutServiceGetClicked(int) {}
void frmMain::onAlternateGetClicked() {}
void frmMain::onAlternateAddClicked() {}
void frmMain::onDeleteClicked() {}
void frmMain::onSwitchClicked(int) {}

}  // namespace vorlane
