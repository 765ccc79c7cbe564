// The operator's whole workflow in the real window against a scripted
// device on 127.0.0.1 that answers little-endian, as the ORB does: every
// request checked byte for byte, every reply's effect on labels, colours and
// session state checked.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include "console_test_support.h"
#include "device_socket.h"
#include "operations/request_ids.h"
#include "device_window.h"
#include "scripted_device.h"

using scripted::Cdr;
using scripted::Hex;
using scripted::PaneText;
using scripted::Reply;
using scripted::ScriptedDevice;

namespace {

const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

// A request to "DUV/DeviceControl:1.0" without service contexts, written
// out field by field: header with its size, empty context list, request id,
// response expected and reserved, the key and its three zero bytes, the
// operation (length, name, zero byte and padding), empty principal, body.
QByteArray ControlRequest(const char* size, const char* id, const char* operationLength, const char* name,
                          const char* zeroAndPadding, const QByteArray& body) {
  return Hex("47 49 4F 50 01 01 00 00") + Hex(size) + Hex("00 00 00 00") + Hex(id) + Hex("01 00 00 00") +
         Hex("00 00 00 15") + "DUV/DeviceControl:1.0" + Hex("00 00 00") + Hex(operationLength) + name +
         Hex(zeroAndPadding) + Hex("00 00 00 00") + body;
}

// The output lookup for board 3, the given port index, 10.0.0.9, UDP 2000.
QByteArray OutputLookupRequest(const QByteArray& portIndex) {
  return ControlRequest("00 00 00 62", "03 00 00 01", "00 00 00 0C", "IPS_FindTSs", "00",
                        Hex("00 03 00 00 00 00 00 01 00 00 00 03") + portIndex +
                            Hex("00 00 00 00 00 10") + "010.000.000.009" + Hex("00 07 D0"));
}

// The output selector the steps after the lookups send: board 3, port
// index 0, transport index 5, program 1.
const char* const kSelector = "00 03 00 00 00 00 00 05 00 00 00 01";

// An output service description: output board 3, port index 0, transport
// index 5, SID 1, then two names and the input source that is on air.
Cdr OutServiceBody(std::uint16_t board, std::uint16_t port, std::uint32_t transport, std::uint32_t sid) {
  Cdr body;
  body.ULong(0).UShort(3).UShort(0).ULong(5).ULong(1);
  body.Raw(QByteArray(56, '\x5A'));  // fields the console does not read
  body.String("Output 1").String("PSC_Channel").ULong(2);
  body.UShort(board).UShort(port).ULong(transport).ULong(sid);
  return body;
}

}  // namespace

class WorkflowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void wholeWorkflow();
  void portModeDecidesTheOutputPortIndex_data();
  void portModeDecidesTheOutputPortIndex();
  void deviceExceptionRunsNoBranch_data();
  void deviceExceptionRunsNoBranch();
  void outputLookupRefusesABoardWhosePortModeWasNotRead();
  void aShorterListEmptiesTheColumnsBeyondIt();

 private:
  WindowFixture& f() { return *setup_.fixture; }
  vorlane::frmMain& window() { return *setup_.fixture->window; }
  QString text(const char* name) { return f().text(QLatin1String(name)); }
  void setField(const char* name, const QString& value) { f().find<QLineEdit>(QLatin1String(name))->setText(value); }
  QString pane(const char* name) { return f().find<QPlainTextEdit>(QLatin1String(name))->toPlainText(); }
  QColor nameColour(int column) {
    return f().find<QLabel>(QStringLiteral("lblName_%1").arg(column))->palette().color(QPalette::WindowText);
  }

  void connectToDevice();
  // Clicks the button; the device must receive exactly `expected`, and the
  // transmit pane show `shown` (the expected bytes unless given).
  void press(const char* button, const QByteArray& expected, const QByteArray& shown = {});
  // Clicks the button, which must refuse with one "Error" box and send nothing
  // (the next request the device sees is the next accepted press).
  void refuse(const char* button, const QString& message);
  // The device answers; returns once the receive pane shows the whole reply.
  void answer(const QByteArray& reply, const char* caption);

  DeviceWindow setup_;
};

void WorkflowTest::init() { QVERIFY(setup_.Open()); }

void WorkflowTest::cleanup() { setup_.Close(); }

