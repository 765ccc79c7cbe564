// The main window: every control where the layout puts it, the start-up
// state, the source grid reset, the traffic panes and the password field.
#include <QAbstractButton>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include "caption_button.h"
#include "console_test_support.h"
#include "messaging/bytes.h"

namespace {

// Which widget class a control must be; HasKind turns each kind into one qobject_cast test, and
// layout() applies it to the widget found by name.
enum class Kind { Frame, Picture, Label, Field, Pane, Button };

// How a control looks: the font weight and, for labels, border and colour.
enum class Look {
  Regular,    // frames and buttons stated as regular weight
  Bold,       // frames and buttons
  Boxed,      // caption and value labels: regular, single-line border, centred
  Heading,    // bold, centred, no border
  Step,       // red, bold, 13.5 points, centred, no border
  BoxedStep,  // as Step, with a border
  Plain,      // text fields and panes, the picture box, the status box labels
};

// One expected control: layout_data turns each entry into a test row named after the control and
// converts its twips to pixels with Pixels().
struct Control {
  // Object name, looked up with findChild and also used as the row's data tag, so it must be
  // unique within kControls and the generated grid rows.
  const char* name;
  // Object name of the direct parent widget; layout() compares it with parentWidget(), so a
  // control placed deeper inside the same frame fails.
  const char* parent;
  Kind kind;
  const char* caption;  // nullptr: not checked (fields, panes)
  int left, top, width, height;  // twips, relative to the parent
  // Selects which font, border, alignment and colour checks layout() runs after the common kind,
  // parent, geometry and caption checks.
  Look look;
};

// Positions as laid out in twips; one pixel is 15 twips.
const Control kControls[] = {
    {"Frame3", "frmMain", Kind::Frame, "Communication Settings", 60, 180, 3585, 2325, Look::Regular},
    {"Frame4", "frmMain", Kind::Frame, "TX", 60, 2550, 3585, 2145, Look::Regular},
    {"Frame5", "frmMain", Kind::Frame, "RX", 60, 4740, 3585, 2655, Look::Regular},
    {"Frame1", "frmMain", Kind::Frame, "Logon / Logoff", 3780, 210, 6375, 1125, Look::Bold},
    {"Frame7", "frmMain", Kind::Frame, "Get Input Transport Index", 3810, 1410, 10275, 2175, Look::Bold},
    {"Frame8", "frmMain", Kind::Frame, "Get Output Transport Index", 3810, 3690, 10275, 2175, Look::Bold},
    {"Frame6", "frmMain", Kind::Frame, "Alternate Source Get / Add / Switch / Delete ", 3840, 5940, 15705, 3705, Look::Bold},
    {"Frame2", "frmMain", Kind::Frame, "IPS_OutServiceGet", 14160, 1380, 3105, 4485, Look::Bold},

    {"Picture1", "Frame3", Kind::Picture, nullptr, 150, 270, 3165, 825, Look::Plain},
    {"Label6", "Picture1", Kind::Label, "Connection Status", 690, 30, 1725, 255, Look::Plain},
    {"lblStat", "Picture1", Kind::Label, "", 90, 300, 2955, 255, Look::Plain},
    {"Label4", "Frame3", Kind::Label, "IP Address", 390, 1170, 915, 315, Look::Boxed},
    {"txtIP", "Frame3", Kind::Field, nullptr, 1350, 1170, 1695, 315, Look::Plain},
    {"Label5", "Frame3", Kind::Label, "TCP Port", 390, 1530, 915, 315, Look::Boxed},
    {"txtPort", "Frame3", Kind::Field, nullptr, 1350, 1530, 1725, 315, Look::Plain},
    {"cmdConnect", "Frame3", Kind::Button, "Connect", 780, 1890, 1005, 375, Look::Regular},
    {"cmdClose", "Frame3", Kind::Button, "Close", 1830, 1890, 1005, 375, Look::Regular},

    {"txtTxHex", "Frame4", Kind::Pane, nullptr, 150, 240, 3285, 1485, Look::Plain},
    {"cmdTxClear", "Frame4", Kind::Button, "Clear", 150, 1770, 975, 315, Look::Regular},
    {"cmdTxCopy", "Frame4", Kind::Button, "Copy", 1230, 1770, 975, 315, Look::Regular},
    {"lblRXCommand", "Frame5", Kind::Label, "", 150, 240, 3285, 285, Look::Boxed},
    {"txtRxHex", "Frame5", Kind::Pane, nullptr, 150, 630, 3285, 1485, Look::Plain},
    {"cmdRxClear", "Frame5", Kind::Button, "Clear", 150, 2160, 975, 315, Look::Regular},
    {"cmdRxCopy", "Frame5", Kind::Button, "Copy", 1230, 2160, 975, 315, Look::Regular},

    {"Label1", "Frame1", Kind::Label, "User", 240, 240, 885, 285, Look::Boxed},
    {"txtUser", "Frame1", Kind::Field, nullptr, 1170, 240, 1455, 315, Look::Plain},
    {"Label2", "Frame1", Kind::Label, "Password", 240, 600, 885, 285, Look::Boxed},
    {"txtPW", "Frame1", Kind::Field, nullptr, 1170, 600, 1455, 315, Look::Plain},
    {"cmdLogOnOff_0", "Frame1", Kind::Button, "Logon", 2790, 330, 975, 465, Look::Bold},
    {"cmdLogOnOff_1", "Frame1", Kind::Button, "Logoff", 3900, 330, 975, 465, Look::Bold},
    {"cmdLogOnOff_2", "Frame1", Kind::Button, "Logon ZAZA", 5040, 330, 975, 465, Look::Bold},

    {"lblFieldInBoard", "Frame7", Kind::Label, "Input Board", 240, 330, 2055, 285, Look::Boxed},
    {"txtInBoard", "Frame7", Kind::Field, nullptr, 2310, 360, 855, 285, Look::Plain},
    {"lblFieldInPort", "Frame7", Kind::Label, "Input Port", 240, 690, 2055, 285, Look::Boxed},
    {"txtInPort", "Frame7", Kind::Field, nullptr, 2310, 690, 855, 285, Look::Plain},
    {"lblFieldInIP", "Frame7", Kind::Label, "Input IP", 240, 1050, 2055, 285, Look::Boxed},
    {"txtInIP", "Frame7", Kind::Field, nullptr, 2310, 1050, 1755, 285, Look::Plain},
    {"lblFieldInUDP", "Frame7", Kind::Label, "Input UDP Port", 240, 1410, 2055, 285, Look::Boxed},
    {"txtInUDP", "Frame7", Kind::Field, nullptr, 2310, 1410, 855, 285, Look::Plain},
    {"lblFieldInPgm", "Frame7", Kind::Label, "Input Program #", 240, 1770, 2055, 285, Look::Boxed},
    {"txtInPgm", "Frame7", Kind::Field, nullptr, 2310, 1770, 855, 285, Look::Plain},
    {"lblCaptionInTrans_10", "Frame7", Kind::Label, "Input Transport Index", 4470, 330, 2055, 285, Look::Boxed},
    {"lblInTrans_10", "Frame7", Kind::Label, "", 6540, 330, 1005, 315, Look::Boxed},
    {"cmdInFindTss", "Frame7", Kind::Button, "IPS_FindTSs", 7800, 840, 1365, 615, Look::Bold},
    {"lblStep2", "Frame7", Kind::Label, "Step 2", 7920, 300, 1155, 375, Look::Step},

    {"lblFieldOutBoard", "Frame8", Kind::Label, "Output Board", 240, 330, 2055, 285, Look::Boxed},
    {"txtOutBoard", "Frame8", Kind::Field, nullptr, 2310, 330, 855, 285, Look::Plain},
    {"lblFieldOutPort", "Frame8", Kind::Label, "Output Port", 240, 690, 2055, 285, Look::Boxed},
    {"txtOutPort", "Frame8", Kind::Field, nullptr, 2310, 690, 855, 285, Look::Plain},
    {"lblFieldOutIP", "Frame8", Kind::Label, "Output IP", 240, 1050, 2055, 285, Look::Boxed},
    {"txtOutIP", "Frame8", Kind::Field, nullptr, 2310, 1050, 1755, 285, Look::Plain},
    {"lblFieldOutUDP", "Frame8", Kind::Label, "Output UDP Port", 240, 1410, 2055, 285, Look::Boxed},
    {"txtOutUDP", "Frame8", Kind::Field, nullptr, 2310, 1410, 855, 285, Look::Plain},
    {"lblFieldOutPgm", "Frame8", Kind::Label, "Output Program #", 240, 1770, 2055, 285, Look::Boxed},
    {"txtOutPgm", "Frame8", Kind::Field, nullptr, 2310, 1770, 855, 285, Look::Plain},
    {"lblCaptionOutTrans_10", "Frame8", Kind::Label, "Output Transport Index", 4380, 330, 2055, 285, Look::Boxed},
    {"lblOutTrans_10", "Frame8", Kind::Label, "", 6450, 330, 1005, 315, Look::Boxed},
    {"cmdGetPort", "Frame8", Kind::Button, "GetGbePortMode", 5970, 1350, 1695, 615, Look::Bold},
    {"cmdOutFindTss", "Frame8", Kind::Button, "IPS_FindTSs", 7920, 1350, 1365, 615, Look::Bold},
    {"lblStep1", "Frame8", Kind::Label, "Step 1", 6090, 900, 1155, 375, Look::Step},
    {"lblStep3", "Frame8", Kind::Label, "Step 3", 8040, 930, 1155, 375, Look::Step},

    {"lblCaptionOutBoard_0", "Frame6", Kind::Label, "Output Board", 180, 510, 2055, 285, Look::Boxed},
    {"lblOutBoard_0", "Frame6", Kind::Label, nullptr, 2250, 510, 1005, 315, Look::Boxed},
    {"lblCaptionOutPort_0", "Frame6", Kind::Label, "Output Port", 180, 870, 2055, 285, Look::Boxed},
    {"lblOutPort_0", "Frame6", Kind::Label, nullptr, 2250, 870, 1005, 315, Look::Boxed},
    {"lblCaptionOutTrans_0", "Frame6", Kind::Label, "Output Transport Index", 180, 1230, 2055, 285, Look::Boxed},
    {"lblOutTrans_0", "Frame6", Kind::Label, "", 2250, 1230, 1005, 315, Look::Boxed},
    {"lblCaptionOutSid_0", "Frame6", Kind::Label, "Output SID", 180, 1590, 2055, 285, Look::Boxed},
    {"lblOutSid_0", "Frame6", Kind::Label, nullptr, 2250, 1590, 1005, 315, Look::Boxed},
    {"cmdAlternateGet", "Frame6", Kind::Button, "Alternate Source Get", 180, 1950, 1365, 615, Look::Bold},
    {"cmdAlternateAdd", "Frame6", Kind::Button, "Alternate Source Add", 1770, 1950, 1365, 615, Look::Bold},
    {"cmdSwitch_1", "Frame6", Kind::Button, "Switch To Main Source", 3510, 2310, 1575, 945, Look::Bold},
    {"cmdDelete", "Frame6", Kind::Button, "Delete All Alternates", 5250, 2340, 1215, 915, Look::Bold},
    {"cmdSwitch_2", "Frame6", Kind::Button, "Switch To Alternate Source", 7620, 2340, 1335, 915, Look::Bold},
    {"cmdSwitch_3", "Frame6", Kind::Button, "Switch To Alternate Source", 10770, 2340, 1335, 915, Look::Bold},
    {"cmdSwitch_4", "Frame6", Kind::Button, "Switch To Alternate Source", 13560, 2310, 1335, 915, Look::Bold},
    {"lblStep4And6", "Frame6", Kind::Label, "Step 4 / 6", 300, 2610, 1335, 375, Look::Step},
    {"lblStep5", "Frame6", Kind::Label, "Step 5", 1950, 2610, 1155, 375, Look::Step},
    {"lblStep7", "Frame6", Kind::Label, "Step 7", 3540, 3240, 11445, 375, Look::BoxedStep},

    {"lblOutServiceNote", "Frame2", Kind::Label, "Press Step 1, 2, 3, 4 before pushing.", 450, 420, 2145, 525, Look::Heading},
    {"cmdIPS_OutServiceGetL_V_1", "Frame2", Kind::Button, "IPS_OutServiceGetL", 930, 1350, 1545, 585, Look::Bold},
    {"cmdIPS_OutServiceGetL_V_2", "Frame2", Kind::Button, "IPS_OutServiceGetL_V2", 930, 2070, 1545, 585, Look::Bold},
    {"cmdIPS_OutServiceGetL_V_3", "Frame2", Kind::Button, "IPS_OutServiceGetL_V3", 930, 2790, 1545, 585, Look::Bold},
    {"cmdIPS_OutServiceGetL_V_4", "Frame2", Kind::Button, "IPS_OutServiceGetL_V4", 900, 3510, 1545, 585, Look::Bold},
};

// The four source columns of the grid: heading, then five caption/value rows.
struct SourceColumn {
  // Column heading text, checked on lblName_<column>.
  const char* heading;
  // Left edges in twips of the heading, the caption labels and the value labels; the row tops come
  // from kSourceRows.
  int headingLeft, captionLeft, valueLeft;
};
// Entry i-1 describes column i, and column i gives the suffix _i of its labels. For example,
// column 2's captions sit at 6780 twips (452 px) and its values at 8460 twips (564 px).
const SourceColumn kSourceColumns[] = {
    {"On-Air Source", 3630, 3510, 5190},
    {"Alternate Source 1", 6900, 6780, 8460},
    {"Alternate Source 2", 9870, 9750, 11430},
    {"Alternate Source 3", 12750, 12630, 14310},
};
// Each row yields a caption label lblCaption<name>_<i> and a value label lbl<name>_<i> at the same
// top in all four columns, so the grid holds 4 headings plus 5 × 4 × 2 = 40 labels.
const struct {
  const char* name;
  const char* caption;
  int top;
} kSourceRows[] = {
    {"InBoard", "Input Board", 510}, {"InPort", "Input Port", 870},
    {"InTrans", "Input Transport Index", 1230}, {"InSid", "Input SID", 1590},
    {"InID", "Input ID", 1950},
};

// Result labels that start-up leaves empty; startUpState compares each with an empty string.
const char* const kValueLabels[] = {"lblStat", "lblRXCommand", "lblInTrans_10", "lblOutTrans_10",
                                    "lblOutTrans_0"};

// Converts twips to pixels at 15 twips per pixel. A value that is not a multiple of 15 stops the
// whole test run through qFatal instead of being rounded, so a typo in the tables shows up at
// once. For example, 3585 × 2325 becomes 239 × 155 px, while 3590 would abort.
QRect Pixels(int left, int top, int width, int height) {
  for (int twips : {left, top, width, height}) {
    if (twips % 15 != 0) qFatal("%d twips is not a whole pixel", twips);
  }
  return {left / 15, top / 15, width / 15, height / 15};
}

// Reads the shown text by widget type. Line edits, panes and the picture frame give a null
// QString, but layout() only compares when the expected caption is not null.
QString Caption(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* frame = qobject_cast<QGroupBox*>(widget)) return frame->title();
  return {};
}

