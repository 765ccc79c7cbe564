#include "display_check.h"

#include <QStringList>

namespace vorlane::app {

DisplayEnvironment DisplayEnvironment::OfThisProcess(const QStringList& qtOptions) {
  DisplayEnvironment environment{.qpaPlatform = qEnvironmentVariable("QT_QPA_PLATFORM"),
                                 .display = qEnvironmentVariable("DISPLAY"),
                                 .waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY")};
  for (qsizetype i = 0; i + 1 < qtOptions.size(); ++i) {
    const QString option = qtOptions.at(i).startsWith(QLatin1String("--")) ? qtOptions.at(i).mid(1) : qtOptions.at(i);
    if (option == QLatin1String("-platform")) environment.qpaPlatform = qtOptions.at(i + 1);
    if (option == QLatin1String("-display")) environment.display = qtOptions.at(i + 1);
  }
  return environment;
}

QString MissingDisplayReason(const DisplayEnvironment& environment) {
  const bool x11 = !environment.display.isEmpty();
  const bool wayland = !environment.waylandDisplay.isEmpty();
  if (environment.qpaPlatform.isEmpty()) {
    if (x11 || wayland) return {};
    return QStringLiteral(
        "no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set. "
        "Start it from a desktop session.");
  }
  // A list of platforms (Qt tries them in turn), each maybe with options
  // after a colon. Only the X11 and Wayland ones need a display server;
  // the others (offscreen, minimal, vnc, eglfs, ...) report their own
  // failures.
  for (const QString& entry : environment.qpaPlatform.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
    if (name == QLatin1String("xcb") ? x11 : name.startsWith(QLatin1String("wayland")) ? wayland : true) return {};
  }
  return QStringLiteral("no display to open the window on: QT_QPA_PLATFORM is \"%1\", but the display "
                        "it needs is not set (DISPLAY for xcb, WAYLAND_DISPLAY for wayland).")
      .arg(environment.qpaPlatform);
}

}  // namespace vorlane::app