void WorkflowTest::connectToDevice() {
  setField("txtIP", QStringLiteral("127.0.0.1"));
  setField("txtPort", QString::number(setup_.device->port()));
  QTest::mouseClick(f().find<QPushButton>(QStringLiteral("cmdConnect")), Qt::LeftButton);
  QTRY_COMPARE(window().ws().state(), int{vorlane::DeviceSocket::Connected});
  QTRY_COMPARE(setup_.device->openConnections(), 1);
}

void WorkflowTest::press(const char* button, const QByteArray& expected, const QByteArray& shown) {
  QTest::mouseClick(f().find<QPushButton>(QLatin1String(button)), Qt::LeftButton);
  QCOMPARE(pane("txtTxHex"), PaneText(shown.isEmpty() ? expected : shown));
  const auto request = setup_.device->nextRequest();
  QVERIFY2(request, button);
  QCOMPARE(request->toHex(' '), expected.toHex(' '));
}

void WorkflowTest::refuse(const char* button, const QString& message) {
  const auto before = f().errors.size();
  QTest::mouseClick(f().find<QPushButton>(QLatin1String(button)), Qt::LeftButton);
  QCOMPARE(f().errors.size(), before + 1);
  QCOMPARE(f().errors.last().title, QStringLiteral("Error"));
  QCOMPARE(f().errors.last().text, message);
}

void WorkflowTest::answer(const QByteArray& reply, const char* caption) {
  QTest::mouseClick(f().find<QPushButton>(QStringLiteral("cmdRxClear")), Qt::LeftButton);
  QVERIFY(setup_.device->send(reply));
  QTRY_COMPARE(pane("txtRxHex"), PaneText(reply));
  QCOMPARE(text("lblRXCommand"), QLatin1String(caption));
}

// Stops the test function when a helper failed.
#define STEP(call)                              \
  do {                                          \
    call;                                       \
    if (QTest::currentTestFailed()) return;     \
  } while (false)