// Any QFrame-derived widget passes the Picture check, so Picture is a looser test than the other
// kinds.
bool HasKind(QWidget* widget, Kind kind) {
  switch (kind) {
    case Kind::Frame: return qobject_cast<QGroupBox*>(widget) != nullptr;
    case Kind::Picture: return qobject_cast<QFrame*>(widget) != nullptr;
    case Kind::Label: return qobject_cast<QLabel*>(widget) != nullptr;
    case Kind::Field: return qobject_cast<QLineEdit*>(widget) != nullptr;
    case Kind::Pane: return qobject_cast<QPlainTextEdit*>(widget) != nullptr;
    case Kind::Button: return qobject_cast<QPushButton*>(widget) != nullptr;
  }
  // Reached only when the int from the test data matches no enumerator; it also gives the function
  // a return on every path.
  return false;
}

// Only the Box and Panel shapes count as a border; NoFrame, StyledPanel and the other shapes do
// not.
bool Bordered(const QLabel* label) {
  return label->frameShape() == QFrame::Box || label->frameShape() == QFrame::Panel;
}

// True when the text, laid out as the control lays it out, is not cut off.
bool CaptionFits(QWidget* widget) {
  // CaptionButton is tried first and answers for itself. A push button that is not a CaptionButton
  // reaches the final return and passes.
  if (auto* button = qobject_cast<CaptionButton*>(widget)) return button->captionFits();
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    // Alignment and word wrap are combined so that boundingRect breaks and places the text the way
    // the label does; the result must lie inside contentsRect, which already excludes the frame.
    const int flags =
        static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect area = label->contentsRect();
    return area.contains(label->fontMetrics().boundingRect(area, flags, label->text()));
  }
  if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
    // A group box title passes only if its advance is less than the box width minus 16 pixels; a
    // 239 px frame allows a title narrower than 223 px.
    return frame->fontMetrics().horizontalAdvance(frame->title()) < frame->width() - 16;
  }
  // Fields, panes and the picture frame have no caption, so they always pass.
  return true;
}

}  // namespace

