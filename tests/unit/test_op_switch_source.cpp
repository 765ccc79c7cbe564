/*
 * Checks that SwitchToAlternateSourcePress builds the expected request from a button and the
 * session values, refuses with a fixed message when a needed value is missing or too large, and
 * throws for buttons 0 and 5.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "operations/switch_source.h"
#include "test_op_support.h"

using namespace optest;
using vorlane::SwitchToAlternateSourcePress;

namespace {

// Compared verbatim with what Refused returns.
const std::string kNoSource = "No valid input alternate source ID.  Please use Alternate Source Get first";
const std::string kNoOutput = "No valid output transport index received.  Please use IPS_FindTSs above first";

TEST(SwitchToAlternateSource, WorkedExampleSends300FromSlotTwo) {
  vorlane::SessionValues s = AnsweredLookups();
  // 299 is 0x12B and 300 is 0x12C, so the requests for buttons 1 and 2 differ only in their last
  // byte.
  s.AltSourceIds[1] = 299;
  s.AltSourceIds[2] = 300;
  const ByteString expected = Cat({ControlPrefix("00 00 00 58", "06 00 00 01", "00 00 00 18"),
                                   Text("SwitchToAlternateSource"), Hex("00"), Hex("00 00 00 00"),
                                   Hex("00 03 00 00 00 00 00 05 00 00 00 01 00 00 01 2C")});
  EXPECT_EQ(Sent(SwitchToAlternateSourcePress(2, s)), expected);

  // The main source goes out through the same operation and request id.
  ByteString main = Sent(SwitchToAlternateSourcePress(1, s));
  ASSERT_EQ(main.size(), expected.size());
  EXPECT_EQ(main.back(), 0x2B);
  main.back() = 0x2C;
  EXPECT_EQ(main, expected);
}

TEST(SwitchToAlternateSource, EachButtonChecksItsOwnSlot) {
  struct Case {
    bool outputIndex;
    std::size_t listed;  // records in the last list
    std::size_t button;
    std::string message;  // "" when sent
  };
  // An empty message means the request was sent; a missing output index is reported even when the
  // pressed slot is filled, as in the last case.
  const Case cases[] = {
      {true, 2, 1, ""},          {true, 2, 2, ""},
      {true, 2, 3, kNoSource},   {true, 2, 4, kNoSource},
      {true, 0, 1, kNoSource},   {false, 0, 1, kNoOutput},
      {false, 0, 4, kNoOutput},  {false, 4, 2, kNoOutput},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("button " + std::to_string(c.button));
    vorlane::SessionValues s = AnsweredLookups();
    if (!c.outputIndex) s.OutTransportIndex.reset();
    // Slots 1 to listed get their own number as id; the others stay empty.
    for (std::size_t i = 1; i <= c.listed; ++i) s.AltSourceIds[i] = static_cast<std::uint32_t>(i);
    EXPECT_EQ(Refused(SwitchToAlternateSourcePress(c.button, s)), c.message);
  }
}

TEST(SwitchToAlternateSource, IdentifierAndRangeEdges) {
  vorlane::SessionValues s = AnsweredLookups();
  s.AltSourceIds[4] = 4294967295u;  // a real identifier, not "none"
  const ByteString sent = Sent(SwitchToAlternateSourcePress(4, s));
  EXPECT_EQ(ByteString(sent.end() - 4, sent.end()), Hex("FF FF FF FF"));

  // One past the 16-bit limit, so the press is refused even though slot 4 is filled.
  s.OutBoard = 65536;
  EXPECT_EQ(Refused(SwitchToAlternateSourcePress(4, s)),
            "Output Board is out of range: the value sent must lie within 0 to 65535.");

  // These buttons throw rather than return a refusal.
  EXPECT_THROW(SwitchToAlternateSourcePress(0, s), std::out_of_range);
  EXPECT_THROW(SwitchToAlternateSourcePress(5, s), std::out_of_range);
}

}  // namespace
