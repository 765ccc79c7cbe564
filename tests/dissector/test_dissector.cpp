// The generated Wireshark dissector (vorlane.lua) in real tshark, on
// captures of the whole workflow against the real simulator: vorlanectl's
// --capture file, the console's capture writer over a session driven here
// and, where this machine lets dumpcap capture on the loopback, a real
// capture of that session with real segments (messages split and merged);
// and on bodies the workflow never sends. Every body field the inspector shows for those messages
// (DescribeMessage over the same bytes) must come out of tshark under
// vorlane.<name> with the same value, in the same order, and tshark must
// report no malformed packet and no expert error.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <span>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <expat.h>
#include <pcap/pcap.h>

#include "messaging/cdr_layout.h"
#include "messaging/giop_header.h"
#include "operations/alternate_sources.h"
#include "operations/describe.h"
#include "operations/logon.h"
#include "operations/message_reading.h"
#include "operations/operation_table.h"
#include "operations/session.h"
#include "describe_cases.h"
#include "hostile_captures.h"
#include "sim_process.h"
#include "traffic/capture_file.h"
#include "traffic/capture_reader.h"

extern char** environ;

namespace vorlane::dissector {
namespace {

using vorlane::sim::test::SimProcess;
namespace captures = vorlane::captures;

// One field as a reader shows it: its filter name, its value as tshark
// prints it, and its bytes (offsets from the message's start).
struct Shown {
  std::string name;
  std::string value;
  std::size_t offset = 0;
  std::size_t length = 0;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& f) {
  // A field with no bytes has no place to compare: it says where it is missing.
  out << f.name << " = " << f.value << " [";
  if (f.length > 0) out << f.offset;
  return out << "+" << f.length << "]";
}

// Hex bytes ("00 00 0C", "00:00:0c") in one spelling; anything else as it is.
std::string SameBytes(const std::string& v) {
  std::string hex;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const bool digit = std::isxdigit(static_cast<unsigned char>(v[i])) != 0;
    const bool pairEnd = i % 3 == 1;
    if (i % 3 == 2 ? (v[i] != ' ' && v[i] != ':') : !digit) return v;
    if (digit) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(v[i])));
    if (pairEnd && i + 1 == v.size()) return hex;
  }
  return v;
}

// The words a field's layout gives its numbers, by filter name.
const std::map<std::string, std::span<const ValueName>>& ValueNamesByName() {
  static const std::map<std::string, std::span<const ValueName>> kNames = [] {
    std::map<std::string, std::span<const ValueName>> names;
    auto add = [&](Layout layout) {
      for (const LayoutField& f : layout) {
        if (!f.valueNames.empty()) names[std::string(f.abbrev)] = f.valueNames;
      }
    };
    for (const OperationRow& row : Operations()) {
      add(row.arguments);
      add(row.result);
    }
    for (const LayoutField* f : meta::kAll) add(Layout(f, 1));
    return names;
  }();
  return kNames;
}

