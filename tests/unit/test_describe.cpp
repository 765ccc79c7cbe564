// The decoded tree of every message the console sends or reads: requests
// built by the session core's own presses, replies built the way a device
// sends them, then taken apart by DescribeMessage. Every tree must also
// account for each byte exactly once, inside its parent's range.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "operations/request_ids.h"
#include "operations/alternate_sources.h"
#include "operations/describe.h"
#include "operations/logon.h"
#include "operations/operation_table.h"
#include "operations/message_reading.h"
#include "operations/session.h"
#include "traffic/traffic_log.h"
#include "describe_cases.h"
#include "test_op_support.h"

using vorlane::ByteString;
using vorlane::FieldNode;

namespace {

using namespace describe_cases;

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
    // Over its parent's very bytes, a child is another reading of them
    // (a key as text, what a request id means).
    const bool sameBytes = child.offset == node.offset && child.length == node.length;
    if (sameBytes) {
      ExpectEveryByteOnce(child, messageSize);
      continue;
    }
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

// The body nodes a filter cannot name: the characters of a string (the
// string itself is named) and what a walked text steps over.
bool UnnamedPart(const FieldNode& node) {
  return node.name == "Characters" || node.name == "Characters and alignment";
}

void ExpectBodyNamed(const FieldNode& node) {
  for (const FieldNode& child : node.children) {
    if (UnnamedPart(child)) continue;
    EXPECT_TRUE(child.abbrev.starts_with("vorlane.")) << child.name << " = " << child.value << " under " << node.name << ": \"" << child.abbrev << "\"";
    ExpectBodyNamed(child);
  }
}

// Every node a filter can name carries its name: the body's fields by
// their layouts, the request id's meaning by the dissector's names, the
// GIOP headers' fields by Wireshark's GIOP names.
TEST(DescribeMessage, EveryBodyFieldAndHeaderFieldCarriesItsFilterName) {
  std::vector<Case> all = Requests();
  for (Case& c : Replies()) all.push_back(std::move(c));
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const FieldNode tree = vorlane::DescribeMessage(c.message());
    EXPECT_EQ(tree.abbrev, "vorlane");
    for (const FieldNode& part : tree.children) {
      if (part.name == "GIOP header") {
        EXPECT_EQ(part.abbrev, "giop");
        for (const FieldNode& field : part.children) {
          // "Version" is two fields in GIOP: its children carry them.
          const FieldNode& named = field.name == "Version" ? field.children.at(0) : field;
          EXPECT_TRUE(named.abbrev.starts_with("giop.")) << named.name;
        }
      } else if (part.name.ends_with(" header")) {
        const FieldNode* id = At(part, "Request id");
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(id->abbrev, "vorlane.request_id");
        EXPECT_EQ(At(*id, "As GIOP reads it")->abbrev, "giop.request_id");
        EXPECT_EQ(At(*id, "Operation")->abbrev, "vorlane.operation");
        EXPECT_EQ(At(*id, "Caption")->abbrev, "vorlane.caption");
      } else {
        EXPECT_TRUE(part.abbrev.starts_with("vorlane.")) << part.name;
        ExpectBodyNamed(part);
      }
    }
  }
}

// The request id is a number in the message's byte order: GIOP's reading
// (tshark's giop.request_id, in decimal) and the console's agree whatever
// the order; a reply in no row is named "Else".
TEST(DescribeMessage, TheRequestIdReadsAlikeInEitherByteOrder) {
  using namespace vorlane;
  for (const bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    const FieldNode tree = DescribeMessage(ReplyOf(kInputFindTssId, BodyWriter(little).ULong(20).bytes(), 0, little));
    EXPECT_EQ(At(tree, "Reply header/Request id")->value, "0x02000001");
    EXPECT_EQ(At(tree, "Reply header/Request id/As GIOP reads it")->value, "33554433");
    EXPECT_EQ(At(tree, "Reply header/Request id/Operation")->value, "IPS_FindTSs");
  }
  const FieldNode stray = DescribeMessage(ReplyOf({0x7F, 0, 0, 1}, {}));
  EXPECT_EQ(At(stray, "Reply header/Request id/Operation")->value, "Else");
  EXPECT_EQ(At(stray, "Reply header/Request id/Caption")->value, "Else");
}

// What the dissector registers, the layouts hold: every field has a filter
// name under vorlane. and a description; a field with words for other
// numbers names its numbers too; one filter name is one kind of field.
TEST(Layouts, EveryFieldHasAFilterNameADescriptionAndItsValueStrings) {
  using namespace vorlane;
  std::map<std::string, CdrType> kinds;
  auto check = [&](const LayoutField& f, auto& self) -> void {
    SCOPED_TRACE(std::string(f.name));
    EXPECT_TRUE(f.abbrev.starts_with("vorlane.")) << f.abbrev;
    EXPECT_EQ(f.abbrev.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_."), std::string_view::npos) << f.abbrev;
    EXPECT_FALSE(f.blurb.empty());
    if (!f.otherValues.empty()) {
      EXPECT_FALSE(f.valueNames.empty());
    }
    // Numbers register as numbers; groups, records and walked texts as
    // texts; the rest as themselves.
    const bool number = CdrWidth(f.type) != 0 || (f.type == CdrType::Custom && f.custom->kind == "last_ulong");
    const bool text = f.type == CdrType::Group || f.type == CdrType::Custom;
    const CdrType kind = number ? CdrType::ULong : text ? CdrType::String : f.type;
    const auto [it, added] = kinds.try_emplace(std::string(f.abbrev), kind);
    EXPECT_TRUE(added || it->second == kind) << f.abbrev << " is two kinds of field";
    if (f.custom) {
      for (const LayoutField& part : f.custom->parts) self(part, self);
    }
  };
  for (const OperationRow& row : Operations()) {
    for (const Layout layout : {row.arguments, row.result}) {
      for (const LayoutField& f : layout) check(f, check);
    }
  }
  for (const LogonButton& button : kLogonButtons) {
    for (const LayoutField& f : button.layout) check(f, check);
  }
  for (const LayoutField& f : kSourceRecordLayout) check(f, check);
  for (const LayoutField* f : meta::kAll) check(*f, check);
  // The one enumerated field around the bodies.
  EXPECT_EQ(meta::kCompletionStatus.valueNames.size(), 3U);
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
