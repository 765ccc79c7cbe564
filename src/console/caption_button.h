// A push button whose caption wraps inside its fixed box. The window's
// buttons are placed to the pixel and many are narrower than their caption
// on one line, so the caption breaks at spaces and, where a single word is
// still too wide ("IPS_OutServiceGetL_V2"), after an underscore or before a
// capitalised part of the word. Lines fill greedily, as the classic
// toolkit's buttons do. text() stays the caption exactly as given.
#pragma once

#include <QPushButton>
#include <QString>

class QStyleOptionButton;

class CaptionButton : public QPushButton {
  Q_OBJECT

 public:
  using QPushButton::QPushButton;

  // True when the wrapped caption fits inside the button's contents
  // rectangle, so nothing of it is cut off.
  bool captionFits() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect captionRect(const QStyleOptionButton& option) const;
};

// The caption with zero-width break opportunities added where a word may be
// broken: after '_', and before a capital that follows a small letter and
// starts a part of two or more letters ("Out|Service|GetL").
QString WithCaptionBreaks(const QString& caption);
