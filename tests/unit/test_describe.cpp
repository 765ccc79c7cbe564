// The decoded tree of every message the console sends or reads: requests
// built by the session core's own presses, replies built the way a device
// sends them, then taken apart by DescribeMessage. Every tree must also
// account for each byte exactly once, inside its parent's range.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "messaging/request_ids.h"
#include "operations/describe.h"
#include "operations/message_reading.h"
#include "operations/session.h"
#include "traffic/traffic_log.h"
#include "test_op_support.h"
#include "test_reply_messages.h"

using vorlane::ByteString;
using vorlane::FieldNode;

namespace {

// A reply body, aligned from its own start (which sits at message offset
// 24, a multiple of 4), in either byte order.
class BodyWriter {
 public:
  explicit BodyWriter(bool littleEndian) : little_(littleEndian) {}
  BodyWriter& UShort(std::uint16_t v) { return Number(v, 2); }
  BodyWriter& ULong(std::uint32_t v) { return Number(v, 4); }
  BodyWriter& String(std::string_view s) {
    ULong(static_cast<std::uint32_t>(s.size() + 1));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    return *this;
  }
  BodyWriter& Zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  BodyWriter& Locator(std::uint16_t board, std::uint16_t port, std::uint32_t ts, std::uint32_t program) {
    return UShort(board).UShort(port).ULong(ts).ULong(program);
  }
  BodyWriter& Record(std::uint16_t board, std::uint16_t port, std::uint32_t ts, std::uint32_t sid, std::uint32_t id) {
    return Locator(board, port, ts, sid).ULong(id);
  }
  const ByteString& bytes() const { return bytes_; }

 private:
  BodyWriter& Number(std::uint32_t v, int width) {
    while (bytes_.size() % width != 0) bytes_.push_back(0);
    for (int i = 0; i < width; ++i) {
      const int shift = little_ ? 8 * i : 8 * (width - 1 - i);
      bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return *this;
  }
  bool little_;
  ByteString bytes_;
};

ByteString ReplyOf(const vorlane::RequestId& id, const ByteString& body, std::uint32_t status = 0,
                   bool littleEndian = true) {
  reply_test::Reply r;
  r.id = id;
  r.status = status;
  r.body = body;
  r.header.littleEndian = littleEndian;
  return reply_test::MakeReply(r);
}

// "Arguments/Record 1/Board": children by name, the first of each name.
const FieldNode* At(const FieldNode& root, const std::string& path) {
  const FieldNode* node = &root;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    const FieldNode* next = nullptr;
    for (const FieldNode& child : node->children) {
      if (child.name == part) {
        next = &child;
        break;
      }
    }
    if (next == nullptr) return nullptr;
    node = next;
  }
  return node;
}

std::string Dump(const FieldNode& node, int depth = 0) {
  std::string out = std::string(depth * 2, ' ') + node.name + " = " + node.value + " [" + std::to_string(node.offset) +
                    "+" + std::to_string(node.length) + "] " + vorlane::FlagsText(node.flags) + "\n";
  for (const FieldNode& child : node.children) out += Dump(child, depth + 1);
  return out;
}

// Every node lies inside its parent, siblings do not overlap and come in
// message order, and the top level covers the message exactly.
void ExpectEveryByteOnce(const FieldNode& node, std::size_t messageSize) {
  std::size_t cursor = node.offset;
  for (const FieldNode& child : node.children) {
    EXPECT_GE(child.offset, cursor) << child.name << " overlaps or goes back";
    EXPECT_LE(child.offset + child.length, node.offset + node.length) << child.name << " leaves " << node.name;
    cursor = child.offset + child.length;
    ExpectEveryByteOnce(child, messageSize);
  }
}

void ExpectCovered(const FieldNode& root, std::size_t size) {
  std::size_t cursor = 0;
  for (const FieldNode& part : root.children) {
    EXPECT_EQ(part.offset, cursor) << "gap or overlap before " << part.name;
    cursor = part.offset + part.length;
  }
  EXPECT_EQ(cursor, size);
  ExpectEveryByteOnce(root, size);
}

unsigned AllFlags(const FieldNode& node) {
  unsigned flags = node.flags;
  for (const FieldNode& child : node.children) flags |= AllFlags(child);
  return flags;
}

struct Expected {
  std::string path;
  std::string value;
  std::size_t offset;
  std::size_t length;
  unsigned flags = 0;
};

struct Case {
  std::string name;
  std::function<ByteString()> message;
  std::vector<Expected> fields;
};

vorlane::FieldTexts DefaultFields() {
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
ByteString Press(const std::function<vorlane::Outcome(vorlane::Session&)>& press) {
  vorlane::Session session;
  session.ResetResultLabels(false, DefaultFields());  // the output row, as after an output lookup
  vorlane::SessionValues& s = session.stateForTesting();
  s = optest::AnsweredLookups();
  s.AltSourceIds[1] = 100;
  s.AltSourceIds[2] = 300;
  const vorlane::Outcome outcome = press(session);
  const auto* request = std::get_if<vorlane::Request>(&outcome);
  if (request == nullptr) {
    ADD_FAILURE() << "refused: " << std::get<vorlane::OperatorMessage>(outcome).text;
    return {};
  }
  return request->shown;
}

constexpr unsigned kMasked = vorlane::kFieldMasked;
constexpr unsigned kMissing = vorlane::kFieldMissing;
constexpr unsigned kLeftover = vorlane::kFieldLeftover;

ByteString OutServiceBody() {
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

std::vector<Case> Requests() {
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

std::vector<Case> Replies() {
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
         return ReplyOf(kLogOnId,
                        BodyWriter(true).String("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0").ULong(0x4F4D0001).ULong(1).bytes(), 2);
       },
       {{"System exception/Repository id", "\"IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0\"", 24, 43},
        {"System exception/Minor code", "1330446337 (0x4F4D0001)", 68, 4},
        {"System exception/Completion status", "COMPLETED_NO", 72, 4}}},
  };
}

void RunCases(const std::vector<Case>& cases, bool wellFormed) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteString message = c.message();
    const FieldNode tree = vorlane::DescribeMessage(message);
    SCOPED_TRACE(Dump(tree));
    ExpectCovered(tree, message.size());
    if (wellFormed) {
      EXPECT_EQ(AllFlags(tree) & (kMissing | vorlane::kFieldMalformed), 0u);
    }
    for (const Expected& e : c.fields) {
      const FieldNode* node = At(tree, e.path);
      ASSERT_NE(node, nullptr) << e.path;
      EXPECT_EQ(node->value, e.value) << e.path;
      EXPECT_EQ(node->offset, e.offset) << e.path;
      EXPECT_EQ(node->length, e.length) << e.path;
      EXPECT_EQ(node->flags, e.flags) << e.path;
    }
  }
}

