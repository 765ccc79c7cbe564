/*
 * Encodes, decodes and describes CDR body fields, aligning each one by its message position, which
 * is the body offset plus the body position. The decoders read through BodyReader and move the
 * caller's offset by a field's full width or declared length even when the body ends early.
 * DescribeLayout builds inspector nodes, handing groups to DescribeGroup and custom fields to
 * their describe function.
 */
#include "cdr_layout.h"

#include <algorithm>
#include <vector>

#include "describe_giop.h"

namespace vorlane {

// Only the number types have a width; String, Skip, Group and Custom give 0.
std::size_t CdrWidth(CdrType type) {
  switch (type) {
    case CdrType::Octet: return 1;
    case CdrType::UShort:
    case CdrType::Short: return 2;
    case CdrType::ULong:
    case CdrType::Long: return 4;
    default: return 0;
  }
}

void EncodeNumber(ByteString& body, std::size_t bodyOffset, CdrType type, std::uint32_t value) {
  const std::size_t width = CdrWidth(type);
  // Padding comes from the next byte's message position: body offset 12 with 1 byte written puts a
  // ULong at 13, so 3 zeros go first.
  body.insert(body.end(), CdrPadding(bodyOffset + body.size(), width), 0x00);
  if (width == 1) body.push_back(static_cast<std::uint8_t>(value));
  if (width == 2) AppendUShort(body, static_cast<std::uint16_t>(value));
  if (width == 4) AppendULong(body, value);
}

void EncodeText(ByteString& body, std::size_t bodyOffset, std::string_view text) {
  // The length counts the closing zero: "abc" is written as 4, then a, b, c, 0.
  EncodeNumber(body, bodyOffset, CdrType::ULong, static_cast<std::uint32_t>(text.size() + 1));
  Append(body, text);
  body.push_back(0x00);
}

std::uint32_t DecodeNumber(const BodyReader& body, CdrType type, std::size_t& at) {
  const std::size_t width = CdrWidth(type);
  at += CdrPadding(body.bodyOffset() + at, width);
  std::uint32_t value = body.Number(at, width);
  // A Short widens through int16_t, so 0xFFFE becomes 0xFFFFFFFE; a Long needs no widening.
  if (type == CdrType::Short) value = static_cast<std::uint32_t>(std::int32_t{static_cast<std::int16_t>(value)});
  // Moves by the full width even when the number was cut short, so later fields keep their
  // positions.
  at += width;
  return value;
}

std::string DecodeText(const BodyReader& body, std::size_t& at) {
  const std::uint32_t length = DecodeNumber(body, CdrType::ULong, at);
  // Clamped so a length running past the body copies only the bytes present.
  const std::size_t start = std::min(at, body.size());
  const std::size_t present = std::min<std::size_t>(length, body.size() - start);
  std::string text(reinterpret_cast<const char*>(body.body().data() + start), present);
  // Drops the closing zero only when it arrived; a cut-short text keeps its last character.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  at += length;
  return text;
}

namespace {

// The zero bytes before a field of `width` at body offset `at`, as a node.
std::size_t AddPadding(FieldNode& parent, const BodyReader& body, std::size_t at, std::size_t width) {
  const std::size_t padding = CdrPadding(body.bodyOffset() + at, width);
  // No node when no padding is due or the body has ended; the offset still moves past the padding.
  if (padding == 0 || at >= body.size()) return at + padding;
  const std::size_t present = std::min(padding, body.size() - at);
  parent
      .Add("Alignment", HexText(body.body().subspan(at, present)), body.bodyOffset() + at, present,
           kFieldPadding | (present < padding ? unsigned{kFieldMissing} : 0u))
      .abbrev = meta::kAlignment.abbrev;
  return at + padding;
}

// The boundary a group starts on is that of its first member, looking through nested headings. A
// String aligns as its ULong length, and Skip or Custom gives 1.
std::size_t FirstWidth(Layout fields) {
  if (fields.empty()) return 1;
  if (fields.front().type == CdrType::String) return 4;
  if (fields.front().type == CdrType::Group) return FirstWidth(fields.subspan(1));
  return std::max<std::size_t>(1, CdrWidth(fields.front().type));
}

// "board {0}, SID {3}" with the group's numbers in place of {i}.
std::string Summary(std::string_view format, const std::vector<std::uint32_t>& numbers) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const std::size_t close = format.find('}', i);
    // Only one digit in braces that indexes a number is replaced: with numbers {5, 7}, "board {0},
    // SID {1}" gives "board 5, SID 7", while {3} stays.
    if (format[i] == '{' && close != std::string_view::npos && close == i + 2 && format[i + 1] >= '0' &&
        format[i + 1] <= '9' && static_cast<std::size_t>(format[i + 1] - '0') < numbers.size()) {
      out += std::to_string(numbers[static_cast<std::size_t>(format[i + 1] - '0')]);
      i = close;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace

std::string LengthAbbrev(const LayoutField& field) {
  return field.abbrev.empty() ? std::string() : std::string(field.abbrev) + ".length";
}

void AddValueName(FieldNode& node, const LayoutField& field, std::uint32_t value) {
  for (const ValueName& name : field.valueNames) {
    if (name.value == value) {
      node.value += " (" + std::string(name.name) + ")";
      return;
    }
  }
  if (!field.otherValues.empty()) node.value += " (" + std::string(field.otherValues) + ")";
}

std::size_t DescribeGroup(std::string name, const LayoutField& heading, Layout members, const BodyReader& body,
                          FieldNode& parent, std::size_t at) {
  // The padding goes before the group's node, so it lands under the parent.
  at = AddPadding(parent, body, at, FirstWidth(members));
  FieldNode group{std::move(name), "", 0, 0, 0, {}};
  group.abbrev = heading.abbrev;
  const std::size_t end = DescribeLayout(members, body, group, at);
  // The numbers as the decoders read them, cut-short fields included.
  std::vector<std::uint32_t> numbers;
  // Summary indexes count only number members, which are read from the group's start with a cursor
  // of their own.
  for (std::size_t cursor = at; const LayoutField& member : members) {
    if (CdrWidth(member.type) != 0) numbers.push_back(DecodeNumber(body, member.type, cursor));
  }
  group.value = Summary(heading.summary, numbers);
  for (const FieldNode& child : group.children) group.flags |= child.flags & kFieldMissing;
  PlaceGroup(group, body, at, end - at);
  parent.Add(std::move(group));
  return end;
}

std::size_t DescribeLayout(Layout layout, const BodyReader& body, FieldNode& parent, std::size_t at) {
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const LayoutField& field = layout[i];
    switch (field.type) {
      case CdrType::Group: {
        // Heads the next `members` rows, fewer when the layout ends first; skipping them
        // afterwards stops them being described twice.
        const Layout members = layout.subspan(i + 1, std::min(field.members, layout.size() - i - 1));
        at = DescribeGroup(std::string(field.name), field, members, body, parent, at);
        i += members.size();
        break;
      }
      case CdrType::Skip:
        if (FieldNode* skipped = AddSpan(parent, body, std::string(field.name), at, at + field.size, kFieldNotRead)) {
          skipped->abbrev = field.abbrev;
        }
        at += field.size;
        break;
      case CdrType::String:
        at = AddPadding(parent, body, at, 4);
        at = AddStringField(parent, body, std::string(field.name), at, field.secret, field.abbrev);
        break;
      case CdrType::Custom: {
        const std::optional<std::size_t> next = field.custom->describe(body, at, field, parent);
        // A custom field that gives up ends the whole walk at the body's end.
        if (!next) return body.size();
        at = *next;
        break;
      }
      default: {
        const std::size_t width = CdrWidth(field.type);
        at = AddPadding(parent, body, at, width);
        FieldNode& node = parent.Add(NumberField(body, std::string(field.name), at, width));
        node.abbrev = field.abbrev;
        if (!(node.flags & kFieldMissing)) {
          std::size_t cursor = at;
          const std::uint32_t value = DecodeNumber(body, field.type, cursor);
          // Signed types display as int32: a Short of 0xFFFE, sign-extended, shows as -2.
          if (field.type == CdrType::Short || field.type == CdrType::Long) {
            node.value = std::to_string(static_cast<std::int32_t>(value));
          }
          AddValueName(node, field, value);
          if (field.expected && value != *field.expected) node.flags |= kFieldMalformed;
        }
        at += width;
        break;
      }
    }
  }
  return at;
}

namespace {

std::optional<std::size_t> ReadLastULong(const BodyReader& body, std::size_t at, std::uint32_t& number) {
  number = body.LastULong();
  // Consumes the rest of the body; an offset already past the end stays.
  return std::max(at, body.size());
}

std::optional<std::size_t> DescribeLastULong(const BodyReader& body, std::size_t at, const LayoutField& field,
                                             FieldNode& parent) {
  FieldNode& node = AddLastULongField(parent, body, std::string(field.name));
  node.abbrev = field.abbrev;
  AddValueName(node, field, body.LastULong());
  return std::max(at, body.size());
}

}  // namespace

// Has no extra parts, only the field itself.
const CustomField kLastULong = {.kind = "last_ulong", .read = ReadLastULong, .describe = DescribeLastULong};

}  // namespace vorlane
