/*
 * Keeps the table of names a filter may use, and turns one message's field tree into the flat list
 * of typed occurrences the matcher reads. AddTreeFields takes the byte order from the GIOP header,
 * then AddNode walks the tree depth first, parent before children, adding an occurrence for each
 * node whose abbrev the table knows. ValueOf picks each value by the field's type. Occurrences
 * point at rows of the table, so the table must outlive every packet built from it.
 */
#include "filter_fields.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "messaging/giop_header.h"

namespace vorlane {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text of a value the describers quote (QuotedText: printable ASCII as
// it is, anything else \xNN), up to its closing quote; the text as it is
// when it does not open with a quote.
std::string Unquoted(std::string_view value) {
  if (value.empty() || value.front() != '"') return std::string(value);
  std::string text;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') break;
    // A \xNN escape is decoded only when all four characters lie inside the value: "\x41" gives
    // 'A' and skips to its last digit; any other backslash is kept as it is.
    if (c == '\\' && i + 3 < value.size() && value[i + 1] == 'x' && HexDigit(value[i + 2]) >= 0 &&
        HexDigit(value[i + 3]) >= 0) {
      text += static_cast<char>(HexDigit(value[i + 2]) * 16 + HexDigit(value[i + 3]));
      i += 3;
      continue;
    }
    text += c;
  }
  return text;
}

// The number a node's text opens with, as the describers write numbers:
// decimal ("5 (input)", "-3") or hex ("0x04000001"); unset when the text
// opens with words ("Request", "missing: reads as 0"), whose number is then
// read from the bytes.
std::optional<std::int64_t> LeadingNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::int64_t number = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    const int digit = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    // At most 12 digits are read, which keeps even twelve hex digits (48 bits) inside int64; a
    // longer number stops there and then fails the whole-word test on its next digit.
    if (digit < 0 || digits == 12) break;
    number = number * base + digit;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  // Only a whole word: "1.1" or "12abc" is no number.
  if (digits < text.size() && (std::isalnum(static_cast<unsigned char>(text[digits])) || text[digits] == '.')) {
    return std::nullopt;
  }
  return negative ? -number : number;
}

ByteView Covered(const FieldNode& node, ByteView message) {
  // Clips the node's span to the message: offset 10, length 8 in a 14-byte message gives bytes 10
  // to 13; an offset at or past the end gives no bytes.
  if (node.offset >= message.size()) return {};
  return message.subspan(node.offset, std::min(node.length, message.size() - node.offset));
}

FilterValue ValueOf(const FilterField& field, const FieldNode& node, ByteView message, bool littleEndian) {
  FilterValue value;
  switch (field.type) {
    case FilterType::Label: break;
    case FilterType::Unsigned:
    case FilterType::Signed: {
      // A number the text shows wins over the bytes; text that opens with words, such as a value
      // name, sends the reading to the covered bytes.
      if (const std::optional<std::int64_t> shown = LeadingNumber(node.value)) {
        value.number = *shown;
        break;
      }
      const ByteView bytes = Covered(node, message);
      const std::size_t width = std::min<std::size_t>(bytes.size(), 4);
      const std::uint32_t number = ReadNumber(bytes.first(width), littleEndian);
      value.number = number;
      // Sign extension by the width actually read: 2 bytes 0xFFFE have bit 15 set, so 65534 -
      // 65536 gives -2; with no bytes nothing is extended.
      if (field.type == FilterType::Signed && width > 0) {
        const unsigned bits = static_cast<unsigned>(width) * 8;
        if (number & (std::uint32_t{1} << (bits - 1))) value.number -= std::int64_t{1} << bits;
      }
      break;
    }
    case FilterType::String: {
      value.bytes = Unquoted(node.value);
      // A string field ends at its first zero byte, as Wireshark's do.
      if (const std::size_t zero = value.bytes.find('\0'); zero != std::string::npos) value.bytes.resize(zero);
      break;
    }
    case FilterType::Bytes: {
      const ByteView bytes = Covered(node, message);
      value.bytes.assign(bytes.begin(), bytes.end());
      break;
    }
  }
  return value;
}

// Bounded by the tree, which the describers build finite.
void AddNode(FilterPacket& packet, const FieldNode& node, ByteView message, bool littleEndian,
             const FilterFields& fields) {
  if (!node.abbrev.empty()) {
    if (const FilterField* field = fields.Find(node.abbrev)) {
      packet.Add(*field, ValueOf(*field, node, message, littleEndian));
    }
  }
  for (const FieldNode& child : node.children) AddNode(packet, child, message, littleEndian, fields);
}

}  // namespace

void FilterFields::Add(FilterField field) {
  // The key is copied before field is moved into the call, since the order the two arguments are
  // evaluated in is not fixed; try_emplace leaves an existing row untouched, so the first Add of a
  // name wins.
  std::string name = field.name;
  fields_.try_emplace(std::move(name), std::move(field));
}

const FilterField* FilterFields::Find(std::string_view name) const {
  const auto it = fields_.find(name);
  return it == fields_.end() ? nullptr : &it->second;
}

std::vector<std::string> FilterFields::Names() const {
  std::vector<std::string> names;
  names.reserve(fields_.size());
  for (const auto& [name, field] : fields_) names.push_back(name);
  return names;
}

std::string FilterTypeText(const FilterField& field) {
  const std::string bytes = std::to_string(field.width) + (field.width == 1 ? " byte)" : " bytes)");
  switch (field.type) {
    case FilterType::Label: return "Label";
    case FilterType::Unsigned: return "Unsigned integer (" + bytes;
    case FilterType::Signed: return "Signed integer (" + bytes;
    case FilterType::String: return "Character string";
    case FilterType::Bytes: return "Byte sequence";
  }
  // Reached only for a value outside the enumerators.
  return "Label";
}

bool FilterPacket::Has(const FilterField& field) const {
  // Compares by address, so the field must be the table's own row, as Find returns it, not a copy
  // with the same name.
  return std::any_of(occurrences_.begin(), occurrences_.end(),
                     [&](const Occurrence& o) { return o.field == &field; });
}

void AddTreeFields(FilterPacket& packet, const FieldNode& tree, ByteView message, const FilterFields& fields) {
  const std::optional<GiopHeader> header = ReadGiopHeader(message);
  // A message without a readable GIOP header is read big-endian.
  const bool littleEndian = header && header->littleEndian();
  AddNode(packet, tree, message, littleEndian, fields);
}

FilterPacket PacketOfTree(const FieldNode& tree, ByteView message, const FilterFields& fields) {
  FilterPacket packet;
  AddTreeFields(packet, tree, message, fields);
  return packet;
}

}  // namespace vorlane