// Each test function, and each data row of a data-driven one, runs against a fresh window: init()
// creates it and cleanup() destroys it, so no test sees another test's edits.
class FrmMainTest : public QObject {
  Q_OBJECT

 private slots:
  // Creates a new empty temporary directory and gives the fixture an INI path inside it. The file
  // does not exist unless a test writes it, as startUpGridIgnoresLoadedOutputFields does before
  // calling Open.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    fixture_ = std::make_unique<WindowFixture>(dir_->filePath(QStringLiteral("Vorlane.INI")));
  }
  // The fixture is released before the directory, so the window is gone before its settings
  // directory is deleted.
  void cleanup() {
    fixture_.reset();
    dir_.reset();
  }

  // Each *_data slot fills the rows for the test function of the same name; QtTest runs that
  // function once per row.
  void layout_data();
  void layout();
  void windowFrame();
  void startUpState();
  void startUpGridIgnoresLoadedOutputFields();
  void focusAndTabOrder();
  void resetResultLabelsInputSide();
  void resetResultLabelsOutputSide();
  void panesClearAndCopy_data();
  void panesClearAndCopy();
  void dumpsReplacePaneText();
  void controlArraysFollowTheWindowNumbers();
  void passwordIsMasked();

 private:
  // Only valid between init() and cleanup(), while fixture_ is set.
  WindowFixture& f() { return *fixture_; }

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<WindowFixture> fixture_;
};

