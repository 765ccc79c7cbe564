/*
 * Turns set-up text into a DeviceSetup line by line. Tokens splits each line, a LineParser pairs
 * those tokens with the line number for error text, and the keyword table picks a parse step that
 * checks the line against a ParseState of everything accepted above it and then records it. Each
 * step runs its checks before it changes anything, so a SetupError leaves only what earlier lines
 * added. ParseDeviceSetup reads a whole text in one pass, while SetupChecker keeps one ParseState
 * across Add calls and rolls a failed chunk back. ParseIpv4 and Ipv4Text convert between dotted
 * text and a 32-bit address with the first part in the high byte.
 */
#include "device_setup.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace vorlane::sim {
namespace {

// Everything from the first '#' on is dropped, and the rest is split at runs of space, tab or
// carriage return, so "board 1 mode 0 ports 4  # spare" gives the six tokens board, 1, mode, 0,
// ports and 4. A blank or comment-only line gives no tokens.
std::vector<std::string_view> Tokens(std::string_view line) {
  if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    auto end = line.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) end = line.size();
    tokens.push_back(line.substr(start, end - start));
    at = end;
  }
  return tokens;
}

// Holds the tokens of one non-empty line together with its line number, so every refusal from a
// parse step names the line it came from.
class LineParser {
 public:
  LineParser(std::size_t number, std::vector<std::string_view> tokens)
      : number_(number), tokens_(std::move(tokens)) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw SetupError("setup line " + std::to_string(number_) + ": " + what);
  }

  // Only valid on a non-empty token list; ParseLines skips lines without tokens before it builds a
  // LineParser.
  std::string_view Keyword() const { return tokens_.front(); }
  std::size_t Count() const { return tokens_.size(); }
  std::string_view At(std::size_t i) const { return tokens_.at(i); }

  // Reads the text as an unsigned 64-bit value and then range-checks it before narrowing, so
  // out-of-range text cannot wrap. For example, Number<std::uint16_t>("70000") fails because 70000
  // > 65535. A sign, a blank text or trailing characters such as "12x" also fail, because
  // from_chars must consume the whole text.
  template <typename T>
  T Number(std::string_view text, std::string_view name, std::uint64_t min = 0,
           std::uint64_t max = std::numeric_limits<T>::max()) const {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || value < min || value > max) {
      Fail(std::string(name) + " must be a whole number from " + std::to_string(min) + " to " +
           std::to_string(max) + ", not \"" + std::string(text) + "\"");
    }
    return static_cast<T>(value);
  }

  // The `name value` pairs from token `first` on; every name in `names`
  // exactly once, nothing else.
  std::map<std::string_view, std::string_view> Pairs(std::size_t first,
                                                     std::initializer_list<std::string_view> names) const {
    std::map<std::string_view, std::string_view> pairs;
    // The tokens from `first` on must pair up. "mode 0 ports" leaves an odd count and fails before
    // any name is looked at.
    if ((Count() - first) % 2 != 0) Fail("every name needs a value");
    for (std::size_t i = first; i < Count(); i += 2) {
      if (std::find(names.begin(), names.end(), At(i)) == names.end()) {
        Fail("unknown name \"" + std::string(At(i)) + "\" after " + std::string(Keyword()));
      }
      // emplace keeps the first value and reports the clash, so a name given twice is refused
      // rather than overwritten.
      if (!pairs.emplace(At(i), At(i + 1)).second) Fail("\"" + std::string(At(i)) + "\" given twice");
    }
    for (auto name : names) {
      if (!pairs.contains(name)) Fail(std::string(Keyword()) + " needs \"" + std::string(name) + "\"");
    }
    return pairs;
  }

 private:
  std::size_t number_;
  std::vector<std::string_view> tokens_;
};

