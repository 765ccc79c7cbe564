// Display filters: what each expression selects over a small packet whose
// fields occur once, several times or not at all, and the errors with
// tshark's wording and position, at both ends of every limit.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "filter/display_filter.h"
#include "filter/known_fields.h"

namespace vorlane {
namespace {

// Registers every field the tables name, with the widths and value names the expected errors
// quote. A field given no width is expected by the error table to report as a 4-byte unsigned
// integer with maximum 4294967295.
FilterFields Fields() {
  FilterFields fields;
  fields.Add({"giop", FilterType::Label});
  // With width 4 and the names 0 Request and 1 Reply, the matching table may select this field by
  // Reply, "reply" or 1, while the error table expects foo to be refused as no possible value.
  fields.Add({"giop.type", FilterType::Unsigned, 4, {{0, "Request"}, {1, "Reply"}}});
  fields.Add({"vorlane.record.board", FilterType::Unsigned});
  fields.Add({"vorlane.record.sid", FilterType::Unsigned});
  // Signed, so negative literals such as -3 parse; the error table expects a minimum of
  // -2147483648 for it.
  fields.Add({"vorlane.offset", FilterType::Signed});
  // Width 1 caps values at 255: 0xff, 0377 and 0b11111111 must all equal the packet's 255, and 256
  // must be refused.
  fields.Add({"vorlane.byte", FilterType::Unsigned, 1});
  fields.Add({"vorlane.operation", FilterType::String});
  fields.Add({"vorlane.caption", FilterType::String});
  fields.Add({"giop.objektkey", FilterType::Bytes});
  // Known to the filter but never added to Packet, so it tests a field that exists yet is absent,
  // unlike stauts, which must not parse at all.
  fields.Add({"vorlane.absent", FilterType::Unsigned});
  return fields;
}

// A reply listing two records (boards 2 and 5); no vorlane.absent.
FilterPacket Packet(const FilterFields& fields) {
  FilterPacket packet;
  packet.Add(*fields.Find("giop"), {});
  // Each value is a number and a text part; numeric fields fill the first and leave the text
  // empty, while string and bytes fields set only the text.
  packet.Add(*fields.Find("giop.type"), {1, {}});
  // Two boards (2 and 5) and further down two sids (101 and 5). A field-to-field comparison tries
  // every pair: == holds through 5 == 5, while > fails because no board exceeds any sid (5 > 5 and
  // 2 > 5 are false).
  packet.Add(*fields.Find("vorlane.record.board"), {2, {}});
  packet.Add(*fields.Find("vorlane.record.sid"), {101, {}});
  packet.Add(*fields.Find("vorlane.record.board"), {5, {}});
  packet.Add(*fields.Find("vorlane.record.sid"), {5, {}});
  packet.Add(*fields.Find("vorlane.offset"), {-3, {}});
  packet.Add(*fields.Find("vorlane.byte"), {255, {}});
  packet.Add(*fields.Find("vorlane.operation"), {0, "AlternateSourcesGet"});
  packet.Add(*fields.Find("vorlane.caption"), {0, "Get Alternate Sources"});
  // The explicit length 5 keeps the embedded zero byte; built from the literal alone, std::string
  // would stop at the \x00 and hold three bytes.
  packet.Add(*fields.Find("giop.objektkey"), {0, std::string("DUV\x00\x01", 5)});
  return packet;
}

// One row of the matching table: a filter that must parse, and whether it must select Packet.
struct MatchCase {
  const char* filter;
  bool matches;
};

// A case as ctest names it: its filter, cut short (the raw bytes gtest
// prints otherwise carry addresses, a new name at every build).
std::string CaseName(std::string_view filter) {
  // With 48 kept, a 60-character filter prints as its first 48 characters followed by ...]; a
  // filter of 48 characters or fewer prints whole inside brackets.
  constexpr std::size_t kShown = 48;
  return "[" + std::string(filter.substr(0, kShown)) + (filter.size() > kShown ? "...]" : "]");
}
// gtest finds this overload by argument-dependent lookup and prints the parameter through it
// instead of dumping the struct's bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << CaseName(c.filter); }

class Matching : public ::testing::TestWithParam<MatchCase> {};

// Parses against a fresh Fields() and matches a Packet built over that same registry, because the
// packet's entries come from fields.Find on it.
TEST_P(Matching, SelectsAsWiresharkDoes) {
  const FilterFields fields = Fields();
  auto parsed = DisplayFilter::Parse(GetParam().filter, fields);
  // The ASSERT stops the test before std::get<DisplayFilter> could throw std::bad_variant_access
  // on an error. The streamed std::get<FilterError> is evaluated only when the assertion fails,
  // which is exactly when the error alternative is held.
  ASSERT_TRUE(std::holds_alternative<DisplayFilter>(parsed))
      << std::get<FilterError>(parsed).message << " in " << GetParam().filter;
  EXPECT_EQ(std::get<DisplayFilter>(parsed).Matches(Packet(fields)), GetParam().matches) << GetParam().filter;
}

// Worked cases over boards 2 and 5. === needs every occurrence equal, so it fails for 5 and for 2
// but holds for the lone giop.type 1; !== holds when any occurrence differs. Set ranges include
// both ends, so {3..5} catches 5. ! negates the whole comparison, making !giop.type == 0 true.
// "giop.type == 0 || giop.type == 1 && vorlane.absent" reads as false || (true && false). An empty
// contains needle must select nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Matching,
    ::testing::Values(
        MatchCase{"", true}, MatchCase{"   ", true},
        // Presence.
        MatchCase{"giop", true}, MatchCase{"vorlane.absent", false}, MatchCase{"!vorlane.absent", true},
        MatchCase{"not giop", false},
        // Any occurrence for ==, none for != (and the field there), as 4.0.
        MatchCase{"vorlane.record.board == 5", true}, MatchCase{"vorlane.record.board == 3", false},
        MatchCase{"vorlane.record.board != 5", false}, MatchCase{"vorlane.record.board != 3", true},
        MatchCase{"vorlane.absent != 3", false}, MatchCase{"vorlane.absent == 3", false},
        MatchCase{"vorlane.record.board === 5", false}, MatchCase{"vorlane.record.board === 2", false},
        MatchCase{"giop.type === 1", true}, MatchCase{"vorlane.record.board !== 5", true},
        MatchCase{"giop.type !== 1", false}, MatchCase{"vorlane.record.board ~= 2", true},
        MatchCase{"vorlane.record.board any_eq 2", true}, MatchCase{"vorlane.record.board all_ne 2", false},
        MatchCase{"vorlane.record.board all_eq 2", false}, MatchCase{"vorlane.record.board any_ne 2", true},
        // Order, both ends of a range.
        MatchCase{"vorlane.record.board > 4", true}, MatchCase{"vorlane.record.board > 5", false},
        MatchCase{"vorlane.record.board >= 5", true}, MatchCase{"vorlane.record.board < 2", false},
        MatchCase{"vorlane.record.board <= 2", true}, MatchCase{"vorlane.record.board lt 3", true},
        MatchCase{"vorlane.record.board ge 6", false}, MatchCase{"vorlane.offset < 0", true},
        MatchCase{"vorlane.offset == -3", true}, MatchCase{"vorlane.byte == 0xff", true},
        MatchCase{"vorlane.byte == 0377", true}, MatchCase{"vorlane.byte == 0b11111111", true},
        MatchCase{"vorlane.record.board == '\\x02'", true},
        // Value names, any case, quoted or not.
        MatchCase{"giop.type == Reply", true}, MatchCase{"giop.type == \"reply\"", true},
        MatchCase{"giop.type eq Request", false},
        // Sets and ranges.
        MatchCase{"vorlane.record.board in {3, 4}", false}, MatchCase{"vorlane.record.board in {3, 5}", true},
        MatchCase{"vorlane.record.board in {3..4}", false}, MatchCase{"vorlane.record.board in {3..5}", true},
        MatchCase{"vorlane.record.board in {0 .. 2}", true}, MatchCase{"vorlane.record.board in {6 ..9, 1.. 1}", false},
        MatchCase{"vorlane.operation in {\"A\"..\"B\"}", true}, MatchCase{"giop.type in {Request, 3}", false},
        // Strings and bytes.
        MatchCase{"vorlane.operation == \"AlternateSourcesGet\"", true},
        MatchCase{"vorlane.operation == AlternateSourcesGet", true},
        MatchCase{"vorlane.operation == \"alternatesourcesget\"", false},
        MatchCase{"vorlane.operation contains \"Sources\"", true}, MatchCase{"vorlane.operation contains \"\"", false},
        MatchCase{"vorlane.operation contains \"\\x53ources\"", true},
        MatchCase{"vorlane.operation contains \"\\123ources\"", true},
        MatchCase{"vorlane.operation > \"Al\"", true}, MatchCase{"vorlane.caption contains \"Get A\"", true},
        MatchCase{"giop.objektkey == 44:55:56:00:01", true}, MatchCase{"giop.objektkey == 44.55.56.00.01", true},
        MatchCase{"giop.objektkey == 4455560001", true}, MatchCase{"giop.objektkey contains 56:00", true},
        MatchCase{"giop.objektkey contains \"DUV\"", true}, MatchCase{"giop.objektkey contains 0x01", true},
        MatchCase{"giop.objektkey contains 02", false},
        // A field against a field: any pair.
        MatchCase{"vorlane.record.board == vorlane.record.sid", true},
        MatchCase{"vorlane.record.board > vorlane.record.sid", false},
        MatchCase{"vorlane.record.board == vorlane.absent", false},
        MatchCase{"vorlane.record.board != vorlane.absent", false},
        // Logic: && before ||, ! before both, words and symbols alike.
        MatchCase{"giop.type == 0 || giop.type == 1 && vorlane.absent", false},
        MatchCase{"giop.type == 1 || giop.type == 0 && vorlane.absent", true},
        MatchCase{"(giop.type == 1 || giop.type == 0) && vorlane.absent", false},
        MatchCase{"!giop.type == 0", true}, MatchCase{"not not giop and giop.type == 1 or vorlane.absent", true},
        MatchCase{"!!!(((giop)))", false}));

// One row of the error table: the filter, tshark's message word for word, and the span it blames
// in the filter.
struct ErrorCase {
  std::string filter;
  std::string message;
  // Byte offset of the blamed text; for errors at the end of the filter it equals the filter's
  // length, as 7 for "giop ==".
  std::size_t position;
  // Bytes blamed, 0 when there is nothing to underline, as at the end of the text.
  std::size_t length;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << CaseName(c.filter); }

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// Parsing must fail, and the ASSERT guards std::get<FilterError> below. Message, position and
// length are checked separately, so a failure shows which of them differs.
TEST_P(Errors, SayWhatAndWhere) {
  const FilterFields fields = Fields();
  auto parsed = DisplayFilter::Parse(GetParam().filter, fields);
  ASSERT_TRUE(std::holds_alternative<FilterError>(parsed)) << GetParam().filter;
  const FilterError& error = std::get<FilterError>(parsed);
  EXPECT_EQ(error.message, GetParam().message);
  EXPECT_EQ(error.position, GetParam().position) << GetParam().filter;
  EXPECT_EQ(error.length, GetParam().length) << GetParam().filter;
}

// Wraps giop in depth pairs of brackets: Nested(2) is ((giop)). The limit tests call it with
// kMaxFilterDepth and with one more.
std::string Nested(std::size_t depth) { return std::string(depth, '(') + "giop" + std::string(depth, ')'); }

// Positions count bytes from the filter's start. A bad right-hand value after
// "vorlane.record.board == " stands at 24, the 20 bytes of the name plus " == ". A field a
// comparison cannot take is blamed at 0. An unterminated quote points at the end of the text with
// length 0. At the limits the error falls on the first byte past them: index kMaxFilterDepth for
// the extra bracket or !, and index kMaxFilterLength for giop followed by kMaxFilterLength - 3
// spaces, one byte too long.
INSTANTIATE_TEST_SUITE_P(
    Table, Errors,
    ::testing::Values(
        // Unknown fields, wherever they stand.
        ErrorCase{"stauts", "stauts is neither a field nor a protocol name.", 0, 6},
        ErrorCase{"stauts == 1", "Left side of \"==\" expression must be a field or function, not stauts.", 0, 6},
        ErrorCase{"stauts eq 1", "Left side of \"eq\" expression must be a field or function, not stauts.", 0, 6},
        ErrorCase{"stauts contains 1", "Left side of contains expression must be a field or function, not stauts.", 0, 6},
        ErrorCase{"stauts in {1}", "Only a field may be tested for membership in a set.", 0, 6},
        ErrorCase{"giop && stauts:ok", "stauts:ok is neither a field nor a protocol name.", 8, 9},
        ErrorCase{"\"abc\"", "\"abc\" is neither a field nor a protocol name.", 0, 5},
        ErrorCase{"1", "1 is neither a field nor a protocol name.", 0, 1},
        // Values a field cannot take.
        ErrorCase{"vorlane.record.board == stauts", "\"stauts\" is not a valid number.", 24, 6},
        ErrorCase{"vorlane.record.board == 1.5", "\"1.5\" is not a valid number.", 24, 3},
        ErrorCase{"vorlane.record.board == 0x", "\"0x\" is not a valid number.", 24, 2},
        ErrorCase{"vorlane.record.board == 09", "\"09\" is not a valid number.", 24, 2},
        ErrorCase{"vorlane.record.board == \"1\"",
                  "Unsigned integer (4 bytes) cannot be converted from a string (\"1\").", 24, 3},
        ErrorCase{"vorlane.record.board == 4294967296", "\"4294967296\" too big for this field, maximum 4294967295.", 24, 10},
        ErrorCase{"vorlane.byte == 256", "\"256\" too big for this field, maximum 255.", 16, 3},
        ErrorCase{"vorlane.offset == -2147483649", "\"-2147483649\" too small for this field, minimum -2147483648.", 18, 11},
        ErrorCase{"vorlane.record.board == 0xffffffffffffffffffff",
                  "\"0xffffffffffffffffffff\" causes an integer overflow.", 24, 22},
        ErrorCase{"giop.type == foo", "\"foo\" cannot be found among the possible values for giop.type.", 13, 3},
        ErrorCase{"giop.objektkey == zz", "\"zz\" is not a valid byte string.", 18, 2},
        ErrorCase{"vorlane.record.board contains 1",
                  "vorlane.record.board (type=Unsigned integer (4 bytes)) cannot participate in contains comparison.", 0, 20},
        ErrorCase{"giop == 1", "giop (type=Label) cannot participate in == comparison.", 0, 4},
        ErrorCase{"vorlane.record.board == vorlane.operation",
                  "vorlane.record.board and vorlane.operation are not of compatible types.", 24, 17},
        // Strings: bad escapes, the missing quote, character constants.
        ErrorCase{"vorlane.operation == \"abc\\q\"", "\\q is not a valid character escape sequence", 25, 2},
        ErrorCase{"vorlane.operation == \"\\xZZ\"", "\\x is not a valid character escape sequence", 22, 2},
        ErrorCase{"vorlane.operation == \"\\8\"", "\\8 is not a valid character escape sequence", 22, 2},
        ErrorCase{"vorlane.operation == \"\\400\"", "\\400 is larger than 255.", 22, 4},
        ErrorCase{"vorlane.operation == \"abc", "The final quote was missing from a quoted string.", 25, 0},
        ErrorCase{"vorlane.operation == \"abc\\", "The final quote was missing from a quoted string.", 26, 0},
        ErrorCase{"vorlane.record.board == ''", "Empty character constant.", 24, 2},
        ErrorCase{"vorlane.record.board == 'ab'", "'ab' is too long to be a valid character constant.", 24, 4},
        // Syntax: nothing where something must come, something where nothing may.
        ErrorCase{"giop ==", "Unexpected end of filter expression.", 7, 0},
        ErrorCase{"giop &&", "Unexpected end of filter expression.", 7, 0},
        ErrorCase{"not", "Unexpected end of filter expression.", 3, 0},
        ErrorCase{"(giop", "Unexpected end of filter expression.", 5, 0},
        ErrorCase{"giop == 1 )", "\")\" was unexpected in this context.", 10, 1},
        ErrorCase{"stauts == 1 )", "\")\" was unexpected in this context.", 12, 1},
        ErrorCase{"giop.type == 1 garbage", "\"garbage\" was unexpected in this context.", 15, 7},
        ErrorCase{"vorlane.operation == \"a\" \"b\"", "\"\"b\"\" was unexpected in this context.", 25, 3},
        ErrorCase{"()", "\")\" was unexpected in this context.", 1, 1},
        ErrorCase{"&&", "\"&&\" was unexpected in this context.", 0, 2},
        ErrorCase{"giop AND giop", "\"AND\" was unexpected in this context.", 5, 3},
        ErrorCase{"giop.type = 1", "\"=\" was unexpected in this context.", 10, 1},
        ErrorCase{"giop.type @ 1", "\"@\" was unexpected in this context.", 10, 1},
        ErrorCase{"giop.type == 1 ||| giop", "\"|\" was unexpected in this context.", 17, 1},
        ErrorCase{"giop.type == \xC3\xA9", "Non-printable ASCII characters may only appear inside double-quotes.", 13, 1},
        ErrorCase{"giop.type in {1 2}", "\"2\" was unexpected in this context.", 16, 1},
        ErrorCase{"giop.type in {}", "\"}\" was unexpected in this context.", 14, 1},
        ErrorCase{"giop.type in {1,}", "\"}\" was unexpected in this context.", 16, 1},
        ErrorCase{"giop.type in {,1}", "\",\" was unexpected in this context.", 14, 1},
        ErrorCase{"giop.type in {1..}", "\"}\" was unexpected in this context.", 17, 1},
        ErrorCase{"giop.type in {1..2..3}", "\"..\" was unexpected in this context.", 18, 2},
        ErrorCase{"giop.type in 1", "\"1\" was unexpected in this context.", 13, 1},
        ErrorCase{"vorlane.operation matches \"x\"", "\"matches\" (regular expressions) is not supported here.", 18, 7},
        // The limits: one past the deepest nesting, one past the longest text.
        ErrorCase{Nested(kMaxFilterDepth + 1), "The filter nests more than 100 levels deep.", kMaxFilterDepth, 1},
        ErrorCase{std::string(kMaxFilterDepth, '!') + "!giop", "The filter nests more than 100 levels deep.",
                  kMaxFilterDepth, 1},
        ErrorCase{"giop" + std::string(kMaxFilterLength - 3, ' '), "The filter is longer than 8192 bytes.",
                  kMaxFilterLength, 1}));

// The counterpart of the limit rows: exactly kMaxFilterDepth brackets, exactly kMaxFilterDepth
// negations and exactly kMaxFilterLength bytes must still parse and select the packet. For the run
// of !, that needs the negations to cancel in pairs.
TEST(DisplayFilterLimits, TheDeepestNestingAndTheLongestTextAreRead) {
  const FilterFields fields = Fields();
  const FilterPacket packet = Packet(fields);
  // giop followed by kMaxFilterLength - 4 spaces is exactly kMaxFilterLength bytes, one byte
  // shorter than the rejected row.
  for (const std::string& text :
       {Nested(kMaxFilterDepth), std::string(kMaxFilterDepth, '!') + "giop",
        "giop" + std::string(kMaxFilterLength - 4, ' ')}) {
    auto parsed = DisplayFilter::Parse(text, fields);
    ASSERT_TRUE(std::holds_alternative<DisplayFilter>(parsed)) << std::get<FilterError>(parsed).message;
    EXPECT_TRUE(std::get<DisplayFilter>(parsed).Matches(packet));
  }
  // A long chain is no deep nesting: 2000 terms in one || are read.
  std::string chain = "vorlane.record.board == 0";
  // Stops at 2000 terms or once the chain comes within 40 bytes of kMaxFilterLength, whichever is
  // first. A term adds at most 32 bytes (" || ", the 20-byte name, " == " and up to four digits),
  // so the chain stays under the limit. The terms for 2 and 5 match the packet's boards, so
  // Matches must hold.
  for (int i = 1; i < 2000 && chain.size() < kMaxFilterLength - 40; ++i) chain += " || vorlane.record.board == " + std::to_string(i);
  auto parsed = DisplayFilter::Parse(chain, fields);
  ASSERT_TRUE(std::holds_alternative<DisplayFilter>(parsed));
  EXPECT_TRUE(std::get<DisplayFilter>(parsed).Matches(packet));
}

// FilterErrorText renders an error as tshark does: the message, then the filter indented four
// spaces, then a caret under the position with a tilde for each further blamed byte, so the span
// 0,6 gives ^~~~~~.
TEST(DisplayFilterText, PointsAtTheFaultAsTsharkDoes) {
  const std::string filter = "stauts == 1";
  EXPECT_EQ(FilterErrorText(filter, {"Left side of \"==\" expression must be a field or function, not stauts.", 0, 6}),
            "Left side of \"==\" expression must be a field or function, not stauts.\n"
            "    stauts == 1\n"
            "    ^~~~~~");
  // With length 0 at the end of "giop ==", only the message is expected. The unterminated quote
  // below also has length 0, yet it gets the excerpt and a lone caret under position 23 of the
  // indented text.
  EXPECT_EQ(FilterErrorText("giop ==", {"Unexpected end of filter expression.", 7, 0}),
            "Unexpected end of filter expression.");
  EXPECT_EQ(FilterErrorText("giop.request_op == \"abc", {"The final quote was missing from a quoted string.", 23, 0}),
            "The final quote was missing from a quoted string.\n"
            "    giop.request_op == \"abc\n"
            "                           ^");
}

// The names come from the console's tables: the GIOP header's, the
// console's own around the bodies and every layout's.
TEST(KnownFilterFields, HoldTheHeadersAndTheLayouts) {
  // A reference to the shared registry; the names checked cover the GIOP header fields and the
  // console's own fields.
  const FilterFields& fields = KnownFilterFields();
  for (const char* name : {"giop", "giop.type", "giop.request_id", "giop.replystatus", "giop.request_op", "vorlane",
                           "vorlane.operation", "vorlane.request_id", "vorlane.caption", "vorlane.expert.missing"}) {
    EXPECT_NE(fields.Find(name), nullptr) << name;
  }
  // More than 60 fields in all, and giop.type must carry 8 value names; the ASSERT keeps the ->
  // below from dereferencing a null result.
  EXPECT_GT(fields.size(), 60U);
  ASSERT_NE(fields.Find("giop.type"), nullptr);
  EXPECT_EQ(fields.Find("giop.type")->valueNames.size(), 8U);
}

}  // namespace
}  // namespace vorlane
