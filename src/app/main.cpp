// The console: one window and its event loop.
#include <QApplication>

#include "frmMain.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The settings file sits beside the executable.
  vorlane::frmMain window(QCoreApplication::applicationDirPath() + QStringLiteral("/Vorlane.INI"));
  window.show();
  return app.exec();
}
