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
// dissector gives them (tshark -G fields; a test compares), and the names
// the console's describers and the dissector give to what surrounds the
// bodies and to the flaws' expert infos.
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
    {"vorlane.message", FilterType::String},
    {"vorlane.operation", FilterType::String},
    {"vorlane.caption", FilterType::String},
    {"vorlane.request_id", FilterType::Unsigned},
    {"vorlane.arguments", FilterType::String},
    {"vorlane.result", FilterType::String},
    {"vorlane.exception", FilterType::String},
    {"vorlane.exception.repository_id", FilterType::String},
    {"vorlane.exception.type_id", FilterType::String},
    {"vorlane.exception.minor_code", FilterType::Unsigned},
    {"vorlane.exception.completion_status", FilterType::Unsigned, "0=COMPLETED_YES;1=COMPLETED_NO;2=COMPLETED_MAYBE"},
    {"vorlane.exception.reason", FilterType::String},
    {"vorlane.exception.members", FilterType::Bytes},
    {"vorlane.exception.object_reference", FilterType::Bytes},
    {"vorlane.alignment", FilterType::Bytes},
    {"vorlane.not_read", FilterType::Bytes},
    {"vorlane.left_over", FilterType::Bytes},
    {"vorlane.records_not_read", FilterType::Bytes},
    {"vorlane.expert.missing", FilterType::Label},
    {"vorlane.expert.malformed", FilterType::Label},
    {"vorlane.expert.left_over", FilterType::Label},
};

// The flags a field can carry that Wireshark shows as expert infos.
struct Expert {
  FieldFlag flag;
  std::string_view name;
};
constexpr Expert kExperts[] = {
    {kFieldMissing, "vorlane.expert.missing"},
    {kFieldMalformed, "vorlane.expert.malformed"},
    {kFieldLeftover, "vorlane.expert.left_over"},
};

std::vector<std::pair<std::uint32_t, std::string>> ValueNamesOf(std::string_view text) {
  std::vector<std::pair<std::uint32_t, std::string>> names;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(';'), text.size());
    const std::string_view item = text.substr(0, end);
    const std::size_t equals = item.find('=');
    names.emplace_back(static_cast<std::uint32_t>(std::stoul(std::string(item.substr(0, equals)))),
                       std::string(item.substr(equals + 1)));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return names;
}