// The first source of a service is its main source, so there must be one.
void RequireMainSource(const DeviceSetup& setup, std::size_t serviceLine) {
  // The check applies only to the last service, because every new service line and the end of the
  // text run it before anything can follow. The error is reported against that service's line, not
  // the current one.
  if (!setup.services.empty() && setup.services.back().sources.empty()) {
    LineParser(serviceLine, {"service"}).Fail("the service has no source line (its first is the main source)");
  }
}

}  // namespace

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    const auto digits = std::min(text.find_first_not_of("0123456789"), text.size());
    if (digits == 0 || digits > 3) return std::nullopt;
    unsigned value = 0;
    // The result needs no check, because the digit count was just measured as 1 to 3, so the value
    // is at most 999 and is range-checked next.
    std::from_chars(text.data(), text.data() + digits, value);
    if (value > 255) return std::nullopt;
    address = (address << 8) | value;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

std::string Ipv4Text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

namespace {

// Everything the lines so far have defined, for the checks of later lines.
struct ParseState {
  // The set-up being built. The maps and sets below hold the same definitions keyed for fast
  // duplicate and lookup checks, and SetupChecker::Add must undo both sides together.
  DeviceSetup setup;
  std::map<std::uint16_t, BoardSetup> boards;
  std::map<std::uint32_t, StreamSetup> streams;  // by transport index
  // Keyed by direction, board, port, address and UDP port, so two stream lines differing only in
  // transport index count as the same stream.
  std::set<std::tuple<Direction, std::uint16_t, std::uint16_t, std::uint32_t, std::uint16_t>> addresses;
  std::set<std::pair<std::uint32_t, std::uint32_t>> services;
  // Source ids are unique across the whole set-up, not just within one service.
  std::set<std::uint32_t> sourceIds;
  // The line number of the latest service line, used by RequireMainSource to name it in the error.
  std::size_t lastServiceLine = 0;
  bool loginSeen = false;
  std::size_t number = 0;  // of the line being read
};

// Words are split at blanks, so "" stands for an empty name.
std::string Word(std::string_view token) { return token == "\"\"" ? std::string() : std::string(token); }

void AddLogin(const LineParser& line, ParseState& state, LoginSetup login) {
  // The first login line replaces the built-in user; later ones add users.
  if (state.loginSeen) {
    for (const auto& known : state.setup.logins) {
      if (known.user == login.user) line.Fail("user \"" + login.user + "\" is defined twice");
    }
  } else {
    // The built-in default login is dropped only at the first login line, so a file without login
    // lines keeps it.
    state.setup.logins.clear();
  }
  state.loginSeen = true;
  state.setup.logins.push_back(std::move(login));
}

void ParseLogin(const LineParser& line, ParseState& state) {
  if (line.Count() != 3) line.Fail("login needs exactly a user name and a password");
  AddLogin(line, state, LoginSetup{Word(line.At(1)), Word(line.At(2)), false});
}

void ParseLoginAny(const LineParser& line, ParseState& state) {
  if (line.Count() != 2) line.Fail("login-any needs exactly a user name");
  // The password stays empty because anyPassword makes it irrelevant.
  AddLogin(line, state, LoginSetup{Word(line.At(1)), {}, true});
}

void ParseCurrent(const LineParser& line, ParseState& state) {
  // current always acts on the last service above it. Because its id must match one of that
  // service's sources, it has to come after those source lines.
  if (state.setup.services.empty()) line.Fail("current belongs to a service: put it after the service's sources");
  const auto pairs = line.Pairs(1, {"id"});
  auto& service = state.setup.services.back();
  // Ids start at 1, so "current id 0" is refused here before the source lookup.
  const auto id = line.Number<std::uint32_t>(pairs.at("id"), "id", 1);
  if (std::none_of(service.sources.begin(), service.sources.end(),
                   [&](const SourceSetup& source) { return source.sourceId == id; })) {
    line.Fail("source id " + std::to_string(id) + " is not a source of the service above");
  }
  service.current = id;
}

void ParseNext(const LineParser& line, ParseState& state) {
  if (line.Count() != 2) line.Fail(std::string(line.Keyword()) + " needs exactly one number");
  // One function serves both next-source-id and next-ts; the keyword picks which counter gets the
  // value, and 0 is refused for both.
  const auto value = line.Number<std::uint32_t>(line.At(1), line.Keyword(), 1);
  (line.Keyword() == "next-source-id" ? state.setup.nextSourceId : state.setup.nextTransportIndex) = value;
}

void ParseLogon(const LineParser& line, ParseState& state) {
  if (line.Count() != 2 || (line.At(1) != "required" && line.At(1) != "optional")) {
    line.Fail("logon needs \"required\" or \"optional\"");
  }
  state.setup.logonRequired = line.At(1) == "required";
}

void ParseBoard(const LineParser& line, ParseState& state) {
  if (line.Count() < 2) line.Fail("board needs its number");
  BoardSetup board;
  board.number = line.Number<std::uint16_t>(line.At(1), "the board number");
  const auto pairs = line.Pairs(2, {"mode", "ports"});
  board.portMode = line.Number<std::uint32_t>(pairs.at("mode"), "mode");
  // A board needs at least one port, since stream port numbers are checked against 1 to this
  // count.
  board.ports = line.Number<std::uint16_t>(pairs.at("ports"), "ports", 1);
  // The map insertion is both the duplicate check and the record, so a refused board leaves the
  // vector unchanged.
  if (!state.boards.emplace(board.number, board).second) {
    line.Fail("board " + std::to_string(board.number) + " is defined twice");
  }
  state.setup.boards.push_back(board);
}

void ParseStream(const LineParser& line, ParseState& state) {
  if (line.Count() < 2 || (line.At(1) != "in" && line.At(1) != "out")) {
    line.Fail("stream needs \"in\" or \"out\" first");
  }
  StreamSetup stream;
  stream.direction = line.At(1) == "in" ? Direction::Input : Direction::Output;
  const auto pairs = line.Pairs(2, {"board", "port", "ip", "udp", "ts"});
  stream.board = line.Number<std::uint16_t>(pairs.at("board"), "board");
  const auto board = state.boards.find(stream.board);
  if (board == state.boards.end()) line.Fail("board " + std::to_string(stream.board) + " is not defined above");
  // Port numbers are one-based as printed on the board. On a board with 4 ports, 1 to 4 pass and 0
  // or 5 fail.
  stream.port = line.Number<std::uint16_t>(pairs.at("port"), "port", 1, board->second.ports);
  // In port mode 1, port 1 may carry only input streams.
  if (stream.direction == Direction::Output && board->second.portMode == 1 && stream.port == 1) {
    line.Fail("port 1 of a board in port mode 1 carries no outputs");
  }
  const auto ip = ParseIpv4(pairs.at("ip"));
  if (!ip) line.Fail("ip must be a dotted IPv4 address, not \"" + std::string(pairs.at("ip")) + "\"");
  stream.ipv4 = *ip;
  stream.udpPort = line.Number<std::uint16_t>(pairs.at("udp"), "udp");
  stream.transportIndex = line.Number<std::uint32_t>(pairs.at("ts"), "ts");
  // Every check before any change, so that a refused line leaves nothing behind.
  if (state.streams.contains(stream.transportIndex)) {
    line.Fail("transport index " + std::to_string(stream.transportIndex) + " is used twice");
  }
  // If this insertion succeeds, the steps after it cannot fail, so the line is either fully
  // recorded or leaves nothing behind.
  if (!state.addresses.emplace(stream.direction, stream.board, stream.port, stream.ipv4, stream.udpPort).second) {
    line.Fail("the same stream is defined twice");
  }
  state.streams.emplace(stream.transportIndex, stream);
  state.setup.streams.push_back(stream);
}

void ParseService(const LineParser& line, ParseState& state) {
  // The previous service must have its main source before a new one starts, because later source
  // lines attach only to the newest service.
  RequireMainSource(state.setup, state.lastServiceLine);
  const auto pairs = line.Pairs(1, {"ts", "program"});
  ServiceSetup service;
  service.transportIndex = line.Number<std::uint32_t>(pairs.at("ts"), "ts");
  service.program = line.Number<std::uint32_t>(pairs.at("program"), "program");
  const auto stream = state.streams.find(service.transportIndex);
  // A service must sit on an output stream defined on an earlier line; an input stream's index is
  // refused the same way as an unknown one.
  if (stream == state.streams.end() || stream->second.direction != Direction::Output) {
    line.Fail("no output stream with transport index " + std::to_string(service.transportIndex) +
              " is defined above");
  }
  // One service per (transport index, program) pair.
  if (!state.services.emplace(service.transportIndex, service.program).second) {
    line.Fail("this service is defined twice");
  }
  state.setup.services.push_back(service);
  state.lastServiceLine = state.number;
}

void ParseSource(const LineParser& line, ParseState& state) {
  if (state.setup.services.empty()) line.Fail("a source belongs to a service: put a service line above it");
  const auto pairs = line.Pairs(1, {"ts", "sid", "id"});
  SourceSetup source;
  source.transportIndex = line.Number<std::uint32_t>(pairs.at("ts"), "ts");
  source.sid = line.Number<std::uint32_t>(pairs.at("sid"), "sid");
  source.sourceId = line.Number<std::uint32_t>(pairs.at("id"), "id", 1);
  const auto stream = state.streams.find(source.transportIndex);
  // Sources must come from input streams. Repeating the same ts and sid under different ids is not
  // refused.
  if (stream == state.streams.end() || stream->second.direction != Direction::Input) {
    line.Fail("no input stream with transport index " + std::to_string(source.transportIndex) +
              " is defined above");
  }
  if (!state.sourceIds.insert(source.sourceId).second) {
    line.Fail("source id " + std::to_string(source.sourceId) + " is used twice");
  }
  // The first source appended to a service becomes its main source.
  state.setup.services.back().sources.push_back(source);
}

struct KeywordRow {
  std::string_view keyword;
  void (*parse)(const LineParser& line, ParseState& state);
};

// Searched in order by exact keyword. The array size must match the row count, since a shorter
// list would leave default rows with empty keywords and null parse pointers.
constexpr std::array<KeywordRow, 10> kKeywords = {{
    {.keyword = "login", .parse = ParseLogin},
    {.keyword = "login-any", .parse = ParseLoginAny},
    {.keyword = "current", .parse = ParseCurrent},
    {.keyword = "next-source-id", .parse = ParseNext},
    {.keyword = "next-ts", .parse = ParseNext},
    {.keyword = "logon", .parse = ParseLogon},
    {.keyword = "board", .parse = ParseBoard},
    {.keyword = "stream", .parse = ParseStream},
    {.keyword = "service", .parse = ParseService},
    {.keyword = "source", .parse = ParseSource},
}};

}  // namespace