// The inspector's value as tshark prints the field: a quoted text without
// its quotes, a number without the words after it (or a number's words
// alone as the number), what a field cut short reads as, bytes as hex.
std::string ExpectedValue(const FieldNode& node) {
  const std::string& v = node.value;
  // A number cut short or missing reads as the bytes present: the field
  // carries that number (and an expert error says the rest).
  if (const std::size_t readsAs = v.find("reads as "); readsAs != std::string::npos &&
                                                         (v.starts_with("cut short") || v.starts_with("missing"))) {
    return v.substr(readsAs + 9);
  }
  if (v.starts_with("missing")) return "";
  if (v.starts_with("0x")) {
    std::string hex = v;
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
  }
  if (const auto names = ValueNamesByName().find(node.abbrev); names != ValueNamesByName().end()) {
    for (const ValueName& name : names->second) {
      if (v == name.name) return std::to_string(name.value);
    }
  }
  if (!v.empty() && v.front() == '"') {
    std::string text;
    for (std::size_t i = 1; i < v.size() && v[i] != '"'; ++i) {
      if (v[i] == '\\' && i + 3 < v.size() && v[i + 1] == 'x') {
        text += static_cast<char>(std::stoi(v.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        text += v[i];
      }
    }
    return text;
  }
  std::size_t digits = (!v.empty() && v.front() == '-') ? 1 : 0;
  while (digits < v.size() && std::isdigit(static_cast<unsigned char>(v[digits]))) ++digits;
  if (digits > 0 && (digits == v.size() || v.compare(digits, 2, " (") == 0)) return v.substr(0, digits);
  return SameBytes(v);
}

// Every node of the inspector's tree whose filter name starts with `prefix`,
// depth first.
void CollectShown(const FieldNode& node, std::string_view prefix, std::vector<Shown>& out) {
  for (const FieldNode& child : node.children) {
    if (child.abbrev.starts_with(prefix)) {
      out.push_back({child.abbrev, ExpectedValue(child), child.offset, child.length});
    }
    CollectShown(child, prefix, out);
  }
}

// What the inspector shows of a message under the dissector's names.
std::vector<Shown> InspectorShown(const ByteString& message) {
  std::vector<Shown> out;
  CollectShown(DescribeMessage(message), "vorlane.", out);
  for (Shown& f : out) {
    if (f.length == 0) f.offset = 0;
  }
  return out;
}

// What tshark shows of one message: the vorlane tree's fields (its expert
// infos and the dissector's own vorlane.message aside), and the giop
// tree's, each with offsets from the message's start.
struct TsharkMessage {
  std::vector<Shown> vorlane;
  std::vector<Shown> giop;
};

// tshark's PDML, each vorlane tree a message (the giop tree before it in
// the same packet is that message's).
class PdmlReader {
 public:
  static std::vector<TsharkMessage> Read(const std::string& path, std::string& error) {
    PdmlReader reader;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, &PdmlReader::Start, &PdmlReader::End);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (int blocks = 0; ok && blocks < 1'000'000; ++blocks) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const auto got = static_cast<int>(in.gcount());
      const bool last = got == 0;
      ok = XML_Parse(parser, buffer.data(), got, last) == XML_STATUS_OK;
      if (last) break;
    }
    if (!ok) error = XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    return std::move(reader.messages_);
  }

 private:
  static std::string Attribute(const XML_Char** attributes, std::string_view name) {
    for (int i = 0; attributes[i] != nullptr; i += 2) {
      if (name == attributes[i]) return attributes[i + 1];
    }
    return {};
  }
  static std::size_t Number(const std::string& text) { return text.empty() ? 0 : std::stoul(text); }

  static void Start(void* data, const XML_Char* element, const XML_Char** attributes) {
    auto& self = *static_cast<PdmlReader*>(data);
    const std::string_view kind = element;
    // <pdml>, <packet>, then the packet's protocols; a protocol inside a
    // field (_ws.malformed) is part of that field's protocol.
    const int depth = self.depth_++;
    if (kind == "packet") {
      self.giop_.reset();
    } else if (kind == "proto" && depth == 2) {
      const std::string name = Attribute(attributes, "name");
      // GIOP adds its Request and Reply headers outside its protocol item
      // (PDML's "fake-field-wrapper"): they are still the giop tree's.
      const bool giopToo = name == "fake-field-wrapper" && self.giop_;
      self.in_ = name == "vorlane" ? In::Vorlane : name == "giop" || giopToo ? In::Giop : In::Other;
      if (giopToo) return;
      self.base_ = Number(Attribute(attributes, "pos"));
      if (self.in_ == In::Giop) {
        self.giop_.emplace();
        self.giopBase_ = self.base_;
      } else if (self.in_ == In::Vorlane) {
        TsharkMessage message;
        if (self.giop_) {
          // The giop tree's offsets from the message start (where both trees start).
          for (Shown f : *self.giop_) {
            f.offset = f.offset + self.giopBase_ - self.base_;
            message.giop.push_back(std::move(f));
          }
        }
        self.giop_.reset();
        self.messages_.push_back(std::move(message));
      }
    } else if (kind == "field") {
      const std::string name = Attribute(attributes, "name");
      Shown f{name, SameBytes(Attribute(attributes, "show")), 0, Number(Attribute(attributes, "size"))};
      const std::size_t pos = Number(Attribute(attributes, "pos"));
      if (self.in_ == In::Vorlane && name.starts_with("vorlane.") && !name.starts_with("vorlane.expert.") &&
          name != "vorlane.message") {
        f.offset = f.length == 0 ? 0 : pos - self.base_;
        self.messages_.back().vorlane.push_back(std::move(f));
      } else if (self.in_ == In::Giop && self.giop_ && name.starts_with("giop.")) {
        f.offset = pos - self.base_;
        self.giop_->push_back(std::move(f));
      }
    }
  }
  static void End(void* data, const XML_Char* element) {
    auto& self = *static_cast<PdmlReader*>(data);
    if (--self.depth_ == 2 && std::string_view(element) == "proto") self.in_ = In::Other;
  }

  enum class In { Other, Giop, Vorlane };
  In in_ = In::Other;
  int depth_ = 0;
  std::size_t base_ = 0;
  std::size_t giopBase_ = 0;
  std::optional<std::vector<Shown>> giop_;
  std::vector<TsharkMessage> messages_;
};

// The GIOP header fields the inspector names by Wireshark's GIOP names must
// be tshark's GIOP fields of those names, over the same bytes.
void ExpectGiopNamesAsTshark(const ByteString& message, const TsharkMessage& shown) {
  std::vector<Shown> named;
  CollectShown(DescribeMessage(message), "giop.", named);
  for (const Shown& f : named) {
    // Wireshark 4.0's GIOP reads a 1.1 request's operation one byte late
    // after an object key whose length is no multiple of 4: there the name
    // alone is compared.
    const bool byName = f.name.starts_with("giop.request_op");
    const bool found = std::any_of(shown.giop.begin(), shown.giop.end(), [&](const Shown& g) {
      return g.name == f.name && (byName || (g.offset == f.offset && g.length == f.length));
    });
    EXPECT_TRUE(found) << f << " is no field of tshark's GIOP tree";
  }
}

// Runs a program with its output to a file; its exit status (-1 when it
// could not run) and what it wrote.
struct Ran {
  int status = -1;
  std::string out;
};
Ran RunProgram(const std::vector<std::string>& args, const std::string& outPath) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (outPath + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Ran ran;
  if (spawned != 0) return ran;
  int status = 0;
  waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(outPath);
  std::ostringstream text;
  text << in.rdbuf() << "\n" << std::ifstream(outPath + ".err").rdbuf();
  ran.out = text.str();
  return ran;
}

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) parts.push_back(part);
  if (!text.empty() && text.back() == by) parts.emplace_back();
  return parts;
}

class Tshark {
 public:
  Tshark(std::string capture, unsigned port, std::string scratch)
      : capture_(std::move(capture)), port_(port), scratch_(std::move(scratch)) {}

  std::vector<std::string> Base() const {
    return {"tshark", "-r", capture_, "-X", std::string("lua_script:") + VORLANE_DISSECTOR,
            "-d", "tcp.port==" + std::to_string(port_) + ",vorlane"};
  }

