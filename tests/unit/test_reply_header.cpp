#include <gtest/gtest.h>

#include "messaging/giop_reply.h"
#include "operations/request_ids.h"
#include "test_reply_messages.h"

using vorlane::ByteString;
using vorlane::ParseReplyHeader;
using vorlane::ReadGiopHeader;
using namespace reply_test;

namespace {

struct HeaderCase {
  const char* name;
  Reply reply;
  std::size_t bodyOffset;
};

TEST(ParseReplyHeader, SkipsServiceContextsAndReadsTheDeclaredByteOrder) {
  auto with = [](bool littleEndian, std::vector<std::pair<std::uint32_t, ByteString>> contexts) {
    Reply r;
    r.id = vorlane::kAlternateSourcesGetId;
    r.status = 2;
    r.header.littleEndian = littleEndian;
    r.contexts = std::move(contexts);
    r.body = {0xAA, 0xBB};
    return r;
  };
  const HeaderCase cases[] = {
      {"no contexts", with(false, {}), 24},
      {"no contexts, little-endian", with(true, {}), 24},
      // 5 data bytes: the next context id sits 3 padding bytes later.
      {"two contexts, one unaligned", with(false, {{1, {0, 1, 2, 3, 4}}, {0x4F4D0000, {}}}), 48},
      {"code sets context, little-endian",
       with(true, {{1, {1, 0, 0, 0, 1, 0, 1, 0, 9, 1, 1, 0}}}), 44},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteString message = MakeReply(c.reply);
    const auto header = ReadGiopHeader(message);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->size, message.size() - 12);
    const auto reply = ParseReplyHeader(message, header->littleEndian());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->requestId, vorlane::kAlternateSourcesGetId);
    EXPECT_EQ(reply->status, 2u);
    EXPECT_EQ(reply->bodyOffset, c.bodyOffset);
    EXPECT_EQ(message.size() - reply->bodyOffset, 2u);
  }
}

TEST(ParseReplyHeader, RefusesHeadersThatRunPastTheMessage) {
  const ByteString full = SimpleReply(vorlane::kLogOnId);  // 24 bytes, empty body
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(ParseReplyHeader(vorlane::ByteView(full).first(n), false)) << n << " bytes";
  }
  EXPECT_TRUE(ParseReplyHeader(full, false));

  auto withContexts = [](std::uint32_t count, std::uint32_t length) {
    Cdr cdr = Payload(false);
    cdr.ULong(count).ULong(1).ULong(length).ULong(0x00000001).ULong(0);
    return Frame(Message{}, PayloadOf(cdr));
  };
  // A context count or data length the message cannot hold.
  EXPECT_FALSE(ParseReplyHeader(withContexts(0xFFFFFFFF, 0), false));
  EXPECT_FALSE(ParseReplyHeader(withContexts(1, 0xFFFFFFFF), false));
  EXPECT_FALSE(ParseReplyHeader(withContexts(1, 9), false));
  EXPECT_TRUE(ParseReplyHeader(withContexts(1, 0), false));
}

// The request id alone: read wherever the header holds it, even when the
// status (or more) is missing; nullopt as soon as the id itself is cut.
TEST(ReadReplyRequestId, ReadsTheIdOfAHeaderCutAfterIt) {
  for (const bool littleEndian : {false, true}) {
    SCOPED_TRACE(littleEndian ? "little-endian" : "big-endian");
    Reply r;
    r.id = vorlane::kGbePortModeId;
    r.header.littleEndian = littleEndian;
    r.contexts = {{1, {0, 1, 2}}};  // the id sits behind 1 padding byte, at 28
    const ByteString full = MakeReply(r);
    struct Case {
      std::size_t size;
      bool read;
    };
    // Both ends: one byte short of the id, the id's last byte, the whole.
    const Case cases[] = {{0, false}, {12, false}, {27, false}, {31, false}, {32, true}, {35, true},
                          {full.size(), true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes");
      const auto id = vorlane::ReadReplyRequestId(vorlane::ByteView(full).first(c.size), littleEndian);
      EXPECT_EQ(id.has_value(), c.read);
      if (id) {
        EXPECT_EQ(*id, vorlane::kGbePortModeId);
      }
      // The whole header needs the status too.
      EXPECT_EQ(ParseReplyHeader(vorlane::ByteView(full).first(c.size), littleEndian).has_value(), c.size >= 36);
    }
  }
}

TEST(ReadExceptionBody, ReadsRepositoryIdMinorCodeAndCompletionInEitherByteOrder) {
  for (const bool littleEndian : {false, true}) {
    SCOPED_TRACE(littleEndian ? "little-endian" : "big-endian");
    Reply r;
    r.id = vorlane::kLogOnId;
    r.status = 2;
    r.header.littleEndian = littleEndian;
    // "IDL:x:1.0" is 9 characters: 10 with its zero, then 2 padding bytes.
    Cdr body(littleEndian);
    body.String("IDL:x:1.0").ULong(0x4F4D0007).ULong(1);
    r.body = body.bytes();
    const ByteString message = MakeReply(r);
    const vorlane::BodyReader reader(message, 24, littleEndian);

    const auto full = vorlane::ReadExceptionBody(reader, true);
    EXPECT_EQ(full.repositoryId, "IDL:x:1.0");
    EXPECT_EQ(full.minorCode, 0x4F4D0007u);
    EXPECT_EQ(full.completionStatus, 1u);

    // Cut short: fields the body cannot hold are missing, never read.
    const vorlane::BodyReader cut(vorlane::ByteView(message).first(message.size() - 4), 24, littleEndian);
    const auto partial = vorlane::ReadExceptionBody(cut, true);
    EXPECT_EQ(partial.repositoryId, "IDL:x:1.0");
    EXPECT_EQ(partial.minorCode, 0x4F4D0007u);
    EXPECT_FALSE(partial.completionStatus);

    const vorlane::BodyReader stringCut(vorlane::ByteView(message).first(30), 24, littleEndian);
    EXPECT_FALSE(vorlane::ReadExceptionBody(stringCut, true).repositoryId);
  }
}

}  // namespace