namespace {

// Parses lines after those already in `state`.
void ParseLines(std::string_view text, ParseState& state) {
  while (!text.empty()) {
    // The counter advances for blank and comment lines too, so error numbers match the file's own
    // line numbers, counted across all earlier Add calls.
    ++state.number;
    const auto newline = text.find('\n');
    const auto raw = text.substr(0, newline);
    // A final line without a newline is still read. A trailing newline ends the loop without
    // counting an extra line.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    auto tokens = Tokens(raw);
    if (tokens.empty()) continue;
    const LineParser line(state.number, std::move(tokens));
    const auto row = std::find_if(kKeywords.begin(), kKeywords.end(),
                                  [&](const KeywordRow& r) { return r.keyword == line.Keyword(); });
    if (row == kKeywords.end()) line.Fail("unknown line \"" + std::string(line.Keyword()) + "\"");
    row->parse(line, state);
  }
}

}  // namespace

DeviceSetup ParseDeviceSetup(std::string_view text) {
  ParseState state;
  ParseLines(text, state);
  // The last service is checked here because no later service line will check it.
  RequireMainSource(state.setup, state.lastServiceLine);
  return state.setup;
}

// Defined only here so the header can keep ParseState hidden behind the pointer.
struct SetupChecker::State : ParseState {};

