/*
 * Draws a message's bytes as a hex dump inside a scroll area, one line of kLineColumns characters
 * for every sixteen bytes. The vertical scroll bar counts lines and the horizontal one counts
 * pixels. paintEvent draws only the lines from the scroll position to the bottom of the viewport,
 * so its cost follows the window size, not the message size. A highlighted range is painted as
 * background behind both the hex digits and the characters. A left press reports the byte under
 * it, and a drag widens the highlight from the pressed byte to the byte under the mouse.
 */
#include "hex_view.h"

#include <algorithm>
#include <cmath>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>

namespace vorlane {

namespace {

// "00000000  " then 16 x "HH " with one more space after the eighth, then
// a space and the 16 characters.
constexpr int kOffsetColumns = 10;
// Three columns per byte plus the extra gap after the eighth: 16 * 3 + 1 = 49.
constexpr int kHexColumns = HexView::kBytesPerLine * 3 + 1;
// 10 + 49 + 1 + 16 = 76 characters a line.
constexpr int kLineColumns = kOffsetColumns + kHexColumns + 1 + HexView::kBytesPerLine;

// Byte 0's digits start at column 10 and byte 7's at 31. Byte 8's start at 35 rather than 34
// because of the mid-line gap.
int HexColumnOf(int byteInLine) { return kOffsetColumns + byteInLine * 3 + (byteInLine >= 8 ? 1 : 0); }
// Byte 0's character sits at column 60 (10 + 49 + 1) and byte 15's at 75.
int CharColumnOf(int byteInLine) { return kOffsetColumns + kHexColumns + 1 + byteInLine; }

}  // namespace

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  setFont(font);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A click gives it the keyboard, for Ctrl+C.
  setFocusPolicy(Qt::StrongFocus);
}

int HexView::LineHeight() const { return fontMetrics().height(); }
qreal HexView::CharWidth() const { return QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0')); }

// Rounds up: 17 bytes make 2 lines, and an empty message makes 0.
std::size_t HexView::lineCount() const { return (bytes_.size() + kBytesPerLine - 1) / kBytesPerLine; }

// The scroll bar's value is a line number, because UpdateScrollBars sets its range in lines.
std::size_t HexView::firstVisibleLine() const { return static_cast<std::size_t>(verticalScrollBar()->value()); }

void HexView::setBytes(ByteString bytes) {
  bytes_ = std::move(bytes);
  // A new message drops the old highlight, whose offsets belong to the old bytes.
  highlightOffset_ = 0;
  highlightLength_ = 0;
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
  emit bytesChanged();
}

void HexView::setHighlight(std::size_t offset, std::size_t length, bool scroll) {
  highlightOffset_ = offset;
  highlightLength_ = length;
  if (scroll && length > 0 && !bytes_.empty()) {
    const int visible = std::max(1, viewport()->height() / LineHeight());
    const auto first = static_cast<int>(std::min(offset, bytes_.size() - 1) / kBytesPerLine);
    const auto last = static_cast<int>(std::min(offset + length - 1, bytes_.size() - 1) / kBytesPerLine);
    QScrollBar* bar = verticalScrollBar();
    if (first < bar->value() || last >= bar->value() + visible) bar->setValue(first);
  }
  viewport()->update();
}

QString HexView::LineText(std::size_t line) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Starts as all spaces, so the gaps and the unused columns of a short last line stay blank.
  QString text(kLineColumns, QLatin1Char(' '));
  const std::size_t start = line * kBytesPerLine;
  const QString offset = QStringLiteral("%1").arg(static_cast<qulonglong>(start), 8, 16, QLatin1Char('0')).toUpper();
  for (int i = 0; i < 8; ++i) text[i] = offset[i];
  for (int i = 0; i < kBytesPerLine && start + static_cast<std::size_t>(i) < bytes_.size(); ++i) {
    const std::uint8_t b = bytes_[start + static_cast<std::size_t>(i)];
    text[HexColumnOf(i)] = QLatin1Char(kDigits[b >> 4]);
    text[HexColumnOf(i) + 1] = QLatin1Char(kDigits[b & 0x0F]);
    // Only printable ASCII (32 to 126) shows as itself; every other byte shows as a dot.
    text[CharColumnOf(i)] = QLatin1Char(b >= 32 && b <= 126 ? static_cast<char>(b) : '.');
  }
  return text;
}

QRect HexView::ByteRect(std::size_t offset) const {
  if (offset >= bytes_.size()) return {};
  const int byteInLine = static_cast<int>(offset % kBytesPerLine);
  // This is relative to the top line in view, so it is negative for a byte scrolled above the
  // viewport.
  const int line = static_cast<int>(offset / kBytesPerLine) - verticalScrollBar()->value();
  // Every column is shifted one character right as a left margin, and left by the horizontal
  // scroll in pixels.
  const qreal x0 = CharWidth() - horizontalScrollBar()->value();
  return QRectF(x0 + HexColumnOf(byteInLine) * CharWidth(), line * LineHeight(), 2 * CharWidth(), LineHeight())
      .toAlignedRect();
}

