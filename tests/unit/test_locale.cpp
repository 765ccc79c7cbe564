// Numbers typed into the window read and print the same under any numeric
// locale: Qt takes the process locale from the environment, and a German
// one writes a decimal comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "messaging/bytes.h"
#include "messaging/text.h"
#include "operations/port_mode.h"
#include "test_op_support.h"

namespace {

class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
      if (std::setlocale(LC_NUMERIC, name) != nullptr) return;
    }
    GTEST_SKIP() << "no locale with a decimal comma is installed (scripts/install-deps.sh makes de_DE.UTF-8)";
  }
  void TearDown() override { std::setlocale(LC_NUMERIC, previous_.c_str()); }

 private:
  std::string previous_;
};

TEST_F(CommaLocale, FieldsReadAsTheyReadInTheCLocale) {
  const std::pair<const char16_t*, double> cases[] = {
      {u"3.5", 3.5}, {u"0.6", 0.6}, {u"2,5", 2}, {u"1e3", 1000}, {u"-0.25", -0.25}, {u"1e999", HUGE_VAL},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(vorlane::NumericValue(std::u16string_view(text)), expected) << "text " << std::u16string(text).size();
  }
}

TEST_F(CommaLocale, NumbersWriteWithAPoint) {
  EXPECT_EQ(vorlane::DecimalText(2.5), "2.5");
  EXPECT_EQ(vorlane::DecimalText(0.125), "0.125");
  EXPECT_EQ(vorlane::DecimalText(65535), "65535");
}

TEST_F(CommaLocale, IpPartsAndRequestsCarryTheTypedValue) {
  EXPECT_EQ(vorlane::PadIpAddress("1.5.2.3"), "001.005.002.003");
  EXPECT_EQ(vorlane::PadIpAddress("1.2.5e1.3"), "001.002.050.003");
  // Board "3.5" rounds half to even: 4, not 3.
  const vorlane::ByteString sent = optest::Sent(vorlane::GbePortModePress(u"3.5"));
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(vorlane::ByteString(sent.end() - 2, sent.end()), optest::Hex("00 04"));
  EXPECT_EQ(optest::Refused(vorlane::GbePortModePress(u"0.6")), "");
}

}  // namespace