// Builds one row per kControls entry plus 44 grid rows. Kind and Look are stored as int so that
// the columns need no extra metatype registration, and layout() casts them back.
void FrmMainTest::layout_data() {
  QTest::addColumn<QString>("parent");
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("caption");  // null: not checked
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<int>("look");

  // A nullptr caption becomes a null QString, meaning "not checked", while "" becomes an empty,
  // non-null string that must match. So lblOutBoard_0 goes unchecked, but lblOutTrans_0 must be
  // empty.
  auto add = [](const QString& name, const char* parent, Kind kind, const char* caption, QRect geometry,
                Look look) {
    QTest::newRow(qPrintable(name)) << QString::fromLatin1(parent) << static_cast<int>(kind)
                                    << (caption ? QString::fromLatin1(caption) : QString())
                                    << geometry << static_cast<int>(look);
  };
  for (const Control& c : kControls) {
    add(QString::fromLatin1(c.name), c.parent, c.kind, c.caption,
        Pixels(c.left, c.top, c.width, c.height), c.look);
  }
  // Columns are numbered from 1 to match the object names, so the table is indexed with i - 1. For
  // example, lblCaptionInPort_3 uses left 9750 and top 870 and expects the pixel rectangle (650,
  // 58, 111, 19).
  for (int i = 1; i <= 4; ++i) {
    const SourceColumn& column = kSourceColumns[i - 1];
    add(QStringLiteral("lblName_%1").arg(i), "Frame6", Kind::Label, column.heading,
        Pixels(column.headingLeft, 270, 2745, 225), Look::Heading);
    for (const auto& row : kSourceRows) {
      add(QStringLiteral("lblCaption%1_%2").arg(QLatin1String(row.name)).arg(i), "Frame6", Kind::Label,
          row.caption, Pixels(column.captionLeft, row.top, 1665, 285), Look::Boxed);
      add(QStringLiteral("lbl%1_%2").arg(QLatin1String(row.name)).arg(i), "Frame6", Kind::Label, "",
          Pixels(column.valueLeft, row.top, 1005, 315), Look::Boxed);
    }
  }
}

