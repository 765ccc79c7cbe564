// Whether Qt will find somewhere to put the window. Without a display Qt
// aborts with a core dump, so the console asks first and ends plainly.
#pragma once

#include <QString>
#include <QStringList>

namespace vorlane::app {

struct DisplayEnvironment {
  QString qpaPlatform;     // QT_QPA_PLATFORM
  QString display;         // DISPLAY (X11)
  QString waylandDisplay;  // WAYLAND_DISPLAY

  // qtOptions: Qt's own options from the command line (SplitQtOptions);
  // -platform and -display there win over the environment, as in Qt.
  static DisplayEnvironment OfThisProcess(const QStringList& qtOptions = {});
};

// Empty when the window can be shown; otherwise why not, for the operator.
QString MissingDisplayReason(const DisplayEnvironment& environment);

}  // namespace vorlane::app
