// The console window's look: fonts, colours and the fixed frame. Kept apart
// from the behaviour in frmMain.cpp.
#pragma once

#include <initializer_list>

class QLabel;
class QWidget;

namespace vorlane {

// The fixed-size dark window with light frames, the sans-serif font the
// layout was drawn for, the step captions larger, and captions that would
// be cut off drawn a little smaller.
void ApplyConsoleLook(QWidget& window, std::initializer_list<QLabel*> stepCaptions);

// A caption in the colour that marks a source on air, or back in black.
void SetCaptionRed(QLabel& label, bool red);

}  // namespace vorlane
