// One table of display filters, each with the messages it selects in a
// capture of the whole workflow (vorlanectl against the real simulator),
// run through the three places that filter: the filter bar of the capture
// opened in its window (the real window, offscreen), `vorlanectl decode -Y`
// and tshark -Y with the generated dissector. The same table's filters that do not parse must be
// refused by all three, the console's with tshark's own words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture_window.h"
#include "filter/known_fields.h"
#include "sim_process.h"
#include "traffic_inspector.h"
#include "traffic_model.h"

namespace vorlane {
namespace {

using sim::test::ProgramRun;
using sim::test::RunProgram;
using sim::test::SimProcess;

// The workflow's fourteen steps, each a request (odd number) and its reply:
//  1/2 logon            3/4 port-mode         5/6 input-lookup   7/8 output-lookup
//  9/10 list           11/12 add             13/14 list         15/16 switch 2
// 17/18 query          19/20 query 3         21/22 delete       23/24 logon-zaza
// 25/26 logoff         27/28 port-mode (after the logoff: a user exception)
const std::vector<std::string> kSteps = {"logon", "port-mode", "input-lookup", "output-lookup", "list", "add", "list",
                                         "switch", "2", "query", "query", "3", "delete", "logon-zaza", "logoff",
                                         "port-mode"};
constexpr int kMessages = 28;
// RunProgram runs a path, not a name looked up in PATH.
const char* const kTshark = "/usr/bin/tshark";

struct Row {
  std::string filter;
  std::string rows;  // the message numbers it selects, blank-separated
};

const std::vector<Row>& Table() {
  static const std::vector<Row> rows = {
      // The GIOP header, under Wireshark's own names.
      {"giop.type == 0", "1 3 5 7 9 11 13 15 17 19 21 23 25 27"},
      {"giop.type == Reply && giop.replystatus != 0", "24 28"},
      {"giop.replystatus == \"User Exception\"", "28"},
      {"giop.replystatus == 2", "24"},
      {"giop.replystatus in {1..3}", "24 28"},
      {"giop.replystatus in {0..0} && giop.request_id <= 2", "2 26"},
      {"giop.request_op == \"AlternateSourcesGet\"", "9 13"},
      {"giop.request_op contains \"Alternate\"", "9 11 13 15 21"},
      {"giop.request_id == 16777217", "3 4 27 28"},
      {"giop.request_id == 0x04000001 || giop.request_id == 0x05000001", "9 10 11 12 13 14"},
      {"giop.len >= 100", "1 11 18 20"},
      {"giop.len >= 156", "18 20"},
      {"giop.len > 156", ""},
      {"giop.request_op == \"LogOn\" && giop.len < 100", "23"},
      {"!giop.replystatus && giop.type == 1", ""},
      // The console's own fields around the bodies.
      {"vorlane.request_id == 0x01000001", "3 4 27 28"},
      {"vorlane.operation == \"AlternateSourcesGet\"", "9 10 13 14"},
      {"vorlane.operation in {\"LogOn\", \"LogOff\"}", "1 2 23 24 25 26"},
      {"vorlane.caption contains \"Transport Index\" && !giop.replystatus", "5 7"},
      {"vorlane && !vorlane.operation", ""},
      // Body fields.
      {"vorlane.record.board == 2", "10 14"},
      {"vorlane.user.length >= 6", "1 23 25"},
      {"vorlane.lookup.direction == input", "5"},
      {"vorlane.selector.board == vorlane.record.board", "11"},
  };
  return rows;
}

// Filters every surface must refuse; the console's message is tshark's.
const std::vector<std::string>& Refused() {
  static const std::vector<std::string> filters = {
      "stauts == 1",
      "stauts",
      "giop.request_id == stauts",
      "giop.type == foo",
      "giop.replystatus == USER_EXCEPTION",
      "giop.request_id == 1 )",
      "giop.request_op == \"a\\q\"",
      "giop.request_id == 4294967296",
      "giop.request_id contains 1",
      "giop.request_id in {1 2}",
      "giop.request_op == \"abc",
  };
  return filters;
}

std::set<int> Numbers(const std::string& text) {
  std::set<int> numbers;
  std::istringstream in(text);
  for (int n = 0; in >> n;) numbers.insert(n);
  return numbers;
}

class FilterTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "filter_table_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) app_ = new QApplication(argc, argv);
    sim_ = new SimProcess();
    ASSERT_TRUE(sim_->port()) << sim_->log();
    dir_ = std::filesystem::temp_directory_path() / ("vorlane-filter-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    capture_ = (dir_ / "workflow.pcap").string();
    const std::string password = (dir_ / "password").string();
    std::ofstream(password) << "quern\n";
    std::vector<std::string> args = {VORLANECTL_BINARY, "--port", std::to_string(*sim_->port()), "--set",
                                     "Login.User=quern", "--password-file", password, "--keep-going", "--capture",
                                     capture_};
    args.insert(args.end(), kSteps.begin(), kSteps.end());
    const ProgramRun run = RunProgram(args);
    // 5: the device refused the last steps, as the workflow means it to.
    ASSERT_EQ(run.exitCode, 5) << run.out << run.err;
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
    delete sim_;
    sim_ = nullptr;
    std::filesystem::remove_all(dir_);
    // The application last: its end releases what the fonts hold.
    delete app_;
    app_ = nullptr;
  }

