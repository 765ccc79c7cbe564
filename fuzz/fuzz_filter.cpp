// Any text as a display filter, and the bytes after its first zero byte as
// a message to match it against: parsing must not crash, recurse without
// bound or point an error outside the text; a filter that parses must
// match as its own negation does not, and as its disjunction with itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "filter/display_filter.h"
#include "filter/known_fields.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// Every known field once or twice, with values a filter may name.
const vorlane::FilterPacket& Sample() {
  static const vorlane::FilterPacket packet = [] {
    vorlane::FilterPacket p;
    const vorlane::FilterFields& fields = vorlane::KnownFilterFields();
    std::int64_t n = 0;
    for (const std::string& name : fields.Names()) {
      const vorlane::FilterField& field = *fields.Find(name);
      p.Add(field, {n % 3, name});
      if (n % 2 == 0) p.Add(field, {n, "x"});
      ++n;
    }
    return p;
  }();
  return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string_view text = input.substr(0, zero);
  const vorlane::FilterFields& fields = vorlane::KnownFilterFields();
  auto parsed = vorlane::DisplayFilter::Parse(text, fields);
  if (const auto* error = std::get_if<vorlane::FilterError>(&parsed)) {
    if (error->message.empty()) Fail("an error without a message", text);
    if (error->position > text.size() || error->length > text.size() - error->position) {
      Fail("an error pointing outside the filter", text);
    }
    volatile std::size_t sink = vorlane::FilterErrorText(text, *error).size();
    (void)sink;
    return 0;
  }
  const vorlane::DisplayFilter& filter = std::get<vorlane::DisplayFilter>(parsed);
  vorlane::FilterPacket message;
  if (zero != std::string_view::npos) {
    const vorlane::ByteView bytes(data + zero + 1, size - zero - 1);
    message = vorlane::FilterPacketOf(bytes, fields);
  }
  if (filter.empty()) return 0;
  // Within the limits, the negation and the disjunction parse and agree.
  const std::string negated = "!(" + std::string(text) + ")";
  const std::string twice = "(" + std::string(text) + ") || (" + std::string(text) + ")";
  auto notParsed = vorlane::DisplayFilter::Parse(negated, fields);
  auto twiceParsed = vorlane::DisplayFilter::Parse(twice, fields);
  const vorlane::FilterPacket& sample = Sample();
  for (const vorlane::FilterPacket* packet : {&sample, static_cast<const vorlane::FilterPacket*>(&message)}) {
    const bool matches = filter.Matches(*packet);
    if (const auto* negation = std::get_if<vorlane::DisplayFilter>(&notParsed)) {
      if (negation->Matches(*packet) == matches) Fail("the negation matches alike", text);
    } else if (const auto& error = std::get<vorlane::FilterError>(notParsed);
               negated.size() <= vorlane::kMaxFilterLength && error.message.find("nests more than") == std::string::npos) {
      Fail("the negation does not parse", text);
    }
    if (const auto* both = std::get_if<vorlane::DisplayFilter>(&twiceParsed)) {
      if (both->Matches(*packet) != matches) Fail("the disjunction with itself differs", text);
    }
  }
  return 0;
}
