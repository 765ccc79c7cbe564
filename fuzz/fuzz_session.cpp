// The session core's invariants over event sequences read from the input:
// four bytes an event (kind, then three parameters), applied through the
// same dispatcher and Session the window uses, beside the model of what was
// sent (tests/model). Any broken invariant stops the run with its story.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "model/session_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vorlane::model::Event;
  using vorlane::model::EventKind;
  vorlane::model::SessionHarness harness;
  if (!harness.Apply(Event{EventKind::Connect}).empty()) __builtin_trap();
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    const Event event{static_cast<EventKind>(data[at] % vorlane::model::kEventKinds), data[at + 1], data[at + 2],
                      data[at + 3]};
    if (const std::string failure = harness.Apply(event); !failure.empty()) {
      std::fprintf(stderr, "event %zu: %s\n", at / 4, failure.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
