/*
 * Adds zero-width spaces as break points to a caption and paints it word-wrapped inside the
 * button's contents rectangle, leaving the bevel and focus frame to the style. captionFits
 * measures the same broken text, with the same flags and rectangle that painting uses, so its
 * answer matches what is drawn.
 */
#include "caption_button.h"

#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

constexpr int kCaptionFlags = Qt::AlignCenter | Qt::TextWordWrap;
constexpr QChar kZeroWidthSpace(0x200B);

}  // namespace

QString WithCaptionBreaks(const QString& caption) {
  QString out;
  out.reserve(caption.size() + 8);
  for (qsizetype i = 0; i < caption.size(); ++i) {
    const QChar c = caption.at(i);
    // "OutServiceGetL" may break before "Service" and "Get", not before "L".
    const bool wordStart = c.isUpper() && i > 0 && caption.at(i - 1).isLower() &&
                           i + 1 < caption.size() && caption.at(i + 1).isLower();
    if (wordStart) out.append(kZeroWidthSpace);
    out.append(c);
    // A break after '_' is added only when something follows it, so a trailing underscore adds
    // none.
    if (c == QLatin1Char('_') && i + 1 < caption.size()) out.append(kZeroWidthSpace);
  }
  return out;
}

QRect CaptionButton::captionRect(const QStyleOptionButton& option) const {
  return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
}

bool CaptionButton::captionFits() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect area = captionRect(option);
  // The rectangle the wrapped text needs; any overflow past the area's edges makes contains()
  // false.
  const QRect needed = QFontMetrics(font()).boundingRect(area, kCaptionFlags, WithCaptionBreaks(text()));
  return area.contains(needed);
}

void CaptionButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QString caption = WithCaptionBreaks(option.text);
  // The style draws the bevel and the focus frame; the caption is drawn
  // here so that it can wrap.
  option.text.clear();
  painter.drawControl(QStyle::CE_PushButton, option);
  painter.drawItemText(captionRect(option), kCaptionFlags, option.palette, isEnabled(), caption,
                       QPalette::ButtonText);
}
