// The capture viewer's window behaviour through the real windows,
// offscreen, on a screen of the size the run gives (VORLANE_TEST_SCREEN,
// WIDTHxHEIGHT): Ctrl+W closes an inspector or capture window, the Open
// and Export dialogs start in the last folder used (kept across runs) with
// a dated name for an export, and the inspector's first placement leaves
// the main window's buttons (the Steps among them) uncovered.
#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "capture_window.h"
#include "frmMain.h"
#include "inspector_hooks.h"
#include "traffic_export.h"
#include "traffic_inspector.h"

namespace {

constexpr int kWaitMs = 10000;
const QString kCapture = QStringLiteral(VORLANE_SOURCE_DIR "/fuzz/seeds/capture/session.pcap");

// The file dialog the next event loop turn opens: its folder and the
// file it offers, then cancelled.
struct DialogSeen {
  bool seen = false;
  QString directory;
  QStringList selected;
};

void WatchForDialog(DialogSeen& seen) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  auto looks = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, looks, &seen] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      seen.seen = true;
      seen.directory = dialog->directory().absolutePath();
      seen.selected = dialog->selectedFiles();
      dialog->reject();
    }
    if (seen.seen || ++*looks > kWaitMs / 20) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

}  // namespace

class ViewerTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QSettings(QStringLiteral("vorlane"), QStringLiteral("Traffic inspector")).clear();
    settingsDir_ = std::make_unique<QTemporaryDir>();
  }
  void cleanup() { settingsDir_.reset(); }

  // Ctrl+W (QKeySequence::Close) closes a capture window, which goes, and
  // with the last window the viewer's event loop ends; it hides the live
  // inspector.
  void ctrlWCloses() {
    QString error;
    QPointer<vorlane::CaptureWindow> capture = vorlane::OpenCaptureWindow(kCapture, std::nullopt, error);
    QVERIFY2(capture, qPrintable(error));
    QVERIFY(QTest::qWaitForWindowActive(capture));
    // As the viewer runs: its event loop ends with its last window.
    QApplication::setQuitOnLastWindowClosed(true);
    QTimer::singleShot(0, capture.data(), [capture] { QTest::keyClick(capture, Qt::Key_W, Qt::ControlModifier); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(kWaitMs);
    const int status = QApplication::exec();
    QApplication::setQuitOnLastWindowClosed(false);
    QCOMPARE(status, 0);  // not the guard's
    QTRY_VERIFY_WITH_TIMEOUT(capture.isNull(), kWaitMs);

    vorlane::frmMain window(settingsDir_->filePath(QStringLiteral("Vorlane.INI")));
    window.show();
    window.inspector().OpenInspector();
    vorlane::TrafficInspector* inspector = window.inspector().inspector();
    QVERIFY(QTest::qWaitForWindowExposed(inspector));
    inspector->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(inspector));
    QTest::keyClick(inspector, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!inspector->isVisible(), kWaitMs);
    QVERIFY(window.isVisible());  // the console stays
  }

  // Open and Export start in the folder last opened from or exported to,
  // kept across runs in the window state (not in Vorlane.INI); an export
  // offers a name of its own, dated, beside the earlier ones.
  void dialogsStartInTheLastFolder() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QCOMPARE(vorlane::TrafficInspector::LastFolder(), QDir::homePath());  // none yet

    const QDateTime at(QDate(2026, 12, 13), QTime(19, 45, 1));
    QCOMPARE(vorlane::ExportFileName(vorlane::TrafficExport::Kind::Capture, at),
             QStringLiteral("vorlane-2026-12-13-194501.pcap"));
    QCOMPARE(vorlane::ExportFileName(vorlane::TrafficExport::Kind::Report, at),
             QStringLiteral("vorlane-traffic-2026-12-13-194501.txt"));

    vorlane::TrafficInspector::RememberFolder(folder.filePath(QStringLiteral("exported.pcap")));
    // Kept where the window state is: another run reads it there.
    QCOMPARE(QSettings(QStringLiteral("vorlane"), QStringLiteral("Traffic inspector")).value("folder").toString(),
             folder.path());
    QCOMPARE(vorlane::TrafficInspector::LastFolder(), folder.path());
    QCOMPARE(vorlane::TrafficInspector::ExportDefaultPath(vorlane::TrafficExport::Kind::Capture, at),
             folder.filePath(QStringLiteral("vorlane-2026-12-13-194501.pcap")));

    // The real dialogs, from a capture window's buttons and Ctrl+O.
    QString error;
    QPointer<vorlane::CaptureWindow> capture = vorlane::OpenCaptureWindow(kCapture, std::nullopt, error);
    QVERIFY2(capture, qPrintable(error));
    QVERIFY(QTest::qWaitForWindowActive(capture));
    DialogSeen exported;
    WatchForDialog(exported);
    capture->findChild<QPushButton*>(QStringLiteral("cmdExportCapture"))->click();
    QVERIFY(exported.seen);
    QCOMPARE(exported.directory, folder.path());
    QCOMPARE(exported.selected.size(), 1);
    QVERIFY2(QFileInfo(exported.selected.first()).fileName().contains(
                 QRegularExpression(QStringLiteral("^vorlane-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.pcap$"))),
             qPrintable(exported.selected.first()));
    QCOMPARE(QFileInfo(exported.selected.first()).absolutePath(), folder.path());

    DialogSeen opened;
    WatchForDialog(opened);
    capture->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(capture));
    QTest::keyClick(capture, Qt::Key_O, Qt::ControlModifier);
    QVERIFY(opened.seen);
    QCOMPARE(opened.directory, folder.path());
    capture->close();

    // A folder that is gone: the home folder again.
    const QString gone = folder.path();
    QVERIFY(folder.remove());
    QVERIFY(!QFileInfo::exists(gone));
    QCOMPARE(vorlane::TrafficInspector::LastFolder(), QDir::homePath());
  }

  // The inspector's first placement (no saved geometry): on the screen,
  // clear of every button of the main window; beside or below the main
  // window when the screen has room for it there, smaller when it has not.
  void firstPlacementLeavesTheButtonsUncovered() {
    vorlane::frmMain window(settingsDir_->filePath(QStringLiteral("Vorlane.INI")));
    window.move(0, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.inspector().OpenInspector();
    vorlane::TrafficInspector* inspector = window.inspector().inspector();
    QVERIFY(QTest::qWaitForWindowExposed(inspector));
    const QRect screen = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    const QRect placed = inspector->frameGeometry();
    const QString where = QStringLiteral("%1,%2 %3x%4 on %5x%6, main window %7x%8")
                              .arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())
                              .arg(screen.width()).arg(screen.height()).arg(frame.width()).arg(frame.height());
    QVERIFY2(screen.contains(placed), qPrintable(where));
    int buttons = 0;
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
      if (button->window() != &window || !button->isVisible()) continue;  // the main window's own
      ++buttons;
      const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
      QVERIFY2(!placed.intersects(at), qPrintable(button->objectName() + QStringLiteral(" covered: ") + where));
    }
    QVERIFY(buttons > 10);
    // Room for the smallest inspector (480 x 320) beside or below the window.
    const bool room = screen.right() - frame.right() >= 480 || frame.left() - screen.left() >= 480 ||
                      (screen.bottom() - frame.bottom() >= 320 && screen.width() >= 480) ||
                      (frame.top() - screen.top() >= 320 && screen.width() >= 480);
    if (room) {
      QVERIFY2(!placed.intersects(frame), qPrintable(where));
    } else {
      QVERIFY2(placed.width() < 1100 || placed.height() < 720, qPrintable(where));
    }
    inspector->close();
  }

 private:
  std::unique_ptr<QTemporaryDir> settingsDir_;
};

int main(int argc, char** argv) {
  // The window state in a folder of the test's own; a screen of the size
  // the run asks for.
  QTemporaryDir config;
  if (!config.isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  const QByteArray size = qgetenv("VORLANE_TEST_SCREEN").isEmpty() ? QByteArray("1920x1080") : qgetenv("VORLANE_TEST_SCREEN");
  const QList<QByteArray> sides = size.split('x');
  if (sides.size() != 2) return 1;
  const QString screens = config.filePath(QStringLiteral("screens.json"));
  {
    QFile file(screens);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(QByteArrayLiteral("{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": ") + sides[0] +
               QByteArrayLiteral(", \"height\": ") + sides[1] +
               QByteArrayLiteral(", \"logicalDpi\": 96, \"logicalBpi\": 96, \"dpr\": 1}]}"));
  }
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens));
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // the test goes on after its windows
  ViewerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_viewer.moc"
