/*
 * Checks the byte helpers case by case: encoding doubles as four or two big-endian bytes, reading
 * up to four bytes, rounding counts up to four, padding dotted IPv4 text and the 80-column hex
 * dump. Each test walks a table and tags any failure with its input, so one run reports every
 * failing case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "messaging/bytes.h"

using vorlane::ByteString;

namespace {

// One encoder input and its result; std::nullopt means the encoder must refuse the value.
struct EncodeCase {
  double value;
  std::optional<ByteString> expected;
};

TEST(ULongToBytes, EncodesBoundariesAndWraps) {
  // Values are rounded half to even before any check, so -0.4 becomes 0 and passes while -0.6
  // becomes -1 and fails. Past 2^32 the result wraps: 4294967296 gives zero and 4311744511 (2^32
  // plus 0xFFFFFF) gives 00 FF FF FF, but 4311744512 (2^32 plus 2^24) is refused.
  const EncodeCase cases[] = {
      {0, ByteString{0, 0, 0, 0}},
      {1, ByteString{0, 0, 0, 1}},
      {12, ByteString{0, 0, 0, 0x0C}},
      {256, ByteString{0, 0, 1, 0}},
      {65536, ByteString{0, 1, 0, 0}},
      {65537, ByteString{0, 1, 0, 1}},
      {16777216, ByteString{1, 0, 0, 0}},
      {4294967295.0, ByteString{0xFF, 0xFF, 0xFF, 0xFF}},
      {4294967296.0, ByteString{0, 0, 0, 0}},
      {4311744511.0, ByteString{0, 0xFF, 0xFF, 0xFF}},
      {2.5, ByteString{0, 0, 0, 2}},    // half to even
      {3.5, ByteString{0, 0, 0, 4}},
      {255.5, ByteString{0, 0, 1, 0}},  // the carry reaches the next byte
      {-1, std::nullopt},
      {-0.6, std::nullopt},
      {-0.4, ByteString{0, 0, 0, 0}},
      {255.4, ByteString{0, 0, 0, 0xFF}},
      {4294967295.6, ByteString{0, 0, 0, 0}},
      {4311744512.0, std::nullopt},
      {1e300, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vorlane::ULongToBytes(c.value), c.expected) << "value " << c.value;
  }
}

TEST(UShortToBytes, EncodesBoundariesAndRejectsOutsideRange) {
  // No wrap here: rounding comes first, so 65535.4 gives FF FF but 65535.5 rounds to 65536 and is
  // refused. 5003 is 0x13 * 256 + 0x8B.
  const EncodeCase cases[] = {
      {0, ByteString{0, 0}},
      {255, ByteString{0, 0xFF}},
      {256, ByteString{1, 0}},
      {5003, ByteString{0x13, 0x8B}},
      {65535, ByteString{0xFF, 0xFF}},
      {0.5, ByteString{0, 0}},
      {65535.4, ByteString{0xFF, 0xFF}},
      {65535.5, std::nullopt},
      {65536, std::nullopt},
      {-1, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vorlane::UShortToBytes(c.value), c.expected) << "value " << c.value;
  }
}

TEST(BytesToNumber, ReadsOneToFourBytesUnsignedElseZero) {
  // Bytes read big-endian at their given length, so {01 00} and {00 00 01 00} both give 256; empty
  // and five-byte input give zero.
  const std::pair<ByteString, std::uint32_t> cases[] = {
      {{}, 0},
      {{0x2A}, 42},
      {{0x01, 0x00}, 256},
      {{0x00, 0x00, 0x01, 0x00}, 256},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 4294967295u},
      {{0x01, 0x02, 0x03}, 0x010203},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, 0},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(vorlane::BytesToNumber(bytes), expected) << "length " << bytes.size();
  }
}

TEST(AlignedLength, RoundsUpToFourNeverBelowFourAndRejectsPastLimit) {
  // Counts up to four, negative ones too, give four. 32763 rounds up to the limit 32764, but 32765
  // would round to 32768 and is refused.
  const std::pair<std::int64_t, std::optional<std::int32_t>> cases[] = {
      {-7, 4}, {0, 4}, {1, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}, {21, 24},
      {32764, 32764}, {32763, 32764}, {32765, std::nullopt}, {4294967295LL, std::nullopt},
  };
  for (const auto& [count, expected] : cases) {
    EXPECT_EQ(vorlane::AlignedLength(count), expected) << "count " << count;
  }
}

TEST(PadIpAddress, PadsOctetsAndFallsBackToThePreviousOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "127.000.000.001"},
      {"1.2.3.4", "001.002.003.004"},
      {"255.255.255.255", "255.255.255.255"},
      {"10.1.2", "010.001.002.002"},        // missing part repeats the previous
      {"1.300.2.3", "001.001.002.003"},     // out of range repeats the previous
      {"", "000.000.000.000"},
      {"a.b.c.d", "000.000.000.000"},
      {" 7 . 42 .1.2", "007.042.001.002"},  // blanks around a part are ignored
      {"1.2.3.4.5", "001.002.003.004"},     // parts after the fourth ignored
      {"1.2.3.4x", "001.002.003.003"},      // trailing junk is not a number
      {"1.-1.2.3", "001.001.002.003"},
      {"0x10.1.1.1", "000.001.001.001"},    // no hexadecimal forms
      {"2.5.3.5.", "002.005.003.005"},
      {"1.2.5.", "001.002.005.005"},
  };
  for (const auto& [in, expected] : cases) {
    EXPECT_EQ(vorlane::PadIpAddress(in), expected) << "input \"" << in << "\"";
  }
}

// One expected row: hex text from column 0, characters from column 59, blanks elsewhere, then
// CRLF. Sixteen " XX" cells fill columns 0 to 47.
std::string Line(const std::string& hex, const std::string& chars) {
  std::string line(80, ' ');
  line.replace(0, hex.size(), hex);
  line.replace(59, chars.size(), chars);
  return line + "\r\n";
}

TEST(HexDump, LaysOutFixedEightyColumnLines) {
  const std::string blank = std::string(80, ' ') + "\r\n";
  EXPECT_EQ(vorlane::HexDump({}), blank);

  const ByteString giop{'G', 'I', 'O', 'P'};
  EXPECT_EQ(vorlane::HexDump(giop), Line(" 47 49 4F 50", "GIOP"));

  ByteString sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(static_cast<std::uint8_t>('A' + i));
  EXPECT_EQ(vorlane::HexDump(sixteen),
            Line(" 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50", "ABCDEFGHIJKLMNOP") + blank);

  ByteString seventeen = sixteen;
  seventeen.push_back(0x00);
  EXPECT_EQ(vorlane::HexDump(seventeen),
            Line(" 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50", "ABCDEFGHIJKLMNOP") +
                Line(" 00", "."));
}

TEST(HexDump, ShowsOnlyPrintableAsciiAsCharacters) {
  const ByteString bytes{0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF};
  EXPECT_EQ(vorlane::HexDump(bytes), Line(" 00 1F 20 7E 7F 80 FF", ".. ~..."));
}

TEST(HexDump, MatchesALineByLineDumpAtEveryLength) {
  // Every byte value, every length up to a few lines past 256.
  ByteString bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    std::string expected;
    std::size_t at = 0;
    // Running while at <= length adds an empty last row whenever the length is a multiple of 16,
    // zero included, as the dump does.
    do {
      std::string hex;
      std::string chars;
      for (std::size_t i = at; i < std::min(at + 16, length); ++i) {
        char cell[4];
        std::snprintf(cell, sizeof cell, " %02X", bytes[i]);
        hex += cell;
        chars += bytes[i] >= 32 && bytes[i] <= 126 ? static_cast<char>(bytes[i]) : '.';
      }
      expected += Line(hex, chars);
      at += 16;
    } while (at <= length);
    ASSERT_EQ(vorlane::HexDump(vorlane::ByteView(bytes).first(length)), expected) << length << " bytes";
  }
}

TEST(HexDump, DumpsAnyLengthWhole) {
  const ByteString big(40000, 0xAB);  // beyond what 16-bit counters allowed
  const std::string dump = vorlane::HexDump(big);
  // 40000 bytes make 2500 full rows; being a multiple of 16, a blank row follows, each row 82
  // characters.
  EXPECT_EQ(dump.size(), (40000 / 16 + 1) * 82u);
  EXPECT_EQ(dump.substr(dump.size() - 82), std::string(80, ' ') + "\r\n");
}

}  // namespace