  // Every message the plugin shows, in frame order, read from tshark's PDML.
  std::vector<TsharkMessage> Messages() const {
    std::vector<std::string> args = Base();
    args.insert(args.end(), {"-T", "pdml"});
    const Ran ran = RunProgram(args, scratch_ + "/messages.pdml");
    EXPECT_EQ(ran.status, 0) << ran.out.substr(0, 4000);
    std::string error;
    std::vector<TsharkMessage> messages = PdmlReader::Read(scratch_ + "/messages.pdml", error);
    EXPECT_EQ(error, "");
    return messages;
  }

  // The frames with a malformed packet or an expert error, one line each.
  std::string Errors() const {
    std::vector<std::string> args = Base();
    args.insert(args.end(), {"-Y", "_ws.malformed || _ws.expert.severity == \"Error\""});
    const Ran ran = RunProgram(args, scratch_ + "/errors.txt");
    EXPECT_EQ(ran.status, 0) << ran.out;
    std::ifstream in(scratch_ + "/errors.txt");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string capture_;
  unsigned port_;
  std::string scratch_;
};

// TCP payload bytes in a capture file that may still be growing (read up to
// its last whole packet): Ethernet, IPv4, TCP as dumpcap writes them on lo.
std::size_t PayloadBytes(const std::string& path) {
  char error[PCAP_ERRBUF_SIZE];
  pcap_t* file = pcap_open_offline(path.c_str(), error);
  if (file == nullptr) return 0;
  std::size_t bytes = 0;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  for (int packets = 0; packets < 1'000'000 && pcap_next_ex(file, &header, &data) == 1; ++packets) {
    if (header->caplen < 14 + 20 + 20 || data[12] != 0x08 || data[13] != 0x00) continue;
    const std::size_t ipLength = (std::size_t{data[14 + 2]} << 8) | data[14 + 3];
    const std::size_t ipHeader = std::size_t{data[14] & 0x0Fu} * 4;
    const std::size_t tcpHeader = std::size_t{data[14 + ipHeader + 12]} / 16 * 4;
    if (ipLength >= ipHeader + tcpHeader) bytes += ipLength - ipHeader - tcpHeader;
  }
  pcap_close(file);
  return bytes;
}

// dumpcap on the loopback for one port, stopped by its pid.
class Dumpcap {
 public:
  Dumpcap(unsigned port, const std::string& path) : path_(path), log_(path + ".log") {
    const std::vector<std::string> args = {"dumpcap", "-q", "-i", "lo", "-f", "tcp port " + std::to_string(port),
                                           "-w", path};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (posix_spawnp(&pid_, "dumpcap", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Capturing once it says so, or given up once it ended (bounded).
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      if (Log().find("Capturing on") != std::string::npos) {
        capturing_ = true;
        break;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      poll(nullptr, 0, 50);  // dumpcap has no signal to wait for but its log
    }
  }
  ~Dumpcap() { Stop(); }
  bool capturing() const { return capturing_; }
  std::string Log() const {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits (bounded) until the file holds `bytes` bytes of TCP payload:
  // dumpcap hands packets to its file in blocks, and an interrupt drops
  // the block not yet handed over.
  bool WaitForPayload(std::size_t bytes) const {
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      if (PayloadBytes(path_) >= bytes) return true;
      poll(nullptr, 0, 50);
    }
    return false;
  }
  // Ends the capture; the file is complete when this returns.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  std::string path_;
  std::string log_;
  pid_t pid_ = -1;
  bool capturing_ = false;
};

// One connection to the simulator that keeps every message both ways: the
// requests as the console shows and logs them (a password masked), the
// replies as received.
class Link {
 public:
  explicit Link(unsigned port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    connection_ = {.local = {"127.0.0.1", ntohs(local.sin_port)},
                   .peer = {"127.0.0.1", static_cast<std::uint16_t>(port)}};
    Record(TrafficKind::Connected, {});
  }
  ~Link() { close(fd_); }
  bool connected() const { return connected_; }

  // Sends the presses' requests in one write, or each request in pieces of
  // at most `piece` bytes (one write each), then reads one reply for each.
  void Exchange(Session& session, const std::vector<Outcome>& outcomes, std::size_t piece = 0) {
    ByteString all;
    for (const Outcome& outcome : outcomes) {
      const auto* request = std::get_if<Request>(&outcome);
      ASSERT_NE(request, nullptr) << "refused: " << std::get<OperatorMessage>(outcome).text;
      session.RequestSent(*request);
      all.insert(all.end(), request->wire.begin(), request->wire.end());
      Record(TrafficKind::Sent, request->shown);
    }
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t n = piece == 0 ? all.size() - at : std::min(piece, all.size() - at);
      ASSERT_EQ(write(fd_, all.data() + at, n), static_cast<ssize_t>(n));
      at += n;
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const std::optional<ByteString> reply = ReadOne();
      ASSERT_TRUE(reply) << "no whole reply arrived";
      Record(TrafficKind::Received, *reply);
      const MessageReading reading = ReadMessage(*reply);
      if (!reading.operation || !reading.reply) continue;
      if (reading.reply->status == 0) {
        session.ApplyReply(reading.operation->id, reading.body);
      } else {
        session.ApplyRefusal(reading.operation->id);
      }
    }
  }
  void Exchange(Session& session, Outcome outcome, std::size_t piece = 0) {
    Exchange(session, std::vector<Outcome>{std::move(outcome)}, piece);
  }

  const std::vector<ByteString>& messages() const { return messages_; }

  // The records as the console's capture file takes them.
  void WriteCapture(const std::string& path) const {
    std::string error;
    auto writer = CaptureWriter::Open(path, error);
    ASSERT_TRUE(writer) << error;
    for (const TrafficRecord& record : records_) writer->Write(record, &connection_);
    writer->Flush();
    ASSERT_TRUE(writer->ok());
  }

 private:
  void Record(TrafficKind kind, const ByteString& bytes) {
    TrafficRecord record;
    record.number = records_.size() + 1;
    record.kind = kind;
    record.connection = 1;
    record.wallUs = 1'700'000'000'000'000 + static_cast<std::int64_t>(records_.size()) * 1000;
    // A record views its bytes: they are kept here, where they do not move.
    record.bytes = stored_.emplace_back(bytes);
    records_.push_back(record);
    if (kind != TrafficKind::Connected) messages_.push_back(bytes);
  }

  // One whole GIOP message (bounded wait: a silent peer ends it).
  std::optional<ByteString> ReadOne() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (pending_.size() >= kGiopHeaderSize) {
        const bool little = (pending_[6] & 1) != 0;
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) {
          const std::uint32_t b = pending_[8 + (little ? 3 - i : i)];
          size = (size << 8) | b;
        }
        const std::size_t whole = kGiopHeaderSize + size;
        if (pending_.size() >= whole) {
          ByteString message(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
          pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
          return message;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, 500) <= 0) continue;
      std::uint8_t buffer[4096];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.insert(pending_.end(), buffer, buffer + got);
    }
  }

