// The capture fuzzer: writes mutated captures, from seed captures and the
// hostile captures built here, and runs each through tshark with vorlane.lua
// (a crash, a run past its time bound and a Lua error are faults) and
// through the console's capture reader (it must end with a log or a reason).
//
//   vorlane_capture_fuzz [--runs N] [--seed S] [--keep DIR] [SEED.pcap ...]
//   vorlane_capture_fuzz --write-seeds DIR   (the hostile captures, as files)
//
// Prints its figures; exits 1 when anything failed (the failing captures are
// kept in DIR, default a scratch folder named in the output).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hostile_captures.h"
#include "traffic/capture_reader.h"

// Passed to posix_spawnp so that timeout and tshark inherit this process's environment.
extern char** environ;

namespace {

using vorlane::ByteString;
namespace captures = vorlane::captures;

// The bound handed to timeout for each tshark run; it is also printed in the summary.
constexpr int kTsharkSeconds = 60;

// Reads the file in binary mode, so capture bytes come back without line-end translation.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A classic pcap file as its header and its records (each with its own
// 16-byte record header); any other file is mutated as plain bytes.
struct PcapFile {
  // False for files shorter than the 24-byte global header or not starting with the expected magic
  // bytes; Mutate then flips raw bytes instead.
  bool parsed = false;
  std::string header;
  std::vector<std::string> records;

  // Reads caplen at offset 8 of each record header in host byte order. Parsing stops at the first
  // record whose caplen reaches past the end, or after a million records, and the bytes left over
  // are dropped, so Bytes() can be shorter than the input.
  static PcapFile Parse(const std::string& bytes) {
    PcapFile file;
    if (bytes.size() < 24 || bytes.compare(0, 4, "\xD4\xC3\xB2\xA1") != 0) return file;
    file.header = bytes.substr(0, 24);
    std::size_t at = 24;
    for (int i = 0; i < 1'000'000 && at + 16 <= bytes.size(); ++i) {
      std::uint32_t caplen = 0;
      std::memcpy(&caplen, bytes.data() + at + 8, 4);
      // Written as a subtraction so a huge caplen cannot overflow; at + 16 <= size makes the
      // subtraction safe.
      if (caplen > bytes.size() - at - 16) break;
      file.records.push_back(bytes.substr(at, 16 + caplen));
      at += 16 + caplen;
    }
    // A file with a valid header but no whole record still counts as parsed; Mutate treats its
    // empty record list like an unparsed file.
    file.parsed = true;
    return file;
  }
  std::string Bytes() const {
    std::string out = header;
    for (const std::string& r : records) out += r;
    return out;
  }
};

// Where the TCP payload of an Ethernet/IPv4 record starts, or 0.
std::size_t PayloadAt(const std::string& record) {
  // Each record starts with its 16-byte record header and then 14 bytes of Ethernet header, so the
  // IP header starts at byte 30.
  const std::size_t eth = 16, ip = eth + 14;
  // Requires room for minimal IP and TCP headers and the IPv4 EtherType at bytes 12 and 13 of the
  // Ethernet header.
  if (record.size() < ip + 40 || record[eth + 12] != 0x08 || record[eth + 13] != 0x00) return 0;
  // IHL in the low nibble, in 4-byte words: 0x45 gives 20 bytes.
  const std::size_t ipHeader = static_cast<std::size_t>(record[ip] & 0x0F) * 4;
  if (record.size() < ip + ipHeader + 20) return 0;
  // The TCP data offset is the high nibble of byte 12: 0x50 gives 20, so a plain packet's payload
  // starts at 30 + 20 + 20 = 70.
  const std::size_t tcpHeader = static_cast<std::size_t>(static_cast<std::uint8_t>(record[ip + ipHeader + 12]) >> 4) * 4;
  const std::size_t at = ip + ipHeader + tcpHeader;
  // A real start is at least 30, so 0 can only mean that there is no payload.
  return at <= record.size() ? at : 0;
}

// Sets caplen and len from the stored bytes and the IP total length from the bytes after the
// Ethernet header, written big-endian. For example, an 82-byte record gets caplen 66 and IP length
// 52.
void SetLengths(std::string& record) {
  const auto caplen = static_cast<std::uint32_t>(record.size() - 16);
  std::memcpy(&record[8], &caplen, 4);
  std::memcpy(&record[12], &caplen, 4);
  if (record.size() >= 16 + 14 + 20) {
    const std::size_t ipLength = record.size() - 16 - 14;
    record[16 + 14 + 2] = static_cast<char>(ipLength >> 8);
    record[16 + 14 + 3] = static_cast<char>(ipLength);
  }
}

// A single mt19937_64 drives every choice, so the same --seed and corpus give the same mutants in
// the same order.
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  std::string Mutate(const std::string& seed) {
    PcapFile file = PcapFile::Parse(seed);
    // Files without parsed records get 1 to 8 random byte overwrites instead.
    if (!file.parsed || file.records.empty()) return FlipBytes(seed, 1 + Below(8));
    const int steps = 1 + static_cast<int>(Below(3));
    for (int i = 0; i < steps; ++i) Step(file);
    std::string out = file.Bytes();
    // In one run out of ten, the output is cut to a random length that is shorter than before but
    // always keeps the 24-byte global header.
    if (Below(10) == 0 && out.size() > 24) out.resize(24 + Below(out.size() - 24));  // cut short
    return out;
  }