  static std::string Port() { return std::to_string(*sim_->port()); }

  static std::vector<std::string> Tshark() {
    return {kTshark, "-r", capture_, "-X", std::string("lua_script:") + VORLANE_DISSECTOR,
            "-d", "tcp.port==" + Port() + ",vorlane"};
  }

  // tshark's frames, as message numbers: the n-th frame with a message is message n.
  static std::set<int> ByTshark(const std::string& filter, std::string& error) {
    static std::map<int, int> messageOfFrame;
    if (messageOfFrame.empty()) {
      std::vector<std::string> args = Tshark();
      args.insert(args.end(), {"-Y", "giop", "-T", "fields", "-e", "frame.number"});
      const ProgramRun all = RunProgram(args);
      int n = 0;
      for (const int frame : Numbers(all.out)) messageOfFrame[frame] = ++n;
      EXPECT_EQ(n, kMessages) << "one message a frame";
    }
    std::vector<std::string> args = Tshark();
    args.insert(args.end(), {"-Y", filter, "-T", "fields", "-e", "frame.number"});
    const ProgramRun run = RunProgram(args);
    error = run.err.find("tshark:") == std::string::npos ? std::string() : run.err;
    std::set<int> messages;
    for (const int frame : Numbers(run.out)) messages.insert(messageOfFrame.count(frame) ? messageOfFrame[frame] : -frame);
    return messages;
  }

  static std::set<int> ByDecode(const std::string& filter, std::string& error) {
    const ProgramRun run = RunProgram({VORLANECTL_BINARY, "decode", "--port", Port(), "-Y", filter, capture_});
    error = run.exitCode == 0 ? std::string() : run.err;
    std::set<int> messages;
    std::istringstream in(run.out);
    std::string line;
    for (int lines = 0; lines < 1000 && std::getline(in, line);) messages.insert(std::atoi(line.c_str())), ++lines;
    messages.erase(0);
    return messages;
  }

  // The filter typed into the filter bar of the capture opened in its own
  // window, as `vorlane --open` and the inspector's Open show it.
  static std::set<int> ByInspector(const std::string& filter, std::string& state, std::string& said) {
    if (window_ == nullptr) {
      QString error;
      window_ = OpenCaptureWindow(QString::fromStdString(capture_), static_cast<std::uint16_t>(*sim_->port()), error);
      EXPECT_NE(window_, nullptr) << error.toStdString();
      if (window_ == nullptr) return {};
    }
    TrafficInspector& inspector = *window_;
    inspector.filterEdit().setText(QString::fromStdString(filter));
    inspector.ApplyFilter();
    state = inspector.filterEdit().property("filterState").toString().toStdString();
    said = inspector.filterCount().text().toStdString();
    // Log index to message number: the messages in the log's order.
    const TrafficLog& log = inspector.model().log();
    std::map<std::size_t, int> messageOf;
    int n = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
      const TrafficKind kind = log.at(i).kind;
      if (kind == TrafficKind::Sent || kind == TrafficKind::Received) messageOf[i] = ++n;
    }
    std::set<int> messages;
    for (int r = 0; r < inspector.shown().rowCount(); ++r) {
      const auto source = static_cast<std::size_t>(inspector.shown().mapToSource(inspector.shown().index(r, 0)).row());
      messages.insert(messageOf.count(source) ? messageOf[source] : -1);
    }
    return messages;
  }

