/*
 * Tests the GetGbePortMode request, whose 2-byte body is the rounded board caption, and
 * DecodeGbePortMode, which turns the reply into the port-mode flag.
 */
#include <gtest/gtest.h>

#include "operations/port_mode.h"
#include "test_op_support.h"

using namespace optest;

namespace {

TEST(GetGbePortMode, BoardThreeSendsBody0003) {
  const ByteString expected =
      Cat({ControlPrefix("00 00 00 42", "01 00 00 01", "00 00 00 0F"), Text("GetGbePortMode"),
           Hex("00 00"), Hex("00 00 00 00"), Hex("00 03")});
  EXPECT_EQ(Sent(vorlane::GbePortModePress(u"3")), expected);
  EXPECT_EQ(expected.size(), 78u);
}

TEST(GetGbePortMode, BoardIsCheckedRoundedAndRangeChecked) {
  struct Case {
    const char16_t* board;
    const char* refusal;  // "" when sent
    const char* body;
  };
  // Text after a leading number is ignored and halves round to even: 2.5 gives 2 and 3.5 gives 4.
  const Case cases[] = {
      {u"", "No Output Board Specified.", ""},
      {u"0", "No Output Board Specified.", ""},
      {u"-4", "No Output Board Specified.", ""},
      {u"abc", "No Output Board Specified.", ""},
      // No number before the character: the board check comes first.
      {u"\u20AC", "No Output Board Specified.", ""},
      {u"\u20AC3", "No Output Board Specified.", ""},
      {u"  12abc", "", "00 0C"},
      {u"2.5", "", "00 02"},
      {u"3.5", "", "00 04"},
      {u"0.4", "", "00 00"},  // above 0, so it passes; rounds to 0, which fits
      {u"65535", "", "FF FF"},
      {u"65536", "Output Board is out of range: the value sent must lie within 0 to 65535.", ""},
      {u"3\u20AC", "Output Board holds a character outside ISO 8859-1, which cannot be sent.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    const auto outcome = vorlane::GbePortModePress(c.board);
    EXPECT_EQ(Refused(outcome), c.refusal);
    if (*c.body) {
      const ByteString sent = Sent(outcome);
      EXPECT_EQ(ByteString(sent.end() - 2, sent.end()), Hex(c.body));
    }
  }
}

TEST(GetGbePortMode, ReplyModeOneClearsTheFlagAnyOtherSetsIt) {
  struct Case {
    const char* body;
    bool littleEndian;
    bool flag;
  };
  // Only a value of 1 clears the flag. A 2-byte body reading as 1 and a value after four leading
  // bytes reading as 1 both clear it, while an empty body reads as 0 and sets it.
  const Case cases[] = {
      {"00 00 00 01", false, false},
      {"00 01", false, false},  // a 2-byte body reads as 1
      {"AA BB CC DD 00 00 00 01", false, false},
      {"00 00 00 02", false, true},
      {"00 00 00 00", false, true},
      {"", false, true},  // nothing reads as 0
      {"00 00 01 00", false, true},
      {"01 00 00 00", true, false},
      {"00 00 00 01", true, true},  // 16777216 in a little-endian reply
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const ByteString body = Hex(c.body);
    EXPECT_EQ(vorlane::DecodeGbePortMode(Body(body, c.littleEndian)), c.flag);
  }
}

}  // namespace
