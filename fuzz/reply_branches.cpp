#include "reply_branches.h"

#include <cstdint>

#include "operations/alternate_sources.h"
#include "operations/out_service.h"
#include "operations/port_mode.h"
#include "operations/transport_lookup.h"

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

template <typename T>
void Keep(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

}  // namespace

void RunReplyBranchForFuzzing(vorlane::ReplyBranch branch, const vorlane::BodyReader& body) {
  // No default: a new branch must get a line here (-Wswitch says so).
  switch (branch) {
    case vorlane::ReplyBranch::GbePortMode:
      Keep(vorlane::DecodeGbePortModeFlag(body));
      break;
    case vorlane::ReplyBranch::InputTransportIndex:
    case vorlane::ReplyBranch::OutputTransportIndex:
      Keep(vorlane::DecodeTransportIndex(body));
      break;
    case vorlane::ReplyBranch::AlternateSourceGet:
      Keep(vorlane::DecodeSourceList(body));
      break;
    case vorlane::ReplyBranch::OutServiceGet: {
      const vorlane::OutServiceDescription reply = vorlane::DecodeOutService(body);
      // A grid that agrees with the reply's output and holds its input in
      // one column, so the check runs its search as well as its refusals.
      vorlane::OutServiceGrid grid;
      grid.output = {double(reply.outBoard), double(reply.outPortIndex) + 1, double(reply.outTransportIndex),
                     double(reply.outSid)};
      grid.sources[body.size() % 4] = {double(reply.inBoard), double(reply.inPortIndex) + 1,
                                       double(reply.inTransportIndex), double(reply.inSid)};
      Keep(vorlane::CheckOutService(reply, grid));
      break;
    }
    // These replies carry nothing the console reads.
    case vorlane::ReplyBranch::LogOn:
    case vorlane::ReplyBranch::LogOff:
    case vorlane::ReplyBranch::AlternateSourceAdd:
    case vorlane::ReplyBranch::SwitchToAlternateSource:
    case vorlane::ReplyBranch::AlternateSourceDelete:
      break;
  }
  ReadWholeBody(body);
}
