/*
 * Builds, on first use, the one table of names a filter may use, and builds the packet a filter
 * matches from a message. Build adds rows in a fixed order: GIOP header fields, each operation's
 * argument and result layouts, the logon buttons, the source record layout, the meta fields, then
 * one label per flaw; since FilterFields keeps the first row of a name, an earlier row wins.
 * FilterPacketOf adds the tree's named fields first and the flaw labels after them.
 */
#include "known_fields.h"

#include <cctype>
#include <string>
#include <string_view>

#include "messaging/cdr_layout.h"
#include "operations/alternate_sources.h"
#include "operations/describe.h"
#include "operations/logon.h"
#include "operations/message_reading.h"
#include "operations/operation_table.h"

namespace vorlane {

namespace {

struct NamedType {
  std::string_view name;
  FilterType type;
  std::string_view valueNames = {};  // "0=Request;1=Reply"
};

// GIOP's header fields under the names and types Wireshark's own GIOP
// dissector gives them (tshark -G fields; a test compares), and the
// console's protocol itself. The fields around the bodies are the layouts'
// meta fields and the flaws' expert infos are kFlaws: both read below.
constexpr NamedType kHeaderFields[] = {
    {"giop", FilterType::Label},
    {"giop.magic", FilterType::String},
    {"giop.major_version", FilterType::Unsigned},
    {"giop.minor_version", FilterType::Unsigned},
    {"giop.flags", FilterType::Unsigned},
    {"giop.type", FilterType::Unsigned,
     "0=Request;1=Reply;2=CancelRequest;3=LocateRequest;4=LocateReply;5=CloseConnection;6=MessageError;7=Fragment"},
    {"giop.len", FilterType::Unsigned},
    {"giop.iiop.sc", FilterType::Label},
    {"giop.iiop.sc.scid", FilterType::Unsigned},
    {"giop.context_data", FilterType::String},
    {"giop.request_id", FilterType::Unsigned},
    {"giop.rsp_expected", FilterType::Unsigned},
    {"giop.reserved", FilterType::Bytes},
    {"giop.objektkey_len", FilterType::Unsigned},
    {"giop.objektkey", FilterType::Bytes},
    {"giop.request_op", FilterType::String},
    {"giop.request_op_len", FilterType::Unsigned},
    {"giop.request_principal", FilterType::String},
    {"giop.replystatus", FilterType::Unsigned,
     "0=No Exception;1=User Exception;2=System Exception;3=Location Forward;4=Location Forward Perm;"
     "5=Needs Addressing Mode"},
    {"vorlane", FilterType::Label},
};

std::vector<std::pair<std::uint32_t, std::string>> ValueNamesOf(std::string_view text) {
  std::vector<std::pair<std::uint32_t, std::string>> names;
  while (!text.empty()) {
    // find gives npos on the last item, so end is clipped to the size and remove_prefix drops the
    // item with its ';', or just the item at the end: "0=Request;1=Reply" gives {0, "Request"} and
    // {1, "Reply"}, an empty text gives none.
    const std::size_t end = std::min(text.find(';'), text.size());
    const std::string_view item = text.substr(0, end);
    const std::size_t equals = item.find('=');
    names.emplace_back(static_cast<std::uint32_t>(std::stoul(std::string(item.substr(0, equals)))),
                       std::string(item.substr(equals + 1)));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return names;
}

void AddNumber(FilterFields& fields, std::string name, FilterType type, const LayoutField& field) {
  // Every layout integer is recorded as 4 bytes wide, whatever its CDR type, and keeps the
  // layout's value names so it can be matched by word.
  FilterField row{std::move(name), type, 4};
  for (const ValueName& value : field.valueNames) row.valueNames.emplace_back(value.value, std::string(value.name));
  fields.Add(std::move(row));
}

void AddLayout(FilterFields& fields, Layout layout) {
  for (const LayoutField& field : layout) {
    const std::string name(field.abbrev);
    switch (field.type) {
      case CdrType::Octet:
      case CdrType::UShort:
      case CdrType::ULong: AddNumber(fields, name, FilterType::Unsigned, field); break;
      case CdrType::Short:
      case CdrType::Long: AddNumber(fields, name, FilterType::Signed, field); break;
      case CdrType::String:
        // A CDR string gives two names: its text and an unsigned name.length.
        fields.Add({name, FilterType::String});
        fields.Add({name + ".length", FilterType::Unsigned});
        break;
      case CdrType::Skip: fields.Add({name, FilterType::Bytes}); break;
      case CdrType::Group: fields.Add({name, FilterType::String}); break;
      case CdrType::Custom: {
        // A Custom field without a custom description has an empty kind and is taken as an
        // unsigned number.
        const std::string_view kind = field.custom ? field.custom->kind : std::string_view();
        if (kind == "source_records") {
          fields.Add({name, FilterType::String});
          // Source records bring the fields of kSourceRecordLayout as well; Build adds that layout
          // again later, which changes nothing since first rows stay.
          AddLayout(fields, kSourceRecordLayout);
        } else if (kind.ends_with("stream_text")) {
          fields.Add({name, FilterType::String});
          fields.Add({name + ".length", FilterType::Unsigned});
        } else {
          AddNumber(fields, name, FilterType::Unsigned, field);
        }
        // The fields its reading adds of its own (the output's zero first
        // length, the records past those the console reads).
        if (field.custom) AddLayout(fields, field.custom->parts);
        break;
      }
    }
  }
}

FilterFields Build() {
  FilterFields fields;
  for (const NamedType& row : kHeaderFields) {
    // Header rows go first, so they are the ones kept when a layout names the same field.
    fields.Add({std::string(row.name), row.type, 4, ValueNamesOf(row.valueNames)});
  }
  for (const OperationRow& row : Operations()) {
    AddLayout(fields, row.arguments);
    AddLayout(fields, row.result);
  }
  for (const LogonButton& button : kLogonButtons) AddLayout(fields, button.layout);
  AddLayout(fields, kSourceRecordLayout);
  // What surrounds the bodies: named as texts, numbers or bytes, not as CDR
  // (a string there has no length of its own).
  for (const LayoutField* field : meta::kAll) {
    const std::string name(field->abbrev);
    if (field->type == CdrType::String) {
      fields.Add({name, FilterType::String});
    } else if (field->type == CdrType::Skip) {
      fields.Add({name, FilterType::Bytes});
    } else {
      AddNumber(fields, name, FilterType::Unsigned, *field);
    }
  }
  // A flaw is a label: present or not, with no value.
  for (const Flaw& flaw : kFlaws) fields.Add({std::string(flaw.expert), FilterType::Label});
  return fields;
}

void AddExperts(FilterPacket& packet, const FieldNode& node, const FilterFields& fields) {
  for (const Flaw& flaw : kFlaws) {
    // Each flagged node adds its own occurrence, so a flaw marked on three nodes occurs three
    // times; a flaw the table lacks is passed over.
    if (node.flags & flaw.flag) {
      if (const FilterField* field = fields.Find(flaw.expert)) packet.Add(*field, {});
    }
  }
  for (const FieldNode& child : node.children) AddExperts(packet, child, fields);
}

}  // namespace

const FilterFields& KnownFilterFields() {
  // A function-local static is built once, on the first call, with thread-safe initialisation;
  // every caller shares this table, so the pointers in their packets stay valid.
  static const FilterFields fields = Build();
  return fields;
}

FilterPacket FilterPacketOf(ByteView message, const FilterFields& fields) {
  // Describes the message, then reads the resulting tree.
  return FilterPacketOf(DescribeMessage(message), message, fields);
}

FilterPacket FilterPacketOf(const FieldNode& tree, ByteView message, const FilterFields& fields) {
  FilterPacket packet;
  AddTreeFields(packet, tree, message, fields);
  // Experts come after the tree's fields, so in occurrence order every tree field precedes every
  // flaw label.
  AddExperts(packet, tree, fields);
  return packet;
}

}  // namespace vorlane
