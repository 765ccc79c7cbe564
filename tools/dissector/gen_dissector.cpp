// Writes vorlane.lua, the Wireshark dissector for the device's bodies: the
// operation table and every layout it names, as Lua data, followed by the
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

 private:
  void Write(Layout layout, std::size_t number) {
    out_ << "L[" << number << "] = {\n";
    for (const LayoutField& f : layout) {
      out_ << "  {name = " << LuaString(f.name) << ", type = \"" << TypeName(f.type) << "\"";
      if (f.secret) out_ << ", secret = true";
      if (f.size) out_ << ", size = " << f.size;
      if (f.members) out_ << ", members = " << f.members;
      if (!f.summary.empty()) out_ << ", summary = " << LuaString(f.summary);
      if (!f.valueNames.empty()) {
        out_ << ", value_names = {";
        for (const ValueName& v : f.valueNames) out_ << "[" << v.value << "] = " << LuaString(v.name) << ", ";
        out_ << "}";
      }
      if (!f.otherValues.empty()) out_ << ", other_values = " << LuaString(f.otherValues);
      if (f.expected) out_ << ", expected = " << *f.expected;
      if (f.custom) {
        out_ << ", custom = " << LuaString(f.custom->kind);
        kinds_.insert(f.custom->kind);
      }
      out_ << "},\n";
    }
    out_ << "}\n";
  }
  std::map<const LayoutField*, std::size_t> index_;
  std::set<std::string_view> kinds_;
  std::ostringstream out_;
};

// The Lua data, and in `missing` every custom kind `runtime` has no
// reading for (a new kind needs its Lua function before the build passes).
std::string Generate(const std::string& runtime, std::string& missing) {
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

  std::ostringstream out;
  out << "-- The device's layouts and operations, written by vorlane_dissector_gen\n"
         "-- from the console's own table at build time: edit the C++ layouts, not this.\n"
         "local L = {}\n"
      << layouts.text() << "local GENERATED = {\n"
      << " operations = {\n" << ops.str() << " },\n"
      << " logon_buttons = {\n" << buttons.str() << " },\n"
      << " source_record = {layout = " << record << ", summary = " << LuaString(kSourceRecordSummary) << "},\n"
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
  const std::string data = vorlane::Generate(runtimeText.str(), missing);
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
