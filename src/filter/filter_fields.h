// What a display filter can name and what it sees of one message: the
// known fields with their types (a table the caller fills from the
// layouts), and a message's fields as occurrences of those names with
// typed values, read off its field tree. Qt-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messaging/bytes.h"
#include "messaging/field_tree.h"

namespace vorlane {

// The value types a filter tells apart, as Wireshark's field types group.
enum class FilterType : std::uint8_t {
  Label,     // no value: only present or not (a protocol, a heading)
  Unsigned,  // 1 to 4 bytes
  Signed,
  String,
  Bytes,
};

struct FilterField {
  std::string name;  // "vorlane.record.board", "giop.request_id"
  FilterType type = FilterType::Label;
  unsigned width = 4;  // bytes of an integer
  // The words of numbers that have them: `giop.type == Request`.
  std::vector<std::pair<std::uint32_t, std::string>> valueNames = {};
};

// The fields a filter may name. Filled at run time from the layouts (see
// known_fields.h); a name added twice keeps its first row.
class FilterFields {
 public:
  void Add(FilterField field);
  const FilterField* Find(std::string_view name) const;
  std::size_t size() const { return fields_.size(); }
  // Every name, sorted.
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, FilterField, std::less<>> fields_;
};

// "Unsigned integer (4 bytes)", "Character string", ... as Wireshark says.
std::string FilterTypeText(const FilterField& field);

struct FilterValue {
  std::int64_t number = 0;  // Unsigned, Signed
  std::string bytes;        // String, Bytes
};

// One message as a filter sees it: each field the tree names, as often as
// it occurs, in tree order.
class FilterPacket {
 public:
  struct Occurrence {
    const FilterField* field;
    FilterValue value;
  };
  void Add(const FilterField& field, FilterValue value) { occurrences_.push_back({&field, std::move(value)}); }
  const std::vector<Occurrence>& occurrences() const { return occurrences_; }
  bool Has(const FilterField& field) const;

 private:
  std::vector<Occurrence> occurrences_;
};

// The named fields of `tree` (a description of `message`) with their values:
// an integer is read from the message's bytes the node covers, in the
// message's byte order (no bytes: 0, as a missing field reads); a string is
// the node's quoted text unquoted (up to a zero byte), or its text when not
// quoted; bytes are the bytes the node covers. Nodes whose name `fields`
// does not know are left out.
FilterPacket PacketOfTree(const FieldNode& tree, ByteView message, const FilterFields& fields);
// Adds to `packet` what `tree` names (for callers that add fields of their own).
void AddTreeFields(FilterPacket& packet, const FieldNode& tree, ByteView message, const FilterFields& fields);

}  // namespace vorlane