  static inline CaptureWindow* window_ = nullptr;
  static inline QApplication* app_ = nullptr;
  static inline SimProcess* sim_ = nullptr;
  static inline std::filesystem::path dir_;
  static inline std::string capture_;
};

TEST_F(FilterTable, EveryPlaceSelectsTheSameMessages) {
  int checked = 0;
  for (const Row& row : Table()) {
    SCOPED_TRACE(row.filter);
    const std::set<int> expected = Numbers(row.rows);
    std::string error;
    EXPECT_EQ(ByDecode(row.filter, error), expected) << "vorlanectl decode -Y";
    EXPECT_EQ(error, "");
    EXPECT_EQ(ByTshark(row.filter, error), expected) << "tshark -Y";
    EXPECT_EQ(error, "");
    std::string state;
    std::string said;
    EXPECT_EQ(ByInspector(row.filter, state, said), expected) << "the inspector";
    EXPECT_EQ(state, "valid") << said;
    ++checked;
  }
  std::cout << checked << " rows checked in all three places";
  std::cout << "\n";
}

TEST_F(FilterTable, EveryPlaceRefusesWithTsharksWords) {
  for (const std::string& filter : Refused()) {
    SCOPED_TRACE(filter);
    std::string tshark;
    EXPECT_TRUE(ByTshark(filter, tshark).empty());
    // From tshark's line on (it may warn before it), without its name and
    // the blanks it ends with: the message, then the filter and a caret
    // under what the message is about.
    const std::size_t at = tshark.find("tshark: ");
    ASSERT_NE(at, std::string::npos) << "tshark took it";
    std::string said = tshark.substr(at + std::string("tshark: ").size());
    said.erase(said.find_last_not_of(" \n") + 1);
    const std::string message = said.substr(0, said.find('\n'));
    std::string decode;
    EXPECT_TRUE(ByDecode(filter, decode).empty());
    decode.erase(decode.find_last_not_of(" \n") + 1);
    EXPECT_EQ(decode, "vorlanectl: " + said);
    std::string state;
    std::string bar;
    EXPECT_TRUE(ByInspector(filter, state, bar).empty());
    EXPECT_EQ(state, "invalid");
    EXPECT_EQ(bar, message);
  }
}

// Every name the console's filter knows is one tshark knows with the
// dissector (or Wireshark's GIOP), of the same kind of type.
TEST_F(FilterTable, EveryKnownNameIsTsharks) {
  std::vector<std::string> args = {kTshark, "-G", "fields", "-X", std::string("lua_script:") + VORLANE_DISSECTOR};
  // Protocols (P) and fields (F), expert infos among them, a line each.
  const ProgramRun fields = RunProgram(args);
  std::map<std::string, std::string> types;  // name -> FT_...
  std::istringstream in(fields.out);
  std::string line;
  for (int lines = 0; lines < 1000000 && std::getline(in, line); ++lines) {
    std::vector<std::string> columns;
    std::istringstream split(line);
    for (std::string column; std::getline(split, column, '\t');) columns.push_back(column);
    if (columns.size() >= 4 && columns[0] == "F") types[columns[2]] = columns[3];
    if (columns.size() >= 3 && columns[0] == "P") types[columns[2]] = "FT_PROTOCOL";
  }
  for (const std::string& name : KnownFilterFields().Names()) {
    SCOPED_TRACE(name);
    const auto it = types.find(name);
    ASSERT_NE(it, types.end()) << "tshark does not know it";
    const std::string& type = it->second;
    switch (KnownFilterFields().Find(name)->type) {
      case FilterType::Label: EXPECT_TRUE(type == "FT_NONE" || type == "FT_PROTOCOL") << type; break;
      case FilterType::Unsigned: EXPECT_EQ(type.rfind("FT_UINT", 0), 0U) << type; break;
      case FilterType::Signed: EXPECT_EQ(type.rfind("FT_INT", 0), 0U) << type; break;
      case FilterType::String: EXPECT_TRUE(type == "FT_STRING" || type == "FT_STRINGZ") << type; break;
      case FilterType::Bytes: EXPECT_EQ(type, "FT_BYTES"); break;
    }
  }
}

}  // namespace
}  // namespace vorlane
