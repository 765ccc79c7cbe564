// Writes vorlane.lua, the Wireshark dissector for the device's bodies: the
// operation table and every layout it names (each field with its filter
// name, description and value strings), the fields around the bodies and
// the expert infos with their severities, as Lua data, followed by the
// hand-written runtime that walks them (vorlane_runtime.lua). Nothing about
// a body's fields is written in Lua: a changed layout changes the dissector
// at the next build.
//
//   vorlane_dissector_gen RUNTIME.lua OUT.lua

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "messaging/reply_assembler.h"
#include "messaging/request_id_text.h"
#include "operations/alternate_sources.h"
#include "operations/logon.h"
#include "operations/operation_table.h"

namespace vorlane {
namespace {

std::string LuaString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 32 || byte > 126) {
      // Three digits always, so a digit after the escape is not read into it.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03u", static_cast<unsigned>(byte));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string_view TypeName(CdrType type) {
  switch (type) {
    case CdrType::Octet: return "octet";
    case CdrType::UShort: return "ushort";
    case CdrType::ULong: return "ulong";
    case CdrType::Short: return "short";
    case CdrType::Long: return "long";
    case CdrType::String: return "string";
    case CdrType::Skip: return "skip";
    case CdrType::Group: return "group";
    case CdrType::Custom: return "custom";
  }
  return "unknown";
}

// One field as a Lua table: what the runtime registers and walks.
std::string FieldText(const LayoutField& f, std::set<std::string_view>& kinds) {
  std::ostringstream out;
  out << "{name = " << LuaString(f.name) << ", type = \"" << TypeName(f.type) << "\", abbrev = " << LuaString(f.abbrev)
      << ", blurb = " << LuaString(f.blurb);
  if (f.secret) out << ", secret = true";
  if (f.size) out << ", size = " << f.size;
  if (f.members) out << ", members = " << f.members;
  if (!f.summary.empty()) out << ", summary = " << LuaString(f.summary);
  if (!f.valueNames.empty()) {
    out << ", value_names = {";
    for (const ValueName& v : f.valueNames) out << "[" << v.value << "] = " << LuaString(v.name) << ", ";
    out << "}";
  }
  if (!f.otherValues.empty()) out << ", other_values = " << LuaString(f.otherValues);
  if (f.expected) out << ", expected = " << *f.expected;
  if (f.custom) {
    out << ", custom = " << LuaString(f.custom->kind);
    kinds.insert(f.custom->kind);
    if (!f.custom->parts.empty()) {
      out << ", parts = {";
      for (const LayoutField& part : f.custom->parts) out << FieldText(part, kinds) << ", ";
      out << "}";
    }
  }
  return out.str() + "}";
}

// What the dissector cannot do without: a filter name and a description
// for every field, words for the numbers of every enumerated one.
void CheckField(const LayoutField& f, std::string& faults) {
  const std::string name = "\"" + std::string(f.name) + "\"";
  if (!f.abbrev.starts_with("vorlane.")) faults += "  " + name + " has no filter name under vorlane.\n";
  if (f.blurb.empty()) faults += "  " + name + " has no description\n";
  if (!f.otherValues.empty() && f.valueNames.empty()) faults += "  " + name + " names other values but no values\n";
  if (f.custom) {
    for (const LayoutField& part : f.custom->parts) CheckField(part, faults);
  }
}

// Each distinct layout once, by where its rows live; operations that share
// a layout share its entry.
class LayoutTable {
 public:
  std::string Ref(Layout layout) {
    if (layout.empty()) return "nil";
    const auto [it, added] = index_.try_emplace(layout.data(), index_.size() + 1);
    if (added) Write(layout, it->second);
    return "L[" + std::to_string(it->second) + "]";
  }
  std::string text() const { return out_.str(); }
  const std::set<std::string_view>& customKinds() const { return kinds_; }
  const std::string& faults() const { return faults_; }

 private:
  void Write(Layout layout, std::size_t number) {
    out_ << "L[" << number << "] = {\n";
    for (const LayoutField& f : layout) {
      CheckField(f, faults_);
      out_ << "  " << FieldText(f, kinds_) << ",\n";
    }
    out_ << "}\n";
  }
  std::map<const LayoutField*, std::size_t> index_;
  std::set<std::string_view> kinds_;
  std::string faults_;
  std::ostringstream out_;
};

std::string_view SeverityName(Severity severity) {
  switch (severity) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warn";
    case Severity::Note: return "note";
    case Severity::None: break;
  }
  return "chat";
}