  int fd_;
  bool connected_ = false;
  TrafficConnection connection_;
  std::deque<ByteString> stored_;
  std::vector<TrafficRecord> records_;
  std::vector<ByteString> messages_;
  ByteString pending_;
};

FieldTexts DefaultFields() {
  FieldTexts f;
  f.user = u"quern";  // the built-in set-up's account
  f.password = u"quern";
  f.inBoard = f.inPort = f.inPgm = f.outBoard = f.outPort = f.outPgm = u"1";
  f.inIP = f.outIP = u"127.0.0.1";
  f.inUDP = f.outUDP = u"1000";
  return f;
}

// The whole workflow, every operation and every exception kind the
// simulator gives: a refused logon (system exception), an operation after
// logging off (user exception with a reason). Two requests go out in one
// segment, and one request in 7-byte pieces.
void Workflow(Link& link) {
  Session session;
  const FieldTexts fields = DefaultFields();
  session.ResetResultLabels(false, fields);
  link.Exchange(session, session.PressLogOnOff(0, fields));
  link.Exchange(session, {session.PressGbePortMode(fields), session.PressFindTss(LookupSide::Input, fields)});
  link.Exchange(session, session.PressFindTss(LookupSide::Output, fields), 7);
  link.Exchange(session, session.PressAlternateSourcesGet());
  link.Exchange(session, session.PressAlternateSourcesAdd());
  link.Exchange(session, session.PressAlternateSourcesGet());
  link.Exchange(session, session.PressSwitchToAlternateSource(2));
  link.Exchange(session, session.PressOutServiceGet(1, fields));
  link.Exchange(session, session.PressOutServiceGet(4, fields));
  link.Exchange(session, session.PressAlternateSourcesDelete());
  link.Exchange(session, session.PressLogOnOff(2, fields));
  link.Exchange(session, session.PressLogOnOff(1, fields));
  link.Exchange(session, session.PressGbePortMode(fields));
}

// Each message as its own segment of one connection to port 5003, as the
// console's capture file writes them: a request sent, anything else received.
void WriteMessages(const std::string& path, const std::vector<ByteString>& messages) {
  std::string error;
  auto writer = CaptureWriter::Open(path, error);
  ASSERT_TRUE(writer) << error;
  const TrafficConnection connection{.local = {"127.0.0.1", 40000}, .peer = {"127.0.0.1", 5003}};
  TrafficRecord record;
  record.connection = 1;
  record.wallUs = 1'700'000'000'000'000;
  record.kind = TrafficKind::Connected;
  writer->Write(record, &connection);
  for (const ByteString& message : messages) {
    record.number += 1;
    record.wallUs += 1000;
    record.kind = message.size() > 7 && message[7] == 0 ? TrafficKind::Sent : TrafficKind::Received;
    record.bytes = message;
    writer->Write(record, &connection);
  }
  writer->Flush();
  ASSERT_TRUE(writer->ok());
}

class DissectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlane-dissector-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override {
    if (!std::getenv("VORLANE_KEEP_SCRATCH")) std::filesystem::remove_all(scratch_);
  }

  // The capture read with the dissector against what the inspector shows:
  // message by message, every field the inspector names by a vorlane name
  // (name, value, bytes) in the same order, the fields it names by GIOP's
  // names among tshark's GIOP fields; and no malformed packet or expert
  // error where the inspector marks no flaw.
  void ExpectSameAsInspector(const std::string& capture, unsigned port, const std::vector<ByteString>& messages,
                             bool flawless = true) {
    const Tshark tshark(capture, port, scratch_);
    const std::vector<TsharkMessage> shown = tshark.Messages();
    ASSERT_EQ(shown.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE("message " + std::to_string(i + 1) + ": " + DescribeMessage(messages[i]).value);
      EXPECT_EQ(shown[i].vorlane, InspectorShown(messages[i]));
      ExpectGiopNamesAsTshark(messages[i], shown[i]);
    }
    if (flawless) {
      EXPECT_EQ(tshark.Errors(), "");
    }
  }

  std::string scratch_;
};

