/*
 * Tests the log-on, log-off and zaza requests that LogOnOffPress builds for its three button
 * indexes, comparing whole messages or slices with expected bytes. The user and password are
 * trimmed of spaces and refused if any character lies outside ISO 8859-1. Each is then written as
 * a length-prefixed string, padded so the next number starts on a 4-byte boundary. Each request
 * carries both the wire bytes and a shown copy in which the password characters are replaced by
 * stars.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "operations/logon.h"
#include "test_op_support.h"

using namespace optest;
using vorlane::LogOnOffPress;

namespace {

// Button indexes passed as the first argument of LogOnOffPress.
constexpr std::size_t kLogon = 0, kLogoff = 1, kZaza = 2;

std::uint32_t At32(const ByteString& m, std::size_t at) {
  // The first byte is widened to 32 bits before the shift by 24, so a high byte cannot overflow a
  // signed int. 0xDEADBEEF, which no expectation here matches, makes a read past the end fail.
  return at + 4 <= m.size() ? (std::uint32_t{m[at]} << 24) | (m[at + 1] << 16) | (m[at + 2] << 8) | m[at + 3]
                            : 0xDEADBEEF;
}

TEST(LogOnOff, LogoffWithEmptyUserIsTheWorked73ByteRequest) {
  // The size field 0x3D is 61, which is 73 minus the 12 bytes before it. The empty user ends the
  // message as length 1 followed by its single zero byte.
  const ByteString expected = Cat({
      Hex("47 49 4F 50 01 01 00 00 00 00 00 3D"),
      Hex("00 00 00 00 00 00 00 02 01 00 00 00 00 00 00 15"),
      Text("DUV/DeviceControl:1.0"),
      Hex("00 00 00 00 00 00 07"),
      Text("LogOff"),
      Hex("00 00 00 00 00 00 00 00 00 01 00"),
  });
  // The password holds a character outside ISO 8859-1, yet log-off is not refused, so log-off does
  // not read the password.
  const auto outcome = LogOnOffPress(kLogoff, u"", u"never read \u20AC");
  EXPECT_EQ(Sent(outcome), expected);
  EXPECT_EQ(expected.size(), 73u);
  EXPECT_EQ(std::get<vorlane::Request>(outcome).shown, expected);
}

TEST(LogOnOff, LogonCarriesCodeSetsAndZazaAnEmptyKey) {
  const ByteString logon = Sent(LogOnOffPress(kLogon, u"a", u""));
  EXPECT_EQ(ByteString(logon.begin() + 12, logon.begin() + 88),
            Cat({Hex("00 00 00 01 00 00 00 01 00 00 00 0C 00 00 00 00 00 01 00 01 00 01 01 09"),
                 Hex("00 00 00 01 01 00 00 00 00 00 00 15"), Text("DUV/DeviceControl:1.0"),
                 Hex("00 00 00 00 00 00 06"), Text("LogOn"), Hex("00 00 00 00 00 00 00")}));

  // The zaza body starts at offset 44, against 88 for log-on.
  const ByteString zaza = Sent(LogOnOffPress(kZaza, u"abc", u"abc"));
  EXPECT_EQ(ByteString(zaza.begin(), zaza.begin() + 44),
            Cat({Hex("47 49 4F 50 01 01 00 00"), Hex("00 00 00 3C"),
                 Hex("00 00 00 00 00 00 00 01 01 00 00 00 00 00 00 00 00 00 00 06"), Text("LogOn"),
                 Hex("00 00 00 00 00 00 00")}));
  // Fixed counts align here (4-byte fields): no padding, then the zero value.
  EXPECT_EQ(ByteString(zaza.begin() + 44, zaza.end()),
            Cat({Hex("00 00 00 00 00 00 00 04"), Text("abc"), Hex("00 00 00 00 04"), Text("abc"),
                 Hex("00"), Hex("00 00 00 00"), Hex("00 00 01 00")}));
}

TEST(LogOnOff, UserAndPasswordAreTrimmedOfSpaces) {
  const ByteString logoff = Sent(LogOnOffPress(kLogoff, u"  op  ", u""));
  // The log-off body after offset 68 is only the trimmed user: length 3 for "op" and its two
  // characters, then the zero byte.
  EXPECT_EQ(ByteString(logoff.begin() + 68, logoff.end()), Cat({Hex("00 00 00 03"), Text("op"), Hex("00")}));

  const ByteString zaza = Sent(LogOnOffPress(kZaza, u" abc ", u"   abc"));
  // Spaces on either side of both fields are dropped before encoding.
  EXPECT_EQ(zaza, Sent(LogOnOffPress(kZaza, u"abc", u"abc")));
}

// Every user and password length from 0 to 8 characters: each number lands
// on its 4-byte boundary of the message, and where the historical fixed
// zero counts (Logon 2 and 3, ZAZA 0 and 4) already aligned, the bytes are
// exactly those.
TEST(LogOnOff, LogonPaddingKeepsEveryNumberOnItsBoundary) {
  struct Button {
    std::size_t index;
    std::size_t bodyAt;
    bool zeroValue;
    std::size_t fixedZ1, fixedZ2;
    bool (*fixedAligns)(std::size_t u, std::size_t p);  // field lengths with their zero bytes
  };
  // The fixed layout matches only for these length residues. For example, log-on with a
  // 1-character user and no password has lengths 2 and 1, giving 2 and then 3 padding zeros before
  // the 256, exactly fixedZ1 and fixedZ2.
  const Button buttons[] = {
      {kLogon, 88, false, 2, 3, [](std::size_t u, std::size_t p) { return u % 4 == 2 && p % 4 == 1; }},
      {kZaza, 44, true, 0, 4, [](std::size_t u, std::size_t p) { return u % 4 == 0 && p % 4 == 0; }},
  };
  for (const Button& b : buttons) {
    int fixedSeen = 0;
    for (std::size_t userChars = 0; userChars <= 8; ++userChars) {
      for (std::size_t pwChars = 0; pwChars <= 8; ++pwChars) {
        SCOPED_TRACE("button " + std::to_string(b.index) + " user " + std::to_string(userChars) + " password " +
                     std::to_string(pwChars));
        const std::u16string user(userChars, u'u'), password(pwChars, u'p');
        const ByteString m = Sent(LogOnOffPress(b.index, user, password));
        ASSERT_GE(m.size(), b.bodyAt);
        // The size field at offset 8 must equal everything after the 12-byte header for every
        // length pair.
        EXPECT_EQ(At32(m, 8), m.size() - 12);

        // Read it as a CDR decoder does: numbers at the next boundary.
        auto align = [](std::size_t at) { return (at + 3) / 4 * 4; };
        auto zerosBetween = [&](std::size_t from, std::size_t to) {
          return std::all_of(m.begin() + from, m.begin() + std::min(to, m.size()), [](auto x) { return x == 0; });
        };
        std::size_t at = b.bodyAt;
        EXPECT_EQ(At32(m, at), 0u);
        EXPECT_EQ(At32(m, at + 4), userChars + 1);
        at += 8;
        EXPECT_EQ(std::string(m.begin() + at, m.begin() + at + userChars), std::string(userChars, 'u'));
        at += userChars + 1;
        // The string's zero byte and every padding byte up to the next boundary must be zero.
        EXPECT_TRUE(zerosBetween(at - 1, align(at)));
        at = align(at);
        EXPECT_EQ(At32(m, at), pwChars + 1);
        at += 4;
        EXPECT_EQ(std::string(m.begin() + at, m.begin() + at + pwChars), std::string(pwChars, 'p'));
        at += pwChars + 1;
        EXPECT_TRUE(zerosBetween(at - 1, align(at)));
        at = align(at);
        if (b.zeroValue) {
          EXPECT_EQ(At32(m, at), 0u);
          at += 4;
        }
        // Each message ends with 256 right after the aligned password, with zaza adding a zero
        // 4-byte value before it.
        EXPECT_EQ(At32(m, at), 256u);
        EXPECT_EQ(at + 4, m.size());

        if (b.fixedAligns(userChars + 1, pwChars + 1)) {
          ++fixedSeen;
          const ByteString fixedBody =
              Cat({Hex("00 00 00 00"), Hex("00 00 00"), ByteString{static_cast<std::uint8_t>(userChars + 1)},
                   Text(std::string(userChars, 'u')), Hex("00"), ByteString(b.fixedZ1, 0), Hex("00 00 00"),
                   ByteString{static_cast<std::uint8_t>(pwChars + 1)}, Text(std::string(pwChars, 'p')), Hex("00"),
                   ByteString(b.fixedZ2, 0), Hex("00 00 01 00")});
          EXPECT_EQ(ByteString(m.begin() + b.bodyAt, m.end()), fixedBody);
        }
      }
    }
    // Fails if fixedAligns never held, which would otherwise skip the fixed-layout comparison
    // without notice.
    EXPECT_GT(fixedSeen, 0);
  }
}

TEST(LogOnOff, TransmitPaneShowsThePasswordAsStars) {
  for (std::size_t index : {kLogon, kZaza}) {
    SCOPED_TRACE(index);
    const auto outcome = LogOnOffPress(index, u"op", u" s3cr\u00E9t ");
    const auto& request = std::get<vorlane::Request>(outcome);
    // Trimming removes the outer spaces and é goes out as its single Latin-1 byte, so these are
    // the password bytes as sent.
    const ByteString secret = Text("s3cr\xE9t");
    const auto where = std::search(request.wire.begin(), request.wire.end(), secret.begin(), secret.end());
    ASSERT_NE(where, request.wire.end());

    ByteString expected = request.wire;
    // Only the password characters become stars, one per byte.
    std::fill_n(expected.begin() + (where - request.wire.begin()), secret.size(), '*');
    EXPECT_EQ(request.shown, expected);  // lengths, padding and zero byte unchanged
  }
  const auto emptyPassword = LogOnOffPress(kLogon, u"op", u"");
  // With no password characters there is nothing to mask, so the shown bytes equal the wire.
  EXPECT_EQ(std::get<vorlane::Request>(emptyPassword).shown, std::get<vorlane::Request>(emptyPassword).wire);
}

TEST(LogOnOff, CharacterOutsideLatin1IsRefusedNamingTheField) {
  // The refusal names the field that holds the character. The euro sign in the first case is in
  // the user, so the user field is named.
  EXPECT_EQ(Refused(LogOnOffPress(kLogon, u"op\u20AC", u"x")),
            "User holds a character outside ISO 8859-1, which cannot be sent.");
  EXPECT_EQ(Refused(LogOnOffPress(kZaza, u"op", u"\u0416")),
            "Password holds a character outside ISO 8859-1, which cannot be sent.");
  EXPECT_EQ(Refused(LogOnOffPress(kLogoff, u"\u20AC", u"")),
            "User holds a character outside ISO 8859-1, which cannot be sent.");
  // Latin-1 letters beyond ASCII go out as their single byte.
  const ByteString sent = Sent(LogOnOffPress(kLogoff, u"\u00FC", u""));
  EXPECT_EQ(ByteString(sent.end() - 6, sent.end()), Hex("00 00 00 02 FC 00"));
}

}  // namespace