 private:
  // Uniform in [0, n); returns 0 for n == 0 so callers may pass an empty size.
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::string FlipBytes(std::string bytes, std::size_t count) {
    // A byte may be picked twice; empty input comes back unchanged.
    for (std::size_t i = 0; i < count && !bytes.empty(); ++i) bytes[Below(bytes.size())] = static_cast<char>(Below(256));
    return bytes;
  }

  // Picks one record and one of eight mutations; the payload offset is taken before anything
  // changes.
  void Step(PcapFile& file) {
    std::string& record = file.records[Below(file.records.size())];
    const std::size_t payload = PayloadAt(record);
    switch (Below(8)) {
      case 0:  // any byte of the packet
        record = FlipBytes(record, 1 + Below(4));
        // Flips never change the record's size, so rewriting the length fields undoes any flip
        // that hit them.
        if (record.size() >= 16) SetLengths(record);
        break;
      case 1:  // a GIOP header field: version, flags, type, size
        // Only with a whole 12-byte GIOP header present; offsets 4 to 11 are version, flags, type
        // and the size field.
        if (payload && record.size() >= payload + 12) {
          static const std::size_t kFields[] = {4, 5, 6, 7, 8, 9, 10, 11};
          record[payload + kFields[Below(8)]] = static_cast<char>(Below(256));
        }
        break;
      case 2:  // an edge value in the size field
        if (payload && record.size() >= payload + 12) {
          // Values on both sides of 11/12, of 262144 and of the largest 32-bit values; 262145 is
          // the size the hostile captures call one past the console's cap.
          static const std::uint32_t kSizes[] = {0, 1, 11, 12, 262143, 262144, 262145, 20u << 20, 0x7FFFFFFF,
                                                 0xFFFFFFFF};
          const std::uint32_t size = kSizes[Below(10)];
          for (int i = 0; i < 4; ++i) {
            // Bit 0 of the flags byte chooses the byte order, as a reader would: 262145 big-endian
            // is written 00 04 00 01.
            const bool little = (record[payload + 6] & 1) != 0;
            record[payload + 8 + i] = static_cast<char>(size >> (8 * (little ? i : 3 - i)));
          }
        }
        break;
      case 3: {  // the payload in 1-byte segments (sequence numbers kept)
        // Needs at least two payload bytes, and stops splitting once the file has more than 4000
        // records so that it cannot grow without bound.
        if (!payload || record.size() <= payload + 1 || file.records.size() > 4000) break;
        const std::string base = record;
        std::vector<std::string> pieces;
        for (std::size_t i = payload; i < base.size(); ++i) {
          std::string piece = base.substr(0, payload) + base[i];
          // The TCP header starts after the IP header and its sequence number is 4 bytes in,
          // big-endian. Each piece's number is the base plus the byte's offset, so base 1000 gives
          // 1003 for the fourth byte, wrapping modulo 2^32.
          const std::size_t seqAt = 16 + 14 + static_cast<std::size_t>(base[16 + 14] & 0x0F) * 4 + 4;
          std::uint32_t seq = 0;
          for (int k = 0; k < 4; ++k) seq = (seq << 8) | static_cast<std::uint8_t>(base[seqAt + k]);
          seq += static_cast<std::uint32_t>(i - payload);
          for (int k = 0; k < 4; ++k) piece[seqAt + k] = static_cast<char>(seq >> (8 * (3 - k)));
          SetLengths(piece);
          pieces.push_back(piece);
        }
        if (Below(2)) std::reverse(pieces.begin(), pieces.end());
        // The index is taken before erase, because erase invalidates `record`.
        const auto at = static_cast<std::ptrdiff_t>(&record - file.records.data());
        file.records.erase(file.records.begin() + at);
        file.records.insert(file.records.begin() + at, pieces.begin(), pieces.end());
        break;
      }
      case 4:  // sent again
        if (file.records.size() < 10000) file.records.push_back(record);
        break;
      case 5:  // lost
        // The last remaining record is never removed, so the file keeps at least one.
        if (file.records.size() > 1) file.records.erase(file.records.begin() + static_cast<std::ptrdiff_t>(&record - file.records.data()));
        break;
      case 6:  // out of order
        // The partner is drawn at random and may be the record itself.
        std::swap(record, file.records[Below(file.records.size())]);
        break;
      case 7:  // cut by the snap length
        if (record.size() > 16) {
          // Keeps 0 to len-1 packet bytes and updates only caplen; the original length at offset
          // 12 stays, as a real snap-length cut leaves it.
          record.resize(16 + Below(record.size() - 16));
          const auto caplen = static_cast<std::uint32_t>(record.size() - 16);
          std::memcpy(&record[8], &caplen, 4);
        }
        break;
    }
  }