std::optional<std::size_t> HexView::OffsetAt(QPoint point) const {
  if (point.y() < 0) return std::nullopt;
  const qreal x0 = CharWidth() - horizontalScrollBar()->value();
  // floor makes a point inside the left margin give column -1, which matches no byte.
  const int column = static_cast<int>(std::floor((point.x() - x0) / CharWidth()));
  const std::size_t line = firstVisibleLine() + static_cast<std::size_t>(point.y() / LineHeight());
  std::optional<int> byteInLine;
  for (int i = 0; i < kBytesPerLine && !byteInLine; ++i) {
    // A byte's hex digits and the blank after them, or its character.
    if ((column >= HexColumnOf(i) && column <= HexColumnOf(i) + 2) || column == CharColumnOf(i)) byteInLine = i;
  }
  if (!byteInLine) return std::nullopt;
  const std::size_t offset = line * kBytesPerLine + static_cast<std::size_t>(*byteInLine);
  // A point past the last byte on a short last line gives nothing.
  if (offset >= bytes_.size()) return std::nullopt;
  return offset;
}

QString HexView::SelectedHex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t first = 0;
  std::size_t end = bytes_.size();
  // Clamped to the bytes, so a highlight reaching past the end copies only what exists.
  if (highlightLength_ > 0) {
    first = std::min(highlightOffset_, bytes_.size());
    end = std::min(highlightOffset_ + highlightLength_, bytes_.size());
  }
  QString text;
  text.reserve(static_cast<qsizetype>(2 * (end - first)));
  for (std::size_t i = first; i < end; ++i) {
    text += QLatin1Char(kDigits[bytes_[i] >> 4]);
    text += QLatin1Char(kDigits[bytes_[i] & 0x0F]);
  }
  return text;
}

void HexView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Reset on every left press; nullopt off the bytes, which turns the drag off until the next
    // press.
    pressed_ = OffsetAt(event->position().toPoint());
    if (pressed_) emit byteClicked(*pressed_);
  }
  QAbstractScrollArea::mousePressEvent(event);
}

void HexView::mouseMoveEvent(QMouseEvent* event) {
  const std::optional<std::size_t> at =
      (event->buttons() & Qt::LeftButton) && pressed_ ? OffsetAt(event->position().toPoint()) : std::nullopt;
  // Moving back onto the pressed byte keeps the last highlight. The range is inclusive: pressed 5
  // and now at 2 gives offset 2, length 4. It is not scrolled, so the bytes stay under the mouse.
  if (at && *at != *pressed_) {
    const std::size_t first = std::min(*at, *pressed_);
    setHighlight(first, std::max(*at, *pressed_) - first + 1, false);
  }
  QAbstractScrollArea::mouseMoveEvent(event);
}

void HexView::UpdateScrollBars() {
  const int visibleLines = std::max(1, viewport()->height() / LineHeight());
  // The range counts lines, so the last position still fills the viewport: 100 lines with 20
  // visible gives 0 to 80.
  verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(lineCount()) - visibleLines));
  verticalScrollBar()->setPageStep(visibleLines);
  verticalScrollBar()->setSingleStep(1);
  // Two extra characters: the left margin and one at the right.
  const int width = static_cast<int>(std::ceil((kLineColumns + 2) * CharWidth()));
  horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setSingleStep(static_cast<int>(std::ceil(CharWidth())));
}

QSize HexView::sizeHint() const {
  return {static_cast<int>(std::ceil((kLineColumns + 2) * CharWidth())) + verticalScrollBar()->sizeHint().width() +
              2 * frameWidth(),
          QAbstractScrollArea::sizeHint().height()};
}

void HexView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void HexView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  const int lineHeight = LineHeight();
  const qreal charWidth = CharWidth();
  const qreal x0 = charWidth - horizontalScrollBar()->value();
  const std::size_t first = firstVisibleLine();
  // One more line than fits whole, so a partly visible last line is drawn too.
  const std::size_t count = static_cast<std::size_t>(viewport()->height() / lineHeight + 1);
  const std::size_t last = std::min(lineCount(), first + count);
  const QColor highlight(255, 225, 140);
  const std::size_t highlightEnd = highlightOffset_ + highlightLength_;

  lastPaintedLines_ = 0;
  for (std::size_t line = first; line < last; ++line) {
    const int y = static_cast<int>(line - first) * lineHeight;
    if (highlightLength_ > 0) {
      for (int i = 0; i < kBytesPerLine; ++i) {
        const std::size_t at = line * kBytesPerLine + static_cast<std::size_t>(i);
        if (at < highlightOffset_ || at >= highlightEnd || at >= bytes_.size()) continue;
        // A highlighted byte followed by another in the range on the same line is filled up to the
        // next byte's column, gap included, so the range reads as one band. The range's last byte,
        // or a line's last byte, covers only its two digits.
        const bool joinNext = at + 1 < highlightEnd && i + 1 < kBytesPerLine;
        const qreal hexWidth = (joinNext ? (HexColumnOf(i + 1) - HexColumnOf(i)) : 2) * charWidth;
        painter.fillRect(QRectF(x0 + HexColumnOf(i) * charWidth, y, hexWidth, lineHeight), highlight);
        painter.fillRect(QRectF(x0 + CharColumnOf(i) * charWidth, y, charWidth, lineHeight), highlight);
      }
    }
    // Text is placed by its baseline, one ascent below the line's top.
    painter.drawText(QPointF(x0, y + fontMetrics().ascent()), LineText(line));
    ++lastPaintedLines_;
  }
}

}  // namespace vorlane