// The Lua data, and in `missing` every custom kind `runtime` has no
// reading for (a new kind needs its Lua function before the build passes).
std::string Generate(const std::string& runtime, std::string& missing, std::string& faults) {
  LayoutTable layouts;
  std::ostringstream ops;
  for (const OperationRow& row : Operations()) {
    const std::string arguments = layouts.Ref(row.arguments);
    const std::string result = layouts.Ref(row.result);
    ops << "  {request_id = " << RequestIdNumber(row.requestId) << ", wire_name = " << LuaString(row.wireName)
        << ", caption = " << LuaString(row.caption) << ", arguments = " << arguments << ", result = " << result
        << "},\n";
  }
  std::ostringstream buttons;
  for (const LogonButton& button : kLogonButtons) {
    const std::string layout = layouts.Ref(button.layout);
    buttons << "  {caption = " << LuaString(button.caption) << ", operation = " << LuaString(button.operation)
            << ", request_id = " << RequestIdNumber(button.requestId)
            << ", empty_key = " << (button.key == LogonKey::Empty ? "true" : "false") << ", layout = " << layout
            << "},\n";
  }
  const std::string record = layouts.Ref(kSourceRecordLayout);
  std::set<std::string_view> metaKinds;
  std::ostringstream meta;
  for (const LayoutField* field : meta::kAll) {
    CheckField(*field, faults);
    meta << "  [" << LuaString(field->abbrev) << "] = " << FieldText(*field, metaKinds) << ",\n";
  }
  std::ostringstream flaws;
  for (const Flaw& flaw : kFlaws) {
    flaws << "  [" << LuaString(flaw.expert) << "] = {summary = " << LuaString(flaw.summary) << ", severity = \""
          << SeverityName(flaw.severity) << "\"},\n";
  }
  faults += layouts.faults();

  std::ostringstream out;
  out << "-- The device's layouts and operations, written by vorlane_dissector_gen\n"
         "-- from the console's own table at build time: edit the C++ layouts, not this.\n"
         "local L = {}\n"
      << layouts.text() << "local GENERATED = {\n"
      << " operations = {\n" << ops.str() << " },\n"
      << " logon_buttons = {\n" << buttons.str() << " },\n"
      << " source_record = {layout = " << record << ", summary = " << LuaString(kSourceRecordSummary) << "},\n"
      << " meta = {\n" << meta.str() << " },\n"
      << " flaws = {\n" << flaws.str() << " },\n"
      << " unknown_caption = " << LuaString(kUnknownReplyCaption) << ",\n"
      << " max_message_size = " << kMaxGiopMessageSize << ",\n"
      << "}\n\n";
  for (const std::string_view kind : layouts.customKinds()) {
    if (runtime.find("CUSTOM." + std::string(kind) + " =") == std::string::npos) {
      missing += (missing.empty() ? "" : ", ") + std::string(kind);
    }
  }
  return out.str();
}

}  // namespace
}  // namespace vorlane

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vorlane_dissector_gen RUNTIME.lua OUT.lua\n";
    return 2;
  }
  std::ifstream runtime(argv[1], std::ios::binary);
  if (!runtime) {
    std::cerr << "vorlane_dissector_gen: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream runtimeText;
  runtimeText << runtime.rdbuf();
  std::string missing;
  std::string faults;
  const std::string data = vorlane::Generate(runtimeText.str(), missing, faults);
  if (!faults.empty()) {
    std::cerr << "vorlane_dissector_gen: fields the dissector cannot register as they stand:\n" << faults;
    return 1;
  }
  if (!missing.empty()) {
    std::cerr << "vorlane_dissector_gen: " << argv[1] << " has no reading for the custom field kind(s) " << missing
              << "\n";
    return 1;
  }
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data << runtimeText.str();
    if (!out.flush()) {
      std::cerr << "vorlane_dissector_gen: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::cerr << "vorlane_dissector_gen: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