  std::mt19937_64 random_;
};

// tshark's exit status (128 + the signal when one ended it, 124 when the
// time bound did).
int RunTshark(const std::string& capture, const std::string& out) {
  // -d decodes TCP port 5003 as vorlane and -V prints every field, so dissector errors reach the
  // text that main searches.
  const std::vector<std::string> args = {"timeout", "-s", "KILL", std::to_string(kTsharkSeconds), "tshark", "-r",
                                         capture, "-X", std::string("lua_script:") + VORLANE_DISSECTOR, "-d",
                                         "tcp.port==5003,vorlane", "-V"};
  std::vector<char*> argv;
  // posix_spawnp takes non-const pointers; `args` outlives the spawn, so the pointers stay valid.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to `out`, truncated and owner-only, and standard error is duplicated onto
  // it so Lua errors land in the same file.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure returns -1, which main counts as a crash.
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // Only a signal that ended timeout itself gets here; a killed tshark shows up as timeout's exit
  // code.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  const int code = WEXITSTATUS(status);
  return code == 137 ? 124 : code;  // timeout -s KILL: 137 once the bound ends it
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 100;
  std::uint64_t seed = 1;
  std::string keep;
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      // Invalid numbers make std::stoi or std::stoull throw.
      runs = std::stoi(argv[++i]);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::stoull(argv[++i]);
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--write-seeds" && i + 1 < argc) {
      // Writes hostile-1.pcap, hostile-2.pcap and so on into an existing folder and exits without
      // fuzzing; it returns 1 when a file cannot be opened.
      const std::string dir = argv[++i];
      int n = 0;
      for (const captures::HostileCapture& hostile : captures::HostileCaptures()) {
        captures::PacketFile file(dir + "/hostile-" + std::to_string(++n) + ".pcap");
        if (!file.ok()) return 1;
        hostile.write(file);
      }
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "usage: vorlane_capture_fuzz [--runs N] [--seed S] [--keep DIR] [SEED.pcap ...]\n";
      return 2;
    } else {
      seeds.push_back(a);
    }
  }
  // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the created folder.
  char pattern[] = "/tmp/vorlane-capture-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string scratch = pattern;
  if (keep.empty()) keep = scratch + "/failed";
  std::filesystem::create_directories(keep);

  std::vector<std::string> corpus;
  for (const std::string& path : seeds) corpus.push_back(ReadAll(path));
  int built = 0;
  // HostileCaptures always returns eight captures, so the corpus is never empty and the modulo
  // below is defined.
  for (const captures::HostileCapture& hostile : captures::HostileCaptures()) {
    const std::string path = scratch + "/hostile" + std::to_string(built++) + ".pcap";
    {
      captures::PacketFile file(path);
      hostile.write(file);
    }
    corpus.push_back(ReadAll(path));
  }

  Mutator mutator(seed);
  int crashes = 0, stalls = 0, luaErrors = 0, readerFaults = 0, cutShort = 0, readerLogs = 0;
  double slowestTshark = 0, slowestReader = 0;
  for (int run = 0; run < runs; ++run) {
    // Seeds are used round robin: run r mutates corpus entry r mod corpus size.
    const std::string mutant = mutator.Mutate(corpus[static_cast<std::size_t>(run) % corpus.size()]);
    const std::string path = scratch + "/mutant.pcap";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // tshark reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << mutant;

    const auto tsharkStart = std::chrono::steady_clock::now();
    const int status = RunTshark(path, scratch + "/tshark.txt");
    slowestTshark = std::max(slowestTshark, std::chrono::duration<double>(std::chrono::steady_clock::now() - tsharkStart).count());
    const std::string out = ReadAll(scratch + "/tshark.txt");
    std::string fault;
    // Checked in this order, so a stall is never also counted as a crash, and a Lua error counts
    // only after a normal exit.
    if (status == 124) {
      ++stalls;
      fault = "stall";
    } else if (status >= 128 || status < 0) {
      ++crashes;
      fault = "crash";
    } else if (out.find("Lua Error") != std::string::npos) {
      ++luaErrors;
      fault = "lua";
    }

    const auto readerStart = std::chrono::steady_clock::now();
    // Each mutant is read twice, without and with the device port, and each reading is checked and
    // counted on its own.
    for (const bool withPort : {false, true}) {
      vorlane::CaptureReadOptions options;
      if (withPort) options.devicePort = captures::kDevicePort;
      const vorlane::OpenedCapture opened = vorlane::ReadCapture(path, options);
      // Sound only when exactly one of a log and an error comes back.
      bool sound = (opened.log == nullptr) != opened.error.empty();
      if (opened.log) {
        ++readerLogs;
        // A log needs at least one connection, and every entry's connection number must lie in
        // 1..connections.
        sound = sound && opened.connections > 0;
        for (std::size_t i = 0; i < opened.log->size(); ++i) {
          sound = sound && opened.log->at(i).connection >= 1 && opened.log->at(i).connection <= opened.connections;
        }
      }
      cutShort += opened.warning.find("cut short") != std::string::npos ? 1 : 0;
      if (!sound) {
        ++readerFaults;
        // Fault names are joined, so a stall whose two readings both fail is kept as
        // "stall+reader+reader".
        fault += fault.empty() ? "reader" : "+reader";
      }
    }
    slowestReader = std::max(slowestReader, std::chrono::duration<double>(std::chrono::steady_clock::now() - readerStart).count());
    if (!fault.empty()) {
      // For example lua-17.pcap, with tshark's text next to it in lua-17.pcap.txt.
      const std::string kept = keep + "/" + fault + "-" + std::to_string(run) + ".pcap";
      std::filesystem::copy_file(path, kept, std::filesystem::copy_options::overwrite_existing);
      std::ofstream(kept + ".txt") << out;
      std::cout << "run " << run << ": " << fault << " (kept " << kept << ")\n";
    }
  }
  std::cout << "capture fuzz: " << runs << " mutated captures from " << corpus.size() << " seeds (seed " << seed
            << ")\n"
            << "  tshark with vorlane.lua: " << crashes << " crashes, " << stalls << " stalls (over "
            << kTsharkSeconds << " s), " << luaErrors << " with a Lua error; slowest run " << slowestTshark
            << " s\n"
            << "  capture reader: " << readerFaults << " faults, " << readerLogs << " logs read, " << cutShort
            << " said cut short; slowest file " << slowestReader << " s\n";
  // Logs read and "cut short" warnings are only reported; they do not fail the run.
  const bool failed = crashes + stalls + luaErrors + readerFaults > 0;
  // The scratch folder is removed only when nothing failed, so kept failures under the default
  // keep folder remain.
  if (!failed) std::filesystem::remove_all(scratch);
  return failed ? 1 : 0;
}