TEST_F(DissectorTest, TheWorkflowReadsInTsharkAsInTheInspector) {
  SimProcess sim;
  ASSERT_TRUE(sim.port()) << sim.log();
  const std::string dumped = scratch_ + "/loopback.pcapng";
  Dumpcap dumpcap(*sim.port(), dumped);
  Link link(*sim.port());
  ASSERT_TRUE(link.connected());
  Workflow(link);
  ASSERT_FALSE(HasFatalFailure());
  std::size_t sent = 0;
  for (const ByteString& message : link.messages()) sent += message.size();
  const bool complete = dumpcap.capturing() && dumpcap.WaitForPayload(sent);
  dumpcap.Stop();

  // Every kind of body is in the session: a test that saw none would pass.
  std::map<std::string, std::string> shown;  // the first value of each name
  for (const ByteString& message : link.messages()) {
    for (const Shown& f : InspectorShown(message)) shown.try_emplace(f.name, f.value);
  }
  for (const char* name : {"vorlane.lookup.transport_index", "vorlane.record", "vorlane.record.board",
                           "vorlane.source_id", "vorlane.out_service.output.stream_text", "vorlane.password",
                           "vorlane.exception.repository_id", "vorlane.exception.minor_code",
                           "vorlane.exception.completion_status", "vorlane.exception.reason"}) {
    EXPECT_TRUE(shown.contains(name)) << name;
  }
  EXPECT_EQ(shown["vorlane.password"], "*****");

  {
    SCOPED_TRACE("the console's own capture file");
    const std::string own = scratch_ + "/console.pcap";
    link.WriteCapture(own);
    ExpectSameAsInspector(own, *sim.port(), link.messages());
  }
  if (!dumpcap.capturing()) {
    GTEST_SKIP() << "dumpcap cannot capture on lo here: " << dumpcap.Log();
  }
  ASSERT_TRUE(complete) << "dumpcap's file never held the whole session: " << dumpcap.Log();
  SCOPED_TRACE("a dumpcap capture on the loopback");
  // The wire carries the password itself; the dissector masks it as the
  // inspector masks the request it shows.
  ExpectSameAsInspector(dumped, *sim.port(), link.messages());
}

// vorlanectl's --capture (the console's capture file, written as the run
// goes) of the whole workflow, read back by the console's capture reader
// for the inspector's side and by tshark with the dissector for the other.
TEST_F(DissectorTest, VorlanectlCaptureReadsAsInTheInspector) {
#ifndef VORLANECTL_BINARY
  GTEST_SKIP() << "vorlanectl is not built (VORLANE_GUI off)";
#else
  SimProcess sim;
  ASSERT_TRUE(sim.port()) << sim.log();
  const std::string capture = scratch_ + "/vorlanectl.pcap";
  const std::string password = scratch_ + "/password";
  std::ofstream(password) << "quern\n";
  const Ran ran = RunProgram({VORLANECTL_BINARY, "--port", std::to_string(*sim.port()), "--set", "Login.User=quern",
                              "--password-file", password, "--keep-going", "--capture", capture, "logon",
                              "port-mode", "input-lookup", "output-lookup", "list", "add", "list", "switch", "2",
                              "query", "query", "3", "delete", "logon-zaza", "logoff", "port-mode"},
                             scratch_ + "/vorlanectl.txt");
  // 5: the device refused the last two steps, as the workflow means it to.
  ASSERT_EQ(ran.status, 5) << ran.out;

  const OpenedCapture opened = ReadCapture(capture, {.devicePort = static_cast<std::uint16_t>(*sim.port())});
  ASSERT_TRUE(opened.log) << opened.error;
  std::vector<ByteString> messages;
  for (std::size_t i = 0; i < opened.log->size(); ++i) {
    const TrafficRecord& record = opened.log->at(i);
    const bool message = record.kind == TrafficKind::Sent ||
                         (record.kind == TrafficKind::Received && record.content == ReceivedContent::Message);
    if (message) messages.emplace_back(record.bytes.begin(), record.bytes.end());
  }
  // Fourteen steps, each a request and its reply.
  ASSERT_EQ(messages.size(), 28U);
  ExpectSameAsInspector(capture, *sim.port(), messages);
#endif
}