// Checks one control per row: its class, parent, pixel geometry, caption and fit, then the checks
// its Look selects.
void FrmMainTest::layout() {
  QFETCH(QString, parent);
  QFETCH(int, kind);
  QFETCH(QString, caption);
  QFETCH(QRect, geometry);
  QFETCH(int, look);

  // The data tag is the object name, so no name column is needed; findChild searches the whole
  // widget tree under the window.
  auto* widget = f().window->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
  QVERIFY(widget);
  QVERIFY(HasKind(widget, static_cast<Kind>(kind)));
  QCOMPARE(widget->parentWidget()->objectName(), parent);
  // geometry() is relative to the parent, which matches the table's parent-relative twips.
  QCOMPARE(widget->geometry(), geometry);
  if (!caption.isNull()) QCOMPARE(Caption(widget), caption);
  // Runs for every row, including rows whose caption text is not compared.
  QVERIFY2(CaptionFits(widget), "caption cut off");

  const QFont font = widget->font();
  auto* label = qobject_cast<QLabel*>(widget);
  switch (static_cast<Look>(look)) {
    case Look::Regular:
    case Look::Bold:
      // Regular and Bold share one branch: the bold flag must match the look exactly, and both
      // must be 8.25 points.
      QCOMPARE(font.bold(), static_cast<Look>(look) == Look::Bold);
      QCOMPARE(font.pointSizeF(), 8.25);
      break;
    case Look::Boxed:
      QVERIFY(label && Bordered(label));
      QVERIFY(!font.bold());
      QCOMPARE(label->alignment(), Qt::AlignCenter);
      // A range rather than an exact size, so a boxed label may use a slightly smaller font down
      // to 7.25 points.
      QVERIFY(font.pointSizeF() <= 8.25 && font.pointSizeF() >= 7.25);
      break;
    case Look::Heading:
      QVERIFY(label && !Bordered(label));
      QVERIFY(font.bold());
      QCOMPARE(label->alignment(), Qt::AlignCenter);
      QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 0));
      break;
    case Look::Step:
    case Look::BoxedStep:
      QVERIFY(label);
      QCOMPARE(Bordered(label), static_cast<Look>(look) == Look::BoxedStep);
      QVERIFY(font.bold());
      QCOMPARE(label->alignment(), Qt::AlignCenter);
      QCOMPARE(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
      // 13.5 points, or a little less where the font is too wide for the box.
      QVERIFY(font.pointSizeF() <= 13.5 && font.pointSizeF() >= 12.0);
      break;
    // Plain controls get only the common checks above.
    case Look::Plain:
      break;
  }
}

// Window size, fixed-size and title-bar flags, the icon and the colours of the window, the frames,
// the picture box and its two labels.
void FrmMainTest::windowFrame() {
  auto& window = *f().window;
  QCOMPARE(window.size(), QSize(1311, 649));
  // Equal minimum and maximum sizes mean the window cannot be resized.
  QCOMPARE(window.minimumSize(), window.maximumSize());
  const Qt::WindowFlags flags = window.windowFlags();
  QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(!window.windowIcon().isNull());

  QCOMPARE(window.palette().color(QPalette::Window), QColor(64, 64, 64));
  // Group boxes fill their background with the application palette's window colour, so they differ
  // from the window's own dark grey.
  const QColor face = QApplication::palette().color(QPalette::Window);
  for (QGroupBox* frame : window.findChildren<QGroupBox*>()) {
    QVERIFY(frame->autoFillBackground());
    QCOMPARE(frame->palette().color(QPalette::Window), face);
  }
  auto* picture = f().find<QFrame>(QStringLiteral("Picture1"));
  QVERIFY(picture->autoFillBackground());
  QCOMPARE(picture->palette().color(QPalette::Window), QColor(0, 0, 0));
  auto* status = f().find<QLabel>(QStringLiteral("Label6"));
  QCOMPARE(status->palette().color(QPalette::WindowText), QColor(0, 255, 255));
  QVERIFY(status->font().bold() && status->font().underline());
  auto* stat = f().find<QLabel>(QStringLiteral("lblStat"));
  QCOMPARE(stat->palette().color(QPalette::WindowText), QColor(0, 255, 0));
  QVERIFY(stat->font().bold());

  // Two text fields of an older layout are not built at all.
  QVERIFY(!window.findChild<QWidget*>(QStringLiteral("Text1")));
  QVERIFY(!window.findChild<QWidget*>(QStringLiteral("Text2")));
}