SetupChecker::SetupChecker() : state_(std::make_unique<State>()) {}
SetupChecker::~SetupChecker() = default;

void SetupChecker::Add(std::string_view lines) {
  State& state = *state_;
  // What the lines may change; every parse step checks before it changes
  // anything, so a refused line leaves only what earlier lines of `lines`
  // added, and the vectors say what that is.
  const DeviceSetup before{state.setup.logins, state.setup.logonRequired, state.setup.nextSourceId,
                           state.setup.nextTransportIndex, {}, {}, {}};
  const std::size_t boards = state.setup.boards.size();
  const std::size_t streams = state.setup.streams.size();
  const std::size_t services = state.setup.services.size();
  // The previously last service can gain source lines and a current line from this chunk, so its
  // source count and current value are saved separately.
  const std::size_t lastSources = services > 0 ? state.setup.services.back().sources.size() : 0;
  const std::optional<std::uint32_t> lastCurrent = services > 0 ? state.setup.services.back().current : std::nullopt;
  const std::size_t lastServiceLine = state.lastServiceLine;
  const std::size_t number = state.number;
  const bool loginSeen = state.loginSeen;
  try {
    ParseLines(lines, state);
    // A chunk that ends on a service line with no source yet is refused as a whole, even if the
    // next chunk would supply one.
    RequireMainSource(state.setup, state.lastServiceLine);
  } catch (const SetupError&) {
    // Only boards appended after the saved count came from this chunk, so only their numbers leave
    // the map.
    for (std::size_t i = boards; i < state.setup.boards.size(); ++i) state.boards.erase(state.setup.boards[i].number);
    state.setup.boards.resize(boards);
    for (std::size_t i = streams; i < state.setup.streams.size(); ++i) {
      const StreamSetup& s = state.setup.streams[i];
      state.streams.erase(s.transportIndex);
      state.addresses.erase({s.direction, s.board, s.port, s.ipv4, s.udpPort});
    }
    state.setup.streams.resize(streams);
    // The loop starts at the previously last service, because it may have gained sources. For
    // example, with services 2 and lastSources 1, a chunk that adds a source to service 2 and a
    // new service 3 removes only service 2's sources from index 1, plus every source id and the
    // key of service 3.
    for (std::size_t i = services > 0 ? services - 1 : 0; i < state.setup.services.size(); ++i) {
      const ServiceSetup& service = state.setup.services[i];
      const std::size_t kept = i + 1 == services ? lastSources : 0;
      for (std::size_t j = kept; j < service.sources.size(); ++j) state.sourceIds.erase(service.sources[j].sourceId);
      if (i >= services) state.services.erase({service.transportIndex, service.program});
    }
    state.setup.services.resize(services);
    if (services > 0) {
      state.setup.services.back().sources.resize(lastSources);
      // Only the last service's current can have changed, because ParseCurrent always writes to
      // the last service.
      state.setup.services.back().current = lastCurrent;
    }
    state.setup.logins = before.logins;
    state.setup.logonRequired = before.logonRequired;
    state.setup.nextSourceId = before.nextSourceId;
    state.setup.nextTransportIndex = before.nextTransportIndex;
    state.lastServiceLine = lastServiceLine;
    // Restoring the line counter makes the next Add number its lines after the last accepted line,
    // not after the refused one.
    state.number = number;
    state.loginSeen = loginSeen;
    // Rethrows the original SetupError so the caller still sees the refused line and its reason.
    throw;
  }
}

}  // namespace vorlane::sim