void WorkflowTest::wholeWorkflow() {
  setField("txtPW", QStringLiteral("s3cret"));
  setField("txtInBoard", QStringLiteral("4"));
  setField("txtInPort", QStringLiteral("1"));
  setField("txtInIP", QStringLiteral("1.2.3.4"));
  setField("txtInUDP", QStringLiteral("1000"));
  setField("txtInPgm", QStringLiteral("1"));
  setField("txtOutBoard", QStringLiteral("3"));
  setField("txtOutPort", QStringLiteral("1"));
  setField("txtOutIP", QStringLiteral("10.0.0.9"));
  setField("txtOutUDP", QStringLiteral("2000"));
  setField("txtOutPgm", QStringLiteral("1"));
  const QByteArray logonHead =
      Hex("47 49 4F 50 01 01 00 00 00 00 00 6C"
          "00 00 00 01  00 00 00 01  00 00 00 0C  00 00 00 00  00 01 00 01  00 01 01 09"
          "00 00 00 01  01 00 00 00  00 00 00 15") +
      "DUV/DeviceControl:1.0" + Hex("00 00 00  00 00 00 06") + "LogOn" + Hex("00 00 00  00 00 00 00") +
      Hex("00 00 00 00  00 00 00 06") + "quern" + Hex("00 00 00  00 00 00 07");
  const QByteArray logonTail = Hex("00 00  00 00 01 00");
  const QByteArray logon = logonHead + "s3cret" + logonTail;
  const QByteArray logonShown = logonHead + "******" + logonTail;
  QCOMPARE(logon.size(), 120);
  // Not connected yet: the request is shown, masked, and goes nowhere.
  QTest::mouseClick(f().find<QPushButton>(QStringLiteral("cmdLogOnOff_0")), Qt::LeftButton);
  QCOMPARE(pane("txtTxHex"), PaneText(logonShown));
  QTest::mouseClick(f().find<QPushButton>(QStringLiteral("cmdTxClear")), Qt::LeftButton);

  STEP(connectToDevice());
  const vorlane::SessionValues& state = window().session().state();

  // Nothing received yet: every step after the lookups refuses, the output
  // message winning where both indexes are missing. Output port 1 is port
  // index -1 while the port mode is unknown.
  const QString noOutput = QStringLiteral("No valid output transport index received.  Please use IPS_FindTSs above first");
  STEP(refuse("cmdAlternateGet", QStringLiteral("No Output Transport Index Specified.")));
  STEP(refuse("cmdAlternateAdd", noOutput));
  STEP(refuse("cmdDelete", noOutput));
  for (const char* button : {"cmdSwitch_1", "cmdSwitch_2", "cmdSwitch_3", "cmdSwitch_4"}) STEP(refuse(button, noOutput));
  STEP(refuse("cmdIPS_OutServiceGetL_V_1",
              QStringLiteral("No valid output transport index received.  Please use IPS_FindTSs first")));
  QTest::mouseClick(f().find<QPushButton>(QStringLiteral("cmdOutFindTss")), Qt::LeftButton);
  QCOMPARE(f().errors.size(), 9);
  QCOMPARE(f().errors.last().title, QStringLiteral("Error"));
  QVERIFY2(f().errors.last().text.startsWith(QStringLiteral("Output Port")), qPrintable(f().errors.last().text));
  QCOMPARE(state.OutBoard, std::int64_t{0});
  QVERIFY(pane("txtTxHex").isEmpty());

  // Logon: the device gets the password, the pane and the clipboard only stars.
  STEP(press("cmdLogOnOff_0", logon, logonShown));
  QTest::mouseClick(f().find<QPushButton>(QStringLiteral("cmdTxCopy")), Qt::LeftButton);
  QCOMPARE(QGuiApplication::clipboard()->text(), PaneText(logonShown));
  STEP(answer(Reply(vorlane::kLogOnId), "LogOn"));

  // Step 1: port mode 2 sets the flag, so output port 1 becomes index 0.
  STEP(press("cmdGetPort", ControlRequest("00 00 00 42", "01 00 00 01", "00 00 00 0F", "GetGbePortMode",
                                          "00 00", Hex("00 03"))));
  QVERIFY(!state.GbePortModeFlag);
  STEP(answer(Reply(vorlane::kGbePortModeId, Cdr().ULong(2)), "GetGePortMode"));
  QVERIFY(state.GbePortModeFlag);

  // Step 2: the input transport index.
  STEP(press("cmdInFindTss",
             ControlRequest("00 00 00 62", "02 00 00 01", "00 00 00 0C", "IPS_FindTSs", "00",
                            Hex("00 04 00 00 00 00 00 01 01 00 00 04 00 00 00 00 00 00 00 10") + "001.002.003.004" +
                                Hex("00 03 E8"))));
  QCOMPARE(state.InBoard, std::int64_t{4});
  QCOMPARE(state.InPort, std::int64_t{0});
  QCOMPARE(state.InProgram, std::int64_t{1});
  QVERIFY(!state.InTransportIndex);
  STEP(answer(Reply(vorlane::kInputFindTssId, Cdr().ULong(0).ULong(7)), "Get Input Transport Index"));
  QCOMPARE(text("lblInTrans_10"), QStringLiteral("7"));
  QCOMPARE(state.InTransportIndex.value_or(0), 7u);

  // Step 3: the output transport index; the grid's output row follows the fields.
  STEP(press("cmdOutFindTss", OutputLookupRequest(Hex("00 00"))));
  QCOMPARE(text("lblOutBoard_0"), QStringLiteral("3"));
  QCOMPARE(text("lblOutPort_0"), QStringLiteral("1"));
  QCOMPARE(text("lblOutSid_0"), QStringLiteral("1"));
  QCOMPARE(text("lblOutTrans_0"), QString());
  QCOMPARE(state.OutPort, std::int64_t{0});
  STEP(answer(Reply(vorlane::kOutputFindTssId, Cdr().ULong(0).ULong(5)), "Get Output Transport Index"));
  QCOMPARE(text("lblOutTrans_10"), QStringLiteral("5"));
  QCOMPARE(text("lblOutTrans_0"), QStringLiteral("5"));
  QCOMPARE(state.OutTransportIndex.value_or(0), 5u);

  // Step 4: one source, its identifier above 2^31.
  const QByteArray list =
      ControlRequest("00 00 00 50", "04 00 00 01", "00 00 00 14", "AlternateSourcesGet", "00", Hex(kSelector));
  QCOMPARE(list.size(), 92);
  STEP(press("cmdAlternateGet", list));
  STEP(answer(Reply(vorlane::kAlternateSourcesGetId, Cdr().ULong(1).Source(2, 1, 3, 4, 4000000000u)),
              "Alternate Source Get"));
  QCOMPARE(text("lblInID_1"), QStringLiteral("4000000000"));
  QCOMPARE(text("lblInBoard_1"), QStringLiteral("2"));
  QCOMPARE(text("lblInPort_1"), QStringLiteral("2"));
  QCOMPARE(text("lblInTrans_1"), QStringLiteral("3"));
  QCOMPARE(text("lblInSid_1"), QStringLiteral("4"));
  QCOMPARE(text("lblInID_2"), QString());
  QCOMPARE(state.AltSourceIds[1].value_or(0), 4000000000u);
  QVERIFY(!state.AltSourceIds[2]);
  STEP(refuse("cmdSwitch_2",
              QStringLiteral("No valid input alternate source ID.  Please use Alternate Source Get first")));

  // Step 5: the input of Step 2 becomes a source.
  STEP(press("cmdAlternateAdd",
             ControlRequest("00 00 00 64", "05 00 00 01", "00 00 00 14", "AlternateSourcesAdd", "00",
                            Hex(kSelector) + Hex("00 00 00 01 00 04 00 00 00 00 00 07 00 00 00 01 00 00 00 00"))));
  STEP(answer(Reply(vorlane::kAlternateSourcesAddId), "Alternate Source Add"));

  // Step 6: the list again; the press empties the grid before asking.
  QTest::mouseClick(f().find<QPushButton>(QStringLiteral("cmdAlternateGet")), Qt::LeftButton);
  QCOMPARE(text("lblInID_1"), QString());
  QVERIFY(!state.AltSourceIds[1]);
  const auto again = setup_.device->nextRequest();
  QVERIFY(again);
  QCOMPARE(again->toHex(' '), list.toHex(' '));
  STEP(answer(Reply(vorlane::kAlternateSourcesGetId,
                    Cdr().ULong(2).Source(2, 1, 3, 4, 4000000000u).Source(4, 0, 7, 1, 300)),
              "Alternate Source Get"));
  QCOMPARE(text("lblInID_1"), QStringLiteral("4000000000"));
  QCOMPARE(text("lblInID_2"), QStringLiteral("300"));
  QCOMPARE(text("lblInBoard_2"), QStringLiteral("4"));
  QCOMPARE(text("lblInPort_2"), QStringLiteral("1"));
  QCOMPARE(text("lblInTrans_2"), QStringLiteral("7"));
  QCOMPARE(text("lblInSid_2"), QStringLiteral("1"));
  QCOMPARE(text("lblInID_3"), QString());
  QCOMPARE(state.AltSourceIds[2].value_or(0), 300u);

  // Step 7: switch to Alternate Source 1.
  STEP(press("cmdSwitch_2", ControlRequest("00 00 00 58", "06 00 00 01", "00 00 00 18", "SwitchToAlternateSource",
                                           "00", Hex(kSelector) + Hex("00 00 01 2C"))));
  STEP(answer(Reply(vorlane::kSwitchToAlternateSourceId), "Switch To Alternate Source"));

  // The output service query finds the source on air and marks its column.
  const QByteArray outServiceV2 =
      Hex("47 49 4F 50 01 01 00 00 00 00 00 4C  00 00 00 00  10 00 00 01  01 00 00 0C  00 00 00 0C"
          "6A 8F 64 E8 47 84 40 26 32 21 35 75  00 00 00 16") +
      "IPS_OutServiceGetL_V2" + Hex("00  00 00  00 00 00 00") + Hex(kSelector) + Hex("00 00 00 01");
  QCOMPARE(outServiceV2.size(), 88);
  STEP(press("cmdIPS_OutServiceGetL_V_2", outServiceV2));
  STEP(answer(Reply(vorlane::kOutServiceGetId, OutServiceBody(4, 0, 7, 1)), "IPS_OutServiceGet"));
  QCOMPARE(nameColour(1), kBlack);
  QCOMPARE(nameColour(2), kRed);
  QCOMPARE(nameColour(3), kBlack);
  QCOMPARE(nameColour(4), kBlack);

  // Another press turns every caption black before it asks again.
  const QByteArray outServiceV1 =
      Hex("47 49 4F 50 01 01 00 00 00 00 00 48  00 00 00 00  10 00 00 01  01 00 00 0C  00 00 00 0C"
          "6A 8F 64 E8 47 84 40 26 32 21 35 75  00 00 00 13") +
      "IPS_OutServiceGetL" + Hex("00  00  00 00 00 00") + Hex(kSelector) + Hex("00 00 00 01");
  QCOMPARE(outServiceV1.size(), 84);
  STEP(press("cmdIPS_OutServiceGetL_V_1", outServiceV1));
  QCOMPARE(nameColour(2), kBlack);
  STEP(answer(Reply(vorlane::kOutServiceGetId, OutServiceBody(2, 1, 3, 4)), "IPS_OutServiceGet"));
  QCOMPARE(nameColour(1), kRed);
  QCOMPARE(nameColour(2), kBlack);

  // Delete sends the on-air source's identifier.
  STEP(press("cmdDelete", ControlRequest("00 00 00 58", "07 00 00 01", "00 00 00 17", "AlternateSourcesDelete",
                                         "00 00", Hex(kSelector) + Hex("EE 6B 28 00"))));
  STEP(answer(Reply(vorlane::kAlternateSourcesDeleteId), "Alternate Source Delete"));

  QCOMPARE(f().errors.size(), 10);  // the refusals above, nothing from the replies
  QCOMPARE(setup_.device->untaken(), 0);
}