TEST(DescribeMessage, EveryRequestFieldByFieldFromTheSessionsOwnPresses) { RunCases(Requests(), true); }

TEST(DescribeMessage, EveryReplyFieldByField) { RunCases(Replies(), true); }

// The password a logon sends, on the wire, in a capture anyone made.
ByteString WireOf(const vorlane::Outcome& outcome) {
  const auto* request = std::get_if<vorlane::Request>(&outcome);
  if (request == nullptr) {
    ADD_FAILURE() << "refused";
    return {};
  }
  return request->wire;
}

// The same request under another request id, as another client numbers
// its requests.
ByteString WithRequestId(ByteString message, const vorlane::RequestId& id) {
  const vorlane::MessageReading reading = vorlane::ReadMessage(message);
  if (!reading.request) {
    ADD_FAILURE() << "not a request";
    return message;
  }
  std::copy(id.begin(), id.end(), message.begin() + static_cast<std::ptrdiff_t>(reading.request->requestIdRange.offset));
  return message;
}

// Whatever a logon's source (the console's transmit pane, the wire, a
// capture of another client's logon) the reading masks the password: the
// bytes MaskedMessage leaves and every field DescribeMessage shows hold no
// byte of it, lengths kept; reading the clear message shows exactly what
// reading the masked one shows; a message already masked stays as it is.
TEST(MaskSecrets, EveryLogonIsReadMaskedWhateverItsSource) {
  using namespace vorlane;
  const std::string kSecret = "Qz7#Kp9";  // no byte of it elsewhere in a logon
  auto fields = [&](std::u16string password) {
    FieldTexts f = DefaultFields();
    f.password = std::move(password);
    return f;
  };
  struct Case {
    std::string name;
    ByteString wire;
    std::size_t secretBytes;  // the password's bytes in the message
  };
  Session session;
  const std::vector<Case> cases = {
      {"Logon", WireOf(session.PressLogOnOff(0, fields(u"Qz7#Kp9"))), 7},
      {"Logon ZAZA", WireOf(session.PressLogOnOff(2, fields(u"Qz7#Kp9"))), 7},
      {"Logon, one character", WireOf(session.PressLogOnOff(0, fields(u"Q"))), 1},
      {"Logon, no password", WireOf(session.PressLogOnOff(0, fields(u""))), 0},
      {"Logon, 300 characters", WireOf(session.PressLogOnOff(0, fields(std::u16string(300, u'Q')))), 300},
      {"Logon, ISO 8859-1 beyond ASCII", WireOf(session.PressLogOnOff(0, fields(u"Q\u00E9\u00FF"))), 3},
      {"Logon numbered as another operation",
       WithRequestId(WireOf(session.PressLogOnOff(0, fields(u"Qz7#Kp9"))), kAlternateSourcesAddId), 7},
      {"Logon ZAZA numbered as no operation",
       WithRequestId(WireOf(session.PressLogOnOff(2, fields(u"Qz7#Kp9"))), {0x00, 0x00, 0x00, 0x09}), 7},
      {"Logoff: nothing secret", WireOf(session.PressLogOnOff(1, fields(u"Qz7#Kp9"))), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteString masked = MaskedMessage(c.wire);
    ASSERT_EQ(masked.size(), c.wire.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < masked.size(); ++i) {
      if (masked[i] == c.wire[i]) continue;
      ++changed;
      EXPECT_EQ(masked[i], '*') << "byte " << i;
    }
    EXPECT_EQ(changed, c.secretBytes);
    EXPECT_EQ(MaskedMessage(masked), masked);
    EXPECT_EQ(Dump(DescribeMessage(c.wire)), Dump(DescribeMessage(masked)));
    const std::string tree = Dump(DescribeMessage(c.wire));
    EXPECT_EQ(tree.find("Qz"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("51 7A"), std::string::npos) << tree;
    if (c.secretBytes > 0) {
      const FieldNode described = DescribeMessage(c.wire);
      const FieldNode* password = At(described, "Arguments/Password");
      ASSERT_NE(password, nullptr);
      EXPECT_EQ(password->value, "\"" + std::string(c.secretBytes, '*') + "\"");
      EXPECT_EQ(password->flags, kMasked);
    }
    // Cut anywhere (a capture that ends inside the logon), nothing of the
    // password shows either.
    for (std::size_t size = 0; size < c.wire.size(); ++size) {
      const ByteString cut(c.wire.begin(), c.wire.begin() + static_cast<std::ptrdiff_t>(size));
      const ByteString cutMasked = MaskedMessage(cut);
      ASSERT_EQ(cutMasked, ByteString(masked.begin(), masked.begin() + static_cast<std::ptrdiff_t>(size)))
          << "cut at " << size;
      ASSERT_EQ(Dump(DescribeMessage(cut)), Dump(DescribeMessage(cutMasked))) << "cut at " << size;
    }
  }
  // The console's transmit pane shows what every reader shows.
  const Outcome pressed = session.PressLogOnOff(0, fields(u"Qz7#Kp9"));
  EXPECT_EQ(std::get<Request>(pressed).shown, MaskedMessage(std::get<Request>(pressed).wire));
}

// The traffic log keeps a logon masked however it arrives: sent, received
// (a capture read with its sides the wrong way round), in pieces, or cut
// off by the connection's end.
TEST(MaskSecrets, TheTrafficLogKeepsOnlyMaskedBytesHoweverTheyCame) {
  using namespace vorlane;
  FieldTexts f = DefaultFields();
  f.password = u"Qz7#Kp9";
  Session session;
  const ByteString wire = WireOf(session.PressLogOnOff(0, f));
  const ByteString masked = MaskedMessage(wire);
  ASSERT_NE(masked, wire);
  const FieldNode tree = DescribeMessage(wire);
  const FieldNode* password = At(tree, "Arguments/Password");
  ASSERT_NE(password, nullptr);
  const std::size_t half = password->offset + 4 + 3;  // three characters of the password

  TrafficLog log;
  log.Connected({"127.0.0.1", 40000}, {"127.0.0.1", 5003});
  log.Sent(wire);
  for (std::size_t at = 0; at < wire.size(); at += 5) {
    log.Received(ByteView(wire).subspan(at, std::min<std::size_t>(5, wire.size() - at)));
  }
  log.Received(ByteView(wire).first(half));
  log.PeerClosed(false);

  std::vector<ByteString> kept;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const TrafficRecord record = log.at(i);
    if (!record.bytes.empty()) kept.emplace_back(record.bytes.begin(), record.bytes.end());
  }
  const std::vector<ByteString> expected = {masked, masked, ByteString(masked.begin(), masked.begin() + half)};
  EXPECT_EQ(kept, expected);
}

TEST(DescribeMessage, ShortMessagesAndLeftoversAreMarkedNotGuessed) {
  using namespace vorlane;
  const ByteString list =
      ReplyOf(kAlternateSourcesGetId, BodyWriter(true).ULong(2).Record(2, 1, 31, 101, 100).Record(2, 2, 32, 102, 101).bytes());
  ByteString cut(list.begin(), list.end() - 6);  // record 2 loses 2 bytes of its SID and its id
  ByteString withExtra = ReplyOf(kInputFindTssId, BodyWriter(true).ULong(7).ULong(20).bytes());
  const ByteString findTss = Press([](Session& s) { return s.PressFindTss(LookupSide::Input, DefaultFields()); });
  const ByteString findTssCut(findTss.begin(), findTss.begin() + 100);

  const std::vector<Case> cases = {
      {"source list cut inside record 2", [&] { return cut; },
       {{"GIOP header/Message size", "48 bytes after the header (only 42 present)", 8, 4, kMissing},
        {"Result/Record 2", "id 0: board 2, port index 2, transport index 32, SID 102", 44, 10, kMissing},
        {"Result/Record 2/SID", "cut short (2 of 4 bytes): reads as 102", 52, 2, kMissing},
        {"Result/Record 2/Source id", "missing: reads as 0", 54, 0, kMissing}}},
      {"lookup reply: only the last 4 bytes are read", [&] { return withExtra; },
       {{"Result/Not read", "07 00 00 00", 24, 4, kFieldNotRead}, {"Result/Transport index", "20", 28, 4}}},
      {"lookup request cut inside the IP text", [&] { return findTssCut; },
       {{"Arguments/IP", "\"127.000.\" (cut short: 8 of 16 bytes)", 88, 12, kMissing},
        {"Arguments/UDP port", "missing: reads as 0", 100, 0, kMissing}}},
      {"reply of 20 bytes: the header runs out",
       [] {
         const ByteString whole = ReplyOf(kLogOnId, {});
         return ByteString(whole.begin(), whole.begin() + 20);
       },
       {{"Reply header (runs past the end of the message)", "00 00 00 00 01 00 00 00", 12, 8, kMissing}}},
      {"a record more than the count announces",
       [] {
         return ReplyOf(kAlternateSourcesGetId,
                        BodyWriter(true).ULong(1).Record(2, 1, 31, 101, 100).Record(9, 9, 9, 9, 9).bytes());
       },
       {{"Result/Left over", "09 00 09 00 09 00 00 00 09 00 00 00 09 00 00 00", 44, 16, kLeftover}}},
      {"not GIOP at all", [] { return optest::Text("HTTP/1.1 200"); },
       {{"Data (not GIOP)", "48 54 54 50 2F 31 2E 31 20 32 30 30", 0, 12, kFieldNotRead}}},
  };
  RunCases(cases, false);
}

}  // namespace

namespace {

// Cut anywhere, a message still describes within its own bytes: every node
// inside its parent, nothing past the end (run under ASan, nothing read
// past it either).
void ExpectInside(const FieldNode& node, std::size_t size) {
  EXPECT_LE(node.offset + node.length, size) << node.name;
  for (const FieldNode& child : node.children) {
    EXPECT_GE(child.offset, node.offset) << child.name;
    EXPECT_LE(child.offset + child.length, node.offset + node.length) << child.name << " leaves " << node.name;
    ExpectInside(child, size);
  }
}

TEST(DescribeMessage, EveryPrefixOfEveryMessageStaysInsideItsBytes) {
  std::vector<Case> all = Requests();
  for (Case& c : Replies()) all.push_back(std::move(c));
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const ByteString whole = c.message();
    for (std::size_t size = 0; size <= whole.size(); ++size) {
      const ByteString cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      const FieldNode tree = vorlane::DescribeMessage(cut);
      ExpectInside(tree, size);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "cut at " << size << "\n" << Dump(tree);
        return;
      }
    }
  }
}

}  // namespace
