// Display filters in Wireshark's syntax, over the fields of FilterFields:
//
//   vorlane.record.board == 2 && !(giop.replystatus != 0)
//   giop.request_id in {0x04000001, 0x04000002..0x04000004}
//   vorlane.operation contains "Alternate" or giop.type eq Reply
//
// Comparisons == != === !== ~= < <= > >= (and eq ne any_eq all_ne all_eq
// any_ne lt le gt ge), contains, set membership `in {...}` with ranges
// `a..b`, a bare field for presence, && || ! (and or not) with parentheses,
// && binding tighter than ||. Numbers in decimal, hex (0x), octal (0),
// binary (0b) or as a character constant ('a'); strings double-quoted with
// C escapes; a value name for a number that has one; a field on the right
// compares with every occurrence of that field.
//
// A field that occurs several times matches `==` if any occurrence does;
// `!=` holds when the field is there and no occurrence equals (Wireshark
// 4.0's all_ne), `!==` when some occurrence differs. A test on a field the
// message does not hold is false. The errors and their wording are
// Wireshark's, with the position of what they are about. Qt-free.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "filter_fields.h"

namespace vorlane {

// The longest filter read, and the deepest nesting of parentheses and
// negations: past them the filter is refused with an error, so no input
// can make the parser or the matcher recurse without bound.
inline constexpr std::size_t kMaxFilterLength = 8192;
inline constexpr std::size_t kMaxFilterDepth = 100;

struct FilterError {
  std::string message;    // "stauts is neither a field nor a protocol name."
  std::size_t position;   // byte offset in the filter text
  std::size_t length;     // bytes it is about (0: the end of the text)
};

class DisplayFilter {
 public:
  struct Node;
  // An empty filter (blanks only) matches every message.
  static std::variant<DisplayFilter, FilterError> Parse(std::string_view text, const FilterFields& fields);

  DisplayFilter();
  ~DisplayFilter();
  DisplayFilter(DisplayFilter&&) noexcept;
  DisplayFilter& operator=(DisplayFilter&&) noexcept;

  bool empty() const { return root_ == nullptr; }
  bool Matches(const FilterPacket& packet) const;

 private:
  std::unique_ptr<Node> root_;
};

// The error as tshark prints it: the message, the filter, and a caret with
// tildes under what it is about.
std::string FilterErrorText(std::string_view filter, const FilterError& error);

}  // namespace vorlane
