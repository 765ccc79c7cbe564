// The session core's invariants over random sequences of presses, replies,
// pieces of the byte stream, reception passes and connection events,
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

using vorlane::model::Event;
using vorlane::model::EventKind;
using vorlane::model::SessionHarness;

rc::Gen<Event> AnyEvent() {
  // Mostly the operator's presses, the device's answers and the bytes on
  // their way; connection events now and then.
  const rc::Gen<EventKind> kind = rc::gen::weightedElement<EventKind>({
      {26, EventKind::Press},
      {20, EventKind::Answer},
      {4, EventKind::Stray},
      {22, EventKind::Deliver},
      {16, EventKind::Pass},
      {4, EventKind::Connect},
      {2, EventKind::Close},
      {3, EventKind::PeerClose},
      {3, EventKind::Reset},
  });
  return rc::gen::apply(
      [](EventKind k, std::uint8_t a, std::uint8_t b, std::uint8_t c) { return Event{k, a, b, c}; }, kind,
      rc::gen::arbitrary<std::uint8_t>(), rc::gen::arbitrary<std::uint8_t>(), rc::gen::arbitrary<std::uint8_t>());
}

struct Totals {
  std::uint64_t sequences = 0;
  std::uint64_t events = 0;
  std::uint64_t replies = 0;
  std::uint64_t lookups = 0;
};

TEST(SessionInvariants, HoldOverRandomEventSequences) {
  // Fixed seeds keep the run reproducible; RC_PARAMS="seed=N" explores others
  // through the fuzz target's corpus or a local run.
  constexpr std::array<std::uint64_t, 6> kSeeds = {1, 2, 3, 20261213, 0x5eed, 0xfeedface};
  Totals totals;
  for (const std::uint64_t seed : kSeeds) {
    rc::detail::TestParams params;
    params.seed = seed;
    params.maxSuccess = 500;
    params.maxSize = 400;
    rc::detail::TestMetadata metadata;
    metadata.id = metadata.description = "session invariants, seed " + std::to_string(seed);
    const auto result = rc::detail::checkTestable(
        [&totals] {
          const auto events = *rc::gen::container<std::vector<Event>>(AnyEvent());
          SessionHarness harness;
          RC_ASSERT(harness.Apply(Event{EventKind::Connect}) == std::string());
          for (const Event& event : events) {
            const std::string failure = harness.Apply(event);
            if (!failure.empty()) RC_FAIL(failure);
          }
          ++totals.sequences;
          totals.events += events.size() + 1;
          totals.replies += harness.repliesHandled();
          totals.lookups += harness.lookupsChecked();
        },
        metadata, params);
    if (!result.template is<rc::detail::SuccessResult>()) {
      std::ostringstream message;
      rc::detail::printResultMessage(result, message);
      ADD_FAILURE() << "seed " << seed << ": " << message.str();
    }
  }
  std::cout << "checked " << totals.sequences << " sequences, " << totals.events << " events, " << totals.replies
            << " replies handled, " << totals.lookups << " output lookups against the model\n";
}

}  // namespace
