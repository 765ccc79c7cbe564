/*
 * Turns a recorded capture into set-up text. DeriveSetup feeds each exchange, in capture order, to
 * a Deriver. Take decodes the request and reply bodies of the operations it knows and folds them
 * into per-board, per-stream and per-service state, where the first reply to tell a fact wins.
 * Write then renders that state through SetupText, which runs every item past a SetupChecker and
 * comments out any item the simulator would refuse. It fills gaps from the default set-up only
 * where they fit with what was already accepted, so the order of exchanges and of sections decides
 * what lands in the file.
 */
#include "derive_setup.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "cdr_reader.h"
#include "device_setup.h"

namespace vorlane::sim {
namespace {

// Appended after each default item so a reader can tell it from what the capture showed; it has
// the same leading blanks and '#' as the other trailing notes.
constexpr const char* kFromDefault = "  # not in the capture: from the default set-up";
// The least port count written for a board, since no reply states how many ports a board has; a
// board whose highest seen port is 2 still gets 4.
constexpr std::uint16_t kAssumedPorts = 4;

// The four fields of a locator in wire order: two shorts, then two longs. In the output-service
// reply's input locator the fourth field is the source's SID, which is read here as program.
struct Locator {
  std::uint16_t board = 0;
  std::uint16_t portIndex = 0;
  std::uint32_t transportIndex = 0;
  std::uint32_t program = 0;
};

// One source as AlternateSourcesGet returns it: two shorts and three longs, 16 bytes on the wire.
struct Record {
  std::uint16_t board = 0;
  std::uint16_t portIndex = 0;  // counted from the board's first port
  std::uint32_t transportIndex = 0;
  std::uint32_t sid = 0;
  std::uint32_t sourceId = 0;
};

Locator ReadLocator(CdrReader& in) {
  Locator l;
  l.board = in.UShort();
  l.portIndex = in.UShort();
  l.transportIndex = in.ULong();
  l.program = in.ULong();
  return l;
}

// What the capture said about a board; mode stays empty until a reply gives it, and modeFrom names
// that reply for the file's note.
struct Board {
  std::optional<std::uint32_t> mode;
  std::string modeFrom;
};

struct Stream {
  Direction direction = Direction::Input;
  std::uint16_t board = 0;
  // An output's port index as a request sends it (depends on the board's
  // mode) or as the device reports it (from the first port).
  std::uint16_t portIndex = 0;
  // True when portIndex follows request numbering, so Write adds one more to it on a mode-1 board;
  // IPS_FindTSs outputs and service locators set it, while reported ports and inputs do not.
  bool requestNumbering = false;
  std::optional<std::uint32_t> ipv4;
  std::uint16_t udpPort = 0;
  // Names the reply or replies that told of the stream, joined with commas, for the trailing note.
  std::string from;
};

struct Service {
  std::vector<Record> sources;  // as first listed
  bool listed = false;
  bool onAirChanged = false;    // a switch or delete came before any query
  // Holds the source on air at the first query, and only if no switch or delete came before it, so
  // the file keeps the starting state rather than one the capture brought about.
  std::optional<std::uint32_t> current;
  std::string currentFrom;
};

struct Login {
  std::string user;
  std::optional<std::string> password;  // nullopt: the capture masks it
};

// "udp://a.b.c.d:port" as the output service query reports a stream.
std::optional<std::pair<std::uint32_t, std::uint16_t>> StreamAddress(const std::string& text) {
  constexpr std::string_view kScheme = "udp://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon < kScheme.size()) return std::nullopt;
  const auto ip = ParseIpv4(std::string_view(text).substr(kScheme.size(), colon - kScheme.size()));
  const std::string port = text.substr(colon + 1);
  // The five-digit cap keeps stoul from throwing on a long run of digits, and digits-only rules
  // out the signs and blanks that stoul would accept.
  if (!ip || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long value = std::stoul(port);
  if (value > 0xFFFF) return std::nullopt;
  return std::pair{*ip, static_cast<std::uint16_t>(value)};
}

class Deriver {
 public:
  void Take(const RecordedExchange& exchange) {
    const RequestHeader& request = exchange.header;
    // Only exchanges that got a reply with a body are used; the reply's first answer holds the
    // body read below.
    if (!exchange.reply || exchange.answer.empty()) return;
    const bool ok = exchange.reply->status == 0;
    // The first time a connection is seen it gets an entry set to false, so every connection
    // starts logged off.
    auto& loggedOn = loggedOn_[exchange.connection];
    try {
      CdrReader in(exchange.request, request.littleEndian, request.bodyOffset);
      CdrReader out(exchange.answer.front().bytes, exchange.reply->littleEndian, exchange.reply->bodyOffset);
      const std::string& op = request.operation;
      if (op == "LogOn") {
        // The request's first long is skipped; only the user and password matter here.
        in.ULong();
        const std::string user = in.String();
        const std::string password = in.String();
        // A refusal (a user exception) ends an earlier logon; a system
        // exception (no such object, say) changes nothing.
        if (ok || exchange.reply->status == 1) loggedOn = ok;
        if (ok) AddLogin(user, password);
        return;
      }
      if (op == "LogOff") {
        loggedOn = false;
        return;
      }
      // A failed reply tells no fact. LogOn and LogOff return above, so they never mark logons
      // optional.
      if (!ok) return;
      // One success on a connection that has not logged on is enough to write "logon optional";
      // the flag is never set back.
      if (!loggedOn) logonOptional_ = true;
      if (op == "GetGbePortMode") {
        const std::uint16_t board = in.UShort();
        SetMode(board, out.ULong(), "GetGbePortMode");
      } else if (op == "IPS_FindTSs") {
        // Skips the request's first short. Only a lookup of exactly one stream is read, because
        // the reply is read as one transport index.
        in.UShort();
        if (in.ULong() != 1) return;
        Stream stream;
        const std::uint8_t direction = in.Octet();
        // A direction above 1 is not a Direction value, so the exchange is dropped.
        if (direction > 1) return;
        stream.direction = static_cast<Direction>(direction);
        in.Octet();
        stream.board = in.UShort();
        stream.portIndex = in.UShort();
        stream.ipv4 = ParseIpv4(in.String());
        stream.udpPort = in.UShort();
        // An output's port index in this request is in request numbering; an input's is taken as
        // is.
        stream.requestNumbering = stream.direction == Direction::Output;
        stream.from = "IPS_FindTSs";
        AddStream(out.ULong(), stream);
      } else if (op == "AlternateSourcesGet") {
        const Locator output = ReadLocator(in);
        std::vector<Record> records;
        const std::uint32_t count = out.ULong();
        // 16 is one record's size in bytes; when this check fails, the exchange ends before any
        // record is read.
        if (!out.Holds(16, count)) return;
        for (std::uint32_t i = 0; i < count; ++i) {
          Record r;
          r.board = out.UShort();
          r.portIndex = out.UShort();
          r.transportIndex = out.ULong();
          r.sid = out.ULong();
          r.sourceId = out.ULong();
          records.push_back(r);
        }
        Listed(output, records);
      } else if (op == "SwitchToAlternateSource" || op == "AlternateSourcesDelete") {
        const Locator output = ReadLocator(in);
        // Marks the service so that a later query's on-air source, which reflects this change, is
        // not written as the starting one.
        ServiceOf(output).onAirChanged = true;
      } else if (op.starts_with("IPS_OutServiceGetL")) {
        const Locator asked = ReadLocator(in);
        out.ULong();  // version
        const Locator reported = ReadLocator(out);
        out.ULong();  // source count
        const std::uint32_t mode = out.ULong();
        // Skips the 48 reserved octets between the port mode and the two stream texts.
        for (int i = 0; i < 48; ++i) out.Octet();
        const auto outputAddress = StreamAddress(out.String());
        const auto inputAddress = StreamAddress(out.String());
        const std::uint32_t sourceId = out.ULong();
        const Locator input = ReadLocator(out);
        Queried(asked, reported, mode, outputAddress, inputAddress, sourceId, input);
      }
    } catch (const CORBA::SystemException&) {
      // A body that does not read as this operation's tells nothing.
    }
  }

  std::string Write(const std::string& source) const;

 private:
  void AddLogin(const std::string& user, const std::string& password) {
    // A non-empty password made only of '*', such as "****", counts as masked; an empty password
    // is kept as a real empty one.
    const bool masked = !password.empty() && password.find_first_not_of('*') == std::string::npos;
    for (const Login& login : logins_) {
      // The first successful logon of a user wins; a later one with another password is ignored.
      if (login.user == user) return;
    }
    logins_.push_back(Login{user, masked ? std::nullopt : std::optional(password)});
  }

  void SetMode(std::uint16_t board, std::uint32_t mode, const std::string& from) {
    Board& b = boards_[board];
    // The first mode told wins, whether it came from GetGbePortMode or from an output-service
    // reply.
    if (!b.mode) {
      b.mode = mode;
      b.modeFrom = from;
    }
  }

  // The first reply to name a stream places it; a later one may add the
  // address the first lacked.
  void AddStream(std::uint32_t transportIndex, const Stream& stream) {
    // Creates the board's entry even without a mode, so Write lists every board that carries a
    // stream.
    boards_[stream.board];
    const auto [known, added] = streams_.emplace(transportIndex, stream);
    // Only a missing address is filled in; direction, port index and numbering stay as first
    // recorded.
    if (!added && !known->second.ipv4 && stream.ipv4) {
      known->second.ipv4 = stream.ipv4;
      known->second.udpPort = stream.udpPort;
      known->second.from += ", " + stream.from;
    }
  }

  // Records the locator's output stream in request numbering, because locators are what requests
  // send. It then returns the service for that transport index and program, creating it if needed.
  Service& ServiceOf(const Locator& output) {
    Stream stream;
    stream.direction = Direction::Output;
    stream.board = output.board;
    stream.portIndex = output.portIndex;
    stream.requestNumbering = true;
    stream.from = "the output of a service";
    AddStream(output.transportIndex, stream);
    return services_[{output.transportIndex, output.program}];
  }

  void Listed(const Locator& output, const std::vector<Record>& records) {
    Service& service = ServiceOf(output);
    for (const Record& r : records) {
      Stream input;
      input.board = r.board;
      input.portIndex = r.portIndex;
      input.from = "AlternateSourcesGet";
      AddStream(r.transportIndex, input);
      // listed is still false during the first list, so only later lists can reveal sources added
      // during the capture.
      if (service.listed && std::none_of(service.sources.begin(), service.sources.end(),
                                         [&](const Record& s) { return s.sourceId == r.sourceId; })) {
        // Added after the first list: the device's first fresh id.
        if (!firstFreshId_ || r.sourceId < *firstFreshId_) firstFreshId_ = r.sourceId;
      }
    }
    // The first list is kept as the starting sources; later lists only feed firstFreshId_.
    if (!service.listed) {
      service.listed = true;
      service.sources = records;
    }
  }

  void Queried(const Locator& asked, const Locator& reported, std::uint32_t mode,
               const std::optional<std::pair<std::uint32_t, std::uint16_t>>& outputAddress,
               const std::optional<std::pair<std::uint32_t, std::uint16_t>>& inputAddress, std::uint32_t sourceId,
               const Locator& input) {
    // The reported locator counts ports from the first port, so this output stream gets
    // requestNumbering false, unlike the asked locator that ServiceOf records below. Both may name
    // the same transport index, and whichever was recorded first keeps its numbering.
    SetMode(reported.board, mode, "IPS_OutServiceGetL");
    Stream output;
    output.direction = Direction::Output;
    output.board = reported.board;
    output.portIndex = reported.portIndex;
    if (outputAddress) std::tie(output.ipv4, output.udpPort) = *outputAddress;
    output.from = "IPS_OutServiceGetL";
    AddStream(reported.transportIndex, output);
    Stream in;
    in.board = input.board;
    in.portIndex = input.portIndex;
    if (inputAddress) std::tie(in.ipv4, in.udpPort) = *inputAddress;
    in.from = "IPS_OutServiceGetL";
    AddStream(input.transportIndex, in);
    Service& service = ServiceOf(asked);
    if (!service.onAirChanged && !service.current) {
      service.current = sourceId;
      service.currentFrom = "IPS_OutServiceGetL";
    }
  }

  // Keyed by the exchange's connection number.
  std::map<std::size_t, bool> loggedOn_;  // by connection
  bool logonOptional_ = false;
  std::vector<Login> logins_;
  std::map<std::uint16_t, Board> boards_;
  std::map<std::uint32_t, Stream> streams_;  // by transport index
  // Keyed by the output's transport index and program, the same pair the device model uses.
  std::map<std::pair<std::uint32_t, std::uint32_t>, Service> services_;
  // The smallest source id that appeared in a later list but not in the first; default sources
  // with this id or a higher one are left out.
  std::optional<std::uint32_t> firstFreshId_;
};

// Appends items that keep the text a set-up the simulator takes; an item it
// would refuse goes in as a comment with the reason.
class SetupText {
 public:
  // The checker sees items in the order they are added, so whether an item is taken can depend on
  // earlier ones; a stream on a refused board, for instance. On a refusal the item's lines go in
  // commented out under a "left out" heading, and false tells the caller not to count the item as
  // written.
  bool Add(const std::string& lines) {
    try {
      checker_.Add(lines);
    } catch (const SetupError& error) {
      // The reason without the checker's line number, which is not the file's.
      std::string reason = error.what();
      if (const auto colon = reason.find(": "); reason.starts_with("setup line ") && colon != std::string::npos) {
        reason.erase(0, colon + 2);
      }
      std::istringstream in(lines);
      std::string line;
      text_ += "# left out (" + reason + "):\n";
      while (std::getline(in, line)) text_ += "#   " + line + "\n";
      return false;
    }
    text_ += lines;
    return true;
  }
  // Comments bypass the checker.
  void Comment(const std::string& text) { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  SetupChecker checker_;
  std::string text_;
};

// Sections go in a fixed order (logins, logon rule, boards, streams, services, next id) because
// later items are checked against earlier ones. Within each kind, defaults are added only after
// the captured items.
std::string Deriver::Write(const std::string& source) const {
  const DeviceSetup defaults = ParseDeviceSetup(kDefaultDeviceSetup);
  std::map<std::uint16_t, BoardSetup> defaultBoards;
  for (const auto& b : defaults.boards) defaultBoards[b.number] = b;

  SetupText out;
  out.Comment("# vorlane-sim set-up derived from the capture " + source +
              ".\n# Each line says which reply told it; lines marked \"not in the capture\" are the\n"
              "# default set-up's. Edit freely: the format is in sim/README.md.\n\n");

  // Who logged on.
  if (logins_.empty()) {
    // Default logins are used only when the capture showed no successful logon; an empty user or
    // password is written as "" so the field is not blank.
    for (const auto& login : defaults.logins) {
      out.Add("login " + (login.user.empty() ? std::string("\"\"") : login.user) + " " +
              (login.password.empty() ? std::string("\"\"") : login.password) + kFromDefault + "\n");
    }
  }
  for (const Login& login : logins_) {
    const std::string user = login.user.empty() ? "\"\"" : login.user;
    if (!login.password) {
      out.Add("# The capture masks " + user + "'s password: any password logs on as " + user + ".\nlogin-any " +
              user + "  # LogOn succeeded\n");
    } else if (login.password->find_first_of(" \t\r\n#") != std::string::npos || *login.password == "\"\"") {
      out.Add("# " + user + "'s password holds blanks or '#', which a set-up cannot: any password logs on.\n"
              "login-any " + user + "  # LogOn succeeded\n");
    } else {
      out.Add("login " + user + " " + (login.password->empty() ? std::string("\"\"") : *login.password) +
              "  # LogOn succeeded\n");
    }
  }
  // Logons stay required unless some call succeeded without one.
  out.Add(logonOptional_ ? "logon optional  # a call succeeded on a connection that had not logged on\n"
                         : std::string("logon required") + kFromDefault + "\n");
  out.Comment("\n");

  // Boards: the mode a reply gave, else the default's; the port count is
  // never in a reply.
  std::map<std::uint16_t, BoardSetup> boards;
  for (const auto& [number, board] : boards_) {
    BoardSetup b;
    b.number = number;
    const auto fallback = defaultBoards.find(number);
    // The mode falls back to the default board's, or to 2 when the board is not in the default
    // set-up.
    b.portMode = board.mode.value_or(fallback != defaultBoards.end() ? fallback->second.portMode : 2);
    std::uint16_t highest = 0;
    for (const auto& [ts, stream] : streams_) {
      if (stream.board != number) continue;
      // Ports in the file count from 1, so a device index needs +1, and a request-numbered index
      // on a mode-1 board needs +2. For example, output index 3 sent to a mode-1 board is device
      // index 4, which is port 5, so the board needs at least 5 ports.
      const unsigned shift = stream.requestNumbering && b.portMode == 1 ? 2 : 1;
      highest = static_cast<std::uint16_t>(std::max<unsigned>(highest, std::min(0xFFFFU, stream.portIndex + shift)));
    }
    // Never fewer than kAssumedPorts; the min above keeps the sum within 16 bits.
    b.ports = std::max(highest, kAssumedPorts);
    boards[number] = b;
    out.Add("board " + std::to_string(number) + " mode " + std::to_string(b.portMode) + " ports " +
            std::to_string(b.ports) + "  # mode: " +
            (board.mode ? board.modeFrom : std::string("not in the capture, ") +
                                              (fallback != defaultBoards.end() ? "the default set-up's" : "assumed")) +
            "; ports: not in the capture, at least the highest port seen\n");
  }
  // Default boards missing from the capture are added, but only those the checker takes enter
  // boards, so only their default streams can follow.
  for (const auto& b : defaults.boards) {
    if (boards.contains(b.number)) continue;
    if (out.Add("board " + std::to_string(b.number) + " mode " + std::to_string(b.portMode) + " ports " +
                std::to_string(b.ports) + kFromDefault + "\n")) {
      boards[b.number] = b;
    }
  }
  out.Comment("\n");

  // Streams; an address no reply gave is a made-up one, unique per stream.
  std::set<std::uint32_t> inputs;
  std::set<std::uint32_t> outputs;
  std::uint16_t madeUpPort = 50000;
  // Streams go in transport-index order. Each stream without an address gets the next made-up UDP
  // port (50000, 50001 and so on), which keeps those addresses distinct.
  for (const auto& [ts, stream] : streams_) {
    const auto board = boards.find(stream.board);
    const bool modeOne = board != boards.end() && board->second.portMode == 1;
    // The same shift used for the port count: +2 only for request numbering on a mode-1 board.
    const unsigned port = stream.portIndex + (stream.requestNumbering && modeOne ? 2U : 1U);
    std::string ip = "192.0.2.1";
    std::uint16_t udp = madeUpPort;
    std::string note = "  # " + stream.from;
    if (stream.ipv4) {
      ip = Ipv4Text(*stream.ipv4);
      udp = stream.udpPort;
    } else {
      ++madeUpPort;
      note += "; address not in the capture (made up)";
    }
    if (out.Add(std::string("stream ") + (stream.direction == Direction::Input ? "in " : "out") + " board " +
                std::to_string(stream.board) + " port " + std::to_string(port) + " ip " + ip + " udp " +
                std::to_string(udp) + " ts " + std::to_string(ts) + note + "\n")) {
      (stream.direction == Direction::Input ? inputs : outputs).insert(ts);
    }
  }
  // used holds every transport index accepted so far; a default stream goes in only if its index
  // is free and its board was written.
  std::set<std::uint32_t> used(inputs);
  used.insert(outputs.begin(), outputs.end());
  for (const auto& s : defaults.streams) {
    if (used.contains(s.transportIndex) || !boards.contains(s.board)) continue;
    if (out.Add(std::string("stream ") + (s.direction == Direction::Input ? "in " : "out") + " board " +
                std::to_string(s.board) + " port " + std::to_string(s.port) + " ip " + Ipv4Text(s.ipv4) + " udp " +
                std::to_string(s.udpPort) + " ts " + std::to_string(s.transportIndex) + kFromDefault + "\n")) {
      (s.direction == Direction::Input ? inputs : outputs).insert(s.transportIndex);
    }
  }
  out.Comment("\n");

  // Services with their sources as first listed, main source first.
  std::set<std::uint32_t> sourceIds;
  std::set<std::pair<std::uint32_t, std::uint32_t>> services;
  for (const auto& [key, service] : services_) {
    // A service that AlternateSourcesGet never listed has no known sources and is skipped; the
    // first record of its first list is the main source.
    if (!service.listed) continue;
    std::string block = "service ts " + std::to_string(key.first) + " program " + std::to_string(key.second) +
                        "  # AlternateSourcesGet\n";
    if (service.sources.empty()) {
      out.Comment("# service ts " + std::to_string(key.first) + " program " + std::to_string(key.second) +
                  ": listed with no source, which a set-up cannot hold\n");
      continue;
    }
    for (const Record& r : service.sources) {
      block += "source ts " + std::to_string(r.transportIndex) + " sid " + std::to_string(r.sid) + " id " +
               std::to_string(r.sourceId) + "\n";
    }
    // When the service block is refused, its current line is left out too.
    if (!out.Add(block)) continue;
    services.insert(key);
    for (const Record& r : service.sources) sourceIds.insert(r.sourceId);
    if (service.current) {
      out.Add("current id " + std::to_string(*service.current) + "  # on air: " + service.currentFrom + "\n");
    } else {
      out.Comment("# on air: not in the capture, so the main source\n");
    }
  }
  for (const auto& service : defaults.services) {
    // A default service needs its output stream in the file and must not clash with a captured
    // service.
    if (services.contains({service.transportIndex, service.program}) || !outputs.contains(service.transportIndex)) {
      continue;
    }
    std::string block = "service ts " + std::to_string(service.transportIndex) + " program " +
                        std::to_string(service.program) + kFromDefault + "\n";
    std::size_t kept = 0;
    for (const auto& s : service.sources) {
      // A default id at or past the device's first fresh one would change the ids it hands out.
      if (!inputs.contains(s.transportIndex) || sourceIds.contains(s.sourceId) ||
          (firstFreshId_ && s.sourceId >= *firstFreshId_)) {
        continue;
      }
      block += "source ts " + std::to_string(s.transportIndex) + " sid " + std::to_string(s.sid) + " id " +
               std::to_string(s.sourceId) + "\n";
      ++kept;
    }
    // The block goes in only if at least one source survived; then all of the default service's
    // ids, kept or not, join sourceIds.
    if (kept > 0 && out.Add(block)) {
      for (const auto& s : service.sources) sourceIds.insert(s.sourceId);
    }
  }
  // Written last, so the simulator resumes numbering at the id the capture saw the device hand
  // out.
  if (firstFreshId_) {
    out.Comment("\n");
    out.Add("next-source-id " + std::to_string(*firstFreshId_) + "  # the id the device gave the first source added\n");
  }
  return out.text();
}

}  // namespace

// The exchanges are taken in recorded order, which matters: first facts win, and a switch or
// delete before a query keeps that query's on-air source out.
std::string DeriveSetup(const Recording& recording, const std::string& source) {
  Deriver deriver;
  for (const RecordedExchange& exchange : recording.exchanges) deriver.Take(exchange);
  return deriver.Write(source);
}

}  // namespace vorlane::sim