// The title must end in ". Version: " plus the version text and be longer than that suffix, so
// some text has to come before it.
void FrmMainTest::startUpState() {
  auto& window = *f().window;
  QVERIFY(window.windowTitle().endsWith(QStringLiteral(". Version: ") +
                                        QStringLiteral(VORLANE_VERSION_TEXT)));
  // Joining the literal and VORLANE_VERSION_TEXT into one literal only compiles when the macro
  // expands to a string literal.
  QVERIFY(window.windowTitle().length() > QStringLiteral(". Version: " VORLANE_VERSION_TEXT).length());

  // The grid's output row shows the output fields' initial texts.
  QCOMPARE(f().text(QStringLiteral("lblOutBoard_0")), QStringLiteral("3"));
  QCOMPARE(f().text(QStringLiteral("lblOutPort_0")), QStringLiteral("1"));
  QCOMPARE(f().text(QStringLiteral("lblOutSid_0")), QStringLiteral("1"));
  // The result labels, the 20 grid value labels and both panes start empty.
  for (const char* name : kValueLabels) QCOMPARE(f().text(QString::fromLatin1(name)), QString());
  for (int i = 1; i <= 4; ++i) {
    for (const auto& row : kSourceRows) {
      QCOMPARE(f().text(QStringLiteral("lbl%1_%2").arg(QLatin1String(row.name)).arg(i)), QString());
    }
  }
  QVERIFY(f().find<QPlainTextEdit>(QStringLiteral("txtTxHex"))->toPlainText().isEmpty());
  QVERIFY(f().find<QPlainTextEdit>(QStringLiteral("txtRxHex"))->toPlainText().isEmpty());
  // Before any connection only Connect is enabled.
  QVERIFY(f().find<QPushButton>(QStringLiteral("cmdConnect"))->isEnabled());
  QVERIFY(!f().find<QPushButton>(QStringLiteral("cmdClose"))->isEnabled());

  // Both transport indexes, every alternate source id and the port mode flag start at zero or
  // false, and the fixture has recorded no errors.
  const vorlane::SessionValues& session = window.session().state();
  QVERIFY(!session.InTransportIndex && !session.OutTransportIndex);
  for (const auto& id : session.AltSourceIds) QVERIFY(!id);
  QVERIFY(!session.GbePortModeFlag);
  QVERIFY(f().errors.isEmpty());
}

// Writes an [Output] section with CRLF line ends and opens it. The output board field takes the
// loaded 9, while the grid's output labels keep their start-up values 3, 1 and 1. Only the board
// field is checked directly.
void FrmMainTest::startUpGridIgnoresLoadedOutputFields() {
  QFile file(dir_->filePath(QStringLiteral("Vorlane.INI")));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("[Output]\r\nBoard=9\r\nPort=8\r\nProgram=7\r\n");
  file.close();
  f().Open(file.fileName());

  QCOMPARE(f().text(QStringLiteral("txtOutBoard")), QStringLiteral("9"));
  QCOMPARE(f().text(QStringLiteral("lblOutBoard_0")), QStringLiteral("3"));
  QCOMPARE(f().text(QStringLiteral("lblOutPort_0")), QStringLiteral("1"));
  QCOMPARE(f().text(QStringLiteral("lblOutSid_0")), QStringLiteral("1"));
}

// After the window is shown, focus starts on txtIP and Tab moves through txtPort, cmdConnect and
// cmdClose in that order.
void FrmMainTest::focusAndTabOrder() {
  auto& window = *f().window;
  window.show();
  // focusWidget() is only meaningful once the window is active, so the test waits for activation
  // before comparing.
  QVERIFY(QTest::qWaitForWindowActive(&window));
  QCOMPARE(QApplication::focusWidget(), f().find(QStringLiteral("txtIP")));

  // Close is disabled until connected; enabled here so that it takes focus.
  f().find(QStringLiteral("cmdClose"))->setEnabled(true);
  for (const char* next : {"txtPort", "cmdConnect", "cmdClose"}) {
    // Each Tab goes to whatever widget holds focus now, so each step depends on the one before it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(next));
  }
}