void WorkflowTest::portModeDecidesTheOutputPortIndex_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<bool>("flag");
  QTest::addColumn<QByteArray>("portIndex");  // for output port 3
  auto portMode = [](const Cdr& body) { return Reply(vorlane::kGbePortModeId, body); };
  QTest::newRow("mode 1") << portMode(Cdr().ULong(0).ULong(1)) << false << Hex("00 01");
  QTest::newRow("mode 2") << portMode(Cdr().ULong(2)) << true << Hex("00 02");
  QTest::newRow("mode 0") << portMode(Cdr().ULong(0)) << true << Hex("00 02");
  QTest::newRow("2-byte body") << portMode(Cdr().UShort(1)) << false << Hex("00 01");
  QTest::newRow("big-endian mode 1") << portMode(Cdr(false).ULong(1)) << false << Hex("00 01");
  QTest::newRow("big-endian mode 2") << portMode(Cdr(false).ULong(2)) << true << Hex("00 02");
}

void WorkflowTest::portModeDecidesTheOutputPortIndex() {
  QFETCH(QByteArray, reply);
  QFETCH(bool, flag);
  QFETCH(QByteArray, portIndex);
  setField("txtOutBoard", QStringLiteral("3"));
  setField("txtOutPort", QStringLiteral("3"));
  setField("txtOutIP", QStringLiteral("10.0.0.9"));
  setField("txtOutUDP", QStringLiteral("2000"));
  STEP(connectToDevice());
  STEP(press("cmdGetPort", ControlRequest("00 00 00 42", "01 00 00 01", "00 00 00 0F", "GetGbePortMode", "00 00",
                                          Hex("00 03"))));
  // The opposite flag first, so that the reply has to change it.
  window().session().stateForTesting().GbePortModeFlag = !flag;

  STEP(answer(reply, "GetGePortMode"));
  QCOMPARE(window().session().state().GbePortModeFlag, flag);
  STEP(press("cmdOutFindTss", OutputLookupRequest(portIndex)));
  QVERIFY(f().errors.isEmpty());
}

