// The session core's invariants over random sequences of presses, the
// device's messages of every kind, pieces of the byte stream, reception
// passes, data and resets during callbacks and connection events,
// reproducible from fixed seeds. A failing sequence is shrunk to a short
// one and printed with the seed that found it.
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "model/session_model.h"

namespace vorlane::model {
// How RapidCheck prints an event of a failing sequence.
inline void showValue(const Event& event, std::ostream& os) { os << Describe(event); }
}  // namespace vorlane::model

namespace {

using vorlane::model::Counts;
using vorlane::model::Event;
using vorlane::model::EventKind;
using vorlane::model::SessionHarness;

rc::Gen<Event> AnyEvent() {
  // Mostly the operator's presses, the device's messages and the bytes on
  // their way; the connection ends seldom and comes back soon, so that most
  // events happen while connected.
  const rc::Gen<EventKind> kind = rc::gen::weightedElement<EventKind>({
      {26, EventKind::Press},
      {22, EventKind::Answer},
      {3, EventKind::Stray},
      {2, EventKind::Garbage},
      {20, EventKind::Deliver},
      {16, EventKind::Pass},
      {2, EventKind::Nested},
      {10, EventKind::Connect},
      {1, EventKind::Close},
      {1, EventKind::PeerClose},
      {1, EventKind::Reset},
  });
  return rc::gen::apply(
      [](EventKind k, std::uint8_t a, std::uint8_t b, std::uint8_t c) { return Event{k, a, b, c}; }, kind,
      rc::gen::arbitrary<std::uint8_t>(), rc::gen::arbitrary<std::uint8_t>(), rc::gen::arbitrary<std::uint8_t>());
}

void Print(const Counts& c, std::uint64_t sequences) {
  std::ostringstream out;
  out << "checked " << sequences << " sequences, " << c.events << " events ("
      << (c.events ? 100 * c.eventsConnected / c.events : 0) << " % while connected), " << c.messagesHandled
      << " messages handled\n";
  out << "output lookups: " << c.lookups << "; after a port mode reading: mode 1 " << c.lookupsAfterReading[0]
      << " (sent " << c.lookupsSentAfterReading[0] << "), other modes " << c.lookupsAfterReading[1] << " (sent "
      << c.lookupsSentAfterReading[1] << "), refused " << c.lookupsAfterReading[2] << ", unreadable "
      << c.lookupsAfterReading[3] << "\n";
  out << "messages written:";
  for (std::size_t i = 0; i < c.written.size(); ++i) out << " " << vorlane::model::kMessageKindNames[i] << " " << c.written[i] << ",";
  out << " little-endian " << c.littleEndian << "\n";
  out << "Step 1 answered without a mode " << c.step1Unknown << ", all waiting lost at once " << c.step1AllLost
      << "; data during a callback " << c.nestedData << ", resets during a callback " << c.nestedResets
      << ", Close with replies buffered " << c.closesWithRepliesBuffered << "\n";
  std::cout << out.str();
}

TEST(SessionInvariants, HoldOverRandomEventSequences) {
  // Fixed seeds keep the run reproducible; RC_PARAMS="seed=N" explores others
  // through the fuzz target's corpus or a local run.
  constexpr std::array<std::uint64_t, 6> kSeeds = {1, 2, 3, 20261213, 0x5eed, 0xfeedface};
  Counts totals;
  std::uint64_t sequences = 0;
  for (const std::uint64_t seed : kSeeds) {
    rc::detail::TestParams params;
    params.seed = seed;
    params.maxSuccess = 500;
    params.maxSize = 400;
    rc::detail::TestMetadata metadata;
    metadata.id = metadata.description = "session invariants, seed " + std::to_string(seed);
    const auto result = rc::detail::checkTestable(
        [&totals, &sequences] {
          const auto events = *rc::gen::container<std::vector<Event>>(AnyEvent());
          SessionHarness harness;
          RC_ASSERT(harness.Apply(Event{EventKind::Connect}) == std::string());
          for (const Event& event : events) {
            const std::string failure = harness.Apply(event);
            if (!failure.empty()) RC_FAIL(failure);
          }
          ++sequences;
          totals.Add(harness.counts());
        },
        metadata, params);
    if (!result.template is<rc::detail::SuccessResult>()) {
      std::ostringstream message;
      rc::detail::printResultMessage(result, message);
      ADD_FAILURE() << "seed " << seed << ": " << message.str();
    }
  }
  Print(totals, sequences);
  // What the run must have gone through to mean anything.
  EXPECT_GT(totals.eventsConnected * 2, totals.events);
  EXPECT_GE(totals.lookupsAfterReading[0] + totals.lookupsAfterReading[1], 1000u);
  EXPECT_GE(totals.lookupsSentAfterReading[0], 100u);
  EXPECT_GE(totals.lookupsSentAfterReading[1], 100u);
  for (std::size_t i = 0; i < totals.written.size(); ++i) {
    EXPECT_GT(totals.written[i], 0u) << vorlane::model::kMessageKindNames[i];
  }
  EXPECT_GT(totals.nestedData, 0u);
  EXPECT_GT(totals.nestedResets, 0u);
  EXPECT_GT(totals.closesWithRepliesBuffered, 0u);
}

}  // namespace