// Every label named lblIn… or lblOut… is first set to "x". Headings (lblName_) and captions
// (lblCaption…) do not match the pattern. After the reset with true, all 20 grid values and
// lblInTrans_10 are empty, the headings still read their column titles, and the five output-side
// labels keep "x".
void FrmMainTest::resetResultLabelsInputSide() {
  auto& window = *f().window;
  const QStringList untouched = {"lblOutBoard_0", "lblOutPort_0", "lblOutTrans_0", "lblOutSid_0",
                                 "lblOutTrans_10"};
  for (QLabel* label : window.findChildren<QLabel*>(QRegularExpression(QStringLiteral("^lbl(In|Out)")))) {
    label->setText(QStringLiteral("x"));
  }
  window.ResetResultLabels(true);

  for (int i = 1; i <= 4; ++i) {
    for (const auto& row : kSourceRows) {
      QCOMPARE(f().text(QStringLiteral("lbl%1_%2").arg(QLatin1String(row.name)).arg(i)), QString());
    }
    QCOMPARE(f().text(QStringLiteral("lblName_%1").arg(i)), QString::fromLatin1(kSourceColumns[i - 1].heading));
  }
  QCOMPARE(f().text(QStringLiteral("lblInTrans_10")), QString());
  for (const QString& name : untouched) QCOMPARE(f().text(name), QStringLiteral("x"));
}

// The reset with false copies the output fields into the grid's output row verbatim, spaces
// included (" 4", "2 "); txtOutPgm goes to lblOutSid_0. It empties both output transport labels
// and leaves lblInTrans_10 and the 20 grid values at "x".
void FrmMainTest::resetResultLabelsOutputSide() {
  auto& window = *f().window;
  f().find<QLineEdit>(QStringLiteral("txtOutBoard"))->setText(QStringLiteral(" 4"));
  f().find<QLineEdit>(QStringLiteral("txtOutPort"))->setText(QStringLiteral("2 "));
  f().find<QLineEdit>(QStringLiteral("txtOutPgm"))->setText(QStringLiteral("17"));
  for (QLabel* label : window.findChildren<QLabel*>(QRegularExpression(QStringLiteral("^lbl(In|Out)")))) {
    label->setText(QStringLiteral("x"));
  }
  window.ResetResultLabels(false);

  QCOMPARE(f().text(QStringLiteral("lblOutBoard_0")), QStringLiteral(" 4"));
  QCOMPARE(f().text(QStringLiteral("lblOutPort_0")), QStringLiteral("2 "));
  QCOMPARE(f().text(QStringLiteral("lblOutSid_0")), QStringLiteral("17"));
  QCOMPARE(f().text(QStringLiteral("lblOutTrans_0")), QString());
  QCOMPARE(f().text(QStringLiteral("lblOutTrans_10")), QString());
  QCOMPARE(f().text(QStringLiteral("lblInTrans_10")), QStringLiteral("x"));
  for (int i = 1; i <= 4; ++i) {
    for (const auto& row : kSourceRows) {
      QCOMPARE(f().text(QStringLiteral("lbl%1_%2").arg(QLatin1String(row.name)).arg(i)), QStringLiteral("x"));
    }
  }
}

// One row per traffic pane, with its Clear and Copy buttons.
void FrmMainTest::panesClearAndCopy_data() {
  QTest::addColumn<QString>("pane");
  QTest::addColumn<QString>("clear");
  QTest::addColumn<QString>("copy");
  QTest::newRow("TX") << "txtTxHex" << "cmdTxClear" << "cmdTxCopy";
  QTest::newRow("RX") << "txtRxHex" << "cmdRxClear" << "cmdRxCopy";
}

