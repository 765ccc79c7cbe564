// What a step reports of the session once its reply has been applied: named
// values for a script (vorlanectl's JSON "values") and one line for a
// person. Qt-free; vorlanectl turns it into JSON.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vorlane {

// A JSON-like value: none, a boolean, a number, a text, a list or a record.
struct ReportValue {
  enum class Kind { None, Boolean, Number, Text, List, Record };
  Kind kind = Kind::None;
  bool boolean = false;
  std::int64_t number = 0;
  std::string text;                // ISO 8859-1
  std::vector<std::string> keys;   // Record: its members' names, in order
  std::vector<ReportValue> items;  // List: its items; Record: its members' values

  static ReportValue Boolean(bool value) { return Of(Kind::Boolean, [&](ReportValue& v) { v.boolean = value; }); }
  static ReportValue Number(std::int64_t value) { return Of(Kind::Number, [&](ReportValue& v) { v.number = value; }); }
  static ReportValue Text(std::string value) { return Of(Kind::Text, [&](ReportValue& v) { v.text = std::move(value); }); }
  static ReportValue List(std::vector<ReportValue> items) {
    return Of(Kind::List, [&](ReportValue& v) { v.items = std::move(items); });
  }
  static ReportValue Record(std::initializer_list<std::pair<std::string, ReportValue>> members);
  bool operator==(const ReportValue&) const = default;

 private:
  template <class Fill>
  static ReportValue Of(Kind kind, Fill fill) {
    ReportValue value;
    value.kind = kind;
    fill(value);
    return value;
  }
};

inline ReportValue ReportValue::Record(std::initializer_list<std::pair<std::string, ReportValue>> members) {
  ReportValue record;
  record.kind = Kind::Record;
  for (const auto& [key, value] : members) {
    record.keys.push_back(key);
    record.items.push_back(value);
  }
  return record;
}

struct StepReport {
  ReportValue values;  // a Record
  std::string text;    // empty: nothing beyond "ok"
};

}  // namespace vorlane