// Numbers are numbers: a filter on a value finds exactly the messages that
// carry it.
TEST_F(DissectorTest, NumberFieldsFilterAsNumbers) {
  SimProcess sim;
  ASSERT_TRUE(sim.port()) << sim.log();
  Link link(*sim.port());
  ASSERT_TRUE(link.connected());
  Workflow(link);
  ASSERT_FALSE(HasFatalFailure());
  const std::string capture = scratch_ + "/console.pcap";
  link.WriteCapture(capture);
  const Tshark tshark(capture, *sim.port(), scratch_);

  struct Case {
    std::string filter;
    std::size_t frames;
  };
  // The input's transport index is 20 and the output's 10 on the built-in set-up.
  const std::vector<Case> cases = {
      {"vorlane.lookup.transport_index == 20", 1},  // the input's lookup reply
      {"vorlane.lookup.transport_index == 10", 1},  // the output's
      {"vorlane.lookup.transport_index >= 10 && vorlane.lookup.transport_index <= 20", 2},
      {"vorlane.lookup.transport_index > 4294967294", 0},
      // Any record, in a request or a reply: the add request, the second list.
      {"vorlane.record.transport_index == 20", 2},
      {"vorlane.record.board == 1", 2},
      {"vorlane.record", 3},  // and the first list
      {"vorlane.record.transport_index == 20 || vorlane.lookup.transport_index == 20", 3},
      {"vorlane.lookup.direction == 1", 1},
      {"vorlane.lookup.direction == 0", 1},
      {"vorlane.user.length == 6", 3},
      {"vorlane.operation == \"LogOn\"", 4},
      // The request id as the console writes it, in either byte order:
      // both lists and their (little-endian) replies.
      {"vorlane.request_id == 0x04000001", 4},
      {"vorlane.user == \"quern\"", 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = tshark.Base();
    args.insert(args.end(), {"-Y", c.filter, "-T", "fields", "-e", "frame.number"});
    const Ran ran = RunProgram(args, scratch_ + "/filter.txt");
    EXPECT_EQ(ran.status, 0) << c.filter << ran.out;
    std::size_t frames = 0;
    std::ifstream in(scratch_ + "/filter.txt");
    std::string line;
    for (int i = 0; i < 10000 && std::getline(in, line); ++i) frames += line.empty() ? 0 : 1;
    EXPECT_EQ(frames, c.frames) << c.filter;
  }
}

// ---- the describe test's tables -----------------------------------------

// Every row of the inspector's request and reply tables read by tshark with
// the plugin: a row added there (a new operation's) is read here too.
TEST_F(DissectorTest, EveryDescribeRowReadsInTsharkAsInTheInspector) {
  std::vector<ByteString> messages;
  for (const auto& rows : {describe_cases::Requests(), describe_cases::Replies()}) {
    for (const describe_cases::Case& row : rows) messages.push_back(row.message());
  }
  ASSERT_FALSE(HasFailure());
  const std::string capture = scratch_ + "/rows.pcap";
  WriteMessages(capture, messages);
  ExpectSameAsInspector(capture, 5003, messages);
}

// What tshark -G says of the plugin's fields: each has a description, each
// the layouts (or the fields around the bodies) give words for its numbers
// has those words as value strings and no others, each has the type its
// layout says; and every name the inspector gives a node of any row is
// registered.
TEST_F(DissectorTest, EveryFieldIsRegisteredWithItsDescriptionAndValueStrings) {
  struct Registered {
    std::string type;
    std::string blurb;
    std::map<std::uint32_t, std::string> values;
  };
  std::map<std::string, Registered> registered;
  const std::string lua = std::string("lua_script:") + VORLANE_DISSECTOR;
  const Ran fields = RunProgram({"tshark", "-G", "fields", "-X", lua}, scratch_ + "/fields.txt");
  ASSERT_EQ(fields.status, 0) << fields.out.substr(0, 2000);
  {
    std::ifstream in(scratch_ + "/fields.txt");
    std::string line;
    for (int lines = 0; lines < 20'000'000 && std::getline(in, line); ++lines) {
      if (!line.starts_with("F\t")) continue;
      const std::vector<std::string> c = Split(line, '\t');
      if (c.size() >= 8 && c[0] == "F" && c[2].starts_with("vorlane.")) registered[c[2]] = {c[3], c[7], {}};
    }
  }
  const Ran values = RunProgram({"tshark", "-G", "values", "-X", lua}, scratch_ + "/values.txt");
  ASSERT_EQ(values.status, 0) << values.out.substr(0, 2000);
  {
    std::ifstream in(scratch_ + "/values.txt");
    std::string line;
    // Every protocol's value strings: well over a million lines.
    for (int lines = 0; lines < 20'000'000 && std::getline(in, line); ++lines) {
      if (!line.starts_with("V\tvorlane.")) continue;
      const std::vector<std::string> c = Split(line, '\t');
      if (c.size() == 4 && c[0] == "V" && registered.contains(c[1])) {
        registered[c[1]].values[static_cast<std::uint32_t>(std::stoul(c[2]))] = c[3];
      }
    }
  }
  ASSERT_TRUE(registered.contains("vorlane.record.board"));
  for (const auto& [name, field] : registered) {
    SCOPED_TRACE(name);
    // An expert info's field is named by its summary and has no description.
    if (name.starts_with("vorlane.expert.")) continue;
    EXPECT_NE(field.blurb, "");
    const auto names = ValueNamesByName().find(name);
    std::map<std::uint32_t, std::string> expected;
    if (names != ValueNamesByName().end()) {
      for (const ValueName& v : names->second) expected[v.value] = std::string(v.name);
    }
    EXPECT_EQ(field.values, expected);
  }
  // The layouts' fields by their types.
  auto expectType = [&](const LayoutField& f, bool layout = true) {
    const bool number = CdrWidth(f.type) != 0 || (f.type == CdrType::Custom && f.custom->kind == "last_ulong");
    const std::string type = number ? "FT_UINT32" : f.type == CdrType::Skip ? "FT_BYTES" : "FT_STRING";
    ASSERT_TRUE(registered.contains(std::string(f.abbrev))) << f.abbrev;
    EXPECT_EQ(registered[std::string(f.abbrev)].type, type) << f.abbrev;
    if (layout && f.type == CdrType::String) {
      EXPECT_TRUE(registered.contains(std::string(f.abbrev) + ".length")) << f.abbrev;
    }
  };
  for (const OperationRow& row : Operations()) {
    for (const Layout layout : {row.arguments, row.result}) {
      for (const LayoutField& f : layout) expectType(f);
    }
  }
  for (const LogonButton& button : kLogonButtons) {
    for (const LayoutField& f : button.layout) expectType(f);
  }
  for (const LayoutField* f : meta::kAll) expectType(*f, false);
  // Every name a row's tree gives a node.
  for (const auto& rows : {describe_cases::Requests(), describe_cases::Replies()}) {
    for (const describe_cases::Case& row : rows) {
      for (const Shown& f : InspectorShown(row.message())) EXPECT_TRUE(registered.contains(f.name)) << f.name;
    }
  }
}

// ---- bodies the workflow never sends ------------------------------------

// A number in the message's byte order.
void Put(ByteString& to, std::uint32_t value, std::size_t width, bool little) {
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t shift = 8 * (little ? i : width - 1 - i);
    to.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}
void PadTo4(ByteString& to) {
  while (to.size() % 4 != 0) to.push_back(0);
}
std::uint32_t IdNumber(OperationId id) {
  const RequestId& bytes = RowOf(id).requestId;
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         bytes[3];
}
void SetSize(ByteString& message, bool little) {
  ByteString size;
  Put(size, static_cast<std::uint32_t>(message.size() - kGiopHeaderSize), 4, little);
  std::copy(size.begin(), size.end(), message.begin() + 8);
}

// A big-endian request with a principal of `principal` bytes (the console
// sends none), its body encoded for wherever it starts.
template <class MakeBody>
ByteString RequestMessage(std::uint32_t id, std::string_view key, std::string_view operation, std::size_t principal,
                          MakeBody body) {
  ByteString m = {'G', 'I', 'O', 'P', 1, 1, 0, 0, 0, 0, 0, 0};
  Put(m, 0, 4, false);  // no service contexts
  Put(m, id, 4, false);
  m.insert(m.end(), {1, 0, 0, 0});
  Put(m, static_cast<std::uint32_t>(key.size()), 4, false);
  Append(m, key);
  PadTo4(m);
  Put(m, static_cast<std::uint32_t>(operation.size() + 1), 4, false);
  Append(m, operation);
  m.push_back(0);
  PadTo4(m);
  Put(m, static_cast<std::uint32_t>(principal), 4, false);
  m.insert(m.end(), principal, 0x50);
  const ByteString encoded = body(m.size());
  m.insert(m.end(), encoded.begin(), encoded.end());
  SetSize(m, false);
  return m;
}

// A little-endian reply (as omniORB on x86-64 writes them) with this body.
ByteString ReplyMessage(std::uint32_t id, std::uint32_t status, const ByteString& body) {
  ByteString m = {'G', 'I', 'O', 'P', 1, 1, 1, 1, 0, 0, 0, 0};
  Put(m, 0, 4, true);
  Put(m, id, 4, true);
  Put(m, status, 4, true);
  m.insert(m.end(), body.begin(), body.end());
  SetSize(m, true);
  return m;
}

ByteString LeString(std::string_view text) {
  ByteString out;
  Put(out, static_cast<std::uint32_t>(text.size() + 1), 4, true);
  Append(out, text);
  out.push_back(0);
  return out;
}

// Whether the inspector marks anything as missing or malformed.
bool Flawed(const FieldNode& node) {
  if (node.flags & (kFieldMissing | kFieldMalformed)) return true;
  for (const FieldNode& child : node.children) {
    if (Flawed(child)) return true;
  }
  return false;
}

TEST_F(DissectorTest, OddBodiesReadAsInTheInspector) {
  const std::string key = "DUV/DeviceControl:1.0";
  SourceIdArguments deleteArguments;
  deleteArguments.outBoard = 3;
  deleteArguments.outPortIndex = 65535;
  deleteArguments.outTransportIndex = 4000000000;
  deleteArguments.outProgram = 7;
  deleteArguments.sourceId = 101;

  ByteString twelveRecords;
  Put(twelveRecords, 12, 4, true);
  for (std::uint32_t i = 1; i <= 12; ++i) {
    Put(twelveRecords, i, 2, true);
    Put(twelveRecords, i + 1, 2, true);
    Put(twelveRecords, 100 + i, 4, true);
    Put(twelveRecords, 200 + i, 4, true);
    Put(twelveRecords, 300 + i, 4, true);
  }
  ByteString zeroRecords;
  Put(zeroRecords, 0, 4, true);

  // The output service reply up to its texts: a zero first length (read
  // again from the next 4 bytes), then a text, then a length no reply can have.
  ByteString outService(4, 0);
  for (std::uint32_t v : {1u, 0u}) Put(outService, v, 2, true);
  for (std::uint32_t v : {10u, 1u}) Put(outService, v, 4, true);
  outService.insert(outService.end(), 56, 0);
  ByteString outServiceRunaway = outService;
  Put(outService, 0, 4, true);
  const ByteString text = LeString("TS out");
  outService.insert(outService.end(), text.begin(), text.end());
  PadTo4(outService);
  const ByteString input = LeString("in");
  outService.insert(outService.end(), input.begin(), input.end());
  PadTo4(outService);
  outService.insert(outService.end(), 4, 0);
  for (std::uint32_t v : {2u, 1u}) Put(outService, v, 2, true);
  for (std::uint32_t v : {20u, 5u}) Put(outService, v, 4, true);
  Put(outServiceRunaway, 40000, 4, true);

  ByteString userException = LeString("IDL:DUV/NotLoggedOn:1.0");
  PadTo4(userException);
  const ByteString reason = LeString("log on first");
  userException.insert(userException.end(), reason.begin(), reason.end());
  ByteString systemCut = LeString("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0");
  PadTo4(systemCut);
  Put(systemCut, 0x4F4D0001, 4, true);  // the minor code, then nothing

  struct Case {
    std::string what;
    ByteString message;
  };
  const std::vector<Case> cases = {
      {"a request whose body starts off a 4-byte boundary (a 1-byte principal)",
       RequestMessage(IdNumber(OperationId::AlternateSourcesDelete), key, "AlternateSourcesDelete", 1,
                      [&](std::size_t at) { return EncodeBody(kSourceIdFields, deleteArguments, at); })},
      {"a request whose body starts 3 bytes off",
       RequestMessage(IdNumber(OperationId::AlternateSourcesDelete), key, "AlternateSourcesDelete", 3,
                      [&](std::size_t at) { return EncodeBody(kSourceIdFields, deleteArguments, at); })},
      {"a logon whose last number is not 256",
       RequestMessage(IdNumber(OperationId::LogOn), key, "LogOn", 0,
                      [&](std::size_t at) {
                        return EncodeBody(kLogonFields,
                                          LogonArguments{.user = "ann", .password = "pw", .lastNumber = 255}, at);
                      })},
      {"a request id in no row",
       RequestMessage(0x7F000001, key, "Unknown", 0, [](std::size_t) { return ByteString{1, 2, 3}; })},
      {"a request cut inside its selector",
       RequestMessage(IdNumber(OperationId::AlternateSourcesDelete), key, "AlternateSourcesDelete", 0,
                      [&](std::size_t at) {
                        ByteString body = EncodeBody(kSourceIdFields, deleteArguments, at);
                        body.resize(3);
                        return body;
                      })},
      {"an empty list reply", ReplyMessage(IdNumber(OperationId::AlternateSourcesGet), 0, {})},
      {"a list of no records", ReplyMessage(IdNumber(OperationId::AlternateSourcesGet), 0, zeroRecords)},
      {"a list of twelve records (ten read)",
       ReplyMessage(IdNumber(OperationId::AlternateSourcesGet), 0, twelveRecords)},
      {"an output service reply with a zero first length",
       ReplyMessage(IdNumber(OperationId::OutServiceGet), 0, outService)},
      {"an output service reply whose length runs past 32767",
       ReplyMessage(IdNumber(OperationId::OutServiceGet), 0, outServiceRunaway)},
      {"a lookup reply cut to 2 bytes", ReplyMessage(IdNumber(OperationId::InputFindTss), 0, ByteString{20, 0})},
      {"a port mode reply of 4294967295",
       ReplyMessage(IdNumber(OperationId::GbePortMode), 0, ByteString{0xFF, 0xFF, 0xFF, 0xFF})},
      {"a user exception with a reason", ReplyMessage(IdNumber(OperationId::GbePortMode), 1, userException)},
      {"a system exception cut before its completion status",
       ReplyMessage(IdNumber(OperationId::LogOn), 2, systemCut)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string capture = scratch_ + "/case.pcap";
    WriteMessages(capture, {c.message});
    ExpectSameAsInspector(capture, 5003, {c.message}, false);
    const Tshark tshark(capture, 5003, scratch_);
    // An expert error exactly where the inspector marks a field.
    EXPECT_EQ(tshark.Errors().empty(), !Flawed(DescribeMessage(c.message)));
  }
}

// ---- captures a hostile or broken peer makes ---------------------------

// Every occurrence of `field` in the capture, read by tshark with `args`;
// and the frames holding one that `filter` matches.
std::vector<std::string> Occurrences(std::vector<std::string> args, const std::string& field, const std::string& out) {
  args.insert(args.end(), {"-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|", "-e", field});
  const Ran ran = RunProgram(args, out);
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_EQ(ran.out.find("Lua Error"), std::string::npos) << ran.out;
  std::vector<std::string> values;
  std::ifstream in(out);
  std::string line;
  for (int lines = 0; lines < 1'000'000 && std::getline(in, line); ++lines) {
    if (line.empty()) continue;
    for (const std::string& value : Split(line, '|')) values.push_back(value);
  }
  return values;
}

// tshark with the plugin neither crashes nor stalls on them, shows every
// GIOP message tshark's own GIOP shows, and marks the fault in the frame
// that holds it.
TEST_F(DissectorTest, HostileCapturesNeitherCrashNorHideMessages) {
  for (const captures::HostileCapture& c : captures::HostileCaptures()) {
    SCOPED_TRACE(c.name);
    const std::string capture = scratch_ + "/hostile.pcap";
    {
      captures::PacketFile file(capture);
      ASSERT_TRUE(file.ok());
      c.write(file);
    }
    const std::vector<std::string> alone =
        Occurrences({"tshark", "-r", capture, "-d", "tcp.port==5003,giop"}, "giop", scratch_ + "/alone.txt");
    const Tshark tshark(capture, captures::kDevicePort, scratch_);
    // -V: the whole tree is built, every reading runs.
    std::vector<std::string> verbose = tshark.Base();
    verbose.push_back("-V");
    const Ran tree = RunProgram(verbose, scratch_ + "/tree.txt");
    EXPECT_EQ(tree.status, 0) << tree.out.substr(0, 4000);
    if (tree.status != 0) continue;  // 139: tshark crashed
    EXPECT_EQ(tree.out.find("Lua Error"), std::string::npos) << tree.out.substr(0, 4000);
    std::size_t shown = 0;
    for (const std::string& message : Occurrences(tshark.Base(), "vorlane.message", scratch_ + "/plugin.txt")) {
      shown += message.starts_with("GIOP") ? 1 : 0;
    }
    EXPECT_GE(shown, alone.size());
    // The frames marked by an error or a warning of the plugin's.
    std::vector<std::string> marked;
    std::vector<std::string> args = tshark.Base();
    args.insert(args.end(), {"-Y",
                             "vorlane.expert.oversized || vorlane.expert.not_giop || vorlane.expert.version || "
                             "vorlane.expert.malformed || vorlane.expert.missing || vorlane.expert.giop_failed",
                             "-T", "fields", "-e", "frame.number"});
    const Ran ran = RunProgram(args, scratch_ + "/marked.txt");
    EXPECT_EQ(ran.status, 0) << ran.out;
    std::ifstream in(scratch_ + "/marked.txt");
    std::string line;
    for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
      if (!line.empty()) marked.push_back(line);
    }
    std::vector<std::string> expected;
    for (const int frame : c.markedFrames) expected.push_back(std::to_string(frame));
    EXPECT_EQ(marked, expected);
  }
}

}  // namespace
}  // namespace vorlane::dissector