// The pane is editable and Copy has its tooltip. lblRXCommand is set beforehand to show that Clear
// touches only the pane.
void FrmMainTest::panesClearAndCopy() {
  QFETCH(QString, pane);
  QFETCH(QString, clear);
  QFETCH(QString, copy);
  auto* text = f().find<QPlainTextEdit>(pane);
  auto* copyButton = f().find<QPushButton>(copy);
  QCOMPARE(copyButton->toolTip(), QStringLiteral("Copy to clipboard."));
  QVERIFY(!text->isReadOnly());
  f().find<QLabel>(QStringLiteral("lblRXCommand"))->setText(QStringLiteral("LogOn"));

  // What the operator typed is what is copied; the clipboard's earlier
  // formats are gone.
  const std::array<std::uint8_t, 4> giop = {'G', 'I', 'O', 'P'};
  // The row decides which dump setter fills the pane.
  pane == QLatin1String("txtTxHex") ? f().window->setTxDump(giop) : f().window->setRxDump(giop);
  // The cursor moves to the end so that the typed text follows the dump.
  text->moveCursor(QTextCursor::End);
  QTest::keyClicks(text, QStringLiteral("note"));
  // The clipboard takes ownership of this mime data, so it is not deleted here; its HTML part
  // shows whether Copy replaces every format.
  auto* previous = new QMimeData;
  previous->setHtml(QStringLiteral("<b>old</b>"));
  previous->setText(QStringLiteral("old"));
  QGuiApplication::clipboard()->setMimeData(previous);
  QTest::mouseClick(copyButton, Qt::LeftButton);
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  QVERIFY(copied->text().endsWith(QStringLiteral("note")));
  QCOMPARE(copied->text(), text->toPlainText());
  // 0x47, 0x49, 0x4F and 0x50 are the byte values of 'G', 'I', 'O' and 'P', so the dump writes
  // each byte as two uppercase hex digits after a space.
  QVERIFY(copied->text().contains(QStringLiteral(" 47 49 4F 50")));
  QVERIFY(!copied->hasHtml());

  // Clear empties the pane but leaves lblRXCommand at "LogOn".
  QTest::mouseClick(f().find<QPushButton>(clear), Qt::LeftButton);
  QVERIFY(text->toPlainText().isEmpty());
  QCOMPARE(f().text(QStringLiteral("lblRXCommand")), QStringLiteral("LogOn"));

  // An empty pane copies as the empty text.
  QTest::mouseClick(copyButton, Qt::LeftButton);
  QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

// The 20 bytes run from 0x41 upward, 'A' to 'T'. Writing them twice leaves one dump, not two. Each
// CRLF of HexDump starts a new pane line, so the block count is the CRLF count plus one, and the
// text matches with CRLF turned into LF. The RX pane is untouched.
void FrmMainTest::dumpsReplacePaneText() {
  auto* tx = f().find<QPlainTextEdit>(QStringLiteral("txtTxHex"));
  auto* rx = f().find<QPlainTextEdit>(QStringLiteral("txtRxHex"));
  std::vector<std::uint8_t> bytes(20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x41 + i);

  // Each write replaces the pane; one pane line per dump line.
  for (int write = 0; write < 2; ++write) f().window->setTxDump(bytes);
  const QString dump = QString::fromLatin1(vorlane::HexDump(bytes));
  QCOMPARE(tx->document()->blockCount(), dump.count(QStringLiteral("\r\n")) + 1);
  QCOMPARE(tx->toPlainText(), QString(dump).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  QVERIFY(rx->toPlainText().isEmpty());

  // An empty view still writes whatever HexDump gives for no bytes, with the same line-end
  // conversion.
  f().window->setRxDump(vorlane::ByteView{});
  QCOMPARE(rx->toPlainText(),
           QString::fromLatin1(vorlane::HexDump({})).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// The control arrays are indexed by the numbers in the object names: cmdLogOnOff by 0 to 2, the
// others by 1 to 4. cmdSwitch()[0] and cmdLogOnOff()[3] throw std::out_of_range, so the 1-based
// arrays have no slot 0.
void FrmMainTest::controlArraysFollowTheWindowNumbers() {
  auto& window = *f().window;
  for (int i = 0; i <= 2; ++i) {
    QCOMPARE(window.cmdLogOnOff()[i]->objectName(), QStringLiteral("cmdLogOnOff_%1").arg(i));
  }
  for (int i = 1; i <= 4; ++i) {
    QCOMPARE(window.cmdSwitch()[i]->objectName(), QStringLiteral("cmdSwitch_%1").arg(i));
    QCOMPARE(window.cmdIPS_OutServiceGetL_V()[i]->objectName(),
             QStringLiteral("cmdIPS_OutServiceGetL_V_%1").arg(i));
    QCOMPARE(window.lblName()[i]->objectName(), QStringLiteral("lblName_%1").arg(i));
    QCOMPARE(window.lblInBoard()[i]->objectName(), QStringLiteral("lblInBoard_%1").arg(i));
    QCOMPARE(window.lblInPort()[i]->objectName(), QStringLiteral("lblInPort_%1").arg(i));
    QCOMPARE(window.lblInTrans()[i]->objectName(), QStringLiteral("lblInTrans_%1").arg(i));
    QCOMPARE(window.lblInSid()[i]->objectName(), QStringLiteral("lblInSid_%1").arg(i));
    QCOMPARE(window.lblInID()[i]->objectName(), QStringLiteral("lblInID_%1").arg(i));
  }
  QVERIFY_THROWS_EXCEPTION(std::out_of_range, window.cmdSwitch()[0]);
  QVERIFY_THROWS_EXCEPTION(std::out_of_range, window.cmdLogOnOff()[3]);
}

// The field holds the loaded default, but in Password echo mode displayText() shows mask
// characters instead of it.
void FrmMainTest::passwordIsMasked() {
  auto* password = f().find<QLineEdit>(QStringLiteral("txtPW"));
  QCOMPARE(password->echoMode(), QLineEdit::Password);
  QCOMPARE(password->text(), QStringLiteral("quern"));  // the default, loaded
  QVERIFY(!password->displayText().contains(QStringLiteral("quern")));
}

QTEST_MAIN(FrmMainTest)
#include "test_frmmain.moc"
