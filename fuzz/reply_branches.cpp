#include "reply_branches.h"

#include <cstdint>

namespace {

// Every field width at every offset, one past the end included, and the
// trailing number the transport and port-mode replies use.
void ReadWholeBody(const vorlane::BodyReader& body) {
  volatile std::uint32_t sink = 0;
  for (std::size_t offset = 0; offset <= body.size(); ++offset) {
    for (std::size_t width = 1; width <= 4; ++width) sink = sink + body.Number(offset, width);
  }
  sink = sink + body.LastULong();
  (void)sink;
}

}  // namespace

void RunReplyBranchForFuzzing(vorlane::ReplyBranch branch, const vorlane::BodyReader& body) {
  // No default: a new branch must get a line here (-Wswitch says so).
  switch (branch) {
    case vorlane::ReplyBranch::LogOn:
    case vorlane::ReplyBranch::LogOff:
    case vorlane::ReplyBranch::GbePortMode:
    case vorlane::ReplyBranch::InputTransportIndex:
    case vorlane::ReplyBranch::OutputTransportIndex:
    case vorlane::ReplyBranch::AlternateSourceGet:
    case vorlane::ReplyBranch::AlternateSourceAdd:
    case vorlane::ReplyBranch::SwitchToAlternateSource:
    case vorlane::ReplyBranch::AlternateSourceDelete:
    case vorlane::ReplyBranch::OutServiceGet:
      ReadWholeBody(body);
      return;
  }
  __builtin_trap();  // not a branch of the table
}
