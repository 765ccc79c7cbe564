// The request and reply tables: every message the console sends (built by
// the session core's own presses) and every kind of reply it reads (built
// the way a device sends them), each with fields its description must show.
// The describe test checks the inspector's tree against them; the dissector
// test reads every row with tshark and the plugin and compares the two, so
// a row added here is read by both.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/field_tree.h"
#include "operations/request_ids.h"
#include "operations/session.h"
#include "test_op_support.h"
#include "test_reply_messages.h"

namespace describe_cases {

using vorlane::ByteString;
using vorlane::FieldNode;

// A reply body, aligned from its own start (which sits at message offset
// 24, a multiple of 4), in either byte order.
class BodyWriter {
 public:
  explicit BodyWriter(bool littleEndian) : little_(littleEndian) {}
  BodyWriter& UShort(std::uint16_t v) { return Number(v, 2); }
  BodyWriter& ULong(std::uint32_t v) { return Number(v, 4); }
  // Writes a CDR string. The length counts the closing zero byte, so "quern" becomes ULong 6, five
  // letters and a zero. Nothing is padded after it: the next number aligns itself.
  BodyWriter& String(std::string_view s) {
    ULong(static_cast<std::uint32_t>(s.size() + 1));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    return *this;
  }
  // Raw zero bytes with no alignment. They stand for fields no case names, such as the 48 bytes in
  // OutServiceBody.
  BodyWriter& Zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  // Two 2-byte and two 4-byte numbers: 12 bytes with no padding when started on a 4-byte boundary,
  // the shape of the output service selector the cases describe as board, port index, transport
  // index, program.
  BodyWriter& Locator(std::uint16_t board, std::uint16_t port, std::uint32_t ts, std::uint32_t program) {
    return UShort(board).UShort(port).ULong(ts).ULong(program);
  }
  // A locator followed by the source id, 16 bytes in all, so consecutive records in a source list
  // sit 16 bytes apart.
  BodyWriter& Record(std::uint16_t board, std::uint16_t port, std::uint32_t ts, std::uint32_t sid, std::uint32_t id) {
    return Locator(board, port, ts, sid).ULong(id);
  }
  const ByteString& bytes() const { return bytes_; }