void WorkflowTest::deviceExceptionRunsNoBranch_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QString>("repositoryId");
  const QByteArray user = "IDL:DUV/DeviceControl/NotLoggedOn:1.0";
  const QByteArray system = "IDL:omg.org/CORBA/NO_PERMISSION:1.0";
  // Both bodies end in a 4-byte 9, which a branch would take for an index.
  QTest::newRow("user exception")
      << Reply(vorlane::kInputFindTssId, Cdr().String(user).ULong(9), scripted::UserException)
      << QString::fromLatin1(user);
  QTest::newRow("system exception")
      << Reply(vorlane::kInputFindTssId, Cdr().String(system).ULong(0x4F4D0001).ULong(9), scripted::SystemException)
      << QString::fromLatin1(system);
}

void WorkflowTest::deviceExceptionRunsNoBranch() {
  QFETCH(QByteArray, reply);
  QFETCH(QString, repositoryId);
  STEP(connectToDevice());
  QTest::mouseClick(f().find<QPushButton>(QStringLiteral("cmdInFindTss")), Qt::LeftButton);
  QVERIFY(setup_.device->nextRequest());

  STEP(answer(reply, "Get Input Transport Index"));
  QCOMPARE(f().errors.size(), 1);
  QCOMPARE(f().errors[0].title, QStringLiteral("Error"));
  QVERIFY2(f().errors[0].text.contains(QStringLiteral("\"Get Input Transport Index\"")), qPrintable(f().errors[0].text));
  QVERIFY2(f().errors[0].text.contains(repositoryId), qPrintable(f().errors[0].text));
  QCOMPARE(text("lblInTrans_10"), QString());
  QVERIFY(!window().session().state().InTransportIndex);

  // The connection carries on: the next answer is read as usual.
  STEP(answer(Reply(vorlane::kInputFindTssId, Cdr().ULong(0).ULong(9)), "Get Input Transport Index"));
  QCOMPARE(text("lblInTrans_10"), QStringLiteral("9"));
  QCOMPARE(f().errors.size(), 1);
}

