#include "window_look.h"

#include <QApplication>
#include <QColor>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QWidget>

namespace vorlane {

namespace {

// Designer stores whole points only, so the two fractional sizes are set here.
constexpr qreal kFontPoints = 8.25;
constexpr qreal kStepFontPoints = 13.5;
const QColor kWindowBackground(64, 64, 64);
const QColor kCaptionBlack(0, 0, 0);
const QColor kCaptionRed(255, 0, 0);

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

}  // namespace

void ApplyConsoleLook(QWidget& window, std::initializer_list<QLabel*> stepCaptions) {
  window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  window.setFixedSize(window.size());
  window.setWindowIcon(QIcon(QStringLiteral(":/console/vorlane.png")));

  QFont base;
  base.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Sans Serif")});
  base.setStyleHint(QFont::SansSerif);
  base.setPointSizeF(kFontPoints);
  window.setFont(base);
  for (QLabel* step : stepCaptions) {
    QFont font = step->font();
    font.setPointSizeF(kStepFontPoints);
    step->setFont(font);
  }
  for (QLabel* label : window.findChildren<QLabel*>()) FitCaption(*label);

  // Dark window, but frames keep the platform's light face so that their
  // black captions stay readable.
  const QColor face = QApplication::palette().color(QPalette::Window);
  QPalette windowPalette = window.palette();
  windowPalette.setColor(QPalette::Window, kWindowBackground);
  window.setPalette(windowPalette);
  for (QGroupBox* frame : window.findChildren<QGroupBox*>()) {
    QPalette framePalette = frame->palette();
    framePalette.setColor(QPalette::Window, face);
    frame->setPalette(framePalette);
    frame->setAutoFillBackground(true);
  }
}

void SetCaptionRed(QLabel& label, bool red) {
  const QColor& colour = red ? kCaptionRed : kCaptionBlack;
  if (label.palette().color(QPalette::WindowText) == colour) return;
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, colour);
  label.setPalette(palette);
}

}  // namespace vorlane