 private:
  // Pads with zeros until the body's size is a multiple of the width. This measures alignment from
  // the body's own start, which is right only because the body sits at message offset 24. Example:
  // after String("IDL:DUV/UnknownSource:1.0") the body holds 4 + 26 = 30 bytes, so ULong(99) gets
  // two zero bytes first and lands at body offset 32. That is why the leftover field reads "00 00
  // 63 00 00 00" from message offset 54.
  BodyWriter& Number(std::uint32_t v, int width) {
    while (bytes_.size() % width != 0) bytes_.push_back(0);
    for (int i = 0; i < width; ++i) {
      // Little-endian takes shifts 0, 8, 16, 24, lowest byte first; big-endian takes them in
      // reverse. ULong(2) gives 02 00 00 00 or 00 00 00 02.
      const int shift = little_ ? 8 * i : 8 * (width - 1 - i);
      bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return *this;
  }
  bool little_;
  ByteString bytes_;
};

// Wraps a body in a whole reply through reply_test::MakeReply. The body must already be written in
// the same byte order as `littleEndian`, since nothing here converts it. In the cases below,
// status 1 is read as a user exception and 2 as a system exception.
inline ByteString ReplyOf(const vorlane::RequestId& id, const ByteString& body, std::uint32_t status = 0,
                   bool littleEndian = true) {
  reply_test::Reply r;
  r.id = id;
  r.status = status;
  r.body = body;
  r.header.littleEndian = littleEndian;
  return reply_test::MakeReply(r);
}

// A field the description must show: its path in the tree, its text, and the byte range it covers,
// counted from the start of the whole message. The flags mark masked, missing or leftover fields.
struct Expected {
  std::string path;
  std::string value;
  std::size_t offset;
  std::size_t length;
  unsigned flags = 0;
};

// The message is a function, so each run of a case builds its bytes afresh from a new session.
struct Case {
  std::string name;
  std::function<ByteString()> message;
  std::vector<Expected> fields;
};

inline vorlane::FieldTexts DefaultFields() {
  vorlane::FieldTexts f;
  f.user = u"quern";
  f.password = u"secret";
  f.inBoard = u"1";
  f.inPort = u"1";
  f.inIP = u"127.0.0.1";
  f.inUDP = u"1000";
  f.inPgm = u"1";
  f.outBoard = u"3";
  f.outPort = u"2";
  f.outIP = u"10.1.2.3";
  f.outUDP = u"2000";
  f.outPgm = u"1";
  return f;
}

// A press of the real session core, the bytes shown (the password masked),
// with both lookups answered and a source list of ids 100 and 300.
inline ByteString Press(const std::function<vorlane::Outcome(vorlane::Session&)>& press) {
  vorlane::Session session;
  session.ResetResultLabels(false, DefaultFields());  // the output row, as after an output lookup
  vorlane::SessionValues& s = session.stateForTesting();
  // This replaces the whole state before the source slots are set, so slot 1 holds 100 and slot 2
  // holds 300. Delete therefore sends 100, and SwitchToAlternateSource(2) sends 300.
  s = optest::AnsweredLookups();
  s.AltSourceIds[1] = 100;
  s.AltSourceIds[2] = 300;
  const vorlane::Outcome outcome = press(session);
  const auto* request = std::get_if<vorlane::Request>(&outcome);
  // A refused press records a non-fatal failure and yields empty bytes. That case then fails on
  // its fields while the rest of the table still runs.
  if (request == nullptr) {
    ADD_FAILURE() << "refused: " << std::get<vorlane::OperatorMessage>(outcome).text;
    return {};
  }
  return request->shown;
}

inline constexpr unsigned kMasked = vorlane::kFieldMasked;
inline constexpr unsigned kMissing = vorlane::kFieldMissing;
inline constexpr unsigned kLeftover = vorlane::kFieldLeftover;

// A little-endian IPS_OutServiceGet body. Traced in message offsets: the count is at 24 and the
// output locator at 28 (SID at 36). Two numbers follow, then zeros up to 96. The first string
// takes 4 + 20 bytes to 120. The second takes 4 + 21 bytes to 145, and its field spans 28 bytes
// because ULong(300) pads to 148. The input locator then starts at 152.
inline ByteString OutServiceBody() {
  return BodyWriter(true)
      .ULong(2)
      .Locator(3, 0, 5, 1)
      .ULong(2)
      .ULong(2)
      .Zeros(48)
      .String("udp://10.1.2.3:2000")
      .String("udp://239.1.1.2:5000")
      .ULong(300)
      .Locator(4, 2, 32, 102)
      .bytes();
}

// Offsets are positions in the shown bytes Press returns. Each lambda copies `f`, so the table
// outlives this call.
inline std::vector<Case> Requests() {
  const auto f = DefaultFields();
  using S = vorlane::Session;
  return {
      {"Logon",
       [f] { return Press([&](S& s) { return s.PressLogOnOff(0, f); }); },
       {{"Request header/Service contexts", "1", 12, 24},
        {"Request header/Service contexts/Context 1", "CodeSets", 16, 20},
        {"Request header/Request id", "0x00000001", 36, 4},
        {"Request header/Object key/Key/As text", "\"DUV/DeviceControl:1.0\"", 48, 21},
        {"Request header/Operation", "\"LogOn\"", 72, 10},
        {"Arguments/First number", "0", 88, 4},
        {"Arguments/User", "\"quern\"", 92, 10},
        {"Arguments/Password", "\"******\"", 104, 11, kMasked},
        {"Arguments/Last number", "256", 116, 4}}},
      {"Logoff",
       [f] { return Press([&](S& s) { return s.PressLogOnOff(1, f); }); },
       {{"Request header/Service contexts", "0", 12, 4},
        {"Request header/Operation", "\"LogOff\"", 52, 11},
        {"Arguments/User", "\"quern\"", 68, 10},
        {"Arguments/User/Length", "6", 68, 4}}},
      {"Logon ZAZA: empty key, a zero value before the last number",
       [f] { return Press([&](S& s) { return s.PressLogOnOff(2, f); }); },
       {{"Request header/Object key", "empty", 24, 4},
        {"Arguments/User", "\"quern\"", 48, 10},
        {"Arguments/Password", "\"******\"", 60, 11, kMasked},
        {"Arguments/Zero value", "0", 72, 4},
        {"Arguments/Last number", "256", 76, 4}}},
      {"GetGbePortMode",
       [f] { return Press([&](S& s) { return s.PressGbePortMode(f); }); },
       {{"Request header/Request id", "0x01000001", 16, 4}, {"Arguments/Output board", "3", 76, 2}}},
      {"IPS_FindTSs, input side",
       [f] { return Press([&](S& s) { return s.PressFindTss(vorlane::LookupSide::Input, f); }); },
       {{"Request header/Request id", "0x02000001", 16, 4},
        {"Arguments/Board", "1", 72, 2},
        {"Arguments/Stream count", "1", 76, 4},
        {"Arguments/Direction", "1 (input)", 80, 1},
        {"Arguments/Port index", "0", 84, 2},
        {"Arguments/IP", "\"127.000.000.001\"", 88, 20},
        {"Arguments/UDP port", "1000", 108, 2}}},
      {"IPS_FindTSs, output side",
       [f] { return Press([&](S& s) { return s.PressFindTss(vorlane::LookupSide::Output, f); }); },
       {{"Request header/Request id", "0x03000001", 16, 4},
        {"Arguments/Direction", "0 (output)", 80, 1},
        {"Arguments/Stream board", "3", 82, 2},
        {"Arguments/Port index", "0", 84, 2},  // port 2, port mode flag False: index 0
        {"Arguments/IP", "\"010.001.002.003\"", 88, 20},
        {"Arguments/UDP port", "2000", 108, 2}}},
      {"AlternateSourcesGet",
       [] { return Press([](S& s) { return s.PressAlternateSourcesGet(); }); },
       {{"Arguments/Output service selector", "board 3, port index 0, transport index 5, program 1", 80, 12},
        {"Arguments/Output service selector/Output transport index", "5", 84, 4}}},
      {"AlternateSourcesAdd",
       [] { return Press([](S& s) { return s.PressAlternateSourcesAdd(); }); },
       {{"Arguments/Record count", "1", 92, 4},
        {"Arguments/Record 1", "id 0: board 4, port index 0, transport index 7, SID 1", 96, 16}}},
      {"AlternateSourcesDelete",
       [] { return Press([](S& s) { return s.PressAlternateSourcesDelete(); }); },
       {{"Request header/Operation/Name", "\"AlternateSourcesDelete\\x00\"", 56, 23},
        {"Arguments/Source id", "100", 96, 4}}},
      {"SwitchToAlternateSource, Alternate Source 1",
       [] { return Press([](S& s) { return s.PressSwitchToAlternateSource(2); }); },
       {{"Arguments/Source id", "300", 96, 4}}},
      {"IPS_OutServiceGetL_V2: binary key",
       [f] { return Press([&](S& s) { return s.PressOutServiceGet(2, f); }); },
       {{"Request header/Reserved", "00 00 0C", 21, 3},
        {"Request header/Object key/Key", "6A 8F 64 E8 47 84 40 26 32 21 35 75", 28, 12},
        {"Request header/Operation", "\"IPS_OutServiceGetL_V2\"", 40, 26},
        {"Arguments/Output service selector/Output board", "3", 72, 2},
        {"Arguments/Detail", "1", 84, 4}}},
  };
}

// Every body starts at message offset 24, so each result offset is a body offset plus 24. Only the
// GetGbePortMode case is big-endian.
inline std::vector<Case> Replies() {
  using namespace vorlane;
  return {
      {"LogOn, nothing to read", [] { return ReplyOf(kLogOnId, {}); },
       {{"Reply header/Request id", "0x00000001", 16, 4}, {"Reply header/Reply status", "NO_EXCEPTION", 20, 4},
        {"Result", "0 bytes", 24, 0}}},
      {"GetGbePortMode, big-endian", [] { return ReplyOf(kGbePortModeId, BodyWriter(false).ULong(2).bytes(), 0, false); },
       {{"GIOP header/Byte order", "big-endian", 6, 1}, {"Result/Port mode", "2 (GbePortModeFlag True)", 24, 4}}},
      {"IPS_FindTSs input, little-endian", [] { return ReplyOf(kInputFindTssId, BodyWriter(true).ULong(20).bytes()); },
       {{"GIOP header/Byte order", "little-endian", 6, 1},
        {"Reply header/Request id", "0x02000001", 16, 4},
        {"Result/Transport index", "20", 24, 4}}},
      {"AlternateSourcesGet, two records",
       [] {
         // The count is at 24, record 1 covers 28 to 43, and record 2 starts at 44, so its source
         // id is at 44 + 12 = 56.
         return ReplyOf(kAlternateSourcesGetId,
                        BodyWriter(true).ULong(2).Record(2, 1, 31, 101, 100).Record(2, 2, 32, 102, 101).bytes());
       },
       {{"Result/Record count", "2", 24, 4},
        {"Result/Record 1", "id 100: board 2, port index 1, transport index 31, SID 101", 28, 16},
        {"Result/Record 2/Source id", "101", 56, 4}}},
      {"IPS_OutServiceGet",
       [] { return ReplyOf(kOutServiceGetId, OutServiceBody()); },
       {{"Result/Output board", "3", 28, 2},
        {"Result/Output SID", "1", 36, 4},
        {"Result/Output stream text", "\"udp://10.1.2.3:2000\" (not used by the console)", 96, 24},
        {"Result/Input stream text", "\"udp://239.1.1.2:5000\" (not used by the console)", 120, 28},
        {"Result/Input board", "4", 152, 2},
        {"Result/Input port index", "2", 154, 2},
        {"Result/Input transport index", "32", 156, 4},
        {"Result/Input SID", "102", 160, 4}}},
      {"user exception with a reason",
       [] {
         // The 24-character id is written as 4 + 25 bytes ending at 53. The reason string is then
         // aligned to 56 and spans 4 + 15 = 19 bytes.
         return ReplyOf(kLogOnId, BodyWriter(true).String("IDL:DUV/LogonRefused:1.0").String("wrong password").bytes(), 1);
       },
       {{"Reply header/Reply status", "USER_EXCEPTION", 20, 4},
        {"User exception/Repository id", "\"IDL:DUV/LogonRefused:1.0\"", 24, 29},
        {"User exception/Reason", "\"wrong password\"", 56, 19}}},
      {"user exception whose member is no string",
       [] { return ReplyOf(kSwitchToAlternateSourceId, BodyWriter(true).String("IDL:DUV/UnknownSource:1.0").ULong(99).bytes(), 1); },
       {{"User exception/Repository id", "\"IDL:DUV/UnknownSource:1.0\"", 24, 30},
        {"User exception/Members (not decoded)", "00 00 63 00 00 00", 54, 6, kLeftover}}},
      {"system exception",
       [] {
         // The 38-character id ends at 24 + 4 + 39 = 67. The minor code aligns to 68 and the
         // completion status follows at 72.
         return ReplyOf(kLogOnId,
                        BodyWriter(true).String("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0").ULong(0x4F4D0001).ULong(1).bytes(), 2);
       },
       {{"System exception/Repository id", "\"IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0\"", 24, 43},
        {"System exception/Minor code", "1330446337 (0x4F4D0001)", 68, 4},
        {"System exception/Completion status", "COMPLETED_NO", 72, 4}}},
  };
}

}  // namespace describe_cases
