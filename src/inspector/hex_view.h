// The bytes of one message in a fixed-pitch font: offset, sixteen bytes in
// hex, the same bytes as characters; never wrapped. Only the lines in view
// are drawn, so a 256 KiB message shows as fast as a short one. A range of
// bytes can be highlighted (the field selected in the decoded tree); a
// click on a byte is told, so that the tree can select its field; a drag
// across bytes highlights them.
#pragma once

#include <cstddef>
#include <optional>

#include <QAbstractScrollArea>

#include "messaging/bytes.h"

namespace vorlane {

class HexView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kBytesPerLine = 16;

  explicit HexView(QWidget* parent = nullptr);

  void setBytes(ByteString bytes);
  const ByteString& bytes() const { return bytes_; }
  // Highlights the bytes and scrolls them into view (unless `scroll` is
  // false); length 0 clears it.
  void setHighlight(std::size_t offset, std::size_t length, bool scroll = true);
  std::size_t highlightOffset() const { return highlightOffset_; }
  std::size_t highlightLength() const { return highlightLength_; }

  // The text of line `line` as drawn: "00000010  47 49 ...  GIOP....".
  QString LineText(std::size_t line) const;
  std::size_t lineCount() const;
  // Lines the last paint drew, and the first of them.
  std::size_t lastPaintedLines() const { return lastPaintedLines_; }
  std::size_t firstVisibleLine() const;
  // Where a byte is drawn in the viewport (its two hex digits), and the
  // byte drawn at a point (its hex digits or its character); nullopt off
  // the bytes.
  QRect ByteRect(std::size_t offset) const;
  std::optional<std::size_t> OffsetAt(QPoint point) const;
  // The highlighted bytes, or every byte when none are: lower-case hex
  // without separators ("47494f50").
  QString SelectedHex() const;
  // Wide enough for a whole line and the vertical scroll bar.
  QSize sizeHint() const override;

 signals:
  void byteClicked(std::size_t offset);
  void bytesChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateScrollBars();
  int LineHeight() const;
  qreal CharWidth() const;  // fractional: a fixed-pitch advance is rarely whole pixels

  ByteString bytes_;
  std::size_t highlightOffset_ = 0;
  std::size_t highlightLength_ = 0;
  std::size_t lastPaintedLines_ = 0;
  std::optional<std::size_t> pressed_;  // the byte a drag started on
};

}  // namespace vorlane