void WorkflowTest::outputLookupRefusesABoardWhosePortModeWasNotRead() {
  setField("txtOutBoard", QStringLiteral("3"));
  setField("txtOutPort", QStringLiteral("3"));
  setField("txtOutIP", QStringLiteral("10.0.0.9"));
  setField("txtOutUDP", QStringLiteral("2000"));
  STEP(connectToDevice());
  STEP(press("cmdGetPort", ControlRequest("00 00 00 42", "01 00 00 01", "00 00 00 0F", "GetGbePortMode", "00 00",
                                          Hex("00 03"))));
  STEP(answer(Reply(vorlane::kGbePortModeId, Cdr().ULong(1)), "GetGePortMode"));

  // Board 4 was never asked: its port 3 may be another index altogether.
  const QString outputRow = text("lblOutBoard_0");
  setField("txtOutBoard", QStringLiteral("4"));
  STEP(refuse("cmdOutFindTss",
              QStringLiteral("The GbE port mode was read for Output Board 3, not for Output Board 4, so the port "
                             "index would address another port. Press Step 1 (GetGbePortMode) for Output Board 4 "
                             "first.")));
  QCOMPARE(text("lblOutBoard_0"), outputRow);  // a refusal leaves the grid alone

  setField("txtOutBoard", QStringLiteral("3"));
  STEP(press("cmdOutFindTss", OutputLookupRequest(Hex("00 01"))));
  QCOMPARE(f().errors.size(), 1);

  // An answer without a mode (an empty body) reads no mode: a box says so,
  // and Step 3 waits for Step 1 to be answered again.
  STEP(press("cmdGetPort", ControlRequest("00 00 00 42", "01 00 00 01", "00 00 00 0F", "GetGbePortMode", "00 00",
                                          Hex("00 03"))));
  STEP(answer(Reply(vorlane::kGbePortModeId, Cdr()), "GetGePortMode"));
  QTRY_COMPARE(f().errors.size(), 2);
  QVERIFY2(f().errors.last().text.contains(QStringLiteral("without a port mode")), qPrintable(f().errors.last().text));
  QCOMPARE(window().session().state().GbePortModeFlag, false);
  STEP(refuse("cmdOutFindTss",
              QStringLiteral("Step 1 (GetGbePortMode) for Output Board 3 got no answer the console could read, so "
                             "the port mode of Output Board 3 is not known and the port index could address another "
                             "port. Press Step 1 (GetGbePortMode) for Output Board 3 first.")));
}

void WorkflowTest::aShorterListEmptiesTheColumnsBeyondIt() {
  STEP(connectToDevice());
  STEP(answer(Reply(vorlane::kAlternateSourcesGetId,
                    Cdr().ULong(3).Source(2, 1, 3, 4, 11).Source(2, 2, 3, 5, 12).Source(2, 3, 3, 6, 13)),
              "Alternate Source Get"));
  QCOMPARE(text("lblInID_3"), QStringLiteral("13"));
  // A late answer with one record: columns 2 and 3 must not keep identifiers
  // whose slots are gone.
  STEP(answer(Reply(vorlane::kAlternateSourcesGetId, Cdr().ULong(1).Source(2, 1, 3, 4, 11)), "Alternate Source Get"));
  QCOMPARE(text("lblInID_1"), QStringLiteral("11"));
  for (const char* label : {"lblInID_2", "lblInBoard_2", "lblInSid_3", "lblInID_3"}) QCOMPARE(text(label), QString());
  QVERIFY(!window().session().state().AltSourceIds[2]);
  QVERIFY(!window().session().state().AltSourceIds[3]);
}

QTEST_MAIN(WorkflowTest)
#include "test_workflow.moc"
