/*
 * Checks the text helpers against fixed inputs: NumericValue reads only a leading decimal number
 * and gives 0 where none starts, TrimSpaces strips spaces at both ends, RoundHalfEven sends ties
 * to the even neighbour, DecimalText writes plain digits, and the Latin-1 pair maps each character
 * below U+0100 to one byte and refuses any other with nullopt.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "messaging/text.h"

namespace {

TEST(NumericValue, ReadsTheLeadingNumberOnly) {
  const std::pair<const char16_t*, double> cases[] = {
      {u"", 0},
      {u"abc", 0},
      {u"5003", 5003},
      {u"  42", 42},
      {u"5003abc", 5003},
      {u"-2", -2},
      {u"+7", 7},
      {u"1.5", 1.5},
      {u".5", 0.5},
      {u"2.", 2},
      {u"1e3", 1000},
      {u"1E+2x", 100},
      {u"1e", 1},       // an exponent without digits is not part of it
      {u"1e-", 1},
      {u"-", 0},
      {u"- 5", 0},
      {u"&H10", 0},     // no hexadecimal
      {u"0x10", 0},
      {u"inf", 0},
      {u"NaN", 0},
      {u"12 34", 12},
      {u"\u00e912", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(vorlane::NumericValue(std::u16string_view(text)), expected);
  }
  // Past the range of a double, the reading gives infinity rather than 0 or a clamped value.
  EXPECT_TRUE(std::isinf(vorlane::NumericValue(u"1e999")));
  // Out of range is judged by the first significant digit, not the
  // exponent's sign alone.
  EXPECT_TRUE(std::isinf(vorlane::NumericValue(std::u16string(400, u'9') + u"e-5")));
  // The 1 sits 401 places after the point, below the smallest double, so it reads as 0.
  EXPECT_EQ(vorlane::NumericValue(u"0." + std::u16string(400, u'0') + u"1"), 0);
  EXPECT_EQ(vorlane::NumericValue(u"0.001e-400"), 0);
  EXPECT_TRUE(std::isinf(vorlane::NumericValue(u"-0.001e400")));
}

TEST(TrimSpaces, RemovesSpacesOnlyAtBothEnds) {
  EXPECT_EQ(vorlane::TrimSpaces(u"  a b  "), u"a b");
  // Only the space character is trimmed; tabs stay.
  EXPECT_EQ(vorlane::TrimSpaces(u"\ta\t"), u"\ta\t");
  EXPECT_EQ(vorlane::TrimSpaces(u"    "), u"");
  EXPECT_EQ(vorlane::TrimSpaces(std::string_view(" x ")), "x");
}

TEST(RoundHalfEven, SendsHalvesToTheEvenNeighbour) {
  const std::pair<double, double> cases[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, -0}, {-1.5, -2}, {2.4, 2}, {2.6, 3}, {5003.5, 5004}};
  // EXPECT_EQ holds -0 equal to 0, so the -0.5 case does not check the sign.
  for (const auto& [in, out] : cases) EXPECT_EQ(vorlane::RoundHalfEven(in), out) << in;
}

TEST(DecimalText, WritesPlainDigits) {
  EXPECT_EQ(vorlane::DecimalText(5), "5");
  EXPECT_EQ(vorlane::DecimalText(0), "0");
  // Negative zero is written without its sign.
  EXPECT_EQ(vorlane::DecimalText(-0.0), "0");
  EXPECT_EQ(vorlane::DecimalText(-3), "-3");
  // Large whole values come out in full digits, not in exponent form.
  EXPECT_EQ(vorlane::DecimalText(4294967295.0), "4294967295");
  EXPECT_EQ(vorlane::DecimalText(1.5), "1.5");
}

TEST(Latin1, ConvertsOneBytePerCharacterAndRefusesOthers) {
  EXPECT_EQ(vorlane::ToLatin1(u"quern"), std::string("quern"));
  EXPECT_EQ(vorlane::ToLatin1(u"caf\u00e9\u00ff"), std::string("caf\xe9\xff"));
  EXPECT_EQ(vorlane::ToLatin1(u"\u20ac"), std::nullopt);
  EXPECT_EQ(vorlane::ToLatin1(u"a\u0100"), std::nullopt);
  EXPECT_EQ(vorlane::FromLatin1("\xe9"), u"\u00e9");
}

}  // namespace