// A layout field's filter name: its own when the layouts carry one, else
// the name the dissector has always derived from its caption.
template <class F>
std::string AbbrevOf(const F& field) {
  if constexpr (requires { field.abbrev; }) {
    if (!field.abbrev.empty()) return std::string(field.abbrev);
  }
  std::string abbrev = "vorlane.";
  for (const char c : field.name) {
    if (c == ' ') abbrev += '_';
    else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') abbrev += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return abbrev;
}

void AddNumber(FilterFields& fields, std::string name, FilterType type, const LayoutField& field) {
  FilterField row{std::move(name), type, 4};
  for (const ValueName& value : field.valueNames) row.valueNames.emplace_back(value.value, std::string(value.name));
  fields.Add(std::move(row));
}

void AddLayout(FilterFields& fields, Layout layout) {
  for (const LayoutField& field : layout) {
    const std::string name = AbbrevOf(field);
    switch (field.type) {
      case CdrType::Octet:
      case CdrType::UShort:
      case CdrType::ULong: AddNumber(fields, name, FilterType::Unsigned, field); break;
      case CdrType::Short:
      case CdrType::Long: AddNumber(fields, name, FilterType::Signed, field); break;
      case CdrType::String:
        fields.Add({name, FilterType::String});
        fields.Add({name + ".length", FilterType::Unsigned});
        break;
      case CdrType::Skip: fields.Add({name, FilterType::Bytes}); break;
      case CdrType::Group: fields.Add({name, FilterType::String}); break;
      case CdrType::Custom: {
        const std::string_view kind = field.custom ? field.custom->kind : std::string_view();
        if (kind == "source_records") {
          fields.Add({name, FilterType::String});
          AddLayout(fields, kSourceRecordLayout);
        } else if (kind.ends_with("stream_text")) {
          fields.Add({name, FilterType::String});
          fields.Add({name + ".length", FilterType::Unsigned});
          // The output's zero first length, read again from the next bytes.
          if (kind == "output_stream_text") {
            fields.Add({name.substr(0, name.rfind('.')) + ".zero_length", FilterType::Unsigned});
          }
        } else {
          AddNumber(fields, name, FilterType::Unsigned, field);
        }
        break;
      }
    }
  }
}

FilterFields Build() {
  FilterFields fields;
  for (const NamedType& row : kHeaderFields) {
    fields.Add({std::string(row.name), row.type, 4, ValueNamesOf(row.valueNames)});
  }
  for (const OperationRow& row : Operations()) {
    AddLayout(fields, row.arguments);
    AddLayout(fields, row.result);
  }
  for (const LogonButton& button : kLogonButtons) AddLayout(fields, button.layout);
  AddLayout(fields, kSourceRecordLayout);
  return fields;
}

void AddExperts(FilterPacket& packet, const FieldNode& node, const FilterFields& fields) {
  for (const Expert& expert : kExperts) {
    if (node.flags & expert.flag) {
      if (const FilterField* field = fields.Find(expert.name)) packet.Add(*field, {});
    }
  }
  for (const FieldNode& child : node.children) AddExperts(packet, child, fields);
}

// A tree described before the describers named their nodes: the header's
// fields by their node names, so that header filters work on it too.
void AddUnnamedHeader(FilterPacket& packet, const FieldNode& root, ByteView message, const FilterFields& fields) {
  struct ByNode {
    std::string_view node;
    std::string_view abbrev;
  };
  static constexpr ByNode kByNode[] = {
      {"GIOP header", "giop"},          {"Magic", "giop.magic"},
      {"Byte order", "giop.flags"},     {"Message type", "giop.type"},
      {"Message size", "giop.len"},     {"Reply status", "giop.replystatus"},
      {"Response expected", "giop.rsp_expected"}, {"Reserved", "giop.reserved"},
      {"Operation", "giop.request_op"}, {"Key", "giop.objektkey"},
  };
  FieldNode named{"", "", 0, 0, 0, {}};
  named.abbrev = "vorlane";
  for (const FieldNode& part : root.children) {
    for (const ByNode& row : kByNode) {
      if (part.name == row.node) named.Add(part).abbrev = row.abbrev;
    }
    if (part.name != "GIOP header" && part.name != "Request header" && part.name != "Reply header") continue;
    for (const FieldNode& field : part.children) {
      for (const ByNode& row : kByNode) {
        if (field.name == row.node) {
          FieldNode& copy = named.Add(field);
          copy.abbrev = row.abbrev;
          copy.children.clear();
        }
      }
      if (field.name == "Request id") {
        named.Add(field).abbrev = "vorlane.request_id";
        FieldNode giop = field;
        giop.value.clear();  // read from the bytes, in the message's byte order
        giop.abbrev = "giop.request_id";
        named.Add(giop);
      }
    }
  }
  const MessageReading reading = ReadMessage(message);
  if (reading.requestId) {
    const std::string operation = reading.operation         ? std::string(reading.operation->wireName)
                                  : reading.request         ? reading.request->operationName
                                                            : std::string(kUnknownReplyCaption);
    named.Add("", operation, 0, 0).abbrev = "vorlane.operation";
    const std::string_view caption = reading.request && !reading.operation ? std::string_view() : reading.caption;
    if (!caption.empty()) named.Add("", std::string(caption), 0, 0).abbrev = "vorlane.caption";
  }
  AddTreeFields(packet, named, message, fields);
}

}  // namespace

const FilterFields& KnownFilterFields() {
  static const FilterFields fields = Build();
  return fields;
}

FilterPacket FilterPacketOf(ByteView message, const FilterFields& fields) {
  return FilterPacketOf(DescribeMessage(message), message, fields);
}

FilterPacket FilterPacketOf(const FieldNode& tree, ByteView message, const FilterFields& fields) {
  FilterPacket packet;
  if (tree.abbrev.empty()) {
    AddUnnamedHeader(packet, tree, message, fields);
  } else {
    AddTreeFields(packet, tree, message, fields);
  }
  AddExperts(packet, tree, fields);
  return packet;
}

}  // namespace vorlane
